// The window and other machines through a broker on loopback: its passings
// go out, and a window with no reader runs the race from passings that
// come in. The other machine is played in-process by the same library.
#include "fakereader.h"
#include "mosquittobroker.h"
#include "mqttclient.h"
#include "mqttsettings.h"
#include "passingoutbox.h"
#include "race.h"
#include "racecourse.h"
#include "racejournalreader.h"
#include "racelink.h"
#include "racepublisher.h"
#include "racesound.h"
#include "racesubscriber.h"
#include "tagtablemodel.h"
#include "racesession.h"
#include "zirkulo.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// The base of the tests' hand-moved clock. The first test counts its reads from here, so its lap 0
// has TagA at 10:00:01.000 and TagB at 10:00:01.700.
const QDateTime lapTime = QDateTime(QDate(2026, 5, 17), QTime(10, 0, 0));
const QByteArray TagA = QByteArray::fromHex("e2005a01");
const QByteArray TagB = QByteArray::fromHex("e2005a02");

// The other machine: a race whose passings go out, or come in.
struct OtherMachine
{
    // The course is built from the address of the race, so the race has to be declared first:
    // members are constructed in this order and destroyed in reverse.
    Race race;
    RaceCourse course{&race};
    MqttClient client;

    // Returns what starting the client returned, which doesn't mean the link is up yet: a caller
    // that needs the connection waits for client.isConnected().
    bool connect(quint16 port, const QString &id)
    {
        RaceSettings settings;
        // One second each for lost and ignore, far below the 40 s between the passages of a tag in
        // these tests.
        settings.lostMs = 1000;
        settings.ignoreMs = 1000;
        race.setSettings(settings);
        MqttSettings mqtt;
        mqtt.host = QStringLiteral("127.0.0.1");
        mqtt.port = port;
        QString why;
        return client.start(mqtt, QByteArray(), id, &why);
    }
};

RaceRead readOf(const QByteArray &tag, qint64 atMs)
{
    RaceRead read;
    read.tagId = tag;
    read.atMs = atMs;
    read.reader = QStringLiteral("other machine");
    return read;
}

} // namespace

// Long enough for a broker, a window and a counter on a busy two-core machine.
constexpr int Patience = 60000;

class tst_ZirkuloMqtt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowPublishesItsPassings();
    void windowRunsRaceFromPassings();
    void refusingBrokerNotTriedUntilSettingsChange();

private:
    void createWindow();
    void share(const MqttSettings &settings);
    void clickStart();

    // Lives as long as the test object, so settings written under it pass from one test to the
    // next unless init() clears them. Files belonging to one test go in scratch instead.
    QTemporaryDir home;
    std::unique_ptr<QTemporaryDir> scratch;
    std::unique_ptr<MosquittoBroker> broker;
    std::unique_ptr<Zirkulo> window;
    // Texts of the message boxes the window would have shown. The tests require it to be empty
    // after Start, which proves that the start was accepted without complaint.
    QStringList messages;
    // The window's time. It stands still until a test moves it, and the clock functions read it
    // through the captured this at each call, so an assignment takes effect at once.
    QDateTime now;
};

void tst_ZirkuloMqtt::initTestCase()
{
    // Skipping here, in initTestCase(), skips every test of the class.
    if (!MosquittoBroker::isAvailable())
        QSKIP("the mosquitto broker is not installed (scripts/setup.sh installs it)");
    QVERIFY(home.isValid());
    // The home, configuration and settings locations are redirected before the first window
    // exists, so that a run neither reads nor changes those of the user.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.filePath(QStringLiteral("settings")));
    QCoreApplication::setApplicationName(QStringLiteral("Zirkulo"));
}

void tst_ZirkuloMqtt::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Dorvant"), QStringLiteral("Zirkulo")).clear();
    messages.clear();
    now = lapTime;
    broker = std::make_unique<MosquittoBroker>();
    QString why;
    QVERIFY2(broker->start(&why), qPrintable(why));
}

void tst_ZirkuloMqtt::cleanup()
{
    // The window goes first, while the broker it may be connected to still runs and the directory
    // with its export file still exists.
    window.reset();
    broker.reset();
    scratch.reset();
}

