#include "llrpreader.h"
#include "qkwoglobal.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

// A busy two-core machine gets its time.
constexpr int Patience = 20000;

} // namespace

// The LLRP reader object against zirkulo-sim --protocol llrp over loopback:
// the whole way from the connection event to the goodbye.
class TestLlrpReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tagRead_data();
    void tagRead();
    void connectsAndLearnsTheReader();
    void lapsArriveAsTagReads();
    void startsAgainAfterAStop();
    void singleInventoryGivesEachTagOnce();
    void linkIsLostAfterMissedKeepalives();
    void closesSoTheReaderTakesTheNextClient();
    void refusesAPortWithoutAReader();

private:
    bool startSimulator(const QStringList &extra = QStringList());
    LlrpReader *connectedReader();

    QProcess *m_sim = nullptr;
    quint16 m_port = 0;
    QList<LlrpReader *> m_readers;
};

void TestLlrpReader::init()
{
    QVERIFY(startSimulator());
}

void TestLlrpReader::cleanup()
{
    qDeleteAll(m_readers);
    m_readers.clear();
    if (m_sim) {
        ::kill(pid_t(m_sim->processId()), SIGCONT);
        m_sim->terminate();
        m_sim->waitForFinished(Patience);
        delete m_sim;
        m_sim = nullptr;
    }
}

bool TestLlrpReader::startSimulator(const QStringList &extra)
{
    m_sim = new QProcess;
    m_sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_sim->start(QStringLiteral(ZIRKULO_SIM),
                 QStringList{QStringLiteral("--protocol"), QStringLiteral("llrp"), QStringLiteral("--listen"),
                             QStringLiteral("127.0.0.1:0"), QStringLiteral("--tags"), QStringLiteral("3"),
                             QStringLiteral("--lap-seconds"), QStringLiteral("1"), QStringLiteral("--spread"),
                             QStringLiteral("0.2"), QStringLiteral("--first-window"), QStringLiteral("200"),
                             QStringLiteral("--burst-window"), QStringLiteral("100")}
                     + extra);
    if (!m_sim->waitForStarted(Patience))
        return false;
    QDeadlineTimer deadline(Patience);
    while (!m_sim->canReadLine() && !deadline.hasExpired())
        m_sim->waitForReadyRead(100);
    const QString line = QString::fromUtf8(m_sim->readLine()).trimmed();
    if (!line.startsWith(QLatin1String("listening ")))
        return false;
    m_port = quint16(line.section(QLatin1Char(':'), -1).toUInt());
    return m_port != 0;
}

LlrpReader *TestLlrpReader::connectedReader()
{
    auto *reader = new LlrpReader(QStringLiteral("127.0.0.1"), m_port);
    m_readers.append(reader);
    reader->setKeepaliveIntervalMs(300);
    reader->setResponseTimeoutMs(Patience);
    if (reader->initDevice() != QkwoGlobal::OK) {
        qWarning("%s", qPrintable(reader->errorString()));
        return nullptr;
    }
    return reader;
}

void TestLlrpReader::tagRead_data()
{
    QTest::addColumn<bool>("hasFirstSeen");
    QTest::addColumn<qint64>("firstSeenUtcUs");
    QTest::addColumn<qint64>("arrivalUs");
    QTest::addColumn<qint64>("expectedUs");

    // The connection: the reader's clock read 1 000 000 000 when ours stood
    // at 5 000 000.
    QTest::newRow("first seen 2 s after the connection, arrived 0.1 s later")
        << true << qint64(1002000000) << qint64(7100000) << qint64(7000000);
    QTest::newRow("first seen before the connection (a buffered read)")
        << true << qint64(999000000) << qint64(5200000) << qint64(4000000);
    QTest::newRow("a stamp after the arrival: the arrival")
        << true << qint64(1009000000) << qint64(6000000) << qint64(6000000);
    QTest::newRow("no stamp: the arrival") << false << qint64(0) << qint64(6500000) << qint64(6500000);
}

void TestLlrpReader::tagRead()
{
    QFETCH(bool, hasFirstSeen);
    QFETCH(qint64, firstSeenUtcUs);
    QFETCH(qint64, arrivalUs);
    QFETCH(qint64, expectedUs);
    LlrpReaderMessages::TagReport report;
    report.epc = QByteArray::fromHex("e2005a1c0000000000000001");
    report.hasAntenna = true;
    report.antennaId = 3;
    report.hasPeakRssi = true;
    report.peakRssi = -75;
    report.hasFirstSeenUtc = hasFirstSeen;
    report.firstSeenUtcMicroseconds = quint64(firstSeenUtcUs);
    const QkwoGlobal::TagReadEvent read = LlrpReader::tagRead(report, 1000000000, 5000000, arrivalUs);
    QCOMPARE(read.arrivalUs, expectedUs);
    QCOMPARE(read.tagIdString, QStringLiteral("E2-00-5A-1C-00-00-00-00-00-00-00-01"));
    QVERIFY(read.hasAntenna);
    QCOMPARE(int(read.antennaId), 3);
    QVERIFY(read.hasRSSI);
    // Half the way from -120 to -30 dBm, then the dBm.
    QCOMPARE(read.rssi, QByteArray::fromHex("32b5"));
}

