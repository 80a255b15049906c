/*
 * Runs node with a script around llrpjs as a child process and compares both sides' view of LLRP
 * messages. The codec tests pass lines through runPeer(): our messages are decoded to JSON and
 * looked up by path, the peer's are encoded to hex, checked by peerEncodes() and read by
 * LlrpReaderMessages. The last three tests run whole sessions over local TCP, with llrpjs as the
 * reader or as the client. initTestCase() must fill in the node, script and module paths first; if
 * the peer cannot run, it skips the whole class.
 */
#include "llrpclientmessages.h"
#include "llrpframe.h"
#include "llrpreader.h"
#include "llrpreadermessages.h"
#include "qkwoglobal.h"
#include "qkwosimgroundtruth.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// QTest keeps each data column in a QVariant, so the list type of the "expected" column must be
// known to Qt's meta-type system before addColumn() and QFETCH can use it.
Q_DECLARE_METATYPE(QList<LlrpReaderMessages::TagReport>)

namespace {

// A busy two-core machine gets its time; node starts slowly there.
constexpr int Patience = 60000;

// 2023-11-14T22:13:20.123456Z
constexpr quint64 Utc = 1700000000123456ull;
// The same instant as Utc, as text for the JSON given to llrpjs. Change both together, since the
// tests send this one and expect the other. The microseconds end in 456, so a reader that kept
// only milliseconds would be noticed.
const char UtcIso[] = "2023-11-14T22:13:20.123456Z";

} // namespace

// Our codec held against llrpjs, an LLRP implementation written by others:
// what we send must read in it as we meant it, and what it writes as a
// reader must read in ours as it meant it. Our own simulator shares our
// idea of the layouts, so it cannot catch where that idea is wrong.
class TestLlrpPeer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ourMessagesReadInThePeer_data();
    void ourMessagesReadInThePeer();
    void peerReaderEvent_data();
    void peerReaderEvent();
    void peerCapabilities();
    void peerAccessReport_data();
    void peerAccessReport();
    void peerKeepalive();
    void peerStatus_data();
    void peerStatus();
    void readerAgainstThePeerReader();
    void peerClientAgainstOurSimulator();
    void keepalivesOfThePeerReader();

private:
    // Lines in, one line out for each: the peer's decode or encode mode.
    QStringList runPeer(const QString &mode, const QStringList &lines);
    QByteArray peerEncodes(const QString &json, quint16 expectedType);
    QProcessEnvironment peerEnvironment() const;
    // Waits for the next line of a process's standard output; empty when
    // none came.
    static QString nextLine(QProcess &process);

    // The three paths are set once in initTestCase() and only read afterwards; every start of the
    // peer depends on them.
    QString m_node;
    QString m_script;
    // The directory that holds the llrpjs package, handed to node as NODE_PATH.
    QString m_modules;
};

// Qt Test calls this before any other test function, and a QSKIP here skips them all. A machine
// without node or llrpjs therefore reports a skip with its reason instead of a row of failures.
// The checks go from cheap to dear: the executable, the installed package, then a real run.
void TestLlrpPeer::initTestCase()
{
    m_node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (m_node.isEmpty())
        QSKIP("node is not installed: no peer to check the codec against");
    // Both macros must be string literals supplied by the build, because QStringLiteral takes
    // nothing else.
    m_script = QStringLiteral(LLRP_PEER_SCRIPT);
    m_modules = QStringLiteral(LLRPJS_MODULES);
    if (!QFileInfo::exists(m_modules + QStringLiteral("/llrpjs/package.json")))
        QSKIP(qPrintable(QStringLiteral("llrpjs is not installed in %1: npm install failed or was offline")
                             .arg(m_modules)));
    // An installed package can still fail to load, so one message goes through the real decode
    // path. Exactly one line naming KEEPALIVE_ACK must come back; whatever came instead, including
    // the error texts of runPeer(), ends up in the skip reason.
    const QStringList probe = runPeer(QStringLiteral("decode"), {QStringLiteral("04480000000a00000001")});
    if (probe.size() != 1 || !probe.first().contains(QLatin1String("KEEPALIVE_ACK")))
        QSKIP(qPrintable(QStringLiteral("the llrpjs peer does not run: %1").arg(probe.join(QLatin1Char('\n')))));
}

// Starts from the system environment, so node keeps PATH and whatever else it needs, and replaces
// any NODE_PATH of the user's. That variable lets the script require llrpjs from a directory that
// is not beside it. Tests that need PEER_ settings add them to the returned copy.
QProcessEnvironment TestLlrpPeer::peerEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), m_modules);
    return env;
}

