/*
 * Prints the tags a reader sees, either from one inventory round or from a continuous inventory
 * that ends with a time limit, a signal, a lost reader or an output that takes no more lines.
 * Argument parsing settles the mode, the duration and the format first. The run then writes the
 * format's header, if it has one, and hands one formatter to the chosen mode. Both modes pass
 * their reads through the same filter for empty tag ids, and in both a failed write ends the
 * output with a failing exit code.
 */
#include "inventorycommand.h"
#include "argumentvalues.h"
#include "console.h"
#include "runloop.h"

#include "qkworeaderinterface.h"
#include "qkwotracemodule.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

const QString SingleOption = QStringLiteral("single");
const QString SecondsOption = QStringLiteral("seconds");
const QString FormatOption = QStringLiteral("format");

} // namespace

QString InventoryCommand::summary() const
{
    return QStringLiteral("Print tag reads as they come, one per line.");
}

QString InventoryCommand::description() const
{
    return summary()
           + QStringLiteral("\nRuns until --seconds are over or until SIGINT (Ctrl-C) or SIGTERM; either way the "
                            "inventory is switched off and every read is printed before the end. Times are local, "
                            "ISO 8601 with milliseconds, taken as the read reaches this host.");
}

void InventoryCommand::addCommandOptions(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(SingleOption, QStringLiteral("One inventory round, then stop.")));
    parser.addOption(QCommandLineOption(SecondsOption, QStringLiteral("Stop after N seconds (fractions allowed)."),
                                        QStringLiteral("N")));
    parser.addOption(QCommandLineOption(FormatOption,
                                        QStringLiteral("Output format: text (default), csv (with a header line) "
                                                       "or json (one object per line)."),
                                        QStringLiteral("format"), QStringLiteral("text")));
}

bool InventoryCommand::takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                                            QString *error)
{
    if (!positionals.isEmpty()) {
        *error = QStringLiteral("inventory takes DEVICE only, got \"%1\" too").arg(positionals.first());
        return false;
    }
    m_single = parser.isSet(SingleOption);
    // Being given at all is what counts, so --single with --seconds is refused before the number
    // is looked at.
    if (m_single && parser.isSet(SecondsOption)) {
        *error = QStringLiteral("--single and --seconds exclude each other");
        return false;
    }
    // Without the option m_seconds keeps its initial 0, and the run goes on until something else
    // ends it.
    if (parser.isSet(SecondsOption) && !ArgumentValues::toSeconds(parser.value(SecondsOption), m_seconds)) {
        *error = QStringLiteral("--seconds: expected a positive number of seconds up to 86400, got \"%1\"")
                     .arg(parser.value(SecondsOption));
        return false;
    }
    // The option has a default, so the parser yields "text" when it is absent and this one check
    // covers both cases.
    if (!TagReadFormatter::parseFormat(parser.value(FormatOption), m_format)) {
        *error = QStringLiteral("--format: expected %1, got \"%2\"")
                     .arg(TagReadFormatter::formatNames(), parser.value(FormatOption));
        return false;
    }
    return true;
}

int InventoryCommand::runWith(QkwoReaderInterface &reader)
{
    const TagReadFormatter formatter(m_format);
    // An empty header means the format has none. A failed write returns before any inventory is
    // started, so nothing has to be switched off on the reader.
    if (!formatter.header().isEmpty() && !Console::out(formatter.header()))
        return ExitFailure;
    return m_single ? singleInventory(reader, formatter) : cyclicInventory(reader, formatter);
}

int InventoryCommand::singleInventory(QkwoReaderInterface &reader, const TagReadFormatter &formatter)
{
    QList<QkwoGlobal::TagReadEvent> tags;
    const int result = reader.doSingleInventory(tags);
    if (result != QkwoGlobal::OK)
        return readerFailure(QStringLiteral("single inventory failed"), result);
    // The round comes back as one finished list, so its tags share one time: the moment the call
    // returned.
    const QDateTime now = QDateTime::currentDateTime();
    for (const QkwoGlobal::TagReadEvent &tag : qAsConst(tags)) {
        if (!isTagRead(tag))
            continue;
        if (!Console::out(formatter.line(tag, now)))
            return ExitFailure;
    }
    return ExitOk;
}

int InventoryCommand::cyclicInventory(QkwoReaderInterface &reader, const TagReadFormatter &formatter)
{
    // The loop is also the context object of the connection below. The connection ends with it, so
    // the lambda is not called on its references to locals once this function has returned.
    RunLoop loop(&reader);
    bool outputLost = false;
    QObject::connect(&reader, &QkwoReaderInterface::cyclicInventory, &loop,
                     [&](const QkwoGlobal::TagReadEvent &tag) {
                         // Reads can still arrive between abort() and the stop, and again in
                         // processEvents(); after the first failed write they are dropped without
                         // another attempt.
                         if (outputLost || !isTagRead(tag))
                             return;
                         if (!Console::out(formatter.line(tag, QDateTime::currentDateTime()))) {
                             outputLost = true;
                             loop.abort();
                         }
                     });
    const int started = reader.startCyclicInventory(0);
    if (started != QkwoGlobal::OK)
        return readerFailure(QStringLiteral("could not start the inventory"), started);

    const RunLoop::Outcome outcome = loop.exec(m_seconds);
    // This returns before the stop command, which needs a reader that still answers.
    if (outcome == RunLoop::ReaderLost)
        return deviceFailure(QStringLiteral("lost the connection to the reader"));
    const int stopped = reader.stopCyclicInventory();
    // Reads that came in before the reader confirmed the stop are still
    // queued; they belong to the output.
    QCoreApplication::processEvents();
    if (stopped != QkwoGlobal::OK)
        return readerFailure(QStringLiteral("could not stop the inventory"), stopped);
    // Output that went away ("| head") ends the run without a message:
    // whoever closed it knows.
    return outputLost ? ExitFailure : ExitOk;
}

bool InventoryCommand::isTagRead(const QkwoGlobal::TagReadEvent &tag)
{
    if (!tag.tagId.isEmpty())
        return true;
    // Said once: a reader that sends such reports sends many.
    if (!m_emptyIdReported) {
        m_emptyIdReported = true;
        Qkwo::warning(QStringLiteral("zirkulo-reader"),
                      QStringLiteral("Tag reads without a tag id are left out of the output."));
    }
    return false;
}
