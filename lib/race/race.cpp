/*
 * Turns timed tag reads into passages and laps per rider, and lets an operator correct the result
 * with undo and redo. addRead() gathers reads into an open passage; closeIfDue() passes it through
 * announceOpen() and announce() to insertPassage(), where step() judges it. Corrections go through
 * pushCorrection() to apply(), which edits the same passage lists and has them judged again. Tags,
 * keys, passage ids and corrections all refer to a rider by index into m_entries, which grows but
 * does not shrink until setRiders() rebuilds it. Settings and riders must be set before start();
 * reads count between start() and stop().
 */
#include "race.h"

#include "qkwoglobal.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace {

// Leaves the time and the tag id alone: both callers set those themselves.
void takeReadOrigin(RacePassage &passage, const RaceRead &read)
{
    passage.reader = read.reader;
    passage.antenna = read.antenna;
    passage.hasRssi = read.hasRssi;
    passage.rssi = read.rssi;
}

// Passage ids are unique, so two passages at the same millisecond still have one fixed order. The
// sorted passage lists rely on this, and reclassifyAll() sorts by the same rule.
bool before(const RacePassage &a, const RacePassage &b)
{
    return a.atMs != b.atMs ? a.atMs < b.atMs : a.id < b.id;
}

} // namespace

Race::Race(QObject *parent)
    : QObject(parent)
{
    buildGroups();
}

Race::~Race() = default;

// Refused once the race has started, so that no passage is judged by two sets of rules. The groups
// are rebuilt because the waves come from the settings.
bool Race::setSettings(const RaceSettings &settings)
{
    if (m_started || !settings.isValid())
        return false;
    m_settings = settings;
    buildGroups();
    ++m_revision;
    return true;
}

// The whole list is checked before anything is changed, so a refused list leaves the old one in
// force. An empty bib, a bib used twice or a tag listed twice (even for one rider) refuses it; an
// empty list is accepted.
bool Race::setRiders(const QList<RaceRider> &riders)
{
    if (m_started)
        return false;
    QSet<QString> bibs;
    QSet<QByteArray> tags;
    for (const RaceRider &r : riders) {
        if (r.bib.isEmpty() || bibs.contains(r.bib))
            return false;
        bibs.insert(r.bib);
        for (const QByteArray &t : r.tagIds) {
            if (tags.contains(t))
                return false;
            tags.insert(t);
        }
    }
    m_startList = riders;
    // Tags read before start were refused, so nothing is known of any rider.
    m_entries.clear();
    m_tags.clear();
    m_keys.clear();
    for (const RaceRider &r : riders) {
        Entry e;
        e.laps.key = r.bib;
        e.laps.rider = r;
        // The entry shows the tags that were really read; riderForTag() adds each at its first
        // read. The listed tags are kept in m_tags below.
        e.laps.rider.tagIds.clear();
        e.laps.known = true;
        const int index = m_entries.size();
        m_entries.append(e);
        m_keys.insert(r.bib, index);
        for (const QByteArray &t : r.tagIds)
            m_tags.insert(t, TagSlot{index, false});
    }
    buildGroups();
    ++m_revision;
    return true;
}

// Group 0 is for riders in no wave and has no name; the named waves follow from index 1.
// Rebuilding drops the times at which waves were sent off, and entries have to be given their
// group index anew.
void Race::buildGroups()
{
    // The waves of the settings, then those only the start list names.
    m_groups.clear();
    m_groups.append(Group());
    for (const RaceWave &w : qAsConst(m_settings.waves)) {
        Group g;
        g.wave = w;
        m_groups.append(g);
    }
    for (const RaceRider &r : qAsConst(m_startList)) {
        // groupOf() already sees the groups appended in this loop, so two riders naming the same
        // extra wave share one group.
        if (!r.wave.isEmpty() && groupOf(r.wave) < 0) {
            Group g;
            g.wave.name = r.wave;
            m_groups.append(g);
        }
    }
    for (Entry &e : m_entries) {
        const RaceRider &r = e.laps.rider;
        const int byWave = r.wave.isEmpty() ? -1 : groupOf(r.wave);
        const int byCategory = r.category.isEmpty() ? -1 : groupOf(r.category);
        // The rider's own wave goes before a wave named like their category. With byWave -1 and
        // byCategory 2 the group is 2; with both -1, qMax() makes it group 0.
        e.group = qMax(0, byWave >= 0 ? byWave : byCategory);
    }
}

// The search starts at 1, so the nameless group 0 is not found by any name; -1 means no such wave.
int Race::groupOf(const QString &wave) const
{
    for (int i = 1; i < m_groups.size(); ++i) {
        if (m_groups.at(i).wave.name == wave)
            return i;
    }
    return -1;
}

// A time of day on the day of the gun, in this machine's local time.
static qint64 atTimeOfDay(qint64 gunMs, qint64 timeOfDayMs)
{
    const QDate day = QDateTime::fromMSecsSinceEpoch(gunMs).date();
    // Built from a date and a clock time rather than by adding to midnight, so 10:00 stays 10:00
    // on the clock on a day when summer time begins or ends.
    return QDateTime(day, QTime::fromMSecsSinceStartOfDay(int(timeOfDayMs))).toMSecsSinceEpoch();
}

// Works out the start times anew from the gun, the waves and the start list, with -1 for not
// started. For a wave, the time it was sent off beats its offset from the gun, and that beats its
// time of day: a gun at 1,000,000 and an offset of 60,000 give 1,060,000. It has to run again
// after each change to the gun or to a sentMs.
void Race::resolveStarts()
{
    const qint64 gun = gunMs();
    for (int i = 0; i < m_groups.size(); ++i) {
        Group &g = m_groups[i];
        if (i == 0)
            g.startMs = m_started ? gun : -1;
        else if (g.sentMs >= 0)
            g.startMs = g.sentMs;
        else if (m_started && g.wave.startOffsetMs >= 0)
            g.startMs = gun + g.wave.startOffsetMs;
        else if (m_started && g.wave.startTimeOfDayMs >= 0)
            g.startMs = atTimeOfDay(gun, g.wave.startTimeOfDayMs);
        else
            g.startMs = -1;
    }
    for (Entry &e : m_entries) {
        const RaceRider &r = e.laps.rider;
        // A rider's own offset from the gun goes before their own time of day, as for the waves.
        if (!m_started || !r.hasOwnStart())
            e.ownStartMs = -1;
        else if (r.startOffsetMs >= 0)
            e.ownStartMs = gun + r.startOffsetMs;
        else
            e.ownStartMs = atTimeOfDay(gun, r.startTimeOfDayMs);
    }
}