// Starts a fresh node for each call, writes all lines, closes its input and collects the output
// once it has ended. When node does not start or finish, the result is a single line of plain
// text, not an empty list. A size of 1 therefore proves nothing by itself: callers must also look
// at what the line says.
QStringList TestLlrpPeer::runPeer(const QString &mode, const QStringList &lines)
{
    QProcess peer;
    peer.setProcessEnvironment(peerEnvironment());
    // Standard error goes straight to the test's own, so node's complaints show up in the log and
    // cannot mix with the answer lines on standard output.
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(m_node, {m_script, mode});
    if (!peer.waitForStarted(Patience))
        return {QStringLiteral("node did not start: ") + peer.errorString()};
    peer.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // End of input tells the peer that no more lines will come. With the channel left open, a peer
    // that reads to the end would never exit, and the wait below would run into its limit.
    peer.closeWriteChannel();
    if (!peer.waitForFinished(Patience)) {
        peer.kill();
        // Waits again after the kill, so that the process is really gone before the QProcess is
        // destroyed.
        peer.waitForFinished(Patience);
        return {QStringLiteral("node did not finish")};
    }
    // The last answer ends in a newline too; without SkipEmptyParts one answer would count as two
    // lines, and the size checks of the callers would fail.
    return QString::fromUtf8(peer.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Lets llrpjs write one message from JSON and returns its bytes, or an empty array after a warning
// that gives the reason. QVERIFY cannot be used in a function that returns a value, so callers
// must check for the empty array before they read the body.
QByteArray TestLlrpPeer::peerEncodes(const QString &json, quint16 expectedType)
{
    const QStringList out = runPeer(QStringLiteral("encode"), {json});
    // A good answer is one line of hex; a line that starts with a brace is the peer's JSON report
    // of an error. It must be caught here, as fromHex() skips characters that are not hex digits
    // and would turn the report into stray bytes.
    if (out.size() != 1 || out.first().startsWith(QLatin1Char('{'))) {
        qWarning("llrpjs did not encode %s: %s", qPrintable(json), qPrintable(out.join(QLatin1Char('\n'))));
        return QByteArray();
    }
    const QByteArray message = QByteArray::fromHex(out.first().toLatin1());
    LlrpFrame::Header header;
    QString error;
    // Checks the frame before any body reader sees it, so a failure in a test's read call is about
    // the parameters inside and not about the header.
    if (!LlrpFrame::checkMessage(message, header, &error)) {
        qWarning("%s", qPrintable(error));
        return QByteArray();
    }
    // A body has no type of its own. Read by the reader for another message, it would give a
    // misleading error.
    if (header.type != expectedType) {
        qWarning("llrpjs wrote a %s", qPrintable(LlrpFrame::messageName(header.type)));
        return QByteArray();
    }
    return message;
}

namespace {

// The value at a dotted path ("data.ROSpec.AISpec.AntennaIDs.0") as text;
// "<missing>" where there is none.
QString valueAt(const QJsonValue &root, const QString &path)
{
    // Walks down one path part at a time. In "data.ROSpec.AISpec.AntennaIDs.0" the first four
    // parts are object keys and the 0 is an index, because the value reached by then is an array.
    // A number met at an object is looked up as a key. A name that the object lacks ends the walk.
    QJsonValue at = root;
    for (const QString &key : path.split(QLatin1Char('.'))) {
        bool isIndex = false;
        const int index = key.toInt(&isIndex);
        if (isIndex && at.isArray())
            at = at.toArray().at(index);
        else if (at.isObject() && at.toObject().contains(key))
            at = at.toObject().value(key);
        else
            return QStringLiteral("<missing>");
    }
    if (at.isString())
        return at.toString();
    // Written without exponent or decimals: the default format of QString::number() would turn
    // 16909060 into 1.69091e+07, which matches no expected text. A double holds every 32-bit id
    // exactly.
    if (at.isDouble())
        return QString::number(at.toDouble(), 'f', 0);
    if (at.isBool())
        return at.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Objects and arrays come back as compact JSON, so a path that stops too early shows in the
    // failure message what it did reach.
    return QString::fromUtf8(QJsonDocument(at.isArray() ? QJsonDocument(at.toArray()) : QJsonDocument(at.toObject()))
                                 .toJson(QJsonDocument::Compact));
}

using Fields = QList<QPair<QString, QString>>;

// The ten enable flags of a TagReportContentSelector, in their order.
Fields selector(const QString &at, quint16 content)
{
    // The order is that of the bits, highest first, and the loop below relies on it. The names are
    // the peer's spelling, as they become keys in its JSON.
    static const char *const names[] = {"EnableROSpecID",          "EnableSpecIndex",
                                        "EnableInventoryParameterSpecID", "EnableAntennaID",
                                        "EnableChannelIndex",      "EnablePeakRSSI",
                                        "EnableFirstSeenTimestamp", "EnableLastSeenTimestamp",
                                        "EnableTagSeenCount",      "EnableAccessSpecID"};
    Fields fields;
    for (int i = 0; i < 10; ++i) {
        // i = 0 tests 0x8000, the first name, and i = 9 tests 0x0040, the last one. All ten
        // together are 0xFFC0; the six bits below are not looked at. Flags that are off are
        // expected as "0" rather than left out, so a flag set by mistake fails as well.
        const bool on = content & (0x8000 >> i);
        fields.append({at + QStringLiteral(".TagReportContentSelector.") + QLatin1String(names[i]),
                       on ? QStringLiteral("1") : QStringLiteral("0")});
    }
    return fields;
}

// Builds an expected tag report. An antenna below 0, an RSSI of 0 and a time of 0 each mean that
// the report carries no such value, so this helper cannot express a tag read at 0 dBm. Antenna 0
// does count as present. Absent values are stored as 0, and peerAccessReport() compares them too.
LlrpReaderMessages::TagReport tagOf(const char *epcHex, int antenna, int rssi, quint64 firstSeen)
{
    LlrpReaderMessages::TagReport t;
    t.epc = QByteArray::fromHex(epcHex);
    t.hasAntenna = antenna >= 0;
    t.antennaId = quint16(qMax(antenna, 0));
    t.hasPeakRssi = rssi != 0;
    t.peakRssi = qint8(rssi);
    t.hasFirstSeenUtc = firstSeen != 0;
    t.firstSeenUtcMicroseconds = firstSeen;
    return t;
}

} // namespace

// Each row pairs bytes built by our writer with the values the peer must find in them. Only the
// listed paths are compared, so a row can stay short and name just what it is about; anything else
// in the message goes unchecked, except that the peer must be able to decode it.
void TestLlrpPeer::ourMessagesReadInThePeer_data()
{
    using namespace LlrpClientMessages;
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<Fields>("expected");

    QTest::newRow("GET_READER_CAPABILITIES")
        << getReaderCapabilities(1)
        << Fields{{"type", "GET_READER_CAPABILITIES"}, {"id", "1"}, {"data.RequestedData", "All"}};

    // One config serves three rows and is changed in between. setReaderConfig() builds its bytes
    // when the row is added, so later changes do not reach earlier rows, but whatever is not set
    // again carries over into the next one.
    ReaderConfig config;
    config.resetToFactoryDefault = true;
    config.keepaliveIntervalMs = 1000;
    config.reportEveryTags = 1;
    QTest::newRow("SET_READER_CONFIG: reset, keepalive each second, lap content")
        << setReaderConfig(4, config)
        << (Fields{{"type", "SET_READER_CONFIG"},
                   {"id", "4"},
                   {"data.ResetToFactoryDefault", "1"},
                   {"data.ROReportSpec.ROReportTrigger", "Upon_N_Tags_Or_End_Of_ROSpec"},
                   {"data.ROReportSpec.N", "1"},
                   {"data.KeepaliveSpec.KeepaliveTriggerType", "Periodic"},
                   {"data.KeepaliveSpec.PeriodicTriggerValue", "1000"}}
            + selector(QStringLiteral("data.ROReportSpec"), LapContent));
    config.resetToFactoryDefault = false;
    // An interval of 0 must be written as a trigger of type Null, which switches keepalives off,
    // and not as a periodic one of 0 ms.
    config.keepaliveIntervalMs = 0;
    config.reportEveryTags = 10;
    // All ten flags at once. This row cannot show two flags swapped; the next one, with only some
    // of them set, can.
    config.content = 0xFFC0;
    QTest::newRow("SET_READER_CONFIG: no reset, no keepalive, every ten tags, every flag")
        << setReaderConfig(5, config)
        << (Fields{{"data.ResetToFactoryDefault", "0"},
                   {"data.ROReportSpec.N", "10"},
                   {"data.KeepaliveSpec.KeepaliveTriggerType", "Null"}}
            + selector(QStringLiteral("data.ROReportSpec"), 0xFFC0));
    config.content = EnableRoSpecId | EnableChannelIndex | EnableTagSeenCount;
    QTest::newRow("SET_READER_CONFIG: flags that no lap needs, each in its place")
        << setReaderConfig(6, config) << selector(QStringLiteral("data.ROReportSpec"), config.content);

    // Only the id is set here, so the other expected values pin down the defaults of RoSpec:
    // priority 0, immediate start, antenna 0 for all antennas, and a report for every tag.
    RoSpec roSpec;
    roSpec.roSpecId = 1;
    QTest::newRow("ADD_ROSPEC: immediate start, null stop, all antennas, every tag")
        << addRoSpec(6, roSpec)
        << (Fields{{"type", "ADD_ROSPEC"},
                   {"data.ROSpec.ROSpecID", "1"},
                   {"data.ROSpec.Priority", "0"},
                   {"data.ROSpec.CurrentState", "Disabled"},
                   {"data.ROSpec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType", "Immediate"},
                   {"data.ROSpec.ROBoundarySpec.ROSpecStopTrigger.ROSpecStopTriggerType", "Null"},
                   {"data.ROSpec.ROBoundarySpec.ROSpecStopTrigger.DurationTriggerValue", "0"},
                   {"data.ROSpec.AISpec.AntennaIDs.0", "0"},
                   {"data.ROSpec.AISpec.AISpecStopTrigger.AISpecStopTriggerType", "Null"},
                   {"data.ROSpec.AISpec.InventoryParameterSpec.InventoryParameterSpecID", "1"},
                   {"data.ROSpec.AISpec.InventoryParameterSpec.ProtocolID", "EPCGlobalClass1Gen2"},
                   {"data.ROSpec.ROReportSpec.ROReportTrigger", "Upon_N_Tags_Or_End_Of_ROSpec"},
                   {"data.ROSpec.ROReportSpec.N", "1"}}
            + selector(QStringLiteral("data.ROSpec.ROReportSpec"), LapContent));
    // Four different bytes, so a wrong byte order cannot go unnoticed: 1 * 16777216 + 2 * 65536 +
    // 3 * 256 + 4 = 16909060, the text expected below.
    roSpec.roSpecId = 0x01020304;
    roSpec.priority = 3;
    roSpec.start = StartNull;
    roSpec.antennaIds = {2};
    roSpec.reportEveryTags = 5;
    QTest::newRow("ADD_ROSPEC: null start, priority 3, antenna 2, every five tags")
        << addRoSpec(7, roSpec)
        << Fields{{"data.ROSpec.ROSpecID", "16909060"},
                  {"data.ROSpec.Priority", "3"},
                  {"data.ROSpec.ROBoundarySpec.ROSpecStartTrigger.ROSpecStartTriggerType", "Null"},
                  {"data.ROSpec.AISpec.AntennaIDs.0", "2"},
                  {"data.ROSpec.ROReportSpec.N", "5"}};

    // The first antenna leaves hop table and channel at their defaults, expected as 1 and 1. The
    // second sets both to values that differ from each other and from its power index, so fields
    // written in the wrong order would show.
    ReaderConfig powers;
    powers.resetToFactoryDefault = false;
    AntennaPower full;
    full.antennaId = 1;
    full.powerIndex = 81;
    AntennaPower lower;
    lower.antennaId = 3;
    lower.powerIndex = 41;
    lower.hopTableId = 2;
    lower.channelIndex = 7;
    // The order matters: the 0 and 1 in the expected paths are positions in this list, not antenna
    // numbers. Position 1 holds antenna 3.
    powers.antennaPowers = {full, lower};
    QTest::newRow("SET_READER_CONFIG: transmit power of antennas 1 and 3")
        << setReaderConfig(11, powers)
        << Fields{{"type", "SET_READER_CONFIG"},
                  {"data.AntennaConfiguration.0.AntennaID", "1"},
                  {"data.AntennaConfiguration.0.RFTransmitter.HopTableID", "1"},
                  {"data.AntennaConfiguration.0.RFTransmitter.ChannelIndex", "1"},
                  {"data.AntennaConfiguration.0.RFTransmitter.TransmitPower", "81"},
                  {"data.AntennaConfiguration.1.AntennaID", "3"},
                  {"data.AntennaConfiguration.1.RFTransmitter.HopTableID", "2"},
                  {"data.AntennaConfiguration.1.RFTransmitter.ChannelIndex", "7"},
                  {"data.AntennaConfiguration.1.RFTransmitter.TransmitPower", "41"},
                  {"data.ROReportSpec.N", "1"}};
    // Everything else in roSpec is still as the row for antenna 2 left it. Two ids show that the
    // list's count is written as well as its entries.
    roSpec.antennaIds = {1, 3};
    QTest::newRow("ADD_ROSPEC: antennas 1 and 3")
        << addRoSpec(12, roSpec)
        << Fields{{"data.ROSpec.AISpec.AntennaIDs.0", "1"}, {"data.ROSpec.AISpec.AntennaIDs.1", "3"},
                  {"data.ROSpec.AISpec.InventoryParameterSpec.ProtocolID", "EPCGlobalClass1Gen2"}};
    QTest::newRow("GET_READER_CONFIG: antenna 2's configuration")
        << getAntennaConfiguration(13, 2)
        << Fields{{"type", "GET_READER_CONFIG"}, {"data.AntennaID", "2"},
                  {"data.RequestedData", "AntennaConfiguration"}};

    // What our simulated reader answers, with every child that llrpjs's
    // definitions require of it (one or more where they say 1 or 1-N).
    LlrpReaderMessages::Capabilities caps;
    // Two antennas and three power levels make the peer return arrays, hence paths such as
    // PerAntennaAirProtocol.1 for antenna 2 and TransmitPowerLevelTableEntry.2 for index 3. A
    // child that occurs once is a plain object in its JSON, which is why
    // ReceiveSensitivityTableEntry has no number in its path.
    caps.antennaCount = 2;
    caps.hasUtcClock = true;
    caps.model = 1;
    caps.firmware = QStringLiteral("zirkulo-sim");
    caps.powerTable = {{1, 1000}, {2, 2000}, {3, 3000}};
    QTest::newRow("GET_READER_CAPABILITIES_RESPONSE, as the simulator answers")
        << LlrpReaderMessages::capabilitiesResponse(14, caps)
        << Fields{{"type", "GET_READER_CAPABILITIES_RESPONSE"},
                  {"data.LLRPStatus.StatusCode", "M_Success"},
                  {"data.GeneralDeviceCapabilities.MaxNumberOfAntennaSupported", "2"},
                  {"data.GeneralDeviceCapabilities.HasUTCClockCapability", "1"},
                  {"data.GeneralDeviceCapabilities.ReaderFirmwareVersion", "zirkulo-sim"},
                  {"data.GeneralDeviceCapabilities.ReceiveSensitivityTableEntry.Index", "1"},
                  {"data.GeneralDeviceCapabilities.GPIOCapabilities.NumGPIs", "0"},
                  {"data.GeneralDeviceCapabilities.PerAntennaAirProtocol.1.AntennaID", "2"},
                  {"data.GeneralDeviceCapabilities.PerAntennaAirProtocol.1.ProtocolID.0", "EPCGlobalClass1Gen2"},
                  {"data.LLRPCapabilities.MaxNumROSpecs", "1"},
                  {"data.RegulatoryCapabilities.UHFBandCapabilities.TransmitPowerLevelTableEntry.2.Index", "3"},
                  {"data.RegulatoryCapabilities.UHFBandCapabilities.TransmitPowerLevelTableEntry.2.TransmitPowerValue",
                   "3000"},
                  {"data.RegulatoryCapabilities.UHFBandCapabilities.FrequencyInformation.Hopping", "0"},
                  {"data.RegulatoryCapabilities.UHFBandCapabilities.C1G2UHFRFModeTable.C1G2UHFRFModeTableEntry.MValue",
                   "MV_FM0"}};
    // Different power indexes, so that two swapped antenna blocks would be noticed.
    LlrpClientMessages::AntennaPower one;
    one.antennaId = 1;
    one.powerIndex = 81;
    LlrpClientMessages::AntennaPower two;
    two.antennaId = 2;
    two.powerIndex = 41;
    QTest::newRow("GET_READER_CONFIG_RESPONSE, as the simulator answers")
        << LlrpReaderMessages::antennaConfigurationResponse(15, LlrpReaderMessages::Status(), {one, two})
        << Fields{{"type", "GET_READER_CONFIG_RESPONSE"},
                  {"data.AntennaConfiguration.0.AntennaID", "1"},
                  {"data.AntennaConfiguration.0.RFTransmitter.TransmitPower", "81"},
                  {"data.AntennaConfiguration.1.AntennaID", "2"},
                  {"data.AntennaConfiguration.1.RFTransmitter.TransmitPower", "41"}};

    // The only argument is the message id. The writer itself must put in ROSpec id 0, which stands
    // for all ROSpecs.
    QTest::newRow("DELETE_ROSPEC, all") << deleteRoSpec(2)
                                        << Fields{{"type", "DELETE_ROSPEC"}, {"id", "2"}, {"data.ROSpecID", "0"}};
    QTest::newRow("ENABLE_ROSPEC") << enableRoSpec(3, 1)
                                   << Fields{{"type", "ENABLE_ROSPEC"}, {"data.ROSpecID", "1"}};
    QTest::newRow("START_ROSPEC") << startRoSpec(8, 0x01020304)
                                  << Fields{{"type", "START_ROSPEC"}, {"data.ROSpecID", "16909060"}};
    // 0xfffffffe is 4294967294, more than a signed 32-bit number can hold, so an id treated as
    // signed anywhere on the way would come back wrong.
    QTest::newRow("STOP_ROSPEC") << stopRoSpec(0xfffffffe, 1)
                                 << Fields{{"type", "STOP_ROSPEC"}, {"id", "4294967294"}, {"data.ROSpecID", "1"}};
    QTest::newRow("KEEPALIVE_ACK") << keepaliveAck(0x1234) << Fields{{"type", "KEEPALIVE_ACK"}, {"id", "4660"}};
    QTest::newRow("CLOSE_CONNECTION") << closeConnection(9) << Fields{{"type", "CLOSE_CONNECTION"}, {"id", "9"}};
}

// Sends one message to the peer in hex and checks its JSON in steps: one line, an object, no
// "error" key, then each expected path. The steps tell a peer that did not run from one that
// refused the message, and both from a value that differs.
void TestLlrpPeer::ourMessagesReadInThePeer()
{
    QFETCH(QByteArray, message);
    QFETCH(Fields, expected);
    const QStringList out = runPeer(QStringLiteral("decode"), {QString::fromLatin1(message.toHex())});
    QCOMPARE(out.size(), 1);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(out.first().toUtf8(), &parseError);
    QVERIFY2(doc.isObject(), qPrintable(out.first()));
    QVERIFY2(!doc.object().contains(QLatin1String("error")), qPrintable(out.first()));
    for (const auto &field : expected) {
        const QString actual = valueAt(doc.object(), field.first);
        // All four texts go into one arg() call, which replaces the places in a single pass. With
        // chained calls, a percent sign and digit in the peer's output could be taken for a place
        // to fill.
        QVERIFY2(actual == field.second, qPrintable(QStringLiteral("%1 is %2, not %3 in %4")
                                                        .arg(field.first, actual, field.second, out.first())));
    }
}

// The first column is a fragment of JSON that peerReaderEvent() puts between the braces of
// ReaderEventNotificationData, so it must be a list of members without braces of its own. The
// status numbers are what our reader must return for the names that llrpjs was given.
void TestLlrpPeer::peerReaderEvent_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("hasAttempt");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("closed");

    const QString utc = QStringLiteral("\"UTCTimestamp\":{\"Microseconds\":\"%1\"}").arg(QLatin1String(UtcIso));
    QTest::newRow("connection accepted")
        << utc + QStringLiteral(",\"ConnectionAttemptEvent\":{\"Status\":\"Success\"}") << true << 0 << false;
    QTest::newRow("another client is connected")
        << utc + QStringLiteral(",\"ConnectionAttemptEvent\":{\"Status\":\"Failed_A_Client_Initiated_Connection_Already_Exists\"}")
        << true << 2 << false;
    // No connection attempt in this event. The status is compared all the same, so it must have
    // stayed at 0.
    QTest::newRow("the reader closes") << utc + QStringLiteral(",\"ConnectionCloseEvent\":{}") << false << 0 << true;
}

// Lets the peer write an event and reads it with ours. The flags say which parameters were
// present, and each is compared in both directions: a close event must not look like an attempt,
// nor the other way round.
void TestLlrpPeer::peerReaderEvent()
{
    QFETCH(QString, data);
    QFETCH(bool, hasAttempt);
    QFETCH(int, status);
    QFETCH(bool, closed);
    const QByteArray message = peerEncodes(
        QStringLiteral("{\"id\":0,\"type\":\"READER_EVENT_NOTIFICATION\",\"data\":{\"ReaderEventNotificationData\":{%1}}}")
            .arg(data),
        LlrpFrame::ReaderEventNotification);
    QVERIFY(!message.isEmpty());
    LlrpReaderMessages::ReaderEvent event;
    QString error;
    QVERIFY2(LlrpReaderMessages::readReaderEvent(LlrpFrame::bodyOf(message), event, &error), qPrintable(error));
    QVERIFY(event.hasUtc);
    // Exact to the microsecond, although the peer was given the time as text.
    QCOMPARE(event.utcMicroseconds, Utc);
    QCOMPARE(event.hasConnectionAttempt, hasAttempt);
    QCOMPARE(int(event.connectionStatus), status);
    QCOMPARE(event.connectionClosed, closed);
}

// Reads a full capabilities answer as the peer writes it. Of all its parameters only a few are
// compared below; the rest are there to be passed by their lengths. A wrong length would lose what
// follows, and the power table, compared last, sits deep in the last block.
void TestLlrpPeer::peerCapabilities()
{
    // With the children that llrpjs insists on, so ours must step over them.
    const QByteArray message = peerEncodes(
        QStringLiteral(
            "{\"id\":2,\"type\":\"GET_READER_CAPABILITIES_RESPONSE\",\"data\":{"
            "\"LLRPStatus\":{\"StatusCode\":\"M_Success\",\"ErrorDescription\":\"\"},"
            "\"GeneralDeviceCapabilities\":{\"MaxNumberOfAntennaSupported\":4,\"CanSetAntennaProperties\":1,"
            "\"HasUTCClockCapability\":1,\"DeviceManufacturerName\":25882,\"ModelName\":2001002,"
            "\"ReaderFirmwareVersion\":\"5.14.0.240\","
            "\"ReceiveSensitivityTableEntry\":{\"Index\":1,\"ReceiveSensitivityValue\":-80},"
            "\"GPIOCapabilities\":{\"NumGPIs\":4,\"NumGPOs\":4},"
            "\"PerAntennaAirProtocol\":{\"AntennaID\":1,\"ProtocolID\":[\"EPCGlobalClass1Gen2\"]}},"
            "\"LLRPCapabilities\":{\"CanDoRFSurvey\":0,\"CanReportBufferFillWarning\":1,"
            "\"SupportsClientRequestOpSpec\":0,\"CanDoTagInventoryStateAwareSingulation\":0,"
            "\"SupportsEventAndReportHolding\":1,\"MaxNumPriorityLevelsSupported\":1,"
            "\"ClientRequestOpSpecTimeout\":0,\"MaxNumROSpecs\":1,\"MaxNumSpecsPerROSpec\":32,"
            "\"MaxNumInventoryParameterSpecsPerAISpec\":1,\"MaxNumAccessSpecs\":1508,"
            "\"MaxNumOpSpecsPerAccessSpec\":8},"
            "\"RegulatoryCapabilities\":{\"CountryCode\":276,\"CommunicationsStandard\":\"ETSI_302_208\","
            "\"UHFBandCapabilities\":{\"TransmitPowerLevelTableEntry\":["
            "{\"Index\":1,\"TransmitPowerValue\":1000},{\"Index\":2,\"TransmitPowerValue\":1025},"
            "{\"Index\":81,\"TransmitPowerValue\":3000}],"
            "\"FrequencyInformation\":{\"Hopping\":0,\"FixedFrequencyTable\":{\"Frequency\":[865700,866300]}},"
            "\"C1G2UHFRFModeTable\":{\"C1G2UHFRFModeTableEntry\":{\"ModeIdentifier\":0,\"DRValue\":\"DRV_8\","
            "\"EPCHAGTCConformance\":0,\"MValue\":\"MV_FM0\",\"ForwardLinkModulation\":\"PR_ASK\","
            "\"SpectralMaskIndicator\":\"Multi_Interrogator\",\"BDRValue\":640000,\"PIEValue\":1500,"
            "\"MinTariValue\":6250,\"MaxTariValue\":6250,\"StepTariValue\":0}}}}}}"),
        LlrpFrame::GetReaderCapabilitiesResponse);
    QVERIFY(!message.isEmpty());
    LlrpReaderMessages::Capabilities caps;
    QString error;
    QVERIFY2(LlrpReaderMessages::readCapabilities(LlrpFrame::bodyOf(message), caps, &error), qPrintable(error));
    QVERIFY(caps.status.ok());
    // QCOMPARE takes two values of the same type only, hence the casts here and below.
    QCOMPARE(int(caps.antennaCount), 4);
    QVERIFY(caps.hasUtcClock);
    QCOMPARE(caps.manufacturer, quint32(25882));
    QCOMPARE(caps.model, quint32(2001002));
    QCOMPARE(caps.firmware, QStringLiteral("5.14.0.240"));
    // The index jumps from 2 to 81 on purpose of the check: the reader must keep the index that
    // was sent and not number the rows itself, as a power setting refers to that index.
    const QList<QPair<quint16, qint16>> power{{1, 1000}, {2, 1025}, {81, 3000}};
    QCOMPARE(caps.powerTable, power);
}

// Rows of tag reports as llrpjs writes them, from the smallest to the fullest. The first column is
// the JSON value of TagReportData, either one object or an array of them; the second is what our
// reader must make of it.
void TestLlrpPeer::peerAccessReport_data()
{
    QTest::addColumn<QString>("tagReportData");
    QTest::addColumn<QList<LlrpReaderMessages::TagReport>>("expected");

    const QString seen = QStringLiteral("\"FirstSeenTimestampUTC\":{\"Microseconds\":\"%1\"}").arg(QLatin1String(UtcIso));
    QTest::newRow("EPC-96, antenna 2, -55 dBm, first seen")
        << QStringLiteral("{\"EPC_96\":{\"EPC\":\"e2005a1c0000000000000001\"},\"AntennaID\":{\"AntennaID\":2},"
                          "\"PeakRSSI\":{\"PeakRSSI\":-55},%1}").arg(seen)
        << QList<LlrpReaderMessages::TagReport>{tagOf("e2005a1c0000000000000001", 2, -55, Utc)};
    // 32 hex digits are 16 bytes, too long for EPC_96, so the tag travels as EPCData, which
    // carries its own length. The RSSI and time are absent and must be reported so.
    QTest::newRow("EPCData of 128 bits, antenna 1")
        << QStringLiteral("{\"EPCData\":{\"EPC\":\"300833b2ddd9014000000000abcdef01\"},\"AntennaID\":{\"AntennaID\":1}}")
        << QList<LlrpReaderMessages::TagReport>{tagOf("300833b2ddd9014000000000abcdef01", 1, 0, 0)};
    // Every TV parameter a report may carry around the ones we read: each
    // one's size must be ours, or the list falls apart after it.
    QTest::newRow("EPC-96 among everything a report can carry")
        << QStringLiteral("{\"EPC_96\":{\"EPC\":\"e2005a1c0000000000000002\"},\"ROSpecID\":{\"ROSpecID\":7},"
                          "\"SpecIndex\":{\"SpecIndex\":1},"
                          "\"InventoryParameterSpecID\":{\"InventoryParameterSpecID\":1},"
                          "\"AntennaID\":{\"AntennaID\":3},\"PeakRSSI\":{\"PeakRSSI\":-70},"
                          "\"ChannelIndex\":{\"ChannelIndex\":4},%1,"
                          "\"FirstSeenTimestampUptime\":{\"Microseconds\":\"5000000\"},"
                          "\"LastSeenTimestampUTC\":{\"Microseconds\":\"%2\"},"
                          "\"LastSeenTimestampUptime\":{\"Microseconds\":\"5000001\"},"
                          "\"TagSeenCount\":{\"TagCount\":9},"
                          "\"C1G2_PC\":{\"PC_Bits\":12288},\"C1G2_CRC\":{\"CRC\":4660},"
                          "\"AccessSpecID\":{\"AccessSpecID\":5}}")
               .arg(seen, QLatin1String(UtcIso))
        << QList<LlrpReaderMessages::TagReport>{tagOf("e2005a1c0000000000000002", 3, -70, Utc)};
    // Only the second tag has an RSSI and neither has an antenna, so a value that leaked from one
    // report into the other would be seen. The EPC of two bytes shows that the length is taken
    // from the parameter and not assumed.
    QTest::newRow("two tags")
        << QStringLiteral("[{\"EPC_96\":{\"EPC\":\"e2005a1c0000000000000001\"}},"
                          "{\"EPCData\":{\"EPC\":\"3008\"},\"PeakRSSI\":{\"PeakRSSI\":-40}}]")
        << QList<LlrpReaderMessages::TagReport>{tagOf("e2005a1c0000000000000001", -1, 0, 0),
                                                tagOf("3008", -1, -40, 0)};
}

// Reads the peer's report and compares it tag by tag, in the order sent. A read failure prints the
// message in hex, so it can be replayed without node.
void TestLlrpPeer::peerAccessReport()
{
    QFETCH(QString, tagReportData);
    QFETCH(QList<LlrpReaderMessages::TagReport>, expected);
    const QByteArray message = peerEncodes(
        QStringLiteral("{\"id\":5,\"type\":\"RO_ACCESS_REPORT\",\"data\":{\"TagReportData\":%1}}").arg(tagReportData),
        LlrpFrame::RoAccessReport);
    QVERIFY(!message.isEmpty());
    QList<LlrpReaderMessages::TagReport> tags;
    QString error;
    QVERIFY2(LlrpReaderMessages::readAccessReport(LlrpFrame::bodyOf(message), tags, &error),
             qPrintable(error + QStringLiteral(" in ") + QString::fromLatin1(message.toHex())));
    // Must come before the loop, which uses the same index for both lists and would run past the
    // end of a shorter expected one.
    QCOMPARE(tags.size(), expected.size());
    for (int i = 0; i < tags.size(); ++i) {
        const LlrpReaderMessages::TagReport &tag = tags.at(i);
        const LlrpReaderMessages::TagReport &want = expected.at(i);
        // Compared as hex so that a mismatch prints readable digits.
        QCOMPARE(tag.epc.toHex(), want.epc.toHex());
        QCOMPARE(tag.hasAntenna, want.hasAntenna);
        // Values are compared even where the flag says absent; tagOf() has 0 there, so the reader
        // must leave 0 too.
        QCOMPARE(tag.antennaId, want.antennaId);
        QCOMPARE(tag.hasPeakRssi, want.hasPeakRssi);
        QCOMPARE(tag.peakRssi, want.peakRssi);
        QCOMPARE(tag.hasFirstSeenUtc, want.hasFirstSeenUtc);
        QCOMPARE(tag.firstSeenUtcMicroseconds, want.firstSeenUtcMicroseconds);
    }
}

// A keepalive has no body, so its length must equal the header size and the header is all there is
// to read. The id matters most: the answer has to repeat it.
void TestLlrpPeer::peerKeepalive()
{
    const QByteArray message =
        peerEncodes(QStringLiteral("{\"id\":77,\"type\":\"KEEPALIVE\",\"data\":{}}"), LlrpFrame::Keepalive);
    QVERIFY(!message.isEmpty());
    LlrpFrame::Header header;
    QVERIFY(LlrpFrame::readHeader(message, header));
    QCOMPARE(header.messageId, quint32(77));
    QCOMPARE(int(header.length), int(LlrpFrame::HeaderSize));
}

// Responses of several types that all carry an LLRPStatus, so one reader serves them all. The type
// column guards against the peer writing another message than the row asks for; code and
// description are what must be read back.
void TestLlrpPeer::peerStatus_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("description");

    // The FieldError comes after the description inside the status. The code and the text must be
    // right in spite of it.
    QTest::newRow("ADD_ROSPEC_RESPONSE, a field in error")
        << QStringLiteral("{\"id\":3,\"type\":\"ADD_ROSPEC_RESPONSE\",\"data\":{\"LLRPStatus\":{"
                          "\"StatusCode\":\"M_FieldError\",\"ErrorDescription\":\"bad ROSpecID\","
                          "\"FieldError\":{\"FieldNum\":0,\"ErrorCode\":\"A_OutOfRange\"}}}}")
        << int(LlrpFrame::AddRoSpecResponse) << 101 << QStringLiteral("bad ROSpecID");
    // One level deeper: the FieldError sits inside a ParameterError inside the status.
    QTest::newRow("SET_READER_CONFIG_RESPONSE, a parameter in error")
        << QStringLiteral("{\"id\":4,\"type\":\"SET_READER_CONFIG_RESPONSE\",\"data\":{\"LLRPStatus\":{"
                          "\"StatusCode\":\"M_ParameterError\",\"ErrorDescription\":\"KeepaliveSpec\","
                          "\"ParameterError\":{\"ParameterType\":220,\"ErrorCode\":\"P_FieldError\","
                          "\"FieldError\":{\"FieldNum\":1,\"ErrorCode\":\"A_OutOfRange\"}}}}}")
        << int(LlrpFrame::SetReaderConfigResponse) << 100 << QStringLiteral("KeepaliveSpec");
    QTest::newRow("START_ROSPEC_RESPONSE, device error")
        << QStringLiteral("{\"id\":8,\"type\":\"START_ROSPEC_RESPONSE\",\"data\":{\"LLRPStatus\":{"
                          "\"StatusCode\":\"R_DeviceError\",\"ErrorDescription\":\"antenna 1 open\"}}}")
        << int(LlrpFrame::StartRoSpecResponse) << 401 << QStringLiteral("antenna 1 open");
    QTest::newRow("ERROR_MESSAGE, unsupported")
        << QStringLiteral("{\"id\":9,\"type\":\"ERROR_MESSAGE\",\"data\":{\"LLRPStatus\":{"
                          "\"StatusCode\":\"M_UnsupportedMessage\",\"ErrorDescription\":\"\"}}}")
        << int(LlrpFrame::ErrorMessage) << 109 << QString();
    QTest::newRow("CLOSE_CONNECTION_RESPONSE, success")
        << QStringLiteral("{\"id\":10,\"type\":\"CLOSE_CONNECTION_RESPONSE\",\"data\":{\"LLRPStatus\":{"
                          "\"StatusCode\":\"M_Success\",\"ErrorDescription\":\"\"}}}")
        << int(LlrpFrame::CloseConnectionResponse) << 0 << QString();
}

