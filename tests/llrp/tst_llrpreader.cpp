/*
 * Drives an LlrpReader against a real simulator process over TCP on loopback, and checks its
 * static conversions (tag report to read event, asked power to table entry) on plain data. Each
 * test starts with a fresh simulator on its own port; tests that need other options replace it
 * before connecting. A connected reader is then watched through signal spies, with waits that run
 * the event loop, because reads, keepalives and losses arrive as signals. The simulator process,
 * its port and the list of readers are shared by the helpers, and teardown deletes the readers
 * before it ends the process.
 */
#include "llrpreader.h"
#include "qkwoglobal.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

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
    void powerEntry_data();
    void powerEntry();
    void settingsReachTheReader();
    void badSettingsAreRefused_data();
    void badSettingsAreRefused();
    void settingsChangeWhileItRuns();
    void faultsOverLlrp_data();
    void faultsOverLlrp();
    void aRestartedReaderIsReachedAgain();
    void rssiComesFromTheReadZone();

private:
    // Expects no simulator to be held: it overwrites m_sim without deleting the old process. A
    // test that wants other options goes through restartSimulator(), which cleans up first.
    bool startSimulator(const QStringList &extra = QStringList());
    bool restartSimulator(const QStringList &extra);
    // Returns null when the connection fails, so callers check the pointer before using it. The
    // reader belongs to m_readers either way and must not be deleted by the test.
    LlrpReader *connectedReader(const std::function<void(LlrpReader *)> &setUp = nullptr);
    // The reads of a spy from the index on.
    static QList<QkwoGlobal::TagReadEvent> readsOf(const QSignalSpy &spy, int from = 0);

    // Owned, with no QObject parent. It is null after cleanup(), which is what lets cleanup() run
    // a second time.
    QProcess *m_sim = nullptr;
    // Chosen by the system at each start, so a value copied before a restart no longer names the
    // running simulator. cleanup() leaves it as it was.
    quint16 m_port = 0;
    // Owns the readers on it. One that lives on a test's stack, or in a unique_ptr, must stay off
    // this list or it would be deleted twice.
    QList<LlrpReader *> m_readers;
};

// Qt Test calls this before each test function and again for each data row, so no row sees reader
// state left by the one before. A failure here skips the test function itself.
void TestLlrpReader::init()
{
    QVERIFY(startSimulator());
}

// Runs after each test, but also from restartSimulator() and in the middle of
// refusesAPortWithoutAReader(), so it has to be repeatable: the list is emptied and m_sim set back
// to null. The SIGCONT matters when a test ended between SIGSTOP and its own SIGCONT, since a
// stopped process does not act on SIGTERM until it is continued, and the wait below would use up
// its whole time.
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

// Starts the simulator on port 0, which lets the system pick a free port, and learns the port from
// the first line of its output. Returns false when the process does not start, the line does not
// come in time or it does not begin as expected. The extra arguments go last, so an option a test
// gives again, such as --lap-seconds, follows the default one.
bool TestLlrpReader::startSimulator(const QStringList &extra)
{
    m_sim = new QProcess;
    // Only the error channel is passed through to the test's own output. Standard output stays
    // with QProcess, where the port line is read from.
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
    // No event loop runs here, so output gets into the QProcess buffer only through
    // waitForReadyRead(). It waits in slices of 100 ms, and a line that comes in pieces is not
    // read until it is complete.
    while (!m_sim->canReadLine() && !deadline.hasExpired())
        m_sim->waitForReadyRead(100);
    const QString line = QString::fromUtf8(m_sim->readLine()).trimmed();
    if (!line.startsWith(QLatin1String("listening ")))
        return false;
    m_port = quint16(line.section(QLatin1Char(':'), -1).toUInt());
    return m_port != 0;
}

bool TestLlrpReader::restartSimulator(const QStringList &extra)
{
    cleanup();
    return startSimulator(extra);
}

// Unpacks the first argument of each recorded signal. An index at or past the end gives an empty
// list, so last() on the result needs at least one read to have arrived.
QList<QkwoGlobal::TagReadEvent> TestLlrpReader::readsOf(const QSignalSpy &spy, int from)
{
    QList<QkwoGlobal::TagReadEvent> reads;
    for (int i = from; i < spy.count(); ++i)
        reads << spy.at(i).at(0).value<QkwoGlobal::TagReadEvent>();
    return reads;
}