// Goes back to the state before start() but keeps the settings and the start list.
void Race::reset()
{
    ++m_revision;
    m_started = false;
    m_running = false;
    m_startMs = 0;
    m_nowMs = 0;
    m_lastReadMs = 0;
    m_refusedReads = 0;
    m_waitingReads = 0;
    m_gunMs = -1;
    m_looseTimes.clear();
    // Ids count from 1 again, so m_passageRider, which is indexed by id, must be emptied along
    // with this.
    m_nextId = 1;
    m_passageRider.clear();
    m_pending.clear();
    m_corrections.clear();
    m_undone = 0;
    // Rebuilds entries, tags and groups. m_started must be false by now or the call would be
    // refused. Handing over m_startList itself does no harm, as setRiders() only reads its
    // argument and assigns the list to itself.
    setRiders(m_startList);
}

// Works once per race: m_started stays set after stop(), so a second start needs a reset() first.
bool Race::start(qint64 atMs)
{
    ++m_revision;
    if (m_started)
        return false;
    m_started = true;
    m_running = true;
    m_startMs = atMs;
    m_nowMs = atMs;
    m_lastReadMs = atMs;
    // Reads m_started and the gun time, so it must come after both are set.
    resolveStarts();
    return true;
}

// Ends the taking of reads, while m_started stays set so that corrections can still be made
// afterwards.
bool Race::stop(qint64 atMs)
{
    if (!m_running)
        return false;
    m_nowMs = qMax(m_nowMs, atMs);
    // Whatever is still open ends with the race.
    const QVector<int> pending = m_pending;
    // Runs over a copy, because announceOpen() takes the rider out of m_pending.
    for (int index : pending)
        announceOpen(index);
    m_pending.clear();
    m_running = false;
    ++m_revision;
    return true;
}

QString Race::unknownKey(const QByteArray &tagId)
{
    return QkwoGlobal::bytesToString(tagId);
}

// Gives the index of the entry a tag belongs to, making an unknown entry in group 0 for a tag
// nobody listed. That append may move m_entries in memory, so a reference to an entry taken before
// this call must not be used after it.
int Race::riderForTag(const QByteArray &tagId)
{
    TagSlot *slot = m_tags.find(tagId);
    if (!slot) {
        ++m_revision;
        Entry e;
        e.laps.key = unknownKey(tagId);
        e.laps.known = false;
        e.group = 0;
        const int index = m_entries.size();
        m_entries.append(e);
        // A bib that happens to read like the id keeps its key.
        if (!m_keys.contains(e.laps.key))
            m_keys.insert(e.laps.key, index);
        slot = &m_tags.insert(tagId, TagSlot{index, false});
    }
    // True once per tag, so the revision goes up for a tag's first read and not for each one after
    // it.
    if (!slot->read) {
        slot->read = true;
        ++m_revision;
        m_entries[slot->rider].laps.rider.tagIds.append(tagId);
    }
    return slot->rider;
}

// Reads must come in time order; one at the same millisecond as the last is still taken. False
// means refused: the race is not running or the read is older than the last. A read that waits for
// the rider's start or is ignored gives true, although it makes no passage.
bool Race::addRead(const RaceRead &read)
{
    if (!m_running || read.atMs < m_lastReadMs) {
        ++m_refusedReads;
        return false;
    }
    m_lastReadMs = read.atMs;
    m_nowMs = qMax(m_nowMs, read.atMs);
    const int index = riderForTag(read.tagId);
    // Taken after riderForTag(), which may have moved the entries.
    Entry &e = m_entries[index];
    // A rider waiting for their start is at the line, not racing: their
    // reads begin nothing, as reads before the race's start do not.
    const qint64 riderStart = startOf(e);
    if (riderStart < 0 || read.atMs < riderStart) {
        ++m_waitingReads;
        return true;
    }
    // A passage whose rider has gone silent is closed before this read is looked at. Otherwise the
    // read could shift that passage's peak, or beginPassage() could overwrite it while still open.
    closeIfDue(index, read.atMs);
    if (!e.seen) {
        e.seen = true;
        beginPassage(index, read, false);
        return true;
    }
    const qint64 silence = read.atMs - e.lastAcceptedMs;
    // Silence is counted from the last accepted read. With lostMs 3000 and ignoreMs 5000, a read
    // after 2000 ms belongs to the same presence, one after 6000 ms is ignored, and one after 9000
    // ms begins a new passage. Ignored reads do not move lastAcceptedMs, so they cannot put off
    // the next passage; they only make it suspect.
    if (silence <= m_settings.lostMs) {
        e.lastAcceptedMs = read.atMs;
        if (e.pending && m_settings.passageTime == RaceSettings::Fit)
            takeFitRead(e, read);
        // The earliest of equally strong reads keeps the passage, and a read with a signal
        // strength beats one without. Moving open.atMs also restarts the window in closeIfDue().
        // Once the passage is announced, further reads merely keep the rider present, so a tag
        // that stays at the line gives no second one.
        if (e.pending && read.hasRssi && (!e.peakHasRssi || read.rssi > e.peakRssi)) {
            e.open.atMs = read.atMs;
            e.open.tagId = read.tagId;
            takeReadOrigin(e.open, read);
            e.peakHasRssi = true;
            e.peakRssi = read.rssi;
            closeIfDue(index, read.atMs);
        }
    } else if (silence <= m_settings.lostMs + m_settings.ignoreMs) {
        e.ignoredSincePassage = true;
    } else {
        beginPassage(index, read, e.ignoredSincePassage);
    }
    return true;
}