// Goes the usual way through peerEncodes() and the body reader, then checks the code, the
// description and finally the text shown to people, which must be more than a bare number.
void TestLlrpPeer::peerStatus()
{
    QFETCH(QString, json);
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(QString, description);
    const QByteArray message = peerEncodes(json, quint16(type));
    QVERIFY(!message.isEmpty());
    LlrpReaderMessages::Status status;
    QString error;
    QVERIFY2(LlrpReaderMessages::readStatusResponse(LlrpFrame::bodyOf(message), status, &error), qPrintable(error));
    QCOMPARE(int(status.code), code);
    QCOMPARE(status.description, description);
    // Every code llrpjs knows has words of ours.
    QVERIFY2(!status.text().startsWith(QLatin1String("status ")), qPrintable(status.text()));
}

// Our LlrpReader runs a whole session against a reader played by llrpjs: connect, read
// capabilities, start the inventory, collect tags, stop, close. The peer announces its port on
// standard output, so nothing can connect before that line has come.
void TestLlrpPeer::readerAgainstThePeerReader()
{
    QProcess peer;
    QProcessEnvironment env = peerEnvironment();
    // Two EPCs of 12 bytes and one of 14, so both ways of carrying an EPC occur in a live session.
    env.insert(QStringLiteral("PEER_TAGS"),
               QStringLiteral("e2005a1c0000000000000001,e2005a1c0000000000000002,300833b2ddd9014000000000abcd"));
    env.insert(QStringLiteral("PEER_REPORT_MS"), QStringLiteral("100"));
    peer.setProcessEnvironment(env);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(m_node, {m_script, QStringLiteral("reader")});
    QVERIFY2(peer.waitForStarted(Patience), qPrintable(peer.errorString()));
    // The deadline bounds the whole wait, while the slices of 100 ms let the loop notice soon that
    // node has exited. Without the state check, a script that dies at once would cost the full
    // minute.
    QDeadlineTimer deadline(Patience);
    while (!peer.canReadLine() && !deadline.hasExpired() && peer.state() == QProcess::Running)
        peer.waitForReadyRead(100);
    const QString line = QString::fromUtf8(peer.readLine()).trimmed();
    QVERIFY2(line.startsWith(QLatin1String("listening ")), qPrintable(line));
    // The port is the last word of the line. toUInt() gives 0 for text that is no number, which
    // the next check catches.
    const quint16 port = quint16(line.section(QLatin1Char(' '), -1).toUInt());
    QVERIFY(port != 0);

    {
        // The block ends the reader's life before the peer's input is closed below, so the peer
        // does not go away while a reader still uses it.
        LlrpReader reader(QStringLiteral("127.0.0.1"), port);
        reader.setResponseTimeoutMs(Patience);
        // When this returns OK, the connection is up and the capabilities have been read, so the
        // checks that follow need no waiting.
        const int opened = reader.initDevice();
        QVERIFY2(opened == int(QkwoGlobal::OK), qPrintable(reader.errorString()));
        QCOMPARE(reader.state(), int(QkwoReaderInterface::Online));
        QCOMPARE(reader.capabilities().firmware, QStringLiteral("llrpjs-peer"));
        QCOMPARE(int(reader.antennaCount()), 4);
        // Must exist before the inventory starts, or the first reads could be missed.
        QSignalSpy reads(&reader, &QkwoReaderInterface::cyclicInventory);
        QCOMPARE(reader.startCyclicInventory(0), int(QkwoGlobal::OK));
        QSet<QString> tags;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The condition is evaluated again and again while events are handled in between.
                // Each round goes through all reads recorded so far; the set makes repeats
                // harmless, and its size reaches 3 only when three different tags have been seen.
                for (const QList<QVariant> &signal : qAsConst(reads))
                    tags.insert(signal.at(0).value<QkwoGlobal::TagReadEvent>().tagIdString);
                return tags.size() == 3;
            }(),
            Patience);
        const auto read = reads.first().at(0).value<QkwoGlobal::TagReadEvent>();
        QVERIFY(read.hasAntenna);
        QCOMPARE(int(read.antennaId), 1);
        // The event carries the RSSI in the reader's own byte form, so the expected -50 dBm goes
        // through the same conversion.
        QCOMPARE(read.rssi, LlrpReader::rssiBytes(-50));
        // The 14-byte EPC in the form used for tag ids: upper case, with a dash between bytes. The
        // peer was given it in lower case without dashes.
        QVERIFY(tags.contains(QStringLiteral("30-08-33-B2-DD-D9-01-40-00-00-00-00-AB-CD")));
        QCOMPARE(reader.stopCyclicInventory(), int(QkwoGlobal::OK));
        reader.closeConnection();
    }
    // Closing its input is how the peer is told to end; the wait then shows that it did.
    peer.closeWriteChannel();
    QVERIFY(peer.waitForFinished(Patience));
}