// The set-up function runs before initDevice(), so what it sets is already there when the reader
// is connected and configured. The reader goes on the list before the attempt, so one that fails
// to connect is still deleted by cleanup().
LlrpReader *TestLlrpReader::connectedReader(const std::function<void(LlrpReader *)> &setUp)
{
    auto *reader = new LlrpReader(QStringLiteral("127.0.0.1"), m_port);
    m_readers.append(reader);
    // With a keepalive every 300 ms a silent reader is noticed soon, which keeps the loss tests
    // short. The response timeout is long instead, so that a slow machine does not turn a late
    // answer into a failure.
    reader->setKeepaliveIntervalMs(300);
    reader->setResponseTimeoutMs(Patience);
    if (setUp)
        setUp(reader);
    if (reader->initDevice() != QkwoGlobal::OK) {
        qWarning("%s", qPrintable(reader->errorString()));
        return nullptr;
    }
    return reader;
}

// The expected time is the local connection time plus the reader's time since the connection, but
// not later than the arrival. First row: 1 002 000 000 - 1 000 000 000 = 2 000 000, and 5 000 000
// + 2 000 000 = 7 000 000. The buffered read goes back by 1 000 000 to 4 000 000. In the third row
// the sum is 14 000 000, past the arrival at 6 000 000, so the arrival is taken.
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
    // The two fixed numbers are one moment on two clocks, the reader's UTC and our steady clock,
    // both in microseconds. Swapping them would still compile, as all the times are plain
    // integers.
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
    // One antenna is what the simulator has without --antennas. Tests that pick antennas restart
    // it with more.
    QCOMPARE(int(reader->antennaCount()), 1);
    QCOMPARE(reader->capabilities().firmware, QStringLiteral("zirkulo-sim"));
    // 10 to 30 dBm in quarters.
    QCOMPARE(reader->capabilities().powerTable.size(), 81);
    QCOMPARE(reader->capabilities().powerTable.first(), (QPair<quint16, qint16>(1, 1000)));
    QCOMPARE(reader->capabilities().powerTable.last(), (QPair<quint16, qint16>(81, 3000)));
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
    // Checked without running the event loop in between, so the signal has to be emitted before
    // startCyclicInventory() returns.
    QCOMPARE(started.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 6, Patience);
    QCOMPARE(reader->stopCyclicInventory(), int(QkwoGlobal::OK));
    // Taken after the stop, and no events are handled from here to the end of the loop, so no read
    // in the spy can rightly be later than this.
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
        // Patience is in milliseconds and the clock in microseconds, hence the factor: the limit
        // is 20 000 000, or 20 s.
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
    // Created only after the stop, so reads already delivered by the first run cannot satisfy the
    // wait below.
    QSignalSpy reads(reader, &QkwoReaderInterface::cyclicInventory);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 3, Patience);
}

void TestLlrpReader::singleInventoryGivesEachTagOnce()
{
    LlrpReader *reader = connectedReader();
    QVERIFY(reader);
    // Three seconds against laps of one second: a tag has time to come by more than once, so the
    // comparison of set and list sizes really tests that repeats are dropped.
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
    // Two keepalives have to arrive first. They show that the link was alive, so the loss further
    // down comes from the stop and not from a link that never worked.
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
    // The object itself lives on in m_readers until cleanup(), so it is this call, made with the
    // inventory still running, that has to free the link, not the destructor.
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
    // Lives on the stack and is not put on m_readers. The result for a failed connection is
    // DeviceReleased, while settings the reader cannot take give NOK, as badSettingsAreRefused()
    // checks.
    LlrpReader reader(QStringLiteral("127.0.0.1"), port);
    QCOMPARE(reader.initDevice(), int(QkwoGlobal::DeviceReleased));
    QVERIFY2(reader.errorString().contains(QLatin1String("could not connect")), qPrintable(reader.errorString()));
}

using PowerTable = QList<QPair<quint16, qint16>>;