// Ids are given out as passages begin, which need not be the order in which they are announced.
// With passageTime First the passage is announced at once; otherwise it stays open in the entry
// until closeIfDue() lets it go.
void Race::beginPassage(int riderIndex, const RaceRead &read, bool suspect)
{
    Entry &e = m_entries[riderIndex];
    e.lastAcceptedMs = read.atMs;
    e.ignoredSincePassage = false;
    RacePassage p;
    p.id = m_nextId++;
    p.atMs = read.atMs;
    p.tagId = read.tagId;
    takeReadOrigin(p, read);
    p.suspect = suspect;
    notePassageRider(p.id, riderIndex);
    if (m_settings.passageTime == RaceSettings::First) {
        announce(riderIndex, p);
        return;
    }
    e.open = p;
    e.pending = true;
    e.peakHasRssi = read.hasRssi;
    e.peakRssi = read.rssi;
    if (m_settings.passageTime == RaceSettings::Fit) {
        e.openReads.clear();
        e.openSources.clear();
        e.openFirstMs = read.atMs;
        e.openReadCount = 0;
        // No read count equals -1, so fitOf() works out a new fit even when no read had a signal
        // strength, instead of returning the last passage's.
        e.fitTriedAt = -1;
        takeFitRead(e, read);
    }
    m_pending.append(riderIndex);
    // With a window of 0 the passage may close within this call, so it has to be in m_pending
    // already for announceOpen() to take it out.
    closeIfDue(riderIndex, read.atMs);
}

// Keeps a read for the fit, along with the number of its source: one combination of tag, reader
// and antenna, numbered by its place in openSources. Reads without a signal strength are of no use
// here and are skipped.
void Race::takeFitRead(Entry &e, const RaceRead &read)
{
    if (!read.hasRssi)
        return;
    int source = 0;
    while (source < e.openSources.size()) {
        const Entry::ReadSource &s = e.openSources.at(source);
        if (s.antenna == read.antenna && s.tagId == read.tagId && s.reader == read.reader)
            break;
        ++source;
    }
    if (source == e.openSources.size())
        e.openSources.append(Entry::ReadSource{read.tagId, read.reader, read.antenna});
    // Counts reads that are then dropped as well. Once MaxFitReads are held the size of openReads
    // no longer changes, so fitOf() goes by this count to see that reads have come in.
    ++e.openReadCount;
    if (e.openReads.size() >= MaxFitReads) {
        // The weakest read (the earliest of equals) is furthest from the
        // peak the fit is after; this one goes instead when it is weaker.
        int weakest = 0;
        for (int i = 1; i < e.openReads.size(); ++i) {
            if (e.openReads.at(i).rssi < e.openReads.at(weakest).rssi)
                weakest = i;
        }
        if (read.rssi <= e.openReads.at(weakest).rssi)
            return;
        // Removing and then appending keeps the reads in the order they came, which is time order.
        e.openReads.remove(weakest);
    }
    e.openReads.append(Entry::OpenRead{read.atMs, read.rssi, source});
}

// The fit is kept until another read comes in, since closeIfDue() may ask many times between
// reads. The reference is to the entry's own lastFit, which the next fit overwrites.
const RacePassageFitResult &Race::fitOf(Entry &e)
{
    if (e.fitTriedAt != e.openReadCount) {
        QVector<RacePassageSample> samples;
        samples.reserve(e.openReads.size());
        for (const Entry::OpenRead &r : qAsConst(e.openReads))
            samples.append(RacePassageSample{r.atMs, double(r.rssi), r.source});
        e.lastFit = racePassageFit(samples);
        e.fitTriedAt = e.openReadCount;
    }
    return e.lastFit;
}

// Announces the open passage when its time is up, and does nothing if none is open. With a window
// of 1000, lostMs 3000, the best read at 5000 and the last at 5400, it stays open at 5900 and is
// due at 6000. A rider silent for longer than lostMs is closed even inside the window.
void Race::closeIfDue(int riderIndex, qint64 nowMs)
{
    Entry &e = m_entries[riderIndex];
    if (!e.pending)
        return;
    const bool present = nowMs - e.lastAcceptedMs <= m_settings.lostMs;
    if (nowMs - e.open.atMs < m_settings.strongestWindowMs && present)
        return;
    // A rider still read after the window: a fit waits for the reads to
    // show their peak, or for the tag to turn out to be lying at the line.
    if (m_settings.passageTime == RaceSettings::Fit && present && e.lastAcceptedMs - e.openFirstMs <= ParkedMs
        && !fitOf(e).fitted)
        return;
    announceOpen(riderIndex);
}

// Does not check that a passage is open; the callers see to that.
void Race::announceOpen(int riderIndex)
{
    Entry &e = m_entries[riderIndex];
    // Closed before announce() sends its signals, so a slot that calls back into the race does not
    // find the passage still open.
    e.pending = false;
    m_pending.removeOne(riderIndex);
    RacePassage p = e.open;
    if (m_settings.passageTime == RaceSettings::Strongest) {
        p.timing = RacePassage::StrongestRead;
    } else if (m_settings.passageTime == RaceSettings::Fit) {
        const RacePassageFitResult fit = fitOf(e);
        // Without a fit the passage keeps the time of its strongest read, which e.open already
        // holds. A fitted time lies where the fit puts it, not necessarily on a read.
        if (fit.fitted) {
            p.atMs = fit.atMs;
            p.timing = RacePassage::Fitted;
            p.fitReads = fit.readsUsed;
        } else {
            p.timing = RacePassage::StrongestFallback;
        }
        // The rider was read for longer than ParkedMs without a break; step() rejects such a
        // passage whatever its time.
        p.parked = e.lastAcceptedMs - e.openFirstMs > ParkedMs;
        // Held only while the passage is open: a big field has thousands.
        e.openReads = QVector<Entry::OpenRead>();
        e.openSources = QVector<Entry::ReadSource>();
    }
    announce(riderIndex, p);
}

// Moves the clock on when no reads come. A read closes only its own rider's passage, so this is
// how the passage of a rider who has left the line gets announced. A time earlier than the clock
// is ignored.
void Race::advance(qint64 nowMs)
{
    if (!m_running || nowMs < m_nowMs)
        return;
    m_nowMs = nowMs;
    if (m_pending.isEmpty())
        return;
    // A copy, as closeIfDue() may shorten m_pending on the way.
    const QVector<int> pending = m_pending;
    for (int index : pending)
        closeIfDue(index, nowMs);
}