void tst_ZirkuloMqtt::createWindow()
{
    window = std::make_unique<Zirkulo>();
    // The replacements for message boxes, clocks and sound are in place before init(), so whatever
    // init() triggers already uses them.
    window->setMessageFunction([this](QMessageBox::Icon, const QString &, const QString &text) { messages << text; });
    window->findChild<TagTableModel *>()->setClock([this] { return now.toMSecsSinceEpoch(); });
    // The same instant as the clock above in a unit a thousand times finer: one second of now is
    // 1,000,000 here. With both derived from now, the two clocks can't drift apart.
    window->findChild<TagTableModel *>()->setSteadyClock([this] { return now.toMSecsSinceEpoch() * 1000; });
    window->sound()->setPlayFunction([](RaceSound::Sound) {});
    window->init(QStringList());
    const QString exportPath = scratch->filePath(QStringLiteral("laps.csv"));
    // Must be set before the click below, which asks for the export path; a real file dialog would
    // wait for a user.
    window->setSaveFileFunction([exportPath](const QString &, const QString &, const QString &) { return exportPath; });
    QTest::mouseClick(window->centralWidget()->findChild<QToolButton *>(QStringLiteral("pathToolButton")),
                      Qt::LeftButton);
}

// Through Race > Passings over MQTT..., as the operator sets it.
void tst_ZirkuloMqtt::share(const MqttSettings &settings)
{
    // Stands in for the dialog: it fills in the settings and returns true, as if they had been
    // accepted. They are captured by value, so a caller can change its own copy afterwards and
    // call share() again, as the password test does.
    window->setMqttFunction([settings](MqttSettings *chosen) {
        *chosen = settings;
        return true;
    });
    QAction *action = window->findChild<QAction *>(QStringLiteral("actionMqtt"));
    QVERIFY(action);
    action->trigger();
}

void tst_ZirkuloMqtt::clickStart()
{
    QTest::mouseClick(window->centralWidget()->findChild<QPushButton *>(QStringLiteral("startPushButton")),
                      Qt::LeftButton);
}

void tst_ZirkuloMqtt::windowPublishesItsPassings()
{
    // The results machine listens before the race starts.
    OtherMachine results;
    QVERIFY(results.connect(broker->port(), QStringLiteral("zk-test-results")));
    RaceSubscriber in(&results.course, QStringLiteral("W1"), {});
    // Its clock agrees with the window's: passings far from it are refused.
    in.setClock([this] { return now.toMSecsSinceEpoch(); });
    in.attach(&results.client);
    QTRY_VERIFY_WITH_TIMEOUT(results.client.isConnected(), Patience);

    createWindow();
    MqttSettings settings;
    settings.enabled = true;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker->port();
    settings.raceId = QStringLiteral("W1");
    share(settings);
    FakeReader reader(QStringLiteral("FAKE KX1 - 00-00-12-34 @ /dev/ttyACM0"));
    // The slot is called by name through the meta-object, so it needn't be accessible from here.
    // The check fails if no slot of that name and argument type exists.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "gotReader", Q_ARG(QkwoReaderInterface *, &reader)));
    clickStart();
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    QVERIFY(window->currentRaceLink());
    QTRY_VERIFY_WITH_TIMEOUT(window->currentRaceLink()->isConnected(), Patience);

    // Two riders, three passages each, 40 s apart.
    for (int lap = 0; lap < 3; ++lap) {
        // Lap 0 reads at 1.0 s and 1.7 s and refreshes at 31.7 s, when both tags have been out of
        // sight for 30 s or more; lap 1 then begins at 41 s.
        now = lapTime.addSecs(40 * lap + 1);
        reader.deliver(TagA);
        now = now.addMSecs(700);
        reader.deliver(TagB);
        now = now.addSecs(30);
        window->raceSession()->refresh();
    }
    Race *race = window->currentRace();
    // Three passages give two laps, as the first only starts the count. The subscriber counts
    // passings instead, so it has to reach 2 tags x 3 = 6.
    QCOMPARE(race->lapCount(Race::unknownKey(TagA)), 2);
    QTRY_COMPARE_WITH_TIMEOUT(in.passings(), 6, Patience);
    // The other machine counts what the window counted, to the millisecond.
    for (const QByteArray &tag : {TagA, TagB}) {
        const QString key = Race::unknownKey(tag);
        QCOMPARE(results.race.lapCount(key), race->lapCount(key));
        QVector<qint64> here, there;
        for (const RacePassage &p : race->rider(key).passages)
            here << p.atMs;
        for (const RacePassage &p : results.race.rider(key).passages)
            there << p.atMs;
        QCOMPARE(there, here);
    }
    // A lap the operator deletes is withdrawn there too.
    const int last = race->rider(Race::unknownKey(TagA)).passages.last().id;
    // Removing the last of TagA's three passages leaves one lap, which the other machine has to
    // arrive at as well.
    QVERIFY(race->deleteLap(last));
    QTRY_COMPARE_WITH_TIMEOUT(results.race.lapCount(Race::unknownKey(TagA)), 1, Patience);
    QVERIFY(window->findChild<QLabel *>(QStringLiteral("mqttLabel"))->text().startsWith(QStringLiteral("MQTT: connected")));
}

