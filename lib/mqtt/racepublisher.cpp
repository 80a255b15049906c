/*
 * Turns what happens in a course into messages for the outbox and remembers per timing line what
 * was sent. Announced passages go out directly; changes are found by compare(), which sets a
 * rider's present passages against that memory and sends what differs. Both ways end in send(),
 * which stamps, signs and queues. A resend repeats the remembered passings at their present times,
 * at a limited rate.
 */
#include "racepublisher.h"

#include "passingoutbox.h"
#include "race.h"
#include "racecourse.h"
#include "racemessagesignature.h"
#include "racestartmessage.h"

namespace {

// A point other than the finish, with its role: a start point's passings
// give net times on the machines that take them.
RaceTimingPoint pointLine(const RaceCourse *course, const QString &point)
{
    return RaceTimingPoint{point, course->isStartPoint(point) ? RaceTimingPoint::Start : RaceTimingPoint::Split};
}

// The finish has the empty key whatever its name, so it cannot collide with a split called the
// same.
QString lineKey(const RaceTimingPoint &point)
{
    return point.role == RaceTimingPoint::Finish ? QString() : point.name;
}

} // namespace

RacePublisher::RacePublisher(RaceCourse *course, PassingOutbox *outbox, const QString &race, const QString &source,
                             QObject *parent)
    : QObject(parent)
    , m_course(course)
    , m_outbox(outbox)
    , m_race(race)
    , m_source(source)
{
    m_resendLater.setSingleShot(true);
    connect(&m_resendLater, &QTimer::timeout, this, &RacePublisher::resendNow);
    Race *finish = course->race();
    connect(finish, &Race::passageAnnounced, this, [this](const QString &key, const RacePassage &passage) {
        publishPassing(line(RaceTimingPoint{m_finishName, RaceTimingPoint::Finish}), key, passage);
    });
    // A passage may be reported both here and by the announcement; whichever comes second finds
    // its id in sent and makes no second passing.
    connect(finish, &Race::resultsChanged, this, [this, finish](const QString &key) {
        compare(line(RaceTimingPoint{m_finishName, RaceTimingPoint::Finish}), key, finish->rider(key));
    });
    connect(course, &RaceCourse::splitAnnounced, this,
            [this](const QString &point, const QString &key, const RacePassage &passage) {
                publishPassing(line(pointLine(m_course, point)), key, passage);
            });
    // The signal names the rider but not the point, so every split is compared.
    connect(course, &RaceCourse::splitsChanged, this, [this](const QString &key) {
        for (const QString &point : m_course->splitPoints())
            compare(line(pointLine(m_course, point)), key, m_course->splitRace(point)->rider(key));
    });
}

// A line keeps the point it was first made with, so the finish name must be set before anything is
// published.
RacePublisher::Line &RacePublisher::line(const RaceTimingPoint &point)
{
    auto it = m_lines.find(lineKey(point));
    if (it == m_lines.end()) {
        it = m_lines.insert(lineKey(point), Line());
        it->point = point;
    }
    return *it;
}

// Goes through compare(), so passages already sent unchanged make no message. After a restart the
// memory is empty and everything goes.
void RacePublisher::publishAll()
{
    const RaceTimingPoint finish{m_finishName, RaceTimingPoint::Finish};
    for (const RaceRiderLaps &rider : m_course->race()->riders())
        compare(line(finish), rider.key, rider);
    for (const QString &point : m_course->splitPoints()) {
        const RaceTimingPoint split = pointLine(m_course, point);
        for (const RaceRiderLaps &rider : m_course->splitRace(point)->riders())
            compare(line(split), rider.key, rider);
    }
}

void RacePublisher::publishStart()
{
    const Race *race = m_course->race();
    if (!race->isStarted())
        return;
    RaceStartMessage m;
    m.source = m_source;
    m.race = m_race;
    m.atMs = race->startMs();
    const QByteArray json = m.toJson();
    // Ahead of the passings that follow it in the outbox, so a receiver
    // has the start before it counts them.
    m_outbox->enqueue(RaceStartMessage::topic(m_race), m_key.isEmpty() ? json : RaceMessageSignature::sign(m_key, json),
                      true);
    ++m_published;
}

void RacePublisher::sendAllAgain()
{
    // A receiver that lost the retained start (a broker that lost its
    // store) gets it again with the rest.
    publishStart();
    // Repeats only passages that were sent and not withdrawn; the rest is left to publishAll()
    // below. They go out under their old ids, by which receivers know them.
    auto again = [this](Line &line, Race *race) {
        if (!race)
            return;
        for (const RaceRiderLaps &rider : race->riders()) {
            for (const RacePassage &p : rider.passages) {
                const auto sent = line.sent.constFind(p.id);
                if (sent != line.sent.constEnd() && !sent->withdrawn)
                    publishPassing(line, rider.key, p, true);
            }
        }
    };
    for (Line &line : m_lines)
        again(line, line.point.role == RaceTimingPoint::Finish ? m_course->race() : m_course->splitRace(line.point.name));
    // Anything not sent yet goes too.
    publishAll();
}