// A wave's own laps go first. A wave that sets only a duration gives 0 here, so the race's laps do
// not end it as well; 0 means no limit by laps. lengthMs() mirrors this, and a wave that sets both
// has both limits.
int Race::lengthLaps(const Group &group) const
{
    if (group.wave.laps > 0)
        return group.wave.laps;
    if (group.wave.durationMs > 0)
        return 0;
    return m_settings.length == RaceSettings::Laps ? m_settings.laps : 0;
}

qint64 Race::lengthMs(const Group &group) const
{
    if (group.wave.durationMs > 0)
        return group.wave.durationMs;
    if (group.wave.laps > 0)
        return 0;
    return m_settings.length == RaceSettings::Duration ? m_settings.durationMs : 0;
}

// Judges one passage and moves the tally on, so passages must come in time order, starting from an
// empty tally. It also writes the group's leaderFinishMs and maxLaps, which the other riders of
// the group are judged by.
void Race::step(const Entry &entry, Tally &tally, RacePassage &p)
{
    if (p.parked) {
        p.status = RacePassage::Rejected;
        return;
    }
    if (tally.finished) {
        p.status = RacePassage::AfterFinish;
        return;
    }
    const qint64 riderStart = startOf(entry);
    if (!tally.started) {
        tally.started = true;
        // Here the first passage only opens lap one: it is counted, but the lap number stays 0.
        // The same holds when the rider has no start to measure from.
        if (m_settings.firstPassage == RaceSettings::StartsLap || riderStart < 0) {
            tally.lastCountedMs = p.atMs;
            p.status = RacePassage::Counted;
            return;
        }
        // The first lap runs from the start, which is not on this line.
        tally.lastCountedMs = riderStart;
    }
    // A rejected passage does not move lastCountedMs. With minLapMs 60,000 and a count at 100,000,
    // a passage at 130,000 is rejected and one at 165,000 counts, being 65,000 after the last that
    // counted.
    if (m_settings.minLapMs > 0 && p.atMs - tally.lastCountedMs < m_settings.minLapMs) {
        p.status = RacePassage::Rejected;
        return;
    }
    p.status = RacePassage::Counted;
    tally.lastCountedMs = p.atMs;
    ++tally.laps;
    Group &group = m_groups[entry.group];
    const int laps = lengthLaps(group);
    const qint64 duration = lengthMs(group);
    if (laps > 0 && tally.laps >= laps) {
        tally.finished = true;
    } else if (duration > 0 && riderStart >= 0) {
        // The time runs from the rider's own start, not from the gun.
        const bool timeUp = p.atMs - riderStart >= duration;
        if (m_settings.finish == RaceSettings::EachAfterTime) {
            tally.finished = timeUp;
        } else if (group.leaderFinishMs >= 0) {
            // The passage has already been counted above, so the lap a rider is on when the leader
            // finishes still goes to them.
            tally.finished = p.atMs >= group.leaderFinishMs;
        } else if (timeUp && tally.laps > group.maxLaps) {
            // Ahead of everyone on laps once the time is up: the leader's
            // finish, after which every rider's next passage is theirs.
            group.leaderFinishMs = p.atMs;
            tally.finished = true;
        }
    }
    // Raised after the comparison above, which needs the most laps before this passage. If the
    // best so far is 10, a rider completing lap 11 after time is up is the leader; one completing
    // lap 9 is not.
    group.maxLaps = qMax(group.maxLaps, tally.laps);
}

// Judges a rider's passages again from the first one, for changes anywhere but at the end of the
// list.
void Race::reclassify(Entry &entry)
{
    // The leader's finish ties every rider's finish to the others' laps.
    if (fieldWide()) {
        reclassifyAll();
        return;
    }
    ++m_revision;
    Tally tally;
    for (RacePassage &p : entry.laps.passages)
        step(entry, tally, p);
    entry.tally = tally;
    entry.laps.finished = tally.finished;
}

// Replays the passages of all entries in one common time order, since who finishes a group first
// depends on everyone's laps up to that moment. The groups are cleared first, or the old leader's
// finish would still decide.
void Race::reclassifyAll()
{
    ++m_revision;
    for (Group &g : m_groups) {
        g.leaderFinishMs = -1;
        g.maxLaps = 0;
    }
    struct Ref
    {
        qint64 atMs;
        int id;
        int entry;
        int index;
    };
    QVector<Ref> order;
    for (Entry &e : m_entries)
        e.tally = Tally();
    for (int i = 0; i < m_entries.size(); ++i) {
        const QVector<RacePassage> &list = m_entries.at(i).laps.passages;
        for (int j = 0; j < list.size(); ++j)
            order.append(Ref{list.at(j).atMs, list.at(j).id, i, j});
    }
    std::sort(order.begin(), order.end(), [](const Ref &a, const Ref &b) {
        return a.atMs != b.atMs ? a.atMs < b.atMs : a.id < b.id;
    });
    // step() changes a passage's status but not the lists, so the indexes gathered above stay
    // right throughout.
    for (const Ref &r : qAsConst(order)) {
        Entry &e = m_entries[r.entry];
        step(e, e.tally, e.laps.passages[r.index]);
    }
    for (Entry &e : m_entries)
        e.laps.finished = e.tally.finished;
}

// A passage later than the rider's others just carries the tally on. One that falls in between can
// change the verdict on those after it, so the rider is judged again.
void Race::insertPassage(Entry &entry, const RacePassage &passage)
{
    ++m_revision;
    QVector<RacePassage> &list = entry.laps.passages;
    if (list.isEmpty() || before(list.constLast(), passage)) {
        list.append(passage);
        step(entry, entry.tally, list.last());
        entry.laps.finished = entry.tally.finished;
        return;
    }
    list.insert(std::upper_bound(list.begin(), list.end(), passage, before), passage);
    reclassify(entry);
}

// m_passageRider keeps its note of the id, so findPassage() works again once an undo puts the
// passage back; until then it finds nothing in the list.
bool Race::removePassage(Entry &entry, int passageId, RacePassage *removed)
{
    ++m_revision;
    QVector<RacePassage> &list = entry.laps.passages;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).id == passageId) {
            if (removed)
                *removed = list.at(i);
            list.remove(i);
            reclassify(entry);
            return true;
        }
    }
    return false;
}