// The entry chosen is the strongest one not above the power asked for, and outside the table's
// range the request is refused, not moved to the nearest end. The index is the one the reader gave
// the entry, not its place in the list: 2999 gives index 9 with 2000, although that entry stands
// last. An empty error text marks a row that must succeed.
void TestLlrpReader::powerEntry_data()
{
    QTest::addColumn<PowerTable>("table");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("power");
    QTest::addColumn<QString>("error");

    // Out of order, as nothing says a reader lists them in order.
    const PowerTable table{{3, 3000}, {1, 1000}, {2, 1025}, {9, 2000}};
    QTest::newRow("an entry exactly") << table << 2000 << 9 << 2000 << QString();
    QTest::newRow("between two: the one below") << table << 2999 << 9 << 2000 << QString();
    QTest::newRow("just above the lowest") << table << 1024 << 1 << 1000 << QString();
    QTest::newRow("the highest") << table << 3000 << 3 << 3000 << QString();
    QTest::newRow("above the table") << table << 3001 << 0 << 0
                                     << QStringLiteral("30.01 dBm is outside the reader's transmit power, 10.00 dBm to 30.00 dBm");
    QTest::newRow("below the table") << table << 999 << 0 << 0 << QStringLiteral("9.99 dBm is outside");
    QTest::newRow("negative power, below the table") << table << -500 << 0 << 0 << QStringLiteral("-5.00 dBm is outside");
    QTest::newRow("no table") << PowerTable() << 2000 << 0 << 0 << QStringLiteral("no transmit power table");
}

void TestLlrpReader::powerEntry()
{
    // The alias is needed here: the comma in QPair<quint16, qint16> would split the macro's
    // arguments.
    QFETCH(PowerTable, table);
    QFETCH(int, asked);
    QFETCH(int, index);
    QFETCH(int, power);
    QFETCH(QString, error);
    QPair<quint16, qint16> entry{0, 0};
    QString why;
    const bool ok = LlrpReader::powerEntry(table, qint16(asked), entry, &why);
    QCOMPARE(ok, error.isEmpty());
    if (ok) {
        QCOMPARE(int(entry.first), index);
        QCOMPARE(int(entry.second), power);
    } else {
        // Only a part of the message is compared, so most rows give just its beginning.
        QVERIFY2(why.contains(error), qPrintable(why));
    }
}

void TestLlrpReader::settingsReachTheReader()
{
    QVERIFY(restartSimulator({QStringLiteral("--antennas"), QStringLiteral("4")}));
    // Antenna 0 stands for all antennas in the power setting, which is why all four show 27.50 dBm
    // below, including 2 and 4, which are not in use. The order 3, 1 is kept as the order of
    // reading.
    LlrpReader *reader = connectedReader([](LlrpReader *r) {
        r->setAntennas({3, 1});
        // Between two entries of the simulator's table (27.50, 27.75).
        r->setTransmitPowerSetting(0, 2760);
    });
    QVERIFY(reader);
    QList<QPair<quint16, qint16>> powers;
    QCOMPARE(reader->getTransmitPowers(powers), int(QkwoGlobal::OK));
    // Here the first number of a pair is the antenna. In the capabilities' power table the same
    // type holds the entry's index there.
    const QList<QPair<quint16, qint16>> expected{{1, 2750}, {2, 2750}, {3, 2750}, {4, 2750}};
    QCOMPARE(powers, expected);
    QkwoReaderInterface::AntennaSequence sequence;
    QCOMPARE(reader->getAntennaSequence(sequence), int(QkwoGlobal::OK));
    QCOMPARE(sequence, (QkwoReaderInterface::AntennaSequence{{3, 0}, {1, 0}}));
    quint16 attenuation = 0;
    QCOMPARE(reader->getCurrentAttenuation(attenuation), int(QkwoGlobal::OK));
    QCOMPARE(int(attenuation), 3); // 2.5 dB below 30 dBm, rounded

    QSignalSpy reads(reader, &QkwoReaderInterface::cyclicInventory);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 6, Patience);
    for (const QkwoGlobal::TagReadEvent &read : readsOf(reads)) {
        // The simulator reads on the ROSpec's first antenna, and answers
        // 2.5 dB weaker at 2.5 dB less power: -55 at full power.
        QCOMPARE(int(read.antennaId), 3);
        // -55 less 2.5 dB is -57.5, which arrives as -58.
        QCOMPARE(read.rssi, LlrpReader::rssiBytes(-58));
    }
}

