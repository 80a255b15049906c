/*
 * Plays the host's side against a simulated reader: requests go in as bytes, and the bytes that
 * come back are compared with literal or freshly built frames. A test prepares its SimRig with
 * settings, population or faults, sends commands, and moves time by hand with clock.advance(), so
 * timing is exact to the millisecond. What the simulator transmits piles up in the rig until
 * take() returns and empties it, which is why an unused take() marks the point from which output
 * counts. Chunks and send times are emptied with the bytes and must be read before take().
 * Passages are also checked through the simulator's ground truth.
 */
#include "qkwosimfault.h"
#include "qkwosimframes.h"
#include "qkwosimpopulation.h"
#include "qkwosimstatus.h"
#include "qkwosimtag.h"
#include "simrig.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Frame and payload bytes written as text. Adjacent literals such as "0102" "0d3e04" join into one
// string, which lets a payload be split by field. fromHex skips characters that are not hex
// digits, so a typing slip gives shorter bytes rather than an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The report a default tag n (from 1) gives on the default simulator reader.
QByteArray defaultReport(int n)
{
    // Tags count from 1 here but from 0 in defaultTagId, hence n - 1: report 1 carries the id of
    // defaultTagId(0).
    return QkwoSimFrames::tagReport(QkwoSimPopulation::defaultTagId(n - 1), hex("0a14"), 1);
}

// Sets the tag count and leaves the other values at their defaults. Tests that depend on exact
// passage times set the window, burst and lap values on the result before handing it to
// setPopulation().
QkwoSimPopulationConfig quietPopulation(int tags)
{
    QkwoSimPopulationConfig c;
    c.tagCount = tags;
    return c;
}

} // namespace

// Qt Test calls the private slots as test functions, and runs a function once per row when a slot
// of the same name ending in _data exists. Each run builds its own rig, so clock, settings and
// armed faults start fresh and the tests do not depend on their order.
class tst_QkwoReaderSimulator : public QObject
{
    Q_OBJECT

private slots:
    void identification_data();
    void identification();
    void configuredIdentity_data();
    void configuredIdentity();
    void anyChunking_data();
    void anyChunking();
    void brokenRequestsAreDropped();
    void settingsAreKept_data();
    void settingsAreKept();
    void refusals_data();
    void refusals();
    void saveRestoreAndReboot();
    void switchSystem();
    void hostHeartbeatsAreNotAnswered();

    void heartbeatAtTheSetInterval();
    void heartbeatStopsOnRequest_data();
    void heartbeatStopsOnRequest();

    void cyclicInventoryFrames();
    void cyclicInventoryWithTime();
    void defaultPassagesInFirstSecond();
    void groundTruthMatchesReports();
    void lapChangeKeepsEachTagsPlace();
    void groundTruthFile();
    void singleInventoryOneTag();
    void singleInventorySpreadOverFrames();
    void singleInventoryEmpty();

    void tagMemoryImmediate();
    void tagMemoryPending();
    void killedTagLeavesTheField();
    void readMultiple();
    void injectedTagErrors();
    void applicationCommandEcho();

    void faults_data();
    void faults();
    void lateResponseLetsOthersPass();
    void splitResponseIsNotInterleaved();
    void faultOnInterrupt();
    void closeLinkFault();
    void freezeFaultSilencesForGood();
    void restartFaultReboots();
    void linkClosedSilencesTheReader();
};

// Whole frames are spelled out here, header and checksum included, so that these rows do not lean
// on QkwoFrame::build() as most other tests do. A mistake shared by the frame builder and the
// simulator would show up here.
void tst_QkwoReaderSimulator::identification_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("response");
    // Requests as a host sends them, answers of a default simulator reader.
    QTest::newRow("reader id") << hex("4b574f01010102000454") << hex("4b574f0101010204035a1c00010414");
    QTest::newRow("reader type") << hex("4b574f01010202000457") << hex("4b574f010102020403ff00000004af");
    QTest::newRow("hardware revision") << hex("4b574f01010302000456") << hex("4b574f010103020403000000030452");
    QTest::newRow("software revision") << hex("4b574f01010402000451") << hex("4b574f010104020403000002200474");
    QTest::newRow("bootloader revision") << hex("4b574f01010502000450") << hex("4b574f010105020403000001050453");
    QTest::newRow("current system") << hex("4b574f01010602000453") << hex("4b574f010106020103bb04ea");
    QTest::newRow("current state") << hex("4b574f01010702000452") << hex("4b574f010107020103000450");
    QTest::newRow("status register")
        << hex("4b574f0101080200045d") << hex("4b574f01010802080300000000000000000456");
    QTest::newRow("antenna count") << hex("4b574f01011002000445") << hex("4b574f01011002020300010445");
    QTest::newRow("attenuation") << hex("4b574f01020102000457") << hex("4b574f01020102050300001300000442");
    QTest::newRow("frequency")
        << hex("4b574f01020202000454") << hex("4b574f010202021003000010040d35a40d37fc0d3a540d3cac04f7");
    QTest::newRow("sensitivity") << hex("4b574f01020302000455") << hex("4b574f01020302070300ffd8ffaaffbc0460");
    QTest::newRow("lbt params") << hex("4b574f01020402000452") << hex("4b574f01020402090300000100000fa0ffa604af");
    QTest::newRow("name")
        << hex("4b574f01033302000464") << hex("4b574f010333021203005a69726b756c6f2053696d756c61746f72044f");
    QTest::newRow("location") << hex("4b574f01033502000462") << hex("4b574f010335020b0300546573742062656e6368041e");
    QTest::newRow("param 0") << hex("4b574f01033102020300000467") << hex("4b574f0103310203030001010466");
    QTest::newRow("param fff0 text")
        << hex("4b574f010331020203fff00468") << hex("4b574f010331020d03000b5a49524b554c4f2d53494d0445");
    QTest::newRow("gpio caps") << hex("4b574f01050102000450") << hex("4b574f010501020c030000000f000000030000000c045f");
    QTest::newRow("gpio direction") << hex("4b574f01050202000453") << hex("4b574f010502020403000000030457");
    QTest::newRow("gpio values") << hex("4b574f01050402000455") << hex("4b574f010504020403000000000452");
    QTest::newRow("antenna sequence") << hex("4b574f01060202000450") << hex("4b574f010602020703000101000003e804bf");
    QTest::newRow("working antenna") << hex("4b574f01060402000456") << hex("4b574f01060402020300010456");
    // A command the simulator does not know is still answered, with the single payload byte fe, so
    // a host need not wait for a timeout.
    QTest::newRow("unknown command") << hex("4b574f01077702000424") << hex("4b574f010777020103fe04d8");
}

void tst_QkwoReaderSimulator::identification()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, response);
    SimRig rig;
    rig.sim.receive(request);
    QCOMPARE(rig.take().toHex(), response.toHex());
}