void Race::announce(int riderIndex, const RacePassage &passage)
{
    Entry &e = m_entries[riderIndex];
    // The tally and the place in the list are taken before the insert, which changes both. The lap
    // time below needs the previous counted time: 100,000 before and 165,000 now make a lap of
    // 65,000.
    const Tally was = e.tally;
    const bool atEnd = e.laps.passages.isEmpty() || before(e.laps.passages.constLast(), passage);
    insertPassage(e, passage);
    const QString key = e.laps.key;
    // From the back: a new passage is almost always the rider's latest, and
    // a long race gives a rider hundreds.
    RacePassage announced = passage;
    const QVector<RacePassage> &list = e.laps.passages;
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        if (it->id == passage.id) {
            announced = *it;
            break;
        }
    }
    emit passageAnnounced(key, announced);
    // A passage put in between others may have changed several laps, so listeners are told to
    // fetch the rider's results again instead of being given one lap.
    if (!atEnd) {
        emit resultsChanged(key);
        return;
    }
    // The status comes from the list, where step() set it. A rider's first passage sends no
    // lapCounted, as the earlier tally has no counted time to measure from.
    if (announced.status == RacePassage::Counted && was.started)
        emit lapCounted(key, e.tally.laps, announced.atMs - was.lastCountedMs);
}

// Fills in a copy. Outage marks and the wave taken from the category are not stored in the entry,
// so they follow later corrections and need no undoing.
RaceRiderLaps Race::shown(const Entry &entry) const
{
    RaceRiderLaps laps = entry.laps;
    laps.startMs = startOf(entry);
    // The wave they start in, also when it is their category's.
    if (laps.rider.wave.isEmpty() && entry.group > 0)
        laps.rider.wave = m_groups.at(entry.group).wave.name;
    laps.firstPassageEndsLap = m_settings.firstPassage == RaceSettings::EndsLap && laps.startMs >= 0;
    if (!m_outages.isEmpty())
        markOutages(laps);
    return laps;
}

void Race::markOutages(RaceRiderLaps &laps) const
{
    // From the rider's start on: a first lap begun before an outage may
    // hold a passage as well as any later one.
    qint64 previous = laps.startMs;
    for (RacePassage &p : laps.passages) {
        if (p.status != RacePassage::Counted)
            continue;
        for (const RaceOutage &o : m_outages) {
            // Marks a passage when an outage overlaps the time since the previous counted one.
            // Counts at 100,000 and 300,000 with an outage from 150,000 to 200,000 mark the
            // second; an outage that ended at exactly 100,000 does not. A negative toMs is an
            // outage still going on. Without a start time the first counted passage has nothing
            // before it and stays unmarked.
            if (previous >= 0 && o.fromMs < p.atMs && (o.toMs < 0 || o.toMs > previous)) {
                p.suspect = true;
                p.overOutage = true;
            }
        }
        previous = p.atMs;
    }
}

bool Race::beginOutage(qint64 atMs)
{
    if (inOutage())
        return false;
    m_outages.append(RaceOutage{atMs, -1});
    ++m_revision;
    return true;
}

bool Race::endOutage(qint64 atMs)
{
    if (!inOutage())
        return false;
    // An end earlier than the beginning is raised to the beginning, so toMs is not less than
    // fromMs.
    m_outages.last().toMs = qMax(atMs, m_outages.constLast().fromMs);
    ++m_revision;
    return true;
}

// Riders of the start list come first, then unlisted tags in the order they were first read. An
// entry whose tag was given to a rider is left out until that is undone.
QVector<RaceRiderLaps> Race::riders() const
{
    QVector<RaceRiderLaps> out;
    out.reserve(m_entries.size());
    for (const Entry &e : m_entries) {
        if (!e.assignedAway)
            out.append(shown(e));
    }
    return out;
}

int Race::entryForKey(const QString &key) const
{
    return m_keys.value(key, -1);
}

RaceRiderLaps Race::rider(const QString &key) const
{
    const int index = entryForKey(key);
    return index < 0 || m_entries.at(index).assignedAway ? RaceRiderLaps() : shown(m_entries.at(index));
}

int Race::lapCount(const QString &key) const
{
    const int index = entryForKey(key);
    return index < 0 ? 0 : m_entries.at(index).tally.laps;
}

// Id n is kept at place n - 1. Loose times use up ids without noting a rider, so gaps are filled
// with -1: with four places taken and id 5 a loose time, noting id 6 puts -1 at place 4 and the
// rider at place 5.
void Race::notePassageRider(int passageId, int riderIndex)
{
    while (m_passageRider.size() < passageId)
        m_passageRider.append(-1);
    m_passageRider[passageId - 1] = riderIndex;
}

// Gives null for an id that was not given out, a loose time, a deleted passage or one still open.
// The pointer leads into the rider's list and holds only until that list changes, so callers copy
// the passage before pushing a correction.
RacePassage *Race::findPassage(int passageId, int *riderIndex)
{
    const int index = passageId >= 1 && passageId <= m_passageRider.size() ? m_passageRider.at(passageId - 1) : -1;
    if (index < 0)
        return nullptr;
    for (RacePassage &p : m_entries[index].laps.passages) {
        if (p.id == passageId) {
            *riderIndex = index;
            return &p;
        }
    }
    return nullptr;
}

// Returns the new passage's id, or 0 when refused. An id means the time was entered, not that it
// counts: step() may still reject it as too short a lap.
int Race::addLap(const QString &riderKey, qint64 atMs)
{
    const int index = entryForKey(riderKey);
    // Nobody passes the line before the race started: such a time is a
    // slip of the operator's or a correction that lost its time (0, 1970).
    if (index < 0 || m_entries.at(index).assignedAway || (m_started && atMs < m_startMs))
        return 0;
    const qint64 riderStart = startOf(m_entries.at(index));
    if (m_started && (riderStart < 0 || atMs < riderStart))
        return 0;
    Correction c;
    c.kind = Correction::Add;
    c.rider = index;
    c.passage.id = m_nextId++;
    c.passage.atMs = atMs;
    c.passage.source = RacePassage::Added;
    notePassageRider(c.passage.id, index);
    pushCorrection(c);
    return c.passage.id;
}