void TestLlrpReader::connectsAndLearnsTheReader()
{
    LlrpReader *reader = connectedReader();
    QVERIFY(reader);
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Online));
    QVERIFY(reader->initialized());
    QCOMPARE(int(reader->antennaCount()), 1);
    QCOMPARE(reader->capabilities().firmware, QStringLiteral("zirkulo-sim"));
    QCOMPARE(reader->capabilities().powerTable.size(), 4);
    // Both clocks are this machine's.
    QVERIFY2(qAbs(reader->clockOffsetUs()) < 5000000, qPrintable(QString::number(reader->clockOffsetUs())));
    QVERIFY(reader->readerInfoStrings().join(QLatin1Char('\n')).contains(QLatin1String("Transmit power")));
}

void TestLlrpReader::lapsArriveAsTagReads()
{
    LlrpReader *reader = connectedReader();
    QVERIFY(reader);
    QSignalSpy reads(reader, &QkwoReaderInterface::cyclicInventory);
    QSignalSpy started(reader, &QkwoReaderInterface::inventoryStarted);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    QCOMPARE(started.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 6, Patience);
    QCOMPARE(reader->stopCyclicInventory(), int(QkwoGlobal::OK));
    const qint64 now = QkwoGlobal::steadyClockUs();
    QSet<QString> tags;
    for (const QList<QVariant> &signal : qAsConst(reads)) {
        const auto read = signal.at(0).value<QkwoGlobal::TagReadEvent>();
        tags.insert(read.tagIdString);
        QVERIFY(read.tagIdString.startsWith(QLatin1String("E2-00-5A-1C")));
        QVERIFY(read.hasAntenna);
        QCOMPARE(int(read.antennaId), 1);
        QCOMPARE(read.rssi, LlrpReader::rssiBytes(-55));
        // On our time line: in the past, and not long ago.
        QVERIFY(read.arrivalUs <= now);
        QVERIFY2(now - read.arrivalUs < qint64(Patience) * 1000, qPrintable(QString::number(now - read.arrivalUs)));
    }
    QVERIFY(tags.size() >= 2);
}

void TestLlrpReader::startsAgainAfterAStop()
{
    LlrpReader *reader = connectedReader();
    QVERIFY(reader);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    QCOMPARE(reader->stopCyclicInventory(), int(QkwoGlobal::OK));
    QCOMPARE(reader->action(), int(QkwoReaderInterface::ActionIdle));
    QSignalSpy reads(reader, &QkwoReaderInterface::cyclicInventory);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 3, Patience);
}

void TestLlrpReader::singleInventoryGivesEachTagOnce()
{
    LlrpReader *reader = connectedReader();
    QVERIFY(reader);
    reader->setSingleInventoryMs(3000);
    QList<QkwoGlobal::TagReadEvent> tags;
    QCOMPARE(reader->doSingleInventory(tags), int(QkwoGlobal::OK));
    QSet<QByteArray> ids;
    for (const QkwoGlobal::TagReadEvent &tag : qAsConst(tags))
        ids.insert(tag.tagId);
    QCOMPARE(ids.size(), tags.size());
    QVERIFY(!tags.isEmpty());
    QCOMPARE(reader->action(), int(QkwoReaderInterface::ActionIdle));
}

void TestLlrpReader::linkIsLostAfterMissedKeepalives()
{
    LlrpReader *reader = connectedReader();
    QVERIFY(reader);
    QSignalSpy beats(reader, &QkwoReaderInterface::heartBeat);
    QSignalSpy lost(reader, &QkwoReaderInterface::lostConnection);
    QTRY_VERIFY_WITH_TIMEOUT(beats.count() >= 2, Patience);
    QVERIFY(lost.isEmpty());
    // A reader that hangs with its connection still open.
    QCOMPARE(::kill(pid_t(m_sim->processId()), SIGSTOP), 0);
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, Patience);
    QVERIFY2(reader->errorString().contains(QLatin1String("keepalive")), qPrintable(reader->errorString()));
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Offline));
    ::kill(pid_t(m_sim->processId()), SIGCONT);
}

void TestLlrpReader::closesSoTheReaderTakesTheNextClient()
{
    LlrpReader *first = connectedReader();
    QVERIFY(first);
    QCOMPARE(first->startCyclicInventory(0), int(QkwoGlobal::OK));
    first->closeConnection();
    // The simulator serves one client at a time: the next one gets in only
    // once the first said goodbye.
    LlrpReader *second = connectedReader();
    QVERIFY(second);
    QCOMPARE(second->startCyclicInventory(0), int(QkwoGlobal::OK));
    // The first has let go: nothing it is asked reaches any reader.
    QCOMPARE(first->startCyclicInventory(0), int(QkwoGlobal::DeviceReleased));
}

void TestLlrpReader::refusesAPortWithoutAReader()
{
    // The simulator's port once it is gone.
    const quint16 port = m_port;
    cleanup();
    LlrpReader reader(QStringLiteral("127.0.0.1"), port);
    QCOMPARE(reader.initDevice(), int(QkwoGlobal::DeviceReleased));
    QVERIFY2(reader.errorString().contains(QLatin1String("could not connect")), qPrintable(reader.errorString()));
}

QTEST_GUILESS_MAIN(TestLlrpReader)
#include "tst_llrpreader.moc"