// A power antenna of -1 means that the row sets no power, since 0 already stands for all antennas.
// The last row asks for 20 dBm, which the table has, so only the antenna number can be at fault.
void TestLlrpReader::badSettingsAreRefused_data()
{
    QTest::addColumn<QList<quint16>>("antennas");
    QTest::addColumn<int>("powerAntenna");
    QTest::addColumn<int>("centiDbm");
    QTest::addColumn<QString>("error");

    QTest::newRow("antenna 5 of 4") << QList<quint16>{1, 5} << -1 << 0
                                    << QStringLiteral("antenna 5: the reader has antennas 1 to 4");
    QTest::newRow("power above the table") << QList<quint16>() << 0 << 3100
                                           << QStringLiteral("31.00 dBm is outside the reader's transmit power");
    QTest::newRow("power below the table") << QList<quint16>() << 2 << 900
                                           << QStringLiteral("transmit power of antenna 2: 9.00 dBm is outside");
    QTest::newRow("power of antenna 6 of 4") << QList<quint16>() << 6 << 2000
                                             << QStringLiteral("antenna 6: the reader has antennas 1 to 4");
}

void TestLlrpReader::badSettingsAreRefused()
{
    QFETCH(QList<quint16>, antennas);
    QFETCH(int, powerAntenna);
    QFETCH(int, centiDbm);
    QFETCH(QString, error);
    QVERIFY(restartSimulator({QStringLiteral("--antennas"), QStringLiteral("4")}));
    auto *reader = new LlrpReader(QStringLiteral("127.0.0.1"), m_port);
    m_readers.append(reader);
    reader->setResponseTimeoutMs(Patience);
    reader->setAntennas(antennas);
    if (powerAntenna >= 0)
        reader->setTransmitPowerSetting(quint16(powerAntenna), qint16(centiDbm));
    // NOK and not DeviceReleased: the reader is reached, but the limits named in the messages are
    // its own and are known only once it has told its capabilities. The connection is built by
    // hand here because connectedReader() hides the result behind a null pointer.
    QCOMPARE(reader->initDevice(), int(QkwoGlobal::NOK));
    QVERIFY2(reader->errorString().contains(error), qPrintable(reader->errorString()));
    QVERIFY(!reader->initialized());
}