bool Race::deleteLap(int passageId)
{
    int index = -1;
    const RacePassage *p = findPassage(passageId, &index);
    if (!p)
        return false;
    Correction c;
    c.kind = Correction::Delete;
    c.rider = index;
    // The whole passage is kept, id and origin included, so that undo can put back the same one.
    c.passage = *p;
    pushCorrection(c);
    return true;
}

bool Race::moveLap(int passageId, qint64 atMs)
{
    int index = -1;
    const RacePassage *p = findPassage(passageId, &index);
    if (!p || (m_started && atMs < m_startMs))
        return false;
    Correction c;
    c.kind = Correction::Move;
    c.rider = index;
    // Still holds the old time; the new one goes into toMs, so the correction can be applied
    // either way.
    c.passage = *p;
    c.toMs = atMs;
    pushCorrection(c);
    return true;
}

void Race::pushCorrection(const Correction &c)
{
    // A new correction ends what could be redone.
    m_corrections.resize(m_corrections.size() - m_undone);
    m_undone = 0;
    m_corrections.append(c);
    apply(c, true);
    emit undoStateChanged();
}

// Carries out a correction, or takes it back when forward is false. The two directions must be
// exact opposites, because undo and redo run the same record again and again.
void Race::apply(const Correction &c, bool forward)
{
    // Those of no one rider first.
    switch (c.kind) {
    case Correction::Gun:
    case Correction::WaveStart:
        if (c.kind == Correction::Gun)
            m_gunMs = forward ? c.toMs : c.fromMs;
        else
            m_groups[c.group].sentMs = forward ? c.toMs : c.fromMs;
        // Going back may put -1 into m_gunMs or sentMs, which lets the original start time or the
        // wave's planned one apply again. A new start shifts what laps and durations are measured
        // from, so everything is judged again.
        resolveStarts();
        reclassifyAll();
        for (const Entry &each : qAsConst(m_entries))
            emit resultsChanged(each.laps.key);
        return;
    case Correction::Loose:
        if (forward) {
            m_looseTimes.append(RaceLooseTime{c.passage.id, c.passage.atMs});
        } else {
            for (int i = 0; i < m_looseTimes.size(); ++i) {
                // Stepping i back keeps the next time, which slides into the freed place, from
                // being skipped.
                if (m_looseTimes.at(i).id == c.passage.id)
                    m_looseTimes.remove(i--);
            }
        }
        ++m_revision;
        return;
    default:
        break;
    }
    // Must stay below the first switch: a loose time has rider -1, which is no index.
    Entry &e = m_entries[c.rider];
    switch (c.kind) {
    case Correction::Add:
        if (forward)
            insertPassage(e, c.passage);
        else
            removePassage(e, c.passage.id, nullptr);
        break;
    case Correction::Delete:
        if (forward)
            removePassage(e, c.passage.id, nullptr);
        else
            insertPassage(e, c.passage);
        break;
    case Correction::Move: {
        RacePassage moved = c.passage;
        if (forward) {
            moved.atMs = c.toMs;
            moved.moved = true;
        }
        // Taken out and put in again rather than changed in place, since the new time may belong
        // elsewhere in the list. The id stays the same; an undo inserts the untouched copy with
        // its old time.
        removePassage(e, c.passage.id, nullptr);
        insertPassage(e, moved);
        break;
    }
    case Correction::Status:
        e.laps.status = forward ? c.status : c.statusBefore;
        e.laps.statusReason = forward ? c.reason : c.reasonBefore;
        ++m_revision;
        break;
    case Correction::Penalty:
        // Penalties add up. Corrections are undone strictly last first, so the last reason in the
        // list is the one this penalty added.
        e.laps.penaltyMs += forward ? c.penaltyMs : -c.penaltyMs;
        if (forward)
            e.laps.penaltyReasons.append(c.reason);
        else
            e.laps.penaltyReasons.removeLast();
        ++m_revision;
        break;
    case Correction::AssignLoose:
        if (forward) {
            for (int i = 0; i < m_looseTimes.size(); ++i) {
                if (m_looseTimes.at(i).id == c.passage.id)
                    m_looseTimes.remove(i--);
            }
            notePassageRider(c.passage.id, c.rider);
            insertPassage(e, c.passage);
        } else {
            removePassage(e, c.passage.id, nullptr);
            // Back where it was among the loose times, which are in time order.
            RaceLooseTime loose{c.passage.id, c.passage.atMs};
            auto at = std::upper_bound(m_looseTimes.begin(), m_looseTimes.end(), loose,
                                       [](const RaceLooseTime &a, const RaceLooseTime &b) {
                                           return a.atMs != b.atMs ? a.atMs < b.atMs : a.id < b.id;
                                       });
            m_looseTimes.insert(at, loose);
        }
        break;
    case Correction::AssignTag:
        moveTag(c, forward);
        // Two entries changed; the entry the tag came from is announced here, the rider below.
        emit resultsChanged(m_entries.at(c.fromRider).laps.key);
        break;
    case Correction::Gun:
    case Correction::WaveStart:
    case Correction::Loose:
        break;
    }
    emit resultsChanged(e.laps.key);
}