// The payloads are the values that configuredIdentity() puts into the settings, as they must
// appear on the wire: high byte first, so readerId 0x01230A0B becomes 01 23 0a 0b.
void tst_QkwoReaderSimulator::configuredIdentity_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("id") << 0x0101 << hex("01230a0b");
    QTest::newRow("nuv dunox type") << 0x0102 << hex("02000005");
    QTest::newRow("hardware") << 0x0103 << hex("00000007");
    QTest::newRow("software with test bit") << 0x0104 << hex("00018108");
    QTest::newRow("bootloader") << 0x0105 << hex("ffffffff");
    QTest::newRow("bootloader system") << 0x0106 << hex("22");
    QTest::newRow("third state") << 0x0107 << hex("01");
    QTest::newRow("status register") << 0x0108 << hex("0000000000010102");
    QTest::newRow("antenna count") << 0x0110 << hex("0004");
}

// Sets the whole identity at once and asks for one item per row, so an answer taken from the wrong
// field shows up as a wrong value. The command number is cut in two for the frame: 0x0110 gives
// 0x01 from the shift and 0x10 from the cast, which keeps the low byte.
void tst_QkwoReaderSimulator::configuredIdentity()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    SimRig rig;
    QkwoSimReaderSettings s;
    s.readerId = 0x01230A0B;
    s.readerType = 0x02000005;
    s.hardwareRevision = 7;
    s.softwareRevision = 0x00018108;
    s.bootloaderRevision = 0xFFFFFFFF;
    s.system = QkwoSimReaderSettings::Bootloader;
    // The state is not sent as this number: 2 is answered as the byte 01, as the row "third state"
    // expects.
    s.state = 2;
    s.statusRegister = 0x10102;
    s.antennaCount = 4;
    rig.sim.setSettings(s);
    rig.send(quint8(command >> 8), quint8(command));
    QCOMPARE(rig.take(), QkwoFrame::build(quint8(command >> 8), quint8(command), payload));
}

// The same two requests cut up in different ways, since a serial or TCP link does not keep frame
// borders. Whatever the cut, anyChunking() expects the same two answers in the order of the
// requests.
void tst_QkwoReaderSimulator::anyChunking_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    const QByteArray id = hex("4b574f01010102000454");
    const QByteArray type = hex("4b574f01010202000457");
    QTest::newRow("two frames, one chunk") << QList<QByteArray>{id + type};
    QList<QByteArray> bytes;
    for (const char c : id + type)
        bytes << QByteArray(1, c);
    QTest::newRow("single bytes") << bytes;
    // Both frames are ten bytes long. The first chunk ends inside the first header, the second
    // runs on to the ninth byte of the second frame, and the last chunk is just that frame's
    // checksum byte.
    QTest::newRow("cut inside the first frame") << QList<QByteArray>{id.left(3), id.mid(3) + type.left(9), type.mid(9)};
    QTest::newRow("garbage around") << QList<QByteArray>{hex("00ff13") + id, hex("a5") + type + hex("77")};
}

void tst_QkwoReaderSimulator::anyChunking()
{
    QFETCH(QList<QByteArray>, chunks);
    SimRig rig;
    for (const QByteArray &chunk : chunks)
        rig.sim.receive(chunk);
    QCOMPARE(rig.take().toHex(), QByteArray("4b574f0101010204035a1c00010414"
                                             "4b574f010102020403ff00000004af"));
}

// A broken request gets no answer, not even an error, and shows only in rejectedFrames(). The good
// request at the end proves that whatever the broken bytes left in the parser does not swallow the
// next frame.
void tst_QkwoReaderSimulator::brokenRequestsAreDropped()
{
    SimRig rig;
    QByteArray bad = QkwoFrame::build(0x01, 0x01);
    // Flipping one bit of the last byte, the checksum, leaves the frame well formed in every other
    // way.
    bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0x01);
    rig.sim.receive(bad);
    // The first header byte comes twice, so the header breaks off at the second byte. This counts
    // as the second rejected frame.
    rig.sim.receive(hex("4b4b574f"));
    QVERIFY(rig.take().isEmpty());
    QCOMPARE(rig.sim.rejectedFrames(), 2);
    rig.send(0x01, 0x01);
    QCOMPARE(rig.take(), hex("4b574f0101010204035a1c00010414"));
}

// A row sets a value with one command and reads it back with another. Several settings can be set
// by two different commands, a current and an older one, and both must end up in the same place,
// so their rows share the get command.
void tst_QkwoReaderSimulator::settingsAreKept_data()
{
    QTest::addColumn<int>("setCommand");
    QTest::addColumn<QByteArray>("setPayload");
    QTest::addColumn<QByteArray>("setAnswer");
    QTest::addColumn<int>("getCommand");
    QTest::addColumn<QByteArray>("getAnswer");
    const QByteArray ok = hex("00");

    // The answer lists the highest value before the current one: 0x0013 is 19 and 0x000a is 10.
    // The next row sets exactly 19, which is still accepted, while refusals_data() sends 0x0014,
    // which is 20, and is turned down.
    QTest::newRow("attenuation, current set") << 0x0304 << hex("000a") << ok << 0x0201 << hex("000013000a");
    QTest::newRow("attenuation, older set") << 0x0281 << hex("0013") << ok << 0x0201 << hex("0000130013");
    QTest::newRow("frequency") << 0x0305 << hex("0102" "0d3e04" "0d4030") << ok << 0x0202
                               << hex("000110020d3e040d4030");
    QTest::newRow("frequency, older set") << 0x0282 << hex("0001" "0d3e04") << ok << 0x0202 << hex("000010010d3e04");
    QTest::newRow("sensitivity") << 0x0306 << hex("ffc4") << hex("00ffc4") << 0x0203 << hex("00ffd8ffaaffc4");
    // The answer to a sensitivity request gives the value now in force, which may differ from the
    // one asked for. ff9c lies below ffaa, the lower limit in the answer to 0x0203, so ffaa is
    // stored and reported.
    QTest::newRow("sensitivity clamped") << 0x0283 << hex("ff9c") << hex("00ffaa") << 0x0203 << hex("00ffd8ffaaffaa");
    QTest::newRow("lbt") << 0x0284 << hex("00050006000700f0") << ok << 0x0204 << hex("00000500060007" "00f0");
    // The length 12 has to be given: the expected answer starts with a zero byte, at which
    // QByteArray would otherwise end the text.
    QTest::newRow("name") << 0x0332 << QByteArray("Finish line") << ok << 0x0333 << QByteArray("\0Finish line", 12);
    QTest::newRow("name latin-1") << 0x0332 << hex("d6736c") << ok << 0x0333 << hex("00d6736c");
    QTest::newRow("empty location") << 0x0334 << QByteArray() << ok << 0x0335 << hex("00");
    QTest::newRow("param") << 0x0330 << hex("1234" "03" "a1b2c3") << ok << 0x0331 << hex("00" "03" "a1b2c3");
    QTest::newRow("antenna sequence")
        << 0x0601 << hex("02" "0200000064" "01000001f4") << ok << 0x0602 << hex("0002" "0200000064" "01000001f4");
    QTest::newRow("working antenna") << 0x0603 << hex("02") << ok << 0x0604 << hex("0002");
    QTest::newRow("gpio direction, masked") << 0x0503 << hex("ffffff0f") << ok << 0x0502 << hex("0000000f");
    // Of the four bits asked for, the two that are outputs by default take the new value: 0f ends
    // as 03. The row above shows the other rule, that direction bits beyond the four existing pins
    // are dropped.
    QTest::newRow("gpio set, outputs only") << 0x0505 << hex("0000000f") << ok << 0x0504 << hex("00000003");
}

