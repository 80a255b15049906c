// glib names a struct member "signals", which Qt defines as a keyword: the
// test bed header goes first.
#include <umockdev.h>

#include "qkworeaderinterface.h"
#include "qkworeadermanager.h"
#include "qkwosimfault.h"
#include "qkwosimlaprule.h"
#include "racesound.h"
#include "simfdthread.h"
#include "zirkulo.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

// The application with a fake USB reader plugged in, driven by a simulated
// reader whose tags run laps: from the reader's arrival to the lines of the
// lap export file.
class tst_ZirkuloEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lapsOfARunReachTheExportFile();
    void unpluggingWhileRunningStopsWithoutLosingALap();
    void faultsDuringARunLoseNoLap();

private:
    void startWindow();
    void configureRun();
    QStringList exportLines() const;
    static QMap<QByteArray, int> perTag(const QStringList &ids);
    void compareWithGroundTruth(const QVector<QkwoSimPassage> &truth);

    QTemporaryDir home;
    UMockdevTestbed *testbed = nullptr;
    Zirkulo *window = nullptr;
    QStringList messages;
    QString exportPath;
};

// Laps of 5 s with reads spread over 0.3 s leave every gap well above
// lost plus ignore (1 + 1 s) and its whole-second, per-tick measurement.
static void configureSimulator(QkwoReaderSimulator &sim)
{
    QkwoSimPopulationConfig config;
    config.tagCount = 3;
    config.lapSeconds = 5.0;
    config.spreadSeconds = 0.3;
    config.burstReads = 3;
    config.burstWindowMs = 300;
    config.seed = 7;
    sim.setPopulation(config);
}

static const int lostSeconds = 1;
static const int ignoreSeconds = 1;

void tst_ZirkuloEndToEnd::initTestCase()
{
    QVERIFY(home.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
}

void tst_ZirkuloEndToEnd::init()
{
    testbed = umockdev_testbed_new();
    GError *error = nullptr;
    QVERIFY(umockdev_testbed_add_from_file(testbed, READER_FIXTURE, &error));
    exportPath = home.filePath(QStringLiteral("laps-%1.csv").arg(QTest::currentTestFunction()));
    messages.clear();
}

void tst_ZirkuloEndToEnd::cleanup()
{
    delete window;
    window = nullptr;
    g_clear_object(&testbed);
}

void tst_ZirkuloEndToEnd::startWindow()
{
    window = new Zirkulo;
    window->setMessageFunction([this](QMessageBox::Icon, const QString &title, const QString &text) {
        messages << title + QStringLiteral(": ") + text;
    });
    // No test here means to be asked anything; a question is a failure, answered
    // with the choice that changes least.
    window->setQuestionFunction(
        [this](QMessageBox::Icon, const QString &title, const QString &text, const QStringList &answers) {
            messages << title + QStringLiteral(": ") + text;
            return answers.size() - 1;
        });
    window->sound()->setPlayFunction([](RaceSound::Sound) {});
    window->init(QApplication::arguments());
    window->show();
}

void tst_ZirkuloEndToEnd::configureRun()
{
    window->findChild<QSpinBox *>(QStringLiteral("refreshRateSpinBox"))->setValue(100);
    window->findChild<QSpinBox *>(QStringLiteral("lostTimeSpinBox"))->setValue(lostSeconds);
    window->findChild<QSpinBox *>(QStringLiteral("ignoreTimeSpinBox"))->setValue(ignoreSeconds);
    window->findChild<QLineEdit *>(QStringLiteral("exportPathLineEdit"))->setText(exportPath);
}

QStringList tst_ZirkuloEndToEnd::exportLines() const
{
    QFile file(exportPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = file.readAll();
    if (content.isEmpty())
        return {};
    // Every line ends in CR LF.
    if (!content.endsWith("\r\n"))
        return {QStringLiteral("<no CR LF at the end>")};
    QStringList lines = QString::fromUtf8(content).split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

QMap<QByteArray, int> tst_ZirkuloEndToEnd::perTag(const QStringList &ids)
{
    QMap<QByteArray, int> counts;
    for (const QString &id : ids)
        ++counts[id.toLatin1()];
    return counts;
}

void tst_ZirkuloEndToEnd::compareWithGroundTruth(const QVector<QkwoSimPassage> &truth)
{
    const QStringList lines = exportLines();
    const QRegularExpression format(QStringLiteral("^([0-9A-F]{2}(-[0-9A-F]{2})*);\\d\\d:\\d\\d:\\d\\d\\.\\d{3};\\d\\d\\.\\d\\d\\.\\d{4}$"));
    QStringList exported;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = format.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        exported << match.captured(1);
    }

    const QVector<QkwoSimLapRule::Decision> decisions = QkwoSimLapRule::apply(truth, lostSeconds, ignoreSeconds, 1500);
    QStringList expected;
    for (const QkwoSimLapRule::Decision &d : decisions) {
        QVERIFY2(!d.borderline, "the simulated race has a passage too close to the lap rule's limits");
        if (d.counted)
            expected << QkwoGlobal::bytesToString(d.passage.tagId);
    }
    QVERIFY(!expected.isEmpty());
    // One line per counted passage, per tag in the order they happened.
    QCOMPARE(perTag(exported), perTag(expected));
    QCOMPARE(exported.size(), expected.size());
}

void tst_ZirkuloEndToEnd::lapsOfARunReachTheExportFile()
{
    SimFdThread reader(umockdev_testbed_get_dev_fd(testbed, "/dev/ttyACM0"), configureSimulator);
    startWindow();
    QLabel *status = nullptr;
    for (QLabel *label : window->statusBar()->findChildren<QLabel *>())
        if (label->text().startsWith(QStringLiteral("Reader ")))
            status = label;
    QVERIFY2(status, "no reader attached at start");
    QVERIFY2(status->text().endsWith(QStringLiteral(" @ ttyACM0 attached.")), qPrintable(status->text()));

    configureRun();
    auto *startButton = window->findChild<QPushButton *>(QStringLiteral("startPushButton"));
    QVERIFY(startButton->isEnabled());
    QTest::mouseClick(startButton, Qt::LeftButton);
    QCOMPARE(window->currentRunState(), Zirkulo::Running);

    // Two laps of every tag, and a little more.
    QTest::qWait(11500);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("stopPushButton")), Qt::LeftButton);
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));

    reader.silence();
    // Passages after Stop were simulated but not counted: the reader stopped
    // its inventory, so there are none.
    compareWithGroundTruth(reader.groundTruth());
}