void TestLlrpReader::settingsChangeWhileItRuns()
{
    QVERIFY(restartSimulator({QStringLiteral("--antennas"), QStringLiteral("4")}));
    LlrpReader *reader = connectedReader();
    QVERIFY(reader);
    quint16 max = 0;
    QCOMPARE(reader->getMaxAttenuation(max), int(QkwoGlobal::OK));
    // In steps of one dB, from the highest power of 30 dBm down to the lowest of 10. That makes 21
    // the first attenuation to be refused further down.
    QCOMPARE(int(max), 20);
    QSignalSpy reads(reader, &QkwoReaderInterface::cyclicInventory);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 2, Patience);
    QCOMPARE(readsOf(reads).last().rssi, LlrpReader::rssiBytes(-55));

    qint16 actual = 0;
    // The last argument returns the power really set: 20.10 dBm lies between two entries and
    // becomes 20.00. That is 10 dB below full power, so the reads fall from -55 to -65.
    QCOMPARE(reader->setTransmitPower(0, 2010, actual), int(QkwoGlobal::OK));
    QCOMPARE(int(actual), 2000);
    // What was reported before the change may still be on its way: the
    // weaker reads are waited for, and none after them is stronger.
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(reads).last().rssi == LlrpReader::rssiBytes(-65), Patience);
    // The index of the next read to come. Two more reads are waited for, so that the loop does not
    // pass on an empty list.
    int from = reads.count();
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= from + 2, Patience);
    for (const QkwoGlobal::TagReadEvent &read : readsOf(reads, from))
        QCOMPARE(read.rssi, LlrpReader::rssiBytes(-65));

    QCOMPARE(reader->setAntennaSequence({{2, 0}}), int(QkwoGlobal::OK));
    // The change must not end the inventory: the action is still the running one, and the reads
    // below go on without another start.
    QCOMPARE(reader->action(), int(QkwoReaderInterface::ActionInventory));
    quint8 working = 0;
    QCOMPARE(reader->getWorkingAntenna(working), int(QkwoGlobal::OK));
    QCOMPARE(int(working), 2);
    // The same order as with the power: wait for the first read from antenna 2, then check only
    // those that come after it.
    QTRY_VERIFY_WITH_TIMEOUT(readsOf(reads).last().antennaId == 2, Patience);
    from = reads.count();
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= from + 2, Patience);
    for (const QkwoGlobal::TagReadEvent &read : readsOf(reads, from))
        QCOMPARE(int(read.antennaId), 2);

    // Three steps of one dB below the highest power.
    QCOMPARE(reader->setAttenuation(3), int(QkwoGlobal::OK));
    quint16 attenuation = 0;
    QCOMPARE(reader->getCurrentAttenuation(attenuation), int(QkwoGlobal::OK));
    QCOMPARE(int(attenuation), 3);
    QList<QPair<quint16, qint16>> powers;
    QCOMPARE(reader->getTransmitPowers(powers), int(QkwoGlobal::OK));
    QCOMPARE(powers.size(), 4);
    for (const auto &power : qAsConst(powers))
        QCOMPARE(int(power.second), 2700);

    // Refused with the reason, and the reader goes on as it was.
    QCOMPARE(reader->setTransmitPower(5, 2000, actual), int(QkwoGlobal::NOK));
    QVERIFY2(reader->failureText().contains(QLatin1String("antenna 5")), qPrintable(reader->failureText()));
    QCOMPARE(reader->setAntennaSequence({{7, 0}}), int(QkwoGlobal::NOK));
    QCOMPARE(reader->setAttenuation(21), int(QkwoGlobal::NOK));
    QCOMPARE(reader->getWorkingAntenna(working), int(QkwoGlobal::OK));
    QCOMPARE(int(working), 2);
    // New reads after the three refusals show that the inventory still runs. The state alone would
    // not tell.
    from = reads.count();
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= from + 2, Patience);
    QCOMPARE(reader->state(), int(QkwoReaderInterface::Online));
}

// Each fault is a kind followed by its parameters. The id matches the LLRP message type in hex: 3e
// is 62, the keepalive; 3d is 61, the tag report; 0b is 11, the answer with the capabilities. The
// reason is looked for only in rows that lose the link.
void TestLlrpReader::faultsOverLlrp_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("lost");
    QTest::addColumn<QString>("reason");

    QTest::newRow("the reader hangs, its link open") << "freeze,id=3e,skip=1" << true << "keepalive";
    QTest::newRow("it stops sending keepalives") << "drop,id=3e,skip=1,count=0" << true << "keepalive";
    QTest::newRow("it closes the link") << "close,id=3d,skip=2" << true << "closed";
    QTest::newRow("a report of another protocol version") << "checksum,id=3d,skip=2" << true << "no LLRP message";
    QTest::newRow("bytes outside any message") << "garbage,id=3d,skip=2" << true << "no LLRP message";
    QTest::newRow("late reports") << "late,id=3d,count=3,delay=400" << false << "";
    QTest::newRow("the capabilities a byte at a time") << "split,id=0b,gap=5" << false << "";
}

void TestLlrpReader::faultsOverLlrp()
{
    QFETCH(QString, fault);
    QFETCH(bool, lost);
    QFETCH(QString, reason);
    QVERIFY(restartSimulator({QStringLiteral("--fault"), fault}));
    // Connecting has to succeed under every fault. For the capabilities sent a byte at a time this
    // is the real test, since that answer is read while connecting.
    LlrpReader *reader = connectedReader();
    QVERIFY(reader);
    QSignalSpy lostSpy(reader, &QkwoReaderInterface::lostConnection);
    QSignalSpy reads(reader, &QkwoReaderInterface::cyclicInventory);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    if (lost) {
        QTRY_COMPARE_WITH_TIMEOUT(lostSpy.count(), 1, Patience);
        QVERIFY2(reader->errorString().contains(reason), qPrintable(reader->errorString()));
        QCOMPARE(reader->state(), int(QkwoReaderInterface::Offline));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 6, Patience);
        QVERIFY(lostSpy.isEmpty());
    }
}