// Checks both the answer to the set command and what a later get command returns, since a setter
// could confirm a value without storing it.
void tst_QkwoReaderSimulator::settingsAreKept()
{
    QFETCH(int, setCommand);
    QFETCH(QByteArray, setPayload);
    QFETCH(QByteArray, setAnswer);
    QFETCH(int, getCommand);
    QFETCH(QByteArray, getAnswer);
    SimRig rig;
    // Two antennas are needed by the rows that name antenna 2. With the default count the same
    // working antenna request is refused, as refusals_data() shows.
    rig.sim.settings().antennaCount = 2;
    rig.send(quint8(setCommand >> 8), quint8(setCommand), setPayload);
    QCOMPARE(rig.take().toHex(), QkwoFrame::build(quint8(setCommand >> 8), quint8(setCommand), setAnswer).toHex());
    // Reading a parameter is the one get command here that needs a payload: the parameter's
    // number, which is the first two bytes of what was set.
    const QByteArray getPayload = getCommand == 0x0331 ? setPayload.left(2) : QByteArray();
    rig.send(quint8(getCommand >> 8), quint8(getCommand), getPayload);
    const QList<QByteArray> frames = SimRig::frames(rig.take());
    QCOMPARE(frames.size(), 1);
    QCOMPARE(QkwoFrameParser::payloadOf(frames.first()).toHex(), getAnswer.toHex());
}

// Requests that are well-formed frames but carry values the reader cannot take. They are answered
// with 02, apart from the custom tag command, which gets 03. Unlike a broken frame, a refused
// request always has an answer.
void tst_QkwoReaderSimulator::refusals_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("attenuation above maximum") << 0x0304 << hex("0014") << hex("02");
    QTest::newRow("attenuation one byte") << 0x0304 << hex("05") << hex("02");
    // The count byte says two frequencies, but the three bytes of just one follow.
    QTest::newRow("frequency count mismatch") << 0x0305 << hex("0102" "0d3e04") << hex("02");
    QTest::newRow("frequency none") << 0x0305 << hex("0100") << hex("02");
    QTest::newRow("name 255 characters") << 0x0332 << QByteArray(255, 'x') << hex("02");
    QTest::newRow("param length mismatch") << 0x0330 << hex("123402aa") << hex("02");
    QTest::newRow("unknown param") << 0x0331 << hex("4242") << hex("02");
    QTest::newRow("working antenna 0") << 0x0603 << hex("00") << hex("02");
    QTest::newRow("working antenna beyond count") << 0x0603 << hex("02") << hex("02");
    QTest::newRow("sequence with missing bytes") << 0x0601 << hex("020100000064") << hex("02");
    // Bits count from 0 and the status register has eight bytes, so 63 is the last bit and 0x40,
    // which is 64, is the first one outside.
    QTest::newRow("status bit 64") << 0xF001 << hex("40") << hex("02");
    QTest::newRow("heartbeat two bytes") << 0x0302 << hex("0203") << hex("02");
    QTest::newRow("cyclic inventory code 2") << 0x5002 << hex("02") << hex("02");
    QTest::newRow("custom tag command") << 0x5010 << hex("04") << hex("03");
}

// Besides the error code, a refused request must leave no trace: the settings keep their values
// and no inventory starts.
void tst_QkwoReaderSimulator::refusals()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, answer);
    SimRig rig;
    // This has to be a copy. settings() gives access to the live settings, as settingsAreKept()
    // uses it to change them, so a reference would compare the values with themselves.
    const QkwoSimReaderSettings before = rig.sim.settings();
    rig.send(quint8(command >> 8), quint8(command), payload);
    QCOMPARE(rig.take().toHex(), QkwoFrame::build(quint8(command >> 8), quint8(command), answer).toHex());
    QCOMPARE(rig.sim.settings().attenuation, before.attenuation);
    QCOMPARE(rig.sim.settings().name, before.name);
    QCOMPARE(rig.sim.settings().workingAntenna, before.workingAntenna);
    QCOMPARE(rig.sim.settings().parameters, before.parameters);
    QVERIFY(!rig.sim.isInventoryRunning());
}

// Follows the attenuation through working and saved settings: 5 is saved, 7 is set and lost on
// restore, 9 is set and lost on reboot, so 5 is back both times. The name was never changed before
// saving, so restoring brings back the default one.
void tst_QkwoReaderSimulator::saveRestoreAndReboot()
{
    SimRig rig;
    rig.send(0x03, 0x04, hex("0005"));
    rig.send(0x03, 0x21); // save
    rig.send(0x03, 0x04, hex("0007"));
    rig.send(0x03, 0x32, QByteArray("changed"));
    rig.send(0x03, 0x20); // restore
    QCOMPARE(rig.sim.settings().attenuation, quint16(5));
    QCOMPARE(rig.sim.settings().name, QStringLiteral("Zirkulo Simulator"));
    rig.take();

    // A changed setting, a 500 ms heartbeat and a running inventory give the reboot something to
    // undo.
    rig.send(0x03, 0x04, hex("0009"));
    rig.send(0x03, 0x02, hex("0201f4"));
    rig.send(0x50, 0x02, hex("01"));
    rig.take();
    rig.send(0x03, 0x01); // reboot: no answer, saved settings back, silence
    QVERIFY(rig.take().isEmpty());
    QCOMPARE(rig.sim.reboots(), 1);
    QCOMPARE(rig.sim.settings().attenuation, quint16(5));
    QVERIFY(!rig.sim.isInventoryRunning());
    QCOMPARE(rig.sim.heartbeatInterval(), 0);
    // The reader comes up 100 ms after the reboot: silent at 99, one start message at 100. The
    // five seconds after that would hold ten heartbeats and several tag reports if either had
    // survived the reboot.
    rig.clock.advance(99);
    QVERIFY(rig.take().isEmpty());
    rig.clock.advance(1);
    QCOMPARE(rig.take(), QkwoFrame::build(0x90, 0x05, hex("01")));
    rig.clock.advance(5000);
    QVERIFY(rig.take().isEmpty());
}

// The switch command has no answer of its own and toggles between the two systems: 22 after the
// first switch, bb again after the second. The reader already answers before its start message,
// which follows after 100 ms as on a reboot.
void tst_QkwoReaderSimulator::switchSystem()
{
    SimRig rig;
    rig.send(0x03, 0xFE);
    QVERIFY(rig.take().isEmpty());
    rig.send(0x01, 0x06);
    QCOMPARE(rig.take(), QkwoFrame::build(0x01, 0x06, hex("22")));
    rig.clock.advance(100);
    QCOMPARE(rig.take(), QkwoFrame::build(0x90, 0x05, hex("01")));
    rig.send(0x03, 0xFE);
    rig.send(0x01, 0x06);
    QCOMPARE(rig.take(), QkwoFrame::build(0x01, 0x06, hex("bb")));
}

// Three messages from the host stay unanswered, but two are counted: 0x900A is accepted silently
// without being a heartbeat.
void tst_QkwoReaderSimulator::hostHeartbeatsAreNotAnswered()
{
    SimRig rig;
    rig.send(0x90, 0x01);
    rig.send(0x90, 0x01);
    rig.send(0x90, 0x0A, hex("01"));
    QVERIFY(rig.take().isEmpty());
    QCOMPARE(rig.sim.hostHeartbeats(), 2);
}