void tst_ZirkuloEndToEnd::unpluggingWhileRunningStopsWithoutLosingALap()
{
    auto *reader = new SimFdThread(umockdev_testbed_get_dev_fd(testbed, "/dev/ttyACM0"), configureSimulator);
    startWindow();
    // The scan at start-up may take its time on a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(window->reader(), 60000);
    configureRun();
    // The plain stop: the race does not wait for the reader to come back.
    window->findChild<QAction *>(QStringLiteral("actionWaitForReader"))->setChecked(false);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("startPushButton")), Qt::LeftButton);
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QTest::qWait(6500);

    // Pulled out: the port goes quiet; the reader's heartbeat supervision
    // gives it up after four missing heartbeats.
    umockdev_testbed_uevent(testbed, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1", "remove");
    reader->silence();
    const QVector<QkwoSimPassage> truth = reader->groundTruth();
    delete reader;
    QTRY_COMPARE_WITH_TIMEOUT(window->currentRunState(), Zirkulo::Stopped, 60000);
    QVERIFY(!window->reader());
    bool noReader = false;
    for (QLabel *label : window->statusBar()->findChildren<QLabel *>())
        noReader = noReader || label->text() == QStringLiteral("No reader connected.");
    QVERIFY(noReader);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    compareWithGroundTruth(truth);
}

static QkwoSimFault fault(QkwoSimFault::Kind kind, int messageId, int skip, int count)
{
    QkwoSimFault f;
    f.kind = kind;
    f.messageId = messageId;
    f.skip = skip;
    f.count = count;
    return f;
}

// A noisy line: garbage before every tag report, a corrupted answer to the
// first command of Start (resent once), a late answer to the inventory
// command and a few corrupted tag reports. Each passage has three reads, so a
// lost report loses no passage.
static void configureNoisySimulator(QkwoReaderSimulator &sim)
{
    configureSimulator(sim);
    // A frame takes the first armed fault that matches it. The simulated
    // firmware is recent, so attenuation is set with command 02 81.
    sim.armFault(fault(QkwoSimFault::CorruptChecksum, 0x0281, 0, 1));
    // Early reports, so that they fall in every run however busy the machine.
    sim.armFault(fault(QkwoSimFault::CorruptChecksum, 0x9002, 1, 1));
    sim.armFault(fault(QkwoSimFault::CorruptChecksum, 0x9002, 4, 1));
    sim.armFault(fault(QkwoSimFault::Garbage, 0x9002, 0, 0));
    QkwoSimFault late = fault(QkwoSimFault::LateResponse, 0x5002, 0, 1);
    late.delayMs = 400;
    sim.armFault(late);
}

void tst_ZirkuloEndToEnd::faultsDuringARunLoseNoLap()
{
    SimFdThread reader(umockdev_testbed_get_dev_fd(testbed, "/dev/ttyACM0"), configureNoisySimulator);
    startWindow();
    // The scan at start-up may take its time on a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(window->reader(), 60000);
    configureRun();
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("startPushButton")), Qt::LeftButton);
    QCOMPARE(window->currentRunState(), Zirkulo::Running);
    QTest::qWait(11500);
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("stopPushButton")), Qt::LeftButton);
    QCOMPARE(window->currentRunState(), Zirkulo::Stopped);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    reader.silence();
    // Every fault but the endless garbage one was spent.
    QCOMPARE(reader.faultsLeft(), 1);
    compareWithGroundTruth(reader.groundTruth());
}

QTEST_MAIN(tst_ZirkuloEndToEnd)
#include "tst_zirkuloendtoend.moc"