// Blocks until the process has written a whole line, ended or used up the time. It does not run
// this thread's event loop meanwhile. Callers must treat an empty result as "nothing came"; a
// blank line looks the same.
QString TestLlrpPeer::nextLine(QProcess &process)
{
    QDeadlineTimer deadline(Patience);
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    return QString::fromUtf8(process.readLine()).trimmed();
}

// The roles are swapped: an llrpjs client runs a session against our simulator. Three records are
// then held against each other: what the client printed, what the simulator traced, and the ground
// truth file of the tag passages it played.
void TestLlrpPeer::peerClientAgainstOurSimulator()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // In a temporary directory that is removed with dir, so dir must outlive the load() near the
    // end.
    const QString truthPath = dir.filePath(QStringLiteral("truth.txt"));
    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Its trace tells what it received: the keepalive acks among it.
    sim.start(QStringLiteral(ZIRKULO_SIM),
              {QStringLiteral("--protocol"), QStringLiteral("llrp"), QStringLiteral("--listen"),
               QStringLiteral("127.0.0.1:0"), QStringLiteral("--antennas"), QStringLiteral("2"),
               QStringLiteral("--tags"), QStringLiteral("3"), QStringLiteral("--lap-seconds"), QStringLiteral("1"),
               QStringLiteral("--spread"), QStringLiteral("0.2"), QStringLiteral("--first-window"),
               QStringLiteral("200"), QStringLiteral("--burst-window"), QStringLiteral("100"),
               QStringLiteral("--ground-truth"), truthPath, QStringLiteral("--trace"), QStringLiteral("9")});
    QVERIFY2(sim.waitForStarted(Patience), qPrintable(sim.errorString()));
    QString line;
    // The trace shares this output, so other lines may come before the announcement; they are read
    // and dropped. The loop also ends when the simulator exits, and the check below then fails.
    while (!line.startsWith(QLatin1String("listening ")) && sim.state() == QProcess::Running)
        line = nextLine(sim);
    QVERIFY2(line.startsWith(QLatin1String("listening ")), qPrintable(line));
    // The simulator was told to listen on port 0, which lets the system pick a free one. The
    // number in use is what follows the last colon.
    const QString port = line.section(QLatin1Char(':'), -1);

    QProcess client;
    QProcessEnvironment env = peerEnvironment();
    env.insert(QStringLiteral("PEER_PORT"), port);
    // The client's goals, 12 reads and 3 keepalives, are the lower limits checked further down.
    // Change them together.
    env.insert(QStringLiteral("PEER_READS"), QStringLiteral("12"));
    env.insert(QStringLiteral("PEER_KEEPALIVES"), QStringLiteral("3"));
    env.insert(QStringLiteral("PEER_KEEPALIVE_MS"), QStringLiteral("200"));
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(m_node, {m_script, QStringLiteral("client")});
    QVERIFY2(client.waitForStarted(Patience), qPrintable(client.errorString()));
    // Twice the usual time, as this covers the whole session and not a single answer. The exit
    // code is only meaningful once the process has finished.
    QVERIFY(client.waitForFinished(Patience * 2));
    QCOMPARE(client.exitCode(), 0);

    // The client prints one JSON object per line, and its key tells what it is: a step, a read or
    // a keepalive. The lines are sorted into these three and checked only after the session is
    // over.
    QMap<QString, QJsonObject> steps;
    QList<QJsonObject> reads;
    QList<qint64> keepalives;
    const QStringList lines = QString::fromUtf8(client.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &text : lines) {
        // A line that is not JSON gives an empty object, which has none of the keys and is passed
        // over. An "error" fails the test with the whole line.
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        QVERIFY2(!o.contains(QLatin1String("error")), qPrintable(text));
        if (o.contains(QLatin1String("step")))
            steps.insert(o.value(QLatin1String("step")).toString(), o);
        else if (o.contains(QLatin1String("read")))
            reads << o.value(QLatin1String("read")).toObject();
        else if (o.contains(QLatin1String("keepalive")))
            keepalives << qint64(o.value(QLatin1String("keepalive")).toDouble());
    }
    // Each of these steps must have been reported. The map is keyed by name, so the loop checks
    // presence and status and not the order of arrival.
    const QStringList order{"connected", "capabilities", "configured", "antenna", "deleted", "added",
                            "enabled", "started", "stopped", "closed"};
    for (const QString &step : order) {
        QVERIFY2(steps.contains(step), qPrintable(step + QStringLiteral(" missing in ") + lines.join('\n')));
        const QString status = steps.value(step).value(QLatin1String("status")).toString();
        // A step may carry no status at all. Otherwise it is M_Success from an LLRP response or
        // Success from the connection attempt, two different enumerations in llrpjs.
        QVERIFY2(status.isEmpty() || status == QLatin1String("M_Success") || status == QLatin1String("Success"),
                 qPrintable(step + QLatin1Char(' ') + status));
    }
    QCOMPARE(steps.value("capabilities").value("antennas").toInt(), 2);
    QCOMPARE(steps.value("capabilities").value("powerEntries").toInt(), 81);
    // The middle entry of the table it was told, 20 dBm, as the reader has it now.
    QCOMPARE(steps.value("configured").value("power").toInt(), 2000);
    // The same setting seen as an index: of 81 entries the middle one is number 41, with 40 on
    // either side.
    QCOMPARE(steps.value("antenna").value("power").toInt(), 41);
    QVERIFY(reads.size() >= 12);
    QVERIFY(keepalives.size() >= 3);

    // The trace and the ground truth are read only after the simulator has ended, so neither can
    // still grow.
    sim.terminate();
    QVERIFY(sim.waitForFinished(Patience));
    // Each keepalive the client saw was acked, with its id, to the reader.
    const QString trace = QString::fromUtf8(sim.readAllStandardOutput());
    // Collects the ids of all acks the simulator says it received. There may be more of them than
    // the client printed; the loop below only requires that none of the client's is missing.
    QSet<qint64> acked;
    const QRegularExpression ack(QStringLiteral("received KEEPALIVE_ACK id (\\d+)"));
    for (auto it = ack.globalMatch(trace); it.hasNext();)
        acked.insert(it.next().captured(1).toLongLong());
    for (const qint64 id : qAsConst(keepalives))
        QVERIFY2(acked.contains(id), qPrintable(QString::number(id)));

    // The reads are the simulator's passages: its tags, each read within
    // one of its tag's passages, at 10 dB below full power on antenna 1.
    QVector<QkwoSimPassage> passages;
    QString error;
    QVERIFY2(QkwoSimGroundTruth::load(truthPath, passages, &error), qPrintable(error));
    // Tag ids are brought to upper-case hex on both sides, here and for each read, because they
    // are compared as text.
    QSet<QString> truthTags;
    for (const QkwoSimPassage &p : qAsConst(passages))
        truthTags.insert(QString::fromLatin1(p.tagId.toHex().toUpper()));
    QSet<QString> readTags;
    for (const QJsonObject &read : qAsConst(reads)) {
        const QString epc = read.value(QLatin1String("epc")).toString().toUpper();
        readTags.insert(epc);
        QCOMPARE(read.value(QLatin1String("antenna")).toInt(), 1);
        QCOMPARE(read.value(QLatin1String("rssi")).toInt(), -65);
        // Microseconds, of which the simulator's clock gives milliseconds.
        const QString iso = read.value(QLatin1String("firstSeen")).toString();
        // The first 23 characters reach to the milliseconds, as in "2023-11-14T22:13:20.123"; the
        // rest is cut off and the Z put back. Without the Z, Qt would take the time as local, and
        // no read would fall into its passage outside UTC.
        const QDateTime seen = QDateTime::fromString(iso.left(23) + QLatin1Char('Z'), Qt::ISODateWithMs);
        QVERIFY2(seen.isValid(), qPrintable(iso));
        // A passage spans from its time to that time plus lastReadMs - firstReadMs, both ends
        // included. With 100 and 250, a read up to 150 ms after p.time fits. Tag and time must
        // match in the same passage, so a read of one tag during another's passage does not count.
        const bool inAPassage = std::any_of(passages.cbegin(), passages.cend(), [&](const QkwoSimPassage &p) {
            const qint64 from = p.time.toMSecsSinceEpoch();
            const qint64 ms = seen.toMSecsSinceEpoch();
            return QString::fromLatin1(p.tagId.toHex().toUpper()) == epc && ms >= from
                   && ms <= from + (p.lastReadMs - p.firstReadMs);
        });
        QVERIFY2(inAPassage, qPrintable(epc + QLatin1Char(' ') + iso));
    }
    // Equal in both directions: no tag was invented, and none that passed was missed.
    QCOMPARE(readTags, truthTags);
}