// Beats count from the moment the interval is set and not from the clock's zero. The odd 17 ms
// make the difference visible: the first beat is due at 17 + 1000 = 1017, so advancing to 1016
// must give nothing.
void tst_QkwoReaderSimulator::heartbeatAtTheSetInterval()
{
    SimRig rig;
    rig.clock.advance(17);
    rig.send(0x03, 0x02, hex("0203e8")); // type 2, 1000 ms
    QCOMPARE(rig.take(), QkwoFrame::build(0x03, 0x02, hex("00")));
    QCOMPARE(rig.sim.heartbeatInterval(), 1000);
    rig.clock.advance(999);
    QVERIFY(rig.take().isEmpty());
    rig.clock.advance(4001);
    QCOMPARE(rig.times, (QList<qint64>{1017, 2017, 3017, 4017, 5017}));
    QCOMPARE(rig.take(), QkwoFrame::build(0x90, 0x01, hex("00")).repeated(5));

    // A new interval takes over from the moment it is set.
    rig.send(0x03, 0x02, hex("0200fa"));
    rig.take();
    // The last beat and the new setting both fall at 5017, and 0x00fa is 250 ms, so the beats come
    // at 5267, 5517, 5767 and 6017. A beat left over from the old interval would show at 6017 as a
    // fifth entry.
    rig.clock.advance(1000);
    QCOMPARE(rig.times, (QList<qint64>{5267, 5517, 5767, 6017}));
}

// Three ways to switch the heartbeat off: type 0 is enough even with an interval behind it, and so
// is a missing interval even with type 2.
void tst_QkwoReaderSimulator::heartbeatStopsOnRequest_data()
{
    QTest::addColumn<QByteArray>("stop");
    QTest::newRow("type 0 with interval") << hex("0000fa");
    QTest::newRow("no interval") << hex("02");
    QTest::newRow("type 0 alone") << hex("00");
}

void tst_QkwoReaderSimulator::heartbeatStopsOnRequest()
{
    QFETCH(QByteArray, stop);
    SimRig rig;
    rig.send(0x03, 0x02, hex("0200fa"));
    rig.clock.advance(600);
    // At 250 ms per beat, 600 ms hold two, at 250 and 500. The third frame is the answer to the
    // setting itself.
    QCOMPARE(SimRig::frames(rig.take()).size(), 1 + 2);
    rig.send(0x03, 0x02, stop);
    QCOMPARE(rig.take(), QkwoFrame::build(0x03, 0x02, hex("00")));
    rig.clock.advance(10000);
    QVERIFY(rig.take().isEmpty());
    QCOMPARE(rig.sim.heartbeatInterval(), 0);
}

// Goes through a whole inventory byte by byte: start, one full passage, the beginning of the next
// one, stop. The population leaves nothing to chance, so each read has a known time.
void tst_QkwoReaderSimulator::cyclicInventoryFrames()
{
    SimRig rig;
    QkwoSimPopulationConfig c = quietPopulation(1);
    // A window of 1 ms puts the first read at 0, and two reads over 100 ms put the second at 100.
    // With a lap of 10 s and no spread the next passage starts at exactly 10000.
    c.firstWindowMs = 1;
    c.burstReads = 2;
    c.burstWindowMs = 100;
    c.lapSeconds = 10;
    c.spreadSeconds = 0;
    rig.sim.setPopulation(c);

    rig.send(0x50, 0x02, hex("01"));
    // The answer, then the state change to scanning.
    QCOMPARE(rig.take().toHex(), QByteArray("4b574f015002020103000404"
                                             "4b574f0190030201031004d5"));
    QVERIFY(rig.sim.isInventoryRunning());
    rig.send(0x01, 0x07);
    QCOMPARE(rig.take(), QkwoFrame::build(0x01, 0x07, hex("10")));

    // The read at time 0 is due at once but goes out only when the clock is advanced, so the
    // take() after the start command held just the answer and the state change.
    rig.clock.advance(100);
    QCOMPARE(rig.times, (QList<qint64>{0, 100}));
    const QByteArray report("4b574f019002021303010ce2005a1c0000000000000001020a1405010466");
    QCOMPARE(rig.take().toHex(), report.repeated(2));
    // 100 + 9899 is 9999, one millisecond before the second passage; the next step of 1 ms brings
    // its first read.
    rig.clock.advance(9899);
    QVERIFY(rig.take().isEmpty());
    rig.clock.advance(1);
    QCOMPARE(rig.take(), QkwoFrame::build(0x90, 0x02, defaultReport(1)));

    // Stopping at 10000 comes between the two reads of the second passage. The passage is still
    // entered in the ground truth, with the one read that was sent.
    rig.send(0x50, 0x02, hex("00"));
    QCOMPARE(rig.take().toHex(), QByteArray("4b574f015002020103000404"
                                             "4b574f0190030201030004c5"));
    rig.clock.advance(60000);
    QVERIFY(rig.take().isEmpty());
    QCOMPARE(rig.sim.groundTruth().passages().size(), 2);
    QCOMPARE(rig.sim.groundTruth().passages().last().reads, 1); // cut short by the stop
}

// The four bytes after the start code limit the inventory: 0x1388 is 5000 ms. It ends by itself
// with a state change and no stop command, and the spy sees two changes, start and end.
void tst_QkwoReaderSimulator::cyclicInventoryWithTime()
{
    SimRig rig;
    QSignalSpy changes(&rig.sim, &QkwoReaderSimulator::inventoryStateChanged);
    rig.send(0x50, 0x02, hex("0100001388")); // 5000 ms
    // Only the first 12 bytes, the answer, are compared, since the state change follows it in the
    // same output.
    QCOMPARE(rig.take().left(12), hex("4b574f015002020103000404"));
    rig.clock.advance(4999);
    QVERIFY(rig.sim.isInventoryRunning());
    rig.take();
    rig.clock.advance(1);
    QVERIFY(!rig.sim.isInventoryRunning());
    QCOMPARE(rig.take(), QkwoFrame::build(0x90, 0x03, hex("00")));
    QCOMPARE(changes.count(), 2);
}

// With the default population four tags are read within the first second. The clock is moved
// before the start so that times counted from zero instead of from the start of the inventory
// would fall outside the checked range.
void tst_QkwoReaderSimulator::defaultPassagesInFirstSecond()
{
    SimRig rig;
    rig.clock.advance(12345);
    rig.send(0x50, 0x02, hex("01"));
    rig.take();
    rig.clock.advance(999);
    // Repeated reads of a tag give identical payloads, so the set's size is the number of
    // different tags and not of reads.
    QSet<QByteArray> seen;
    for (const QByteArray &frame : SimRig::frames(rig.take())) {
        QCOMPARE(SimRig::messageId(frame), 0x9002);
        seen.insert(QkwoFrameParser::payloadOf(frame));
    }
    QCOMPARE(seen.size(), 4);
    // Passages whose burst is still going on are not in the ground truth yet; this closes them so
    // that all four tags can be counted.
    rig.sim.finishPassages();
    QCOMPARE(rig.sim.groundTruth().passages().size(), 4);
    for (const QkwoSimPassage &p : rig.sim.groundTruth().passages()) {
        QVERIFY(p.firstReadMs >= 12345 && p.firstReadMs < 13345);
        QCOMPARE(p.run, 1);
    }
}

