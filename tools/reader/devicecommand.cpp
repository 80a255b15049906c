/*
 * Does the work that commands for one reader have in common: it turns the command line into a
 * device, a trace level and a keepalive interval, opens the reader and hands it to the derived
 * command. addOptions() and takeArguments() deal with the shared options and leave the rest to the
 * derived class's hooks. run() relies on the fields takeArguments() filled, so parsing has to come
 * first. It goes through prepare(), the tracing and the connection before runWith(), or leaves out
 * the connection and calls runWithoutDevice(). The failure helpers put the device's text in front
 * of the step that failed.
 */
#include "devicecommand.h"
#include "argumentvalues.h"
#include "readerconnection.h"
#include "traceoutput.h"

#include "qkwoglobal.h"
#include "llrpreader.h"
#include "qkworeadermanager.h"

#include <QCommandLineParser>

namespace {

const QString TraceOption = QStringLiteral("trace");
const QString KeepaliveOption = QStringLiteral("keepalive");
// Above the deepest level the library traces at (frames, with its module offset).
constexpr quint64 MaxTraceLevel = 20;
// Shorter than a network's hiccup, a link would be given up for nothing;
// longer than a minute, a frozen reader would cost a race minutes.
constexpr quint64 MinKeepaliveMs = 100;
constexpr quint64 MaxKeepaliveMs = 60000;

} // namespace

QString DeviceCommand::positionalSyntax() const
{
    const QString more = morePositionalSyntax();
    return more.isEmpty() ? QStringLiteral("DEVICE") : QStringLiteral("DEVICE ") + more;
}

void DeviceCommand::addOptions(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("DEVICE"),
                                 QStringLiteral("tcp:HOST[:PORT] (port %1 unless given), serial:PATH, or usb for "
                                                "the first serial port with the reader's USB identity.")
                                     .arg(QkwoReaderManager::DefaultTcpPort));
    addCommandOptions(parser);
    parser.addOption(QCommandLineOption(TraceOption,
                                        QStringLiteral("Library trace lines up to LEVEL (1..20; the higher, the "
                                                       "more, up to every frame) on standard error; passwords "
                                                       "are masked."),
                                        QStringLiteral("level")));
    parser.addOption(QCommandLineOption(KeepaliveOption,
                                        QStringLiteral("An llrp: reader sends a keepalive this often (%1..%2; "
                                                       "default %3); two and a half of them missing count as a "
                                                       "lost link.")
                                            .arg(MinKeepaliveMs)
                                            .arg(MaxKeepaliveMs)
                                            .arg(LlrpReader::DefaultKeepaliveMs),
                                        QStringLiteral("ms")));
}

bool DeviceCommand::takeArguments(const QCommandLineParser &parser, QString *error)
{
    QStringList positionals = parser.positionalArguments();
    // DEVICE is expected unless the derived command says, from the options, that it can do
    // without. A DEVICE that is given counts even then: with such an option and no argument
    // m_hasDevice is false, with one argument it is true.
    m_hasDevice = !positionals.isEmpty() || !worksWithoutDevice(parser);
    if (positionals.isEmpty() && m_hasDevice) {
        *error = QStringLiteral("DEVICE is missing: give %1").arg(DeviceAddress::syntax());
        return false;
    }
    // takeFirst() removes DEVICE, so positionals then holds what follows it, which is what
    // takeCommandArguments() gets. With m_hasDevice false the list is empty and stays so.
    if (m_hasDevice && !DeviceAddress::parse(positionals.takeFirst(), m_device, error))
        return false;
    if (parser.isSet(TraceOption)) {
        quint64 level = 0;
        if (!ArgumentValues::toUnsigned(parser.value(TraceOption), 0, MaxTraceLevel, level)) {
            *error = QStringLiteral("--trace: expected a level from 0 to %1, got \"%2\"")
                         .arg(MaxTraceLevel)
                         .arg(parser.value(TraceOption));
            return false;
        }
        m_traceLevel = int(level);
    }
    if (parser.isSet(KeepaliveOption)) {
        quint64 ms = 0;
        if (!ArgumentValues::toUnsigned(parser.value(KeepaliveOption), MinKeepaliveMs, MaxKeepaliveMs, ms)) {
            *error = QStringLiteral("--keepalive: expected milliseconds from %1 to %2, got \"%3\"")
                         .arg(MinKeepaliveMs)
                         .arg(MaxKeepaliveMs)
                         .arg(parser.value(KeepaliveOption));
            return false;
        }
        // The range starts at 100, so 0 stays free in m_keepaliveMs to mean that the option was
        // not given; llrpKeepaliveIntervalMs() relies on that.
        m_keepaliveMs = quint32(ms);
    }
    return takeCommandArguments(parser, positionals, error);
}

int DeviceCommand::run()
{
    // A prepare() that fails ends the command with its own exit code before tracing begins or a
    // connection is opened.
    const int prepared = prepare();
    if (prepared != ExitOk)
        return prepared;
    // Declared first, so tracing outlives the reader and its farewell.
    TraceOutput trace(m_traceLevel, m_secrets);
    if (!m_hasDevice)
        return runWithoutDevice();
    ReaderConnection connection;
    // Set before open(), so that the interval is known when the connection is made.
    connection.setLlrpKeepaliveIntervalMs(llrpKeepaliveIntervalMs());
    QString step;
    QkwoReaderInterface *reader = connection.open(m_device, &step);
    if (!reader)
        return deviceFailure(step);
    // connection is a local of run() and the reader lives no longer than it does, so the reader
    // must not be used after runWith() has returned.
    return runWith(*reader);
}

quint32 DeviceCommand::llrpKeepaliveIntervalMs() const
{
    return m_keepaliveMs != 0 ? m_keepaliveMs : LlrpReader::DefaultKeepaliveMs;
}

int DeviceCommand::deviceFailure(const QString &step) const
{
    return failure(m_device.text + QStringLiteral(": ") + step);
}

int DeviceCommand::readerFailure(const QString &step, int result) const
{
    return deviceFailure(QStringLiteral("%1: %2").arg(step, resultText(result)));
}

QString DeviceCommand::resultText(int result)
{
    // The listed codes become words a user can act on; an unlisted one keeps its number, so that
    // it can still be looked up.
    switch (result) {
    case QkwoGlobal::OK: return QStringLiteral("OK");
    case QkwoGlobal::NOK: return QStringLiteral("the reader refused");
    case QkwoGlobal::DeviceReleased: return QStringLiteral("the device is gone");
    case QkwoGlobal::NoResponse: return QStringLiteral("no response from the reader");
    case QkwoGlobal::NotAvailable: return QStringLiteral("not supported by this reader");
    case QkwoGlobal::TagErrorA0: return QStringLiteral("tag error 0xA0 (tag not found)");
    case QkwoGlobal::TagErrorA1: return QStringLiteral("tag error 0xA1 (outside the tag memory)");
    case QkwoGlobal::TagErrorA2: return QStringLiteral("tag error 0xA2 (memory locked)");
    case QkwoGlobal::TagErrorA3: return QStringLiteral("tag error 0xA3 (insufficient power)");
    case QkwoGlobal::TagErrorA4: return QStringLiteral("tag error 0xA4 (access denied)");
    default: return QStringLiteral("result %1").arg(result);
    }
}