// Checks the keepalive watch of LlrpReader from both ends. The peer sends four keepalives, reports
// each ack it gets and then goes quiet with the connection still open, so only the missing
// keepalives can tell the reader that the link is dead.
void TestLlrpPeer::keepalivesOfThePeerReader()
{
    QProcess peer;
    QProcessEnvironment env = peerEnvironment();
    env.insert(QStringLiteral("PEER_KEEPALIVES"), QStringLiteral("4"));
    peer.setProcessEnvironment(env);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(m_node, {m_script, QStringLiteral("reader")});
    QVERIFY2(peer.waitForStarted(Patience), qPrintable(peer.errorString()));
    const QString line = nextLine(peer);
    QVERIFY2(line.startsWith(QLatin1String("listening ")), qPrintable(line));
    const quint16 port = quint16(line.section(QLatin1Char(' '), -1).toUInt());

    {
        LlrpReader reader(QStringLiteral("127.0.0.1"), port);
        reader.setResponseTimeoutMs(Patience);
        // Long enough that node's timers keep it on a busy machine.
        reader.setKeepaliveIntervalMs(500);
        // Watches from before the connection is made, so a loss reported too early is caught as
        // well.
        QSignalSpy lost(&reader, &QkwoReaderInterface::lostConnection);
        QCOMPARE(reader.initDevice(), int(QkwoGlobal::OK));
        // Each of the four acked with its own id, and then the peer falls
        // silent with the link open: the link is lost, not before.
        QStringList heard;
        // Reads the peer's report until it says that it has sent its last keepalive. nextLine()
        // does not run this thread's event loop, so the reader has to answer without its help.
        while (!heard.contains(QLatin1String("keepalives over"))) {
            const QString next = nextLine(peer);
            // An empty line means that the peer ended or stayed silent for the whole wait; without
            // this check the loop might never end.
            QVERIFY2(!next.isEmpty(), qPrintable(heard.join(QLatin1Char('\n'))));
            heard << next;
            QVERIFY2(lost.isEmpty(), qPrintable(reader.errorString()));
        }
        // Exactly four: a fifth ack would be as wrong as a missing one. The anchors keep longer
        // lines that merely contain the word from being counted.
        QCOMPARE(heard.filter(QRegularExpression(QStringLiteral("^acked \\d+$"))).size(), 4);
        QVERIFY2(heard.filter(QLatin1String("unasked")).isEmpty(), qPrintable(heard.join(QLatin1Char('\n'))));
        // Now the event loop runs while waiting, and the loss must be reported. With 500 ms
        // between keepalives the limit is 2.5 * 500 = 1250 ms, the figure in the error text below.
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, Patience);
        // Two intervals and half of one more.
        QVERIFY2(reader.errorString().contains(QLatin1String("no keepalive for 1250 ms")),
                 qPrintable(reader.errorString()));
        QCOMPARE(reader.state(), int(QkwoReaderInterface::Offline));
    }
    peer.closeWriteChannel();
    QVERIFY(peer.waitForFinished(Patience));
}

// Needs no display: the main function creates a QCoreApplication, which is enough for processes,
// sockets and timers.
QTEST_GUILESS_MAIN(TestLlrpPeer)
#include "tst_llrppeer.moc"