// Compares two independent accounts of one race: the report frames a host would see and the
// passages the simulator notes. Per tag, the reads in the frames must add up to the reads of its
// passages, including a passage cut short by the stop.
void tst_QkwoReaderSimulator::groundTruthMatchesReports()
{
    SimRig rig;
    QkwoSimPopulationConfig c = quietPopulation(3);
    c.lapSeconds = 10;
    c.spreadSeconds = 1;
    c.burstReads = 3;
    c.burstWindowMs = 300;
    c.seed = 7;
    rig.sim.setPopulation(c);
    QSignalSpy passages(&rig.sim, &QkwoReaderSimulator::passageCompleted);
    rig.send(0x50, 0x02, hex("01"));
    rig.take();
    rig.clock.advance(60000);
    rig.send(0x50, 0x02, hex("00"));
    const QByteArray bytes = rig.take();

    QHash<QByteArray, int> readsPerTag;
    for (const QByteArray &frame : SimRig::frames(bytes)) {
        // Byte 1 of the payload holds the id's length and the 12 bytes from offset 2 are the id
        // itself. State changes are in the output too and are skipped by their message id.
        if (SimRig::messageId(frame) == 0x9002)
            ++readsPerTag[QkwoFrameParser::payloadOf(frame).mid(2, 12)];
    }
    QHash<QByteArray, QList<QkwoSimPassage>> byTag;
    for (const QkwoSimPassage &p : rig.sim.groundTruth().passages())
        byTag[p.tagId] << p;
    QCOMPARE(passages.count(), rig.sim.groundTruth().passages().size());
    QCOMPARE(byTag.size(), 3);
    for (auto it = byTag.cbegin(); it != byTag.cend(); ++it) {
        int reads = 0;
        const QList<QkwoSimPassage> &list = it.value();
        QVERIFY(list.size() >= 5);
        for (int i = 0; i < list.size(); ++i) {
            reads += list.at(i).reads;
            QCOMPARE(list.at(i).time, rig.clock.wallTime(list.at(i).firstReadMs));
            // A full burst of three reads spans the whole 300 ms window. Passages with fewer reads
            // were cut short and can be any length up to that.
            if (list.at(i).reads == 3)
                QCOMPARE(list.at(i).lastReadMs - list.at(i).firstReadMs, qint64(300));
            if (i > 0) {
                // Laps run from first read to first read. A 10 s lap with a spread of 1 s allows
                // 9000 to 11000 ms.
                const qint64 lap = list.at(i).firstReadMs - list.at(i - 1).firstReadMs;
                QVERIFY2(lap >= 9000 && lap <= 11000, qPrintable(QString::number(lap)));
            }
        }
        QCOMPARE(readsPerTag.value(it.key()), reads);
    }
}

// When the lap time changes during a run, a tag moves to the new rhythm without losing its place.
// Take a tag first read at 3000: its old lap would bring it back at 103000, but after the change
// at 10000 it comes at 11000, which is 3000 plus two laps of 4000, then at 15000 and so on.
void tst_QkwoReaderSimulator::lapChangeKeepsEachTagsPlace()
{
    SimRig rig;
    QkwoSimPopulationConfig c = quietPopulation(8);
    c.firstWindowMs = 12000; // some tags may come first after the change
    c.lapSeconds = 100;
    c.spreadSeconds = 0;
    c.burstReads = 1;
    c.burstWindowMs = 0;
    c.lapChangeSeconds = 10;
    c.changedLapSeconds = 4;
    c.seed = 3;
    rig.sim.setPopulation(c);
    rig.clock.advance(500);
    // The second run proves that the change is timed from the start of each inventory and not once
    // for the simulator. The ground truth keeps the passages of both runs, so they are filtered by
    // run and their times taken relative to its start.
    for (int run = 1; run <= 2; ++run) {
        const qint64 start = rig.clock.now();
        rig.send(0x50, 0x02, hex("01"));
        rig.clock.advance(30000);
        rig.send(0x50, 0x02, hex("00"));
        QHash<QByteArray, QList<qint64>> byTag;
        for (const QkwoSimPassage &p : rig.sim.groundTruth().passages()) {
            if (p.run == run)
                byTag[p.tagId] << p.firstReadMs - start;
        }
        QCOMPARE(byTag.size(), 8);
        for (const QList<qint64> &times : qAsConst(byTag)) {
            // Five is the least that fits: a tag first read just before 12000 comes again just
            // before 16000, 20000, 24000 and 28000 within the 30 s.
            QVERIFY(times.size() >= 5);
            QVERIFY(times.at(0) < 12000);
            if (times.at(0) < 10000) {
                // Not round again on the old lap, but on the new one's beat.
                QVERIFY2(times.at(1) >= 10000 && times.at(1) < 14000, qPrintable(QString::number(times.at(1))));
                QCOMPARE((times.at(1) - times.at(0)) % 4000, qint64(0));
            } else {
                QCOMPARE(times.at(1) - times.at(0), qint64(4000));
            }
            for (int i = 2; i < times.size(); ++i)
                QCOMPARE(times.at(i) - times.at(i - 1), qint64(4000));
        }
    }
}

// Writes the ground truth to a file and loads it again; the passages must come back equal, run
// number included. Passages of both runs stay in one list, the later run at the end.
void tst_QkwoReaderSimulator::groundTruthFile()
{
    SimRig rig;
    rig.sim.setPopulation(quietPopulation(2));
    rig.send(0x50, 0x02, hex("01"));
    rig.clock.advance(35000);
    rig.send(0x50, 0x02, hex("00"));
    rig.send(0x50, 0x02, hex("01")); // a second run starts the race afresh
    rig.clock.advance(2000);
    rig.sim.finishPassages();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("truth.txt"));
    QVERIFY(rig.sim.writeGroundTruth(path));
    QVector<QkwoSimPassage> loaded;
    QVERIFY(QkwoSimGroundTruth::load(path, loaded));
    QCOMPARE(loaded, rig.sim.groundTruth().passages());
    QCOMPARE(loaded.size(), 6);
    QCOMPARE(loaded.last().run, 2);
}

// A single inventory answers at once with the tags in the field, whether or not they would be
// passing just then, and without the clock moving.
void tst_QkwoReaderSimulator::singleInventoryOneTag()
{
    SimRig rig;
    rig.sim.setPopulation(quietPopulation(1));
    rig.send(0x50, 0x01);
    QCOMPARE(rig.take().toHex(),
             QByteArray("4b574f01500102170300010113010ce2005a1c0000000000000001020a14050104b2"));
}

