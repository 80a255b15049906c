/*
 * Turns what is typed on a file descriptor into entries on the race session. The notifier calls
 * readAvailable(), which gathers bytes in m_pending and hands each finished line to take(). There
 * the first word and the number of words choose one session call, and the returned text, success
 * or refusal, is printed. The session does the race work; the parsing state kept here is just the
 * unfinished line and the entry counter.
 */
#include "lapsentries.h"

#include "console.h"
#include "race.h"
#include "racesession.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <unistd.h>

LapsEntries::LapsEntries(RaceSession *session, int fd, QObject *parent)
    : QObject(parent), m_session(session), m_fd(fd)
{
    // The descriptor is neither opened nor closed here, so it has to stay open while the notifier
    // is enabled.
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
}

LapsEntries::~LapsEntries() = default;

void LapsEntries::readAvailable()
{
    char buffer[4096];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // A descriptor at its end stays readable, so a notifier left enabled would fire again without
    // pause.
    if (n <= 0) {
        // The end of what the operator had to say (or no input at all, as
        // from /dev/null): the race goes on without it.
        m_notifier->setEnabled(false);
        // A last line without a line end still counts: input that stops after "12" enters bib 12.
        if (!m_pending.trimmed().isEmpty())
            Console::error(take(QString::fromUtf8(m_pending)));
        m_pending.clear();
        return;
    }
    m_pending.append(buffer, int(n));
    int end = -1;
    // One read can bring several lines or part of one: with "12", "t" and an unfinished "4", two
    // entries are taken and "4" waits for the next read.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        // Decoding waits for the whole line, so a UTF-8 character split between two reads stays
        // intact.
        const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
        m_pending.remove(0, end + 1);
        if (!line.isEmpty())
            Console::error(take(line));
    }
    // A line that never ends is nobody's entry.
    if (m_pending.size() > 4096)
        m_pending.clear();
}

static QString clockText(qint64 atMs)
{
    return QDateTime::fromMSecsSinceEpoch(atMs).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString LapsEntries::take(const QString &typed)
{
    // Refused entries are counted too; blank lines, skipped in readAvailable(), are not.
    ++m_line;
    const QString line = typed.trimmed();
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString entry = QStringLiteral("entry %1 \"%2\": ").arg(m_line).arg(line);
    if (words.isEmpty())
        return entry + QStringLiteral("nothing in it");
    // Just the command word is lowered: "DNF 12a" is understood and the bib stays "12a".
    const QString command = words.first().toLower();
    const Race *race = m_session->race();
    QString why;

    if (command == QLatin1String("t") && words.size() == 1) {
        const int id = m_session->addLooseTimeNow();
        if (id == 0)
            return entry + QStringLiteral("no race has started");
        // Relies on the time just added being the last in looseTimes().
        return entry + QStringLiteral("time %1 taken, no bib yet (\"t BIB\" gives it one)")
                           .arg(clockText(race->looseTimes().constLast().atMs));
    }
    if (command == QLatin1String("t") && words.size() == 2) {
        const int id = m_session->lastLooseTime();
        if (id == 0)
            return entry + QStringLiteral("there is no time without a bib");
        if (!m_session->assignLooseTime(id, words.at(1), &why))
            return entry + why;
        return entry + QStringLiteral("the time given to bib %1 (manual)").arg(words.at(1));
    }
    if (command == QLatin1String("wave") && words.size() >= 2) {
        // Takes the rest of the line rather than words.at(1), so a wave name may contain spaces.
        const QString wave = line.mid(line.indexOf(QLatin1Char(' '))).trimmed();
        if (!m_session->startWaveNow(wave)) {
            return entry + (race && race->waves().contains(wave)
                                ? QStringLiteral("wave %1 has started already").arg(wave)
                                : QStringLiteral("there is no wave %1 (waves: %2)")
                                      .arg(wave, race ? race->waves().join(QStringLiteral(", ")) : QString()));
        }
        return entry + QStringLiteral("wave %1 started at %2").arg(wave, clockText(race->waveStartMs(wave)));
    }
    RaceRiderLaps::Status status = RaceRiderLaps::Racing;
    // "dnf 12 flat tyre" gives bib 12 and the reason "flat tyre"; without further words the reason
    // is empty.
    if (words.size() >= 2 && RaceRiderLaps::statusFromName(command, &status)) {
        const QString bib = words.at(1);
        const QString reason = words.mid(2).join(QLatin1Char(' '));
        // Unknown bibs are answered first, so a refusal by setStatus() can be reported as an
        // unchanged status.
        if (!race || race->rider(bib).key.isEmpty() || !race->rider(bib).known)
            return entry + QStringLiteral("bib %1 is not on the start list").arg(bib);
        if (!m_session->setStatus(bib, status, reason))
            return entry + QStringLiteral("bib %1 has that status already").arg(bib);
        return entry + (status == RaceRiderLaps::Racing ? QStringLiteral("bib %1 is racing again").arg(bib)
                                                        : QStringLiteral("bib %1: %2").arg(bib, RaceRiderLaps::statusName(status)));
    }
    if (command == QLatin1String("undo") || command == QLatin1String("redo")) {
        // The text is fetched before the step, because afterwards it would describe a different
        // one.
        const QString text = command == QLatin1String("undo") ? m_session->undoText() : m_session->redoText();
        const bool done = command == QLatin1String("undo") ? m_session->undo() : m_session->redo();
        return entry + (done ? QStringLiteral("%1: %2").arg(command, text) : QStringLiteral("nothing to %1").arg(command));
    }
    // Comes after the one-word commands, so "t", "undo" and "redo" are not tried as bibs, while a
    // bare "dnf" is.
    if (words.size() == 1) {
        if (!m_session->typedBib(words.first(), &why))
            return entry + why;
        return entry + QStringLiteral("bib %1 passed at %2 (manual)").arg(words.first(), clockText(race->nowMs()));
    }
    return entry + QStringLiteral("expected a bib, \"t\", \"t BIB\", \"wave NAME\", \"dns|dnf|dsq BIB [REASON]\", "
                                  "\"racing BIB\", \"undo\" or \"redo\"");
}