// Moves a tag and its passages between its own unknown entry and a rider, in either direction.
void Race::moveTag(const Correction &c, bool forward)
{
    Entry &own = m_entries[c.fromRider];
    Entry &rider = m_entries[c.rider];
    Entry &from = forward ? own : rider;
    Entry &to = forward ? rider : own;
    // What the tag read after it was given (or, on a redo, after it was
    // taken back) goes with it too: the tag's passages are the tag's,
    // whoever it belongs to at the time. Only what it read from the
    // rider's start on is the rider's: a spare tag read in the pen before
    // the rider's wave went off gives them no passage, as their own tag
    // would not have.
    const qint64 riderStart = startOf(rider);
    const QSet<int> ids(c.moved.cbegin(), c.moved.cend());
    QVector<RacePassage> kept;
    bool movedAny = false;
    for (const RacePassage &p : qAsConst(from.laps.passages)) {
        const bool tagRead = p.source == RacePassage::Detected && p.tagId == c.tagId;
        // Going back takes the passages noted when the tag was given and whatever the tag has been
        // read for since. With 7 and 9 noted and 12 read later, all three return, while a lap 11
        // added by hand stays with the rider.
        const bool moves = forward ? riderStart >= 0 && p.atMs >= riderStart : ids.contains(p.id) || tagRead;
        if (moves) {
            // Inserted straight into the list, leaving the judging to the two reclassify() calls
            // at the end, once everything is in place.
            to.laps.passages.insert(std::upper_bound(to.laps.passages.begin(), to.laps.passages.end(), p, before), p);
            notePassageRider(p.id, int(&to - m_entries.constData()));
            movedAny = true;
        } else {
            kept.append(p);
        }
    }
    from.laps.passages = kept;
    from.laps.rider.tagIds.removeAll(c.tagId);
    if (!to.laps.rider.tagIds.contains(c.tagId))
        to.laps.rider.tagIds.append(c.tagId);
    // From here on the tag's reads go to the new entry.
    if (TagSlot *slot = m_tags.find(c.tagId))
        slot->rider = int(&to - m_entries.constData());
    // The lap rule goes on where the tag was read last, unless what it was
    // reading stayed behind: then the rider's first read from their start
    // begins their first passage.
    if ((movedAny || !forward) && (!to.seen || from.lastAcceptedMs > to.lastAcceptedMs)) {
        to.seen = from.seen;
        to.lastAcceptedMs = from.lastAcceptedMs;
        to.ignoredSincePassage = from.ignoredSincePassage;
    }
    own.assignedAway = forward;
    reclassify(from);
    reclassify(to);
}

bool Race::undo()
{
    if (!canUndo())
        return false;
    // m_undone is raised first, so the index lands on the newest correction still in force: with
    // five and none undone, that is index 4. redo() uses the same index before lowering m_undone
    // and so applies that one again.
    ++m_undone;
    apply(m_corrections.at(m_corrections.size() - m_undone), false);
    emit undoStateChanged();
    return true;
}

bool Race::redo()
{
    if (!canRedo())
        return false;
    apply(m_corrections.at(m_corrections.size() - m_undone), true);
    --m_undone;
    emit undoStateChanged();
    return true;
}

// A corrected gun leaves m_startMs as it was; raceTime() and the earliest time a lap may have
// still go by m_startMs.
qint64 Race::gunMs() const
{
    return m_gunMs >= 0 ? m_gunMs : m_startMs;
}

bool Race::setGunTime(qint64 atMs)
{
    if (!m_started || atMs < 0 || atMs == gunMs())
        return false;
    Correction c;
    c.kind = Correction::Gun;
    // The raw field and not gunMs(): it is -1 before the first correction, and undoing must bring
    // back that -1.
    c.fromMs = m_gunMs;
    c.toMs = atMs;
    pushCorrection(c);
    return true;
}

// For a wave that has no start time yet; once it has one, setWaveStart() is the way to change it.
bool Race::startWave(const QString &wave, qint64 atMs)
{
    const int group = groupOf(wave);
    if (!m_running || group < 0 || m_groups.at(group).startMs >= 0 || atMs < m_startMs)
        return false;
    // Sending a wave off is a start, not a correction: there is no undoing
    // the reads it let count. Its time can be corrected with setWaveStart().
    m_groups[group].sentMs = atMs;
    // At once, so that the next read of a rider who goes by this wave's start finds it set.
    resolveStarts();
    ++m_revision;
    return true;
}

bool Race::setWaveStart(const QString &wave, qint64 atMs)
{
    const int group = groupOf(wave);
    if (!m_started || group < 0 || m_groups.at(group).startMs < 0 || atMs < 0 || atMs == m_groups.at(group).startMs)
        return false;
    Correction c;
    c.kind = Correction::WaveStart;
    c.group = group;
    // The sent time and not the start time: for a wave started by its offset this is -1, and
    // undoing makes it follow the gun again.
    c.fromMs = m_groups.at(group).sentMs;
    c.toMs = atMs;
    pushCorrection(c);
    return true;
}

// Gives -1 both for an unknown wave and for one that has not started.
qint64 Race::waveStartMs(const QString &wave) const
{
    const int group = groupOf(wave);
    return group < 0 ? -1 : m_groups.at(group).startMs;
}

QStringList Race::waves() const
{
    QStringList names;
    for (int i = 1; i < m_groups.size(); ++i)
        names.append(m_groups.at(i).wave.name);
    return names;
}

QString Race::waveOf(const QString &riderKey) const
{
    const int index = entryForKey(riderKey);
    return index < 0 ? QString() : m_groups.at(m_entries.at(index).group).wave.name;
}

qint64 Race::riderStartMs(const QString &riderKey) const
{
    const int index = entryForKey(riderKey);
    return index < 0 ? -1 : startOf(m_entries.at(index));
}

// Finds the earliest own start later than atMs among riders not marked as not started. Entries
// without an own start hold -1 and so drop out for any real time. With starts at 8,000, 12,000 and
// 12,000 and atMs 10,000, the first of the two at 12,000 is given.
Race::Starter Race::nextStarter(qint64 atMs) const
{
    Starter next;
    for (const Entry &entry : m_entries) {
        if (entry.ownStartMs <= atMs || entry.laps.status == RaceRiderLaps::NotStarted)
            continue;
        // Entries are in start list order: a later one at the same time waits.
        if (next.startMs < 0 || entry.ownStartMs < next.startMs)
            next = {entry.laps.key, entry.laps.rider.bib, entry.laps.rider.name, entry.ownStartMs};
    }
    return next;
}

// Goes by the start list, so it can be asked before the race starts, when no entry has its
// ownStartMs yet.
bool Race::hasOwnStarts() const
{
    for (const RaceRider &rider : m_startList) {
        if (rider.hasOwnStart())
            return true;
    }
    return false;
}

bool Race::setStatus(const QString &riderKey, RaceRiderLaps::Status status, const QString &reason)
{
    const int index = entryForKey(riderKey);
    if (index < 0 || m_entries.at(index).assignedAway)
        return false;
    const RaceRiderLaps &laps = m_entries.at(index).laps;
    const QString why = status == RaceRiderLaps::Racing ? QString() : reason.trimmed();
    // No change means no correction, so undo has no steps that do nothing. The reason is dropped
    // for Racing and trimmed before comparing.
    if (laps.status == status && laps.statusReason == why)
        return false;
    Correction c;
    c.kind = Correction::Status;
    c.rider = index;
    c.statusBefore = laps.status;
    c.reasonBefore = laps.statusReason;
    c.status = status;
    c.reason = why;
    pushCorrection(c);
    return true;
}

