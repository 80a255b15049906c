/*
 * Takes in other machines' messages and counts them in this course. take() parses, filters and
 * drops copies, then signals the message and hands it to apply(), which stores each passing. A
 * read in time order goes straight to the course; a late one or a correction changes the store,
 * and recount() counts the line afresh from it.
 */
#include "racesubscriber.h"

#include "mqtttransport.h"
#include "race.h"
#include "racecourse.h"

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
{
}

void RaceSubscriber::attach(MqttTransport *transport)
{
    auto subscribe = [this, transport] {
        if (m_points.isEmpty()) {
            transport->subscribe(RacePassingMessage::allPassingsTopic(m_race));
            return;
        }
        for (const QString &point : qAsConst(m_points))
            transport->subscribe(RacePassingMessage::passingsTopic(m_race, point));
    };
    connect(transport, &MqttTransport::connected, this, subscribe);
    // With the link already up, connected() would not come until the next reconnect, so the first
    // subscription is made here.
    if (transport->isConnected())
        subscribe();
    connect(transport, &MqttTransport::messageReceived, this,
            [this](const QByteArray &, const QByteArray &payload) {
                QString why;
                // Only a message that does not parse sets a reason; copies and other races or
                // points pass silently. Each distinct reason is signalled once, however often it
                // recurs.
                if (!take(payload, &why) && !why.isEmpty() && !m_refusals.contains(why)) {
                    m_refusals.insert(why);
                    emit refused(why);
                }
            });
}

bool RaceSubscriber::follows(const QString &point) const
{
    return m_points.isEmpty() || m_points.contains(point);
}

bool RaceSubscriber::take(const QByteArray &payload, QString *why)
{
    RacePassingMessage m;
    QString reason;
    if (!RacePassingMessage::fromJson(payload, &m, &reason)) {
        if (why)
            *why = QStringLiteral("a message that is no passing: %1").arg(reason);
        return false;
    }
    if ((!m_race.isEmpty() && m.race != m_race) || !follows(m.point.name))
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
    // 0 means not set yet: a started race gives its own start, otherwise this passing's time
    // becomes it.
    if (m_startMs == 0)
        m_startMs = race->isStarted() ? race->startMs() : passing.read.atMs;
    if (!race->isStarted())
        race->start(m_startMs);
    const Race *lineRace = passing.line.isEmpty() ? race : m_course->splitRace(passing.line);
    // With the start at 5000, a passing at 4000 moves it to 4000 and recounts the lines. One at
    // 6000 on a line that has reached 8000 recounts that line alone; one at 8000 or later is
    // simply added.
    if (passing.read.atMs < m_startMs) {
        // The race began before anyone here knew: every line counts from then.
        m_startMs = passing.read.atMs;
        QSet<QString> lines;
        for (const Passing &p : qAsConst(m_passings))
            lines.insert(p.line);
        // The finish is recounted even without passings of its own, so that it gets the new start
        // too.
        lines.insert(QString());
        for (const QString &line : qAsConst(lines))
            recount(line);
    } else if (lineRace && passing.read.atMs < lineRace->nowMs()) {
        recount(passing.line);
    } else {
        m_course->addReadAt(m.point, passing.read);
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
            reads << p.read;
    }
    // Ties in a fixed order, so the count does not depend on arrival.
    std::sort(reads.begin(), reads.end(), [](const RaceRead &a, const RaceRead &b) {
        if (a.atMs != b.atMs)
            return a.atMs < b.atMs;
        if (a.reader != b.reader)
            return a.reader < b.reader;
        return a.tagId < b.tagId;
    });
    // The list is empty when all the line's passings are withdrawn; it is handed on all the same.
    m_course->recount(point, m_startMs, reads);
}