// With two records to a frame, five tags take three frames of 2, 2 and 1 records. Each frame
// repeats the total of five, so a host knows from the first one how many records to wait for.
void tst_QkwoReaderSimulator::singleInventorySpreadOverFrames()
{
    SimRig rig;
    rig.sim.setPopulation(quietPopulation(5));
    rig.sim.setSingleInventoryRecordsPerFrame(2);
    rig.send(0x50, 0x01);
    const QList<QByteArray> frames = SimRig::frames(rig.take());
    QCOMPARE(frames.size(), 3);
    int tag = 1;
    for (int f = 0; f < frames.size(); ++f) {
        QCOMPARE(SimRig::messageId(frames.at(f)), 0x5001);
        const QByteArray payload = QkwoFrameParser::payloadOf(frames.at(f));
        const int records = f < 2 ? 2 : 1;
        QCOMPARE(payload.left(3), QByteArray("\x00\x05", 2) + char(records));
        // Behind status, total and the frame's own count come the records, each led by a length
        // byte. The final comparison of offset and payload size makes sure nothing is left over.
        int offset = 3;
        for (int r = 0; r < records; ++r, ++tag) {
            const int length = quint8(payload.at(offset));
            QCOMPARE(payload.mid(offset + 1, length), defaultReport(tag));
            offset += 1 + length;
        }
        QCOMPARE(offset, payload.size());
    }
}

void tst_QkwoReaderSimulator::singleInventoryEmpty()
{
    SimRig rig;
    rig.sim.setPopulation(quietPopulation(0));
    rig.send(0x50, 0x01);
    QCOMPARE(rig.take().toHex(), QByteArray("4b574f0150010203030000000405"));
}

// Reads, writes and locks one tag's memory with answers given at once. A request names the tag by
// length and id, then bank, word address and password. Reads count in words and writes in bytes:
// 06 returns 12 bytes, while 04 goes before the four bytes of cafebabe.
void tst_QkwoReaderSimulator::tagMemoryImmediate()
{
    SimRig rig;
    rig.sim.setPopulation(quietPopulation(2));
    const QByteArray id = QkwoSimPopulation::defaultTagId(1);
    const QByteArray head = QByteArray(1, char(id.size())) + id;
    const QByteArray noPassword = hex("00000000");

    // EPC bank from word 2: the id itself.
    rig.send(0x50, 0x03, head + hex("01" "0002") + noPassword + hex("06"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x03, hex("000c") + id));
    rig.send(0x50, 0x04, head + hex("03" "0004") + noPassword + hex("04" "cafebabe"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x04, hex("00")));
    // Starts one word before the data written at word 4, so the first of the three words must
    // still be zero. This catches an address taken as bytes.
    rig.send(0x50, 0x03, head + hex("03" "0003") + noPassword + hex("03"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x03, hex("0006" "0000cafebabe")));

    // An access password guards the locked bank from writes without it.
    rig.send(0x50, 0x04, head + hex("00" "0002") + noPassword + hex("04" "11223344"));
    rig.send(0x50, 0x05, head + hex("01" "03") + hex("11223344"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x04, hex("00")) + QkwoFrame::build(0x50, 0x05, hex("00")));
    rig.send(0x50, 0x04, head + hex("03" "0000") + noPassword + hex("02" "abcd"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x04, hex("a2")));
    rig.send(0x50, 0x04, head + hex("03" "0000") + hex("11223344") + hex("02" "abcd"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x04, hex("00")));

    // The other tag is untouched; a missing tag and a bad request are told apart.
    rig.send(0x50, 0x03, QByteArray(1, char(12)) + QkwoSimPopulation::defaultTagId(0) + hex("03" "0000") + noPassword
                             + hex("01"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x03, hex("00020000")));
    // No tag has the id beef, which gives a0. The request below has a password of three bytes
    // instead of four and gets 02, the same code as a bad setting.
    rig.send(0x50, 0x03, hex("02beef" "03" "0000") + noPassword + hex("01"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x03, hex("a0")));
    rig.send(0x50, 0x03, head + hex("03" "0000") + hex("000000") + hex("01"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x03, hex("02")));
}

// In pending mode a request is first answered with 01 and a running number, and the result follows
// 40 ms later in a separate message that carries the same number. Two requests may be under way
// together; here both were sent at time 0 and so end at 40.
void tst_QkwoReaderSimulator::tagMemoryPending()
{
    SimRig rig;
    rig.sim.setPopulation(quietPopulation(1));
    rig.sim.setTagAccessMode(QkwoReaderSimulator::AnswerPending, 40);
    const QByteArray id = QkwoSimPopulation::defaultTagId(0);
    const QByteArray head = QByteArray(1, char(id.size())) + id;
    rig.send(0x50, 0x03, head + hex("02" "0000") + hex("00000000") + hex("02"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x03, hex("0101")));
    rig.send(0x50, 0x04, head + hex("03" "0000") + hex("00000000") + hex("02" "abcd"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x04, hex("0102")));
    rig.clock.advance(39);
    QVERIFY(rig.take().isEmpty());
    rig.clock.advance(1);
    QCOMPARE(rig.take().toHex(), (QkwoFrame::build(0x90, 0x08, hex("01" "0004" "e2801105"))
                                  + QkwoFrame::build(0x90, 0x08, hex("02" "00")))
                                     .toHex());
    // A refusal comes as the pending result too.
    rig.send(0x50, 0x03, hex("02beef" "03" "0000") + hex("00000000") + hex("01"));
    rig.clock.advance(40);
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x03, hex("0103")) + QkwoFrame::build(0x90, 0x08, hex("03" "a0")));
    // Lock and kill have no pending form.
    rig.send(0x50, 0x05, head + hex("00" "03") + hex("00000000"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x05, hex("00")));
}

// A tag can be killed once it has a password other than zero and that password is given.
// Afterwards it is gone from everything: memory access, the single inventory and the passages of a
// cyclic one.
void tst_QkwoReaderSimulator::killedTagLeavesTheField()
{
    SimRig rig;
    QkwoSimPopulationConfig c = quietPopulation(2);
    c.lapSeconds = 5;
    c.spreadSeconds = 0;
    rig.sim.setPopulation(c);
    const QByteArray id = QkwoSimPopulation::defaultTagId(0);
    const QByteArray head = QByteArray(1, char(id.size())) + id;
    rig.send(0x50, 0x06, head + hex("00") + hex("00000000"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x06, hex("a4"))); // no kill password: cannot be killed
    // Stores the password needed for the kill. Of the two attempts that follow, the one still
    // using zeros fails and leaves the tag alive for the second.
    rig.send(0x50, 0x04, head + hex("00" "0000") + hex("00000000") + hex("04" "0badf00d"));
    rig.send(0x50, 0x06, head + hex("1f") + hex("00000000"));
    rig.send(0x50, 0x06, head + hex("1f") + hex("0badf00d"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x04, hex("00")) + QkwoFrame::build(0x50, 0x06, hex("a4"))
                             + QkwoFrame::build(0x50, 0x06, hex("00")));
    rig.send(0x50, 0x03, head + hex("01" "0000") + hex("00000000") + hex("01"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x03, hex("a0")));

    rig.send(0x50, 0x01);
    const QList<QByteArray> single = SimRig::frames(rig.take());
    QCOMPARE(single.size(), 1);
    QCOMPARE(QkwoFrameParser::payloadOf(single.first()).left(3), hex("000101"));

    rig.send(0x50, 0x02, hex("01"));
    rig.clock.advance(20000);
    rig.sim.finishPassages();
    for (const QkwoSimPassage &p : rig.sim.groundTruth().passages())
        QCOMPARE(p.tagId, QkwoSimPopulation::defaultTagId(1));
    for (const QByteArray &frame : SimRig::frames(rig.take())) {
        if (SimRig::messageId(frame) == 0x9002)
            QVERIFY(!QkwoFrameParser::payloadOf(frame).contains(id));
    }
}