void RacePublisher::requestResend()
{
    if (m_resendLater.isActive())
        return; // the answer on its way covers this request too
    // Before the first answer the clock is invalid and counts as a full interval, so that request
    // is answered at once. With 10000 ms, a request 3000 ms after an answer starts a 7000 ms
    // timer, and one at 6000 ms finds it running and adds nothing.
    const qint64 since = m_lastResend.isValid() ? m_lastResend.elapsed() : m_resendIntervalMs;
    if (since >= m_resendIntervalMs)
        resendNow();
    else
        m_resendLater.start(int(m_resendIntervalMs - since));
}

void RacePublisher::resendNow()
{
    m_lastResend.start();
    ++m_resends;
    sendAllAgain();
}

// With again set, the passing is sent though it is known, and neither the memory nor the distinct
// count changes.
void RacePublisher::publishPassing(Line &line, const QString &riderKey, const RacePassage &passage, bool again)
{
    if (!again && line.sent.contains(passage.id))
        return;
    RacePassingMessage m;
    m.type = RacePassingMessage::Passing;
    m.id = RacePassingMessage::passingId(m_source, line.point.name, passage.id);
    m.point = line.point;
    m.tagId = passage.tagId;
    m.atMs = passage.atMs;
    m.hasRssi = passage.hasRssi;
    m.rssi = passage.rssi;
    m.antenna = passage.antenna;
    m.reader = passage.reader;
    m.added = passage.source == RacePassage::Added;
    // A lap added by hand has no tag; the rider's first tag stands for it.
    if (m.tagId.isEmpty()) {
        Race *race = line.point.role == RaceTimingPoint::Finish ? m_course->race()
                                                                 : m_course->splitRace(line.point.name);
        const RaceRiderLaps rider = race ? race->rider(riderKey) : RaceRiderLaps();
        if (!rider.rider.tagIds.isEmpty())
            m.tagId = rider.rider.tagIds.first();
        else {
            // The race gave no tag for this rider, so the start list is searched, with the rider
            // key taken as a bib.
            for (const RaceRider &r : m_course->race()->startList()) {
                if (r.bib == riderKey && !r.tagIds.isEmpty())
                    m.tagId = r.tagIds.first();
            }
        }
        if (m.tagId.isEmpty())
            return; // nobody elsewhere could tell whose lap it is
    }
    // Recorded only once a tag is found: a passage left out for want of one stays unsent, and a
    // later compare() tries it again.
    if (!again) {
        line.sent.insert(passage.id, Sent{passage.atMs, false});
        line.perRider[riderKey].insert(passage.id);
        ++m_distinct;
    }
    send(m);
}

void RacePublisher::publishCorrection(Line &line, RacePassingMessage::Kind kind, int passageId, qint64 atMs)
{
    RacePassingMessage m;
    m.type = RacePassingMessage::Correction;
    // The line's counter gives each of its corrections an id of its own, while passing below names
    // the passage it changes.
    m.id = RacePassingMessage::correctionId(m_source, line.point.name, ++line.corrections);
    m.point = line.point;
    m.kind = kind;
    m.passing = RacePassingMessage::passingId(m_source, line.point.name, passageId);
    m.atMs = atMs;
    ++m_distinct;
    send(m);
}

// Needs the rider's whole list of passages, since a sent one that is missing from it counts as
// withdrawn.
void RacePublisher::compare(Line &line, const QString &riderKey, const RaceRiderLaps &rider)
{
    QSet<int> now;
    for (const RacePassage &p : rider.passages) {
        now.insert(p.id);
        auto sent = line.sent.find(p.id);
        if (sent == line.sent.end()) {
            publishPassing(line, riderKey, p);
            continue;
        }
        // Restore comes before the time check, so a passage can need both. Sent at 60000,
        // withdrawn, then back at 61000, it gives a Restore and after it a Move to 61000.
        if (sent->withdrawn) {
            sent->withdrawn = false;
            publishCorrection(line, RacePassingMessage::Restore, p.id, p.atMs);
        }
        if (sent->atMs != p.atMs) {
            sent->atMs = p.atMs;
            publishCorrection(line, RacePassingMessage::Move, p.id, p.atMs);
        }
    }
    // Looks only at ids sent for this rider; going through all of sent would withdraw everyone
    // else's passages.
    for (int id : line.perRider.value(riderKey)) {
        Sent &sent = line.sent[id];
        if (!now.contains(id) && !sent.withdrawn) {
            sent.withdrawn = true;
            publishCorrection(line, RacePassingMessage::Withdraw, id, sent.atMs);
        }
    }
}

// Passings and corrections of a point share one topic and one queue, so a correction is handed
// over after the passing it concerns.
void RacePublisher::send(const RacePassingMessage &message)
{
    RacePassingMessage m = message;
    m.source = m_source;
    m.race = m_race;
    const QByteArray json = m.toJson();
    m_outbox->enqueue(RacePassingMessage::passingsTopic(m_race, m.point.name),
                      m_key.isEmpty() ? json : RaceMessageSignature::sign(m_key, json));
    ++m_published;
}