// A negative ms is a bonus; zero is refused.
bool Race::addPenalty(const QString &riderKey, qint64 ms, const QString &reason)
{
    const int index = entryForKey(riderKey);
    if (index < 0 || ms == 0 || m_entries.at(index).assignedAway)
        return false;
    Correction c;
    c.kind = Correction::Penalty;
    c.rider = index;
    c.penaltyMs = ms;
    c.reason = reason.trimmed();
    pushCorrection(c);
    return true;
}

int Race::addLooseTime(qint64 atMs)
{
    if (m_started && atMs < m_startMs)
        return 0;
    Correction c;
    c.kind = Correction::Loose;
    c.rider = -1;
    // From the same counter as passages, so the time keeps its id when assignLooseTime() turns it
    // into one.
    c.passage.id = m_nextId++;
    c.passage.atMs = atMs;
    c.passage.source = RacePassage::Added;
    pushCorrection(c);
    return c.passage.id;
}

bool Race::assignLooseTime(int looseId, const QString &riderKey)
{
    const int index = entryForKey(riderKey);
    if (index < 0 || m_entries.at(index).assignedAway)
        return false;
    for (const RaceLooseTime &loose : qAsConst(m_looseTimes)) {
        if (loose.id != looseId)
            continue;
        const qint64 riderStart = startOf(m_entries.at(index));
        if (m_started && (riderStart < 0 || loose.atMs < riderStart))
            return false;
        Correction c;
        c.kind = Correction::AssignLoose;
        c.rider = index;
        c.passage.id = loose.id;
        c.passage.atMs = loose.atMs;
        c.passage.source = RacePassage::Added;
        // Takes the time out of m_looseTimes, the list this loop runs over, so neither loose nor
        // the loop may be used after it. The correction holds its own copies.
        pushCorrection(c);
        return true;
    }
    return false;
}

bool Race::assignTag(const QByteArray &tagId, const QString &riderKey)
{
    const TagSlot *slot = m_tags.find(tagId);
    const int index = entryForKey(riderKey);
    if (!slot || index < 0 || slot->rider == index)
        return false;
    const Entry &own = m_entries.at(slot->rider);
    const Entry &rider = m_entries.at(index);
    // Only a tag nobody listed, and only to a rider of the list.
    if (own.laps.known || own.assignedAway || !rider.laps.known)
        return false;
    // What the tag's passage still holds open ends here, so that what moves
    // is whole.
    if (own.pending)
        announceOpen(slot->rider);
    Correction c;
    c.kind = Correction::AssignTag;
    c.rider = index;
    c.fromRider = slot->rider;
    c.tagId = tagId;
    const qint64 riderStart = startOf(rider);
    // Read after the open passage was closed, so that one is included. The ids are noted for the
    // way back, when the passages are in the rider's list among their own.
    for (const RacePassage &p : m_entries.at(slot->rider).laps.passages) {
        if (riderStart >= 0 && p.atMs >= riderStart)
            c.moved.append(p.id);
    }
    pushCorrection(c);
    return true;
}

// Counts from m_startMs: 3,723,004 ms after it gives 1:02:03.004, and 1,500 ms before it gives
// -0:00:01.500. The sign is taken off first, because the remainder of a negative number would be
// negative in each part.
QString Race::raceTime(qint64 atMs) const
{
    qint64 ms = atMs - m_startMs;
    const QString sign = ms < 0 ? QStringLiteral("-") : QString();
    ms = qAbs(ms);
    return sign + QStringLiteral("%1:%2:%3.%4")
                      .arg(ms / 3600000)
                      .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
                      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                      .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString Race::describe(const Correction &c) const
{
    // Empty for corrections that belong to no single rider.
    const QString key = c.rider >= 0 ? m_entries.at(c.rider).laps.key : QString();
    switch (c.kind) {
    case Correction::Add:
        return tr("Add lap of %1 at %2").arg(key, raceTime(c.passage.atMs));
    case Correction::Delete:
        return tr("Delete lap of %1 at %2").arg(key, raceTime(c.passage.atMs));
    case Correction::Move:
        return tr("Move lap of %1 from %2 to %3").arg(key, raceTime(c.passage.atMs), raceTime(c.toMs));
    case Correction::Gun:
        return tr("Set the gun to %1").arg(QDateTime::fromMSecsSinceEpoch(c.toMs).toString(QStringLiteral("HH:mm:ss.zzz")));
    case Correction::WaveStart:
        return tr("Set the start of wave %1 to %2")
            .arg(m_groups.at(c.group).wave.name, QDateTime::fromMSecsSinceEpoch(c.toMs).toString(QStringLiteral("HH:mm:ss.zzz")));
    case Correction::Status:
        return c.status == RaceRiderLaps::Racing ? tr("Take back %1 of %2").arg(RaceRiderLaps::statusName(c.statusBefore), key)
                                                 : tr("%1 for %2").arg(RaceRiderLaps::statusName(c.status), key);
    case Correction::Penalty:
        // The sign chooses the wording and is then dropped: -5000 reads as a bonus of 5 s.
        return c.penaltyMs > 0 ? tr("Penalty of %1 s for %2").arg(double(c.penaltyMs) / 1000.0).arg(key)
                               : tr("Bonus of %1 s for %2").arg(double(-c.penaltyMs) / 1000.0).arg(key);
    case Correction::Loose:
        return tr("Time at %1").arg(raceTime(c.passage.atMs));
    case Correction::AssignLoose:
        return tr("Give the time at %1 to %2").arg(raceTime(c.passage.atMs), key);
    case Correction::AssignTag:
        return tr("Give tag %1 to %2").arg(unknownKey(c.tagId), key);
    }
    return QString();
}

QString Race::undoText() const
{
    // One place before the correction redoText() names. With five made and two undone, undo speaks
    // of index 2 and redo of index 3.
    return canUndo() ? describe(m_corrections.at(m_corrections.size() - m_undone - 1)) : QString();
}

QString Race::redoText() const
{
    return canRedo() ? describe(m_corrections.at(m_corrections.size() - m_undone)) : QString();
}

