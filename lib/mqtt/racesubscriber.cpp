#include "racesubscriber.h"

#include "mqtttransport.h"
#include "race.h"
#include "racecourse.h"
#include "racemessagesignature.h"

#include <QDateTime>

#include <algorithm>

namespace {

// Finish passings lose their sent name here, so "Finish" from one machine and "Goal" from another
// count on the same line.
QString lineOf(const RaceTimingPoint &point)
{
    return point.role == RaceTimingPoint::Finish ? QString() : point.name;
}

} // namespace

RaceSubscriber::RaceSubscriber(RaceCourse *course, const QString &race, const QStringList &points, QObject *parent)
    : QObject(parent)
    , m_course(course)
    , m_race(race)
    , m_points(points)
    , m_now(&QDateTime::currentMSecsSinceEpoch)
{
}

void RaceSubscriber::attach(MqttTransport *transport)
{
    auto subscribe = [this, transport] {
        // The start first: the broker hands its retained copy over ahead of
        // the passings that come in answer to our request to resend.
        transport->subscribe(RaceStartMessage::topic(m_race));
        if (m_points.isEmpty()) {
            transport->subscribe(RacePassingMessage::allPassingsTopic(m_race));
            return;
        }
        for (const QString &point : qAsConst(m_points))
            transport->subscribe(RacePassingMessage::passingsTopic(m_race, point));
    };
    connect(transport, &MqttTransport::connected, this, subscribe);
    if (transport->isConnected())
        subscribe();
    connect(transport, &MqttTransport::messageReceived, this,
            [this](const QByteArray &, const QByteArray &payload) {
                QString why;
                if (!receive(payload, &why) && !why.isEmpty() && !m_told.contains(why)) {
                    m_told.insert(why);
                    emit refused(why);
                }
            });
}

bool RaceSubscriber::follows(const QString &point) const
{
    return m_points.isEmpty() || m_points.contains(point);
}

bool RaceSubscriber::refuse(QString *why, const QString &reason)
{
    ++m_refusals;
    if (why)
        *why = reason;
    return false;
}

bool RaceSubscriber::receive(const QByteArray &payload, QString *why)
{
    if (payload.size() > RacePassingMessage::MaxBytes)
        return refuse(why, QStringLiteral("a message of more than %1 bytes").arg(RacePassingMessage::MaxBytes));
    if (m_key.isEmpty())
        return accept(payload, true, why);
    QByteArray message;
    QString reason;
    if (!RaceMessageSignature::open(m_key, payload, &message, &reason))
        return refuse(why, reason);
    return accept(message, true, why);
}

bool RaceSubscriber::take(const QByteArray &payload, QString *why)
{
    return accept(payload, false, why);
}

bool RaceSubscriber::timeFits(qint64 atMs, bool fromBroker, QString *why)
{
    // Before the first passing the race's own start, if it has one, is the
    // known one; a start taken from passings could be anyone's.
    const Race *race = m_course->race();
    const bool known = m_startMs != 0 ? m_startKnown : race->isStarted();
    const qint64 knownStart = m_startMs != 0 ? m_knownStartMs : race->startMs();
    if (known && atMs < knownStart - StartAllowanceMs)
        return refuse(why, QStringLiteral("a passing dated before the race's start"));
    return !fromBroker || clockFits(atMs, QStringLiteral("a passing"), why);
}

bool RaceSubscriber::clockFits(qint64 atMs, const QString &what, QString *why)
{
    const qint64 now = m_now();
    if (atMs > now + MaxAheadOfClockMs)
        return refuse(why, QStringLiteral("%1 dated more than %2 hours ahead of this machine's clock")
                               .arg(what)
                               .arg(MaxAheadOfClockMs / 3600000));
    if (atMs < now - MaxBehindClockMs)
        return refuse(why, QStringLiteral("%1 dated more than %2 hours behind this machine's clock")
                               .arg(what)
                               .arg(MaxBehindClockMs / 3600000));
    return true;
}

bool RaceSubscriber::accept(const QByteArray &payload, bool fromBroker, QString *why)
{
    if (payload.size() > RacePassingMessage::MaxBytes)
        return refuse(why, QStringLiteral("a message of more than %1 bytes").arg(RacePassingMessage::MaxBytes));
    RacePassingMessage m;
    QString reason;
    if (!RacePassingMessage::fromJson(payload, &m, &reason)) {
        // Asked only of what is no passing: the passings are the many.
        RaceStartMessage start;
        QString startReason;
        switch (RaceStartMessage::fromJson(payload, &start, &startReason)) {
        case RaceStartMessage::Start:
            return acceptStart(start, payload, fromBroker, why);
        case RaceStartMessage::Malformed:
            return refuse(why, QStringLiteral("a start that cannot be read: %1").arg(startReason));
        case RaceStartMessage::NotAStart:
            break;
        }
        return refuse(why, QStringLiteral("a message that is no passing: %1").arg(reason));
    }
    if ((!m_race.isEmpty() && m.race != m_race) || !follows(m.point.name))
        return false;
    // Ids are made from the source, so a stranger could otherwise take the
    // id a real passing will come under, and the real one would be dropped
    // as a copy. Checked before the id is remembered as taken.
    const QString prefix = m.source + QLatin1Char('/');
    if (!m.id.startsWith(prefix))
        return refuse(why, QStringLiteral("a message whose id names another source than its own"));
    // Only the machine that made a passing may withdraw, move or restore it.
    if (m.type == RacePassingMessage::Correction && !m.passing.startsWith(prefix))
        return refuse(why, QStringLiteral("a correction of another source's passing"));
    if ((m.type == RacePassingMessage::Passing
         || (m.type == RacePassingMessage::Correction && m.kind == RacePassingMessage::Move))
        && !timeFits(m.atMs, fromBroker, why))
        return false;
    if (m_seen.contains(m.id)) {
        ++m_duplicates;
        return false;
    }
    m_seen.insert(m.id);
    emit received(payload);
    apply(m);
    return true;
}