// Several reads in one request, possibly from different banks, each with its own address, password
// and word count. The answer has one status for all and then a length and data per read. One bad
// bank fails the whole request, without the data of the read that would have worked.
void tst_QkwoReaderSimulator::readMultiple()
{
    SimRig rig;
    rig.sim.setPopulation(quietPopulation(1));
    const QByteArray id = QkwoSimPopulation::defaultTagId(0);
    const QByteArray head = QByteArray(1, char(id.size())) + id;
    rig.send(0x50, 0x20, head + hex("02" "0000" "00000000" "01") + hex("01" "0001" "00000000" "01"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x20, hex("00" "02" "e280" "02" "3000")));
    rig.send(0x50, 0x20, head + hex("02" "0000" "00000000" "01") + hex("07" "0000" "00000000" "01"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x20, hex("a1")));
}

// The error is injected for two tag commands. The same read sent a third time succeeds, so the
// errors are used up by count and do not stay with the tag.
void tst_QkwoReaderSimulator::injectedTagErrors()
{
    SimRig rig;
    rig.sim.setPopulation(quietPopulation(1));
    rig.sim.injectTagError(QkwoSimStatus::TagInsufficientPower, 2);
    const QByteArray id = QkwoSimPopulation::defaultTagId(0);
    const QByteArray read = QByteArray(1, char(id.size())) + id + hex("03" "0000" "00000000" "01");
    rig.send(0x50, 0x03, read);
    rig.send(0x50, 0x03, read);
    rig.send(0x50, 0x03, read);
    QCOMPARE(rig.take(), QkwoFrame::build(0x50, 0x03, hex("a3")).repeated(2)
                             + QkwoFrame::build(0x50, 0x03, hex("00020000")));
}

void tst_QkwoReaderSimulator::applicationCommandEcho()
{
    SimRig rig;
    rig.send(0x70, 0x01, hex("c0ffee"));
    QCOMPARE(rig.take(), QkwoFrame::build(0x70, 0x01, hex("00c0ffee")));
    // The echo puts a status byte in front, and a payload holds 255 bytes at most, so of 255 bytes
    // sent the last one is cut off.
    rig.send(0x70, 0x01, QByteArray(255, 'a'));
    const QList<QByteArray> frames = SimRig::frames(rig.take());
    QCOMPARE(frames.size(), 1);
    QCOMPARE(QkwoFrameParser::payloadOf(frames.first()), QByteArray(1, '\0') + QByteArray(254, 'a'));
    rig.sim.setTagAccessMode(QkwoReaderSimulator::AnswerPending, 10);
    rig.send(0x70, 0x01, hex("42"));
    rig.clock.advance(10);
    QCOMPARE(rig.take(), QkwoFrame::build(0x70, 0x01, hex("0101")) + QkwoFrame::build(0x90, 0x08, hex("010042")));
}

// A row gives the fault as text, the bytes expected right after the spoiled request, and the
// number of separate writes they arrive in. Zero writes tells a dropped or late answer from one
// that was sent empty.
void tst_QkwoReaderSimulator::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("writes");

    const QByteArray id = hex("4b574f0101010204035a1c00010414");
    QByteArray corrupt = id;
    // 0xEB is 0x14, the correct checksum, with all bits inverted.
    corrupt[corrupt.size() - 1] = char(0xEB);
    QTest::newRow("checksum") << "checksum" << corrupt << 1;
    QTest::newRow("garbage") << "garbage" << hex("00ff13a5c3") + id << 1;
    QTest::newRow("own garbage") << "garbage,bytes=0102" << hex("0102") + id << 1;
    QTest::newRow("drop") << "drop" << QByteArray() << 0;
    // Without a gap the bytes still go out one by one but with no time between them, so all 15
    // writes are there before the clock moves.
    QTest::newRow("split") << "split" << id << id.size();
    QTest::newRow("late") << "late,delay=700" << QByteArray() << 0;
    QTest::newRow("other command only") << "drop,id=0102" << id << 1;
    QTest::newRow("after one good answer") << "drop,skip=1" << QByteArray() << 0;
}

// The same request is sent up to three times: once to use up a skip, once to meet the fault, and
// once more to show that the simulator is back to normal.
void tst_QkwoReaderSimulator::faults()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, bytes);
    QFETCH(int, writes);
    SimRig rig;
    QkwoSimFault f;
    QVERIFY(QkwoSimFault::parse(fault, f));
    rig.sim.armFault(f);
    const bool skipping = f.skip > 0;
    // A fault with skip=1 lets one matching answer through first. That answer is taken here so
    // that the next one is the one compared.
    if (skipping) {
        rig.send(0x01, 0x01);
        rig.take();
    }
    rig.send(0x01, 0x01);
    QCOMPARE(rig.out.toHex(), bytes.toHex());
    QCOMPARE(rig.chunks.size(), writes);
    rig.take();
    if (f.kind == QkwoSimFault::LateResponse) {
        rig.clock.advance(699);
        QVERIFY(rig.out.isEmpty());
        rig.clock.advance(1);
        QCOMPARE(rig.take(), hex("4b574f0101010204035a1c00010414"));
    }
    // Spoiling is over after count frames (unless the fault waits for another command).
    rig.send(0x01, 0x01);
    // Two seconds are longer than any delay in the rows, so a spoiled answer sent a second time
    // would turn up in the comparison.
    rig.clock.advance(2000);
    QCOMPARE(rig.take().toHex(), QByteArray("4b574f0101010204035a1c00010414"));
    // A fault that has done its work is removed. The one waiting for 0x0102 never met its command
    // and is still armed.
    QCOMPARE(rig.sim.armedFaults(), f.messageId == 0x0102 ? 1 : 0);
}

// A late answer must hold up nothing else. The request for 0x0102 is sent before the one for
// 0x0101, but its answer comes at 1500, behind the other answer and the heartbeat at 1000.
void tst_QkwoReaderSimulator::lateResponseLetsOthersPass()
{
    SimRig rig;
    rig.sim.armFault([] {
        QkwoSimFault f;
        f.kind = QkwoSimFault::LateResponse;
        f.messageId = 0x0102;
        f.delayMs = 1500;
        f.count = 0;
        return f;
    }());
    rig.send(0x03, 0x02, hex("0203e8"));
    rig.send(0x01, 0x02);
    rig.send(0x01, 0x01);
    rig.clock.advance(1500);
    const QList<QByteArray> frames = SimRig::frames(rig.take());
    QCOMPARE(frames.size(), 4);
    QCOMPARE(SimRig::messageId(frames.at(0)), 0x0302);
    QCOMPARE(SimRig::messageId(frames.at(1)), 0x0101);
    QCOMPARE(SimRig::messageId(frames.at(2)), 0x9001);
    QCOMPARE(SimRig::messageId(frames.at(3)), 0x0102);
    rig.send(0x01, 0x02);
    QVERIFY(rig.take().isEmpty()); // count 0: every one of them
}