void tst_ZirkuloMqtt::windowRunsRaceFromPassings()
{
    createWindow();
    MqttSettings settings;
    settings.enabled = true;
    // This window only receives: it publishes nothing and accepts passings from all points.
    settings.publish = false;
    settings.fromPoints = QStringLiteral("all");
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker->port();
    settings.raceId = QStringLiteral("W2");
    share(settings);
    // No reader: the window runs the race from the other machine's passings.
    clickStart();
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    QVERIFY(window->currentRaceLink());
    QTRY_VERIFY_WITH_TIMEOUT(window->currentRaceLink()->isConnected(), Patience);

    OtherMachine finish;
    QVERIFY(finish.connect(broker->port(), QStringLiteral("zk-test-finish")));
    PassingOutbox outbox(&finish.client);
    // The publisher is attached to the course before the race starts and gets its reads. Nothing
    // here waits for this client to connect; the wait for the window's lap count covers connecting
    // and delivery together.
    RacePublisher out(&finish.course, &outbox, QStringLiteral("W2"), QStringLiteral("finish-machine"));
    // Keeps the order valid in both races: the window starts first, the other machine 500 ms
    // later, and the first read follows 500 ms after that.
    const qint64 t0 = window->currentRace()->startMs() + 1000;
    finish.race.start(t0 - 500);
    for (int lap = 0; lap < 4; ++lap)
        finish.race.addRead(readOf(TagA, t0 + lap * 40000));
    QTRY_COMPARE_WITH_TIMEOUT(window->currentRace()->lapCount(Race::unknownKey(TagA)), 3, Patience);

    // The journal keeps what came, and the race resumed from it is the same.
    const QString folder = window->raceFolder();
    QTest::mouseClick(window->centralWidget()->findChild<QPushButton *>(QStringLiteral("stopPushButton")),
                      Qt::LeftButton);
    RaceJournalReader journal;
    QVERIFY(journal.read(folder));
    int received = 0;
    for (const RaceJournalEntry &entry : journal.entries())
        received += entry.type == RaceJournalEntry::Received ? 1 : 0;
    // Four passings came in, though they make only three laps.
    QCOMPARE(received, 4);
    // The old window must be gone before the next is made: assigning the new one directly would
    // construct it while the old one still existed.
    window.reset();
    createWindow();
    QVERIFY(window->resumeRace(folder));
    QCOMPARE(window->currentRace()->lapCount(Race::unknownKey(TagA)), 3);
}

void tst_ZirkuloMqtt::refusingBrokerNotTriedUntilSettingsChange()
{
    MosquittoBroker guarded;
    guarded.addUser(QStringLiteral("results"), QStringLiteral("right-horse-9"));
    QString why;
    QVERIFY2(guarded.start(&why), qPrintable(why));
    // The file is named after the password, so each password gets its own path and the second
    // share() really does change the settings. Only the owner may read or write it.
    const auto passwordFile = [this](const QByteArray &password) {
        const QString path = scratch->filePath(QString::fromLatin1(password));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(password + "\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    };
    createWindow();
    MqttSettings settings;
    settings.enabled = true;
    settings.publish = false;
    settings.fromPoints = QStringLiteral("all");
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = guarded.port();
    settings.raceId = QStringLiteral("W3");
    settings.user = QStringLiteral("results");
    settings.passwordFile = passwordFile("wrong-horse-9");
    share(settings);
    clickStart();
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    QLabel *label = window->findChild<QLabel *>(QStringLiteral("mqttLabel"));
    QTRY_VERIFY_WITH_TIMEOUT(label && label->text().contains(QLatin1String("not authorised")), 20000);
    QVERIFY2(label->text().contains(QLatin1String("not tried again until the settings change")),
             qPrintable(label->text()));
    // This word is in both passwords and so in the names of their files, which means the label
    // shows neither a password nor the path to one.
    QVERIFY(!label->text().contains(QLatin1String("horse")));
    QVERIFY(!window->currentRaceLink()->isConnected());

    // The right password, and the link is up again in the same race.
    settings.passwordFile = passwordFile("right-horse-9");
    share(settings);
    // The link is fetched anew on each try and checked for null, so the wait also holds if
    // applying the settings replaces it.
    QTRY_VERIFY_WITH_TIMEOUT(window->currentRaceLink() && window->currentRaceLink()->isConnected(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(label->text().startsWith(QStringLiteral("MQTT: connected")), 20000);
}

QTEST_MAIN(tst_ZirkuloMqtt)
#include "tst_zirkulomqtt.moc"