// The simulator drops out and comes back by itself on the same port, so m_port stays valid
// throughout. The old reader is not used again: each attempt is a new object that has to be given
// its settings anew.
void TestLlrpReader::aRestartedReaderIsReachedAgain()
{
    QVERIFY(restartSimulator({QStringLiteral("--antennas"), QStringLiteral("2"), QStringLiteral("--fault"),
                              QStringLiteral("restart,id=3d,skip=3,delay=1000")}));
    LlrpReader *reader = connectedReader([](LlrpReader *r) { r->setTransmitPowerSetting(2, 2000); });
    QVERIFY(reader);
    QSignalSpy lost(reader, &QkwoReaderInterface::lostConnection);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, Patience);
    // Away for a second: refused meanwhile, then taken again, with what
    // the reader forgot set up anew.
    LlrpReader *again = nullptr;
    // The refused attempts stay around (as a window's would until its
    // event loop runs): they must not hold the reader's one connection.
    std::vector<std::unique_ptr<LlrpReader>> refused;
    QDeadlineTimer deadline(Patience);
    while (!again && !deadline.hasExpired()) {
        auto *next = new LlrpReader(QStringLiteral("127.0.0.1"), m_port);
        next->setKeepaliveIntervalMs(300);
        next->setResponseTimeoutMs(Patience);
        next->setTransmitPowerSetting(2, 2000);
        if (next->initDevice() == QkwoGlobal::OK) {
            again = next;
            m_readers.append(next);
        } else {
            refused.emplace_back(next);
            // Runs the event loop between attempts and keeps the loop from spinning while the port
            // is refused.
            QTest::qWait(100);
        }
    }
    QVERIFY(again);
    QList<QPair<quint16, qint16>> powers;
    QCOMPARE(again->getTransmitPowers(powers), int(QkwoGlobal::OK));
    // Antenna 1 was given no power and has the full 30 dBm. The 20 dBm on antenna 2 can only come
    // from the new reader's own settings.
    QCOMPARE(powers, (QList<QPair<quint16, qint16>>{{1, 3000}, {2, 2000}}));
    QSignalSpy reads(again, &QkwoReaderInterface::cyclicInventory);
    QCOMPARE(again->startCyclicInventory(0), int(QkwoGlobal::OK));
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 3, Patience);
}

// With --speed the signal strength follows the tag's distance, where the other tests see a fixed
// value for a given power. So this one checks a range and a spread, not single values.
void TestLlrpReader::rssiComesFromTheReadZone()
{
    // Laps long enough for a tag to leave the zone before it comes round.
    QVERIFY(restartSimulator({QStringLiteral("--speed"), QStringLiteral("40"), QStringLiteral("--lap-seconds"),
                              QStringLiteral("3")}));
    LlrpReader *reader = connectedReader();
    QVERIFY(reader);
    QSignalSpy reads(reader, &QkwoReaderInterface::cyclicInventory);
    QCOMPARE(reader->startCyclicInventory(0), int(QkwoGlobal::OK));
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 20, Patience);
    QSet<int> dbms;
    for (const QkwoGlobal::TagReadEvent &read : readsOf(reads)) {
        QVERIFY(read.hasRSSI);
        // Byte 0 is the percentage and byte 1 the dBm as a signed number. Without the cast to
        // qint8, a platform where char is unsigned would give 201 for -55.
        const int dbm = qint8(read.rssi.at(1));
        // The zone's model: -35 dBm at a metre, weaker further off.
        QVERIFY2(dbm < -30 && dbm > -110, qPrintable(QString::number(dbm)));
        dbms.insert(dbm);
    }
    // The distance changes as the tag crosses, and noise comes on top.
    QVERIFY2(dbms.size() >= 4, qPrintable(QString::number(dbms.size())));
}

// Runs with a QCoreApplication: the sockets, the process and the waits need an event loop, but no
// display. The moc file is included below because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestLlrpReader)
#include "tst_llrpreader.moc"