bool RaceSubscriber::acceptStart(const RaceStartMessage &start, const QByteArray &payload, bool fromBroker,
                                 QString *why)
{
    if (!m_race.isEmpty() && start.race != m_race)
        return false;
    // A wave's start is no race's start.
    if (!start.wave.isEmpty())
        return false;
    if (fromBroker && !clockFits(start.atMs, QStringLiteral("a start"), why))
        return false;
    if (!m_startSource.isEmpty()) {
        // One machine's start counts; another's would move every total.
        if (start.source != m_startSource)
            return refuse(why, QStringLiteral("a start from another machine than the one whose start counts"));
        if (start.atMs == m_startMs) {
            ++m_duplicates; // the same start again: a resume or a resend
            return false;
        }
        // Before any passing the start may still change (the race started
        // again before it got going); after, it would recount a race run.
        if (!m_passings.isEmpty())
            return refuse(why, QStringLiteral("a start other than the race's, after its passings came"));
    }
    emit received(payload);
    m_startSource = start.source;
    m_startMs = start.atMs;
    m_startKnown = true;
    m_knownStartMs = start.atMs;
    Race *race = m_course->race();
    if (!race->isStarted())
        race->start(m_startMs);
    else if (race->startMs() != m_startMs)
        recountAll();
    return true;
}

void RaceSubscriber::setOwnStart(const QString &source, qint64 atMs)
{
    // What the journal gave back first stands.
    if (!m_startSource.isEmpty())
        return;
    m_startSource = source;
    m_startMs = atMs;
    m_startKnown = true;
    m_knownStartMs = atMs;
    Race *race = m_course->race();
    if (!race->isStarted())
        race->start(atMs);
    else if (race->startMs() != atMs)
        recountAll();
}

RaceRead RaceSubscriber::counted(const RaceRead &read) const
{
    // A start message's start stays: a passing a little before it (another
    // machine's clock behind the starter's) counts at the start.
    RaceRead r = read;
    if (!m_startSource.isEmpty() && r.atMs < m_startMs)
        r.atMs = m_startMs;
    return r;
}

void RaceSubscriber::recountAll()
{
    QSet<QString> lines;
    for (const Passing &p : qAsConst(m_passings))
        lines.insert(p.line);
    lines.insert(QString());
    for (const QString &line : qAsConst(lines))
        recount(line);
}

void RaceSubscriber::apply(const RacePassingMessage &m)
{
    if (m.type == RacePassingMessage::Correction) {
        if (!correct(m))
            m_heldCorrections.append(m);
        return;
    }
    Passing passing;
    passing.line = lineOf(m.point);
    passing.point = m.point;
    passing.read = m.read();
    m_passings.insert(m.id, passing);
    Race *race = m_course->race();
    if (m_startMs == 0) {
        m_startKnown = race->isStarted();
        m_knownStartMs = race->startMs();
        m_startMs = m_startKnown ? m_knownStartMs : passing.read.atMs;
    }
    if (!race->isStarted())
        race->start(m_startMs);
    const Race *lineRace = passing.line.isEmpty() ? race : m_course->splitRace(passing.line);
    const RaceRead read = counted(passing.read);
    if (read.atMs < m_startMs) {
        // The race began before anyone here knew: every line counts from then.
        m_startMs = read.atMs;
        recountAll();
    } else if (lineRace && read.atMs < lineRace->nowMs()) {
        recount(passing.line);
    } else {
        m_course->addReadAt(m.point, read);
    }
    // Corrections that came before their passing, in the order they came:
    // a withdraw and its restore the other way round would withdraw it.
    for (int i = 0; i < m_heldCorrections.size();) {
        if (m_heldCorrections.at(i).passing == m.id && correct(m_heldCorrections.at(i)))
            m_heldCorrections.removeAt(i);
        else
            ++i;
    }
}

bool RaceSubscriber::correct(const RacePassingMessage &m)
{
    // False tells apply() that the passing has not come yet, and it holds the correction until it
    // does.
    auto it = m_passings.find(m.passing);
    if (it == m_passings.end())
        return false;
    switch (m.kind) {
    case RacePassingMessage::Withdraw:
        // A withdrawn passing stays stored and is only left out of the count, so a Restore finds
        // it with its read.
        it->withdrawn = true;
        break;
    case RacePassingMessage::Restore:
        it->withdrawn = false;
        break;
    case RacePassingMessage::Move:
        it->read.atMs = m.atMs;
        break;
    }
    recount(it->line);
    return true;
}

void RaceSubscriber::recount(const QString &line)
{
    QVector<RaceRead> reads;
    RaceTimingPoint point{line, line.isEmpty() ? RaceTimingPoint::Finish : RaceTimingPoint::Split};
    for (const Passing &p : qAsConst(m_passings)) {
        if (p.line == line && !p.withdrawn)
            reads << counted(p.read);
    }
    // Ties in a fixed order, so the count does not depend on arrival.
    std::sort(reads.begin(), reads.end(), [](const RaceRead &a, const RaceRead &b) {
        if (a.atMs != b.atMs)
            return a.atMs < b.atMs;
        if (a.reader != b.reader)
            return a.reader < b.reader;
        return a.tagId < b.tagId;
    });
    m_course->recount(point, m_startMs, reads);
}