// While an answer trickles out byte by byte, other frames have to wait, or they would land in its
// middle. With 15 bytes 20 ms apart the last one leaves at 14 * 20 = 280, and the heartbeats due
// every 10 ms until then are held back.
void tst_QkwoReaderSimulator::splitResponseIsNotInterleaved()
{
    SimRig rig;
    QkwoSimFault f;
    QVERIFY(QkwoSimFault::parse(QStringLiteral("split,id=0101,gap=20"), f));
    rig.sim.armFault(f);
    rig.send(0x03, 0x02, hex("02000a")); // heartbeat every 10 ms
    rig.take();
    rig.send(0x01, 0x01);
    QCOMPARE(rig.chunks.size(), 1); // the first byte at once
    rig.clock.advance(15 * 20);
    const QByteArray id = hex("4b574f0101010204035a1c00010414");
    QVERIFY(rig.out.startsWith(id));
    for (int i = 0; i < id.size(); ++i) {
        QCOMPARE(rig.chunks.at(i).size(), 1);
        QCOMPARE(rig.times.at(i), qint64(20 * i));
    }
    const QList<QByteArray> frames = SimRig::frames(rig.take());
    QCOMPARE(SimRig::messageId(frames.first()), 0x0101);
    for (int i = 1; i < frames.size(); ++i)
        QCOMPARE(SimRig::messageId(frames.at(i)), 0x9001);
    // After 280 just a few beats come due by 300, so this many frames means that the held-back
    // beats were sent later and not lost.
    QVERIFY(frames.size() >= 20);
}

// A fault can also name a message the reader sends unasked. Neither the answer nor the state
// change counts towards skip=1; the first report does, so of three reports the second is spoiled.
void tst_QkwoReaderSimulator::faultOnInterrupt()
{
    SimRig rig;
    QkwoSimFault f;
    QVERIFY(QkwoSimFault::parse(QStringLiteral("checksum,id=9002,skip=1"), f));
    rig.sim.armFault(f);
    QkwoSimPopulationConfig c = quietPopulation(1);
    c.firstWindowMs = 1;
    c.burstReads = 3;
    c.burstWindowMs = 20;
    rig.sim.setPopulation(c);
    rig.send(0x50, 0x02, hex("01"));
    rig.clock.advance(20);
    const QByteArray good = QkwoFrame::build(0x90, 0x02, defaultReport(1));
    QByteArray bad = good;
    bad[bad.size() - 1] = char(~quint8(bad.at(bad.size() - 1)));
    // Responses pass: the fault names an interrupt.
    QCOMPARE(rig.take().toHex(), (QkwoFrame::build(0x50, 0x02, hex("00")) + QkwoFrame::build(0x90, 0x03, hex("10"))
                                  + good + bad + good)
                                     .toHex());
}

// When the link closes in place of an answer, everything under way ends with it: the running
// inventory, the heartbeat and the answer itself. The simulator only asks for the closing by
// signal; whoever holds the link acts on it.
void tst_QkwoReaderSimulator::closeLinkFault()
{
    SimRig rig;
    QSignalSpy close(&rig.sim, &QkwoReaderSimulator::closeLinkRequested);
    rig.sim.armFault([] {
        QkwoSimFault f;
        f.kind = QkwoSimFault::CloseLink;
        f.messageId = 0x0104;
        return f;
    }());
    rig.send(0x50, 0x02, hex("01"));
    rig.send(0x03, 0x02, hex("0203e8"));
    rig.take();
    rig.send(0x01, 0x04);
    QCOMPARE(close.count(), 1);
    QVERIFY(!rig.sim.isInventoryRunning());
    QVERIFY(rig.take().isEmpty()); // not even the end of the inventory
    rig.clock.advance(10000);
    QVERIFY(rig.take().isEmpty());
}

// Unlike the closing fault, this one leaves the link open, so a host can notice it only by the
// silence. One command sets it off, but afterwards no other command is answered either.
void tst_QkwoReaderSimulator::freezeFaultSilencesForGood()
{
    SimRig rig;
    QSignalSpy close(&rig.sim, &QkwoReaderSimulator::closeLinkRequested);
    QkwoSimFault f;
    QVERIFY(QkwoSimFault::parse(QStringLiteral("freeze,id=0101"), f));
    rig.sim.armFault(f);
    rig.send(0x03, 0x02, hex("0203e8")); // heartbeat every second
    rig.take();
    rig.send(0x01, 0x01);
    rig.clock.advance(5000);
    // Neither the answer nor a heartbeat, and the link stays.
    QVERIFY(rig.take().isEmpty());
    rig.send(0x01, 0x02);
    QVERIFY(rig.take().isEmpty());
    QVERIFY(close.isEmpty());
}

// The host gets a start message where it expects an answer. The inventory and the heartbeat do not
// come back by themselves, so the host has to start them again.
void tst_QkwoReaderSimulator::restartFaultReboots()
{
    SimRig rig;
    QkwoSimFault f;
    QVERIFY(QkwoSimFault::parse(QStringLiteral("restart,id=0101"), f));
    rig.sim.armFault(f);
    rig.send(0x50, 0x02, hex("01"));
    rig.send(0x03, 0x02, hex("0203e8"));
    rig.take();
    rig.send(0x01, 0x01);
    QVERIFY(!rig.sim.isInventoryRunning());
    rig.clock.advance(500);
    // Instead of the answer the reader comes up again, its heartbeat off.
    const QList<QByteArray> frames = SimRig::frames(rig.take());
    QCOMPARE(frames.size(), 1);
    QCOMPARE(SimRig::messageId(frames.first()), 0x9005);
    rig.clock.advance(3000);
    QVERIFY(rig.take().isEmpty());
}

// Leaves work of every kind unfinished when the link goes: an inventory, a heartbeat, a pending
// result due at 500 ms, a late answer and half a request. None of it may reach the next host, and
// a minute is long enough for each timer to have fired.
void tst_QkwoReaderSimulator::linkClosedSilencesTheReader()
{
    SimRig rig;
    rig.sim.setTagAccessMode(QkwoReaderSimulator::AnswerPending, 500);
    rig.sim.armFault([] {
        QkwoSimFault f;
        f.kind = QkwoSimFault::LateResponse;
        f.messageId = 0x0101;
        return f;
    }());
    rig.send(0x50, 0x02, hex("01"));
    rig.send(0x03, 0x02, hex("0203e8"));
    rig.send(0x70, 0x01, hex("01"));
    rig.send(0x01, 0x01);
    // If these bytes stayed in the parser, the new host's first request would be read as their
    // continuation. The request after linkClosed() must be answered as if nothing had come before.
    rig.sim.receive(hex("4b574f01")); // half a frame
    rig.take();
    rig.sim.linkClosed();
    rig.clock.advance(60000);
    QVERIFY(rig.take().isEmpty());
    QVERIFY(!rig.sim.isInventoryRunning());
    // A new host starts with a clean parser.
    rig.send(0x01, 0x02);
    QCOMPARE(rig.take(), hex("4b574f010102020403ff00000004af"));
}

// No window system is needed, so the test runs on machines without a display.
QTEST_GUILESS_MAIN(tst_QkwoReaderSimulator)
#include "tst_qkworeadersimulator.moc"
