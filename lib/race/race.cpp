#include "race.h"

#include "qkwoglobal.h"

#include <QSet>

#include <algorithm>

namespace {

void takeReadOrigin(RacePassage &passage, const RaceRead &read)
{
    passage.reader = read.reader;
    passage.antenna = read.antenna;
    passage.hasRssi = read.hasRssi;
    passage.rssi = read.rssi;
}

bool before(const RacePassage &a, const RacePassage &b)
{
    return a.atMs != b.atMs ? a.atMs < b.atMs : a.id < b.id;
}

} // namespace

Race::Race(QObject *parent)
    : QObject(parent)
{
}

Race::~Race() = default;

bool Race::setSettings(const RaceSettings &settings)
{
    if (m_started || !settings.isValid())
        return false;
    m_settings = settings;
    ++m_revision;
    return true;
}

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
        e.laps.rider.tagIds.clear();
        e.laps.known = true;
        const int index = m_entries.size();
        m_entries.append(e);
        m_keys.insert(r.bib, index);
        for (const QByteArray &t : r.tagIds)
            m_tags.insert(t, TagSlot{index, false});
    }
    ++m_revision;
    return true;
}

void Race::reset()
{
    ++m_revision;
    m_started = false;
    m_running = false;
    m_startMs = 0;
    m_nowMs = 0;
    m_lastReadMs = 0;
    m_refusedReads = 0;
    m_nextId = 1;
    m_passageRider.clear();
    m_pending.clear();
    m_corrections.clear();
    m_undone = 0;
    setRiders(m_startList);
}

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
    return true;
}

bool Race::stop(qint64 atMs)
{
    if (!m_running)
        return false;
    m_nowMs = qMax(m_nowMs, atMs);
    // Whatever is still open ends with the race.
    const QVector<int> pending = m_pending;
    for (int index : pending) {
        Entry &e = m_entries[index];
        e.pending = false;
        announce(index, e.open);
    }
    m_pending.clear();
    m_running = false;
    ++m_revision;
    return true;
}

QString Race::unknownKey(const QByteArray &tagId)
{
    return QkwoGlobal::bytesToString(tagId);
}

int Race::riderForTag(const QByteArray &tagId)
{
    TagSlot *slot = m_tags.find(tagId);
    if (!slot) {
        ++m_revision;
        Entry e;
        e.laps.key = unknownKey(tagId);
        e.laps.known = false;
        const int index = m_entries.size();
        m_entries.append(e);
        // A bib that happens to read like the id keeps its key.
        if (!m_keys.contains(e.laps.key))
            m_keys.insert(e.laps.key, index);
        slot = &m_tags.insert(tagId, TagSlot{index, false});
    }
    if (!slot->read) {
        slot->read = true;
        ++m_revision;
        m_entries[slot->rider].laps.rider.tagIds.append(tagId);
    }
    return slot->rider;
}

bool Race::addRead(const RaceRead &read)
{
    if (!m_running || read.atMs < m_lastReadMs) {
        ++m_refusedReads;
        return false;
    }
    m_lastReadMs = read.atMs;
    m_nowMs = qMax(m_nowMs, read.atMs);
    const int index = riderForTag(read.tagId);
    closeIfDue(index, read.atMs);
    Entry &e = m_entries[index];
    if (!e.seen) {
        e.seen = true;
        beginPassage(index, read, false);
        return true;
    }
    const qint64 silence = read.atMs - e.lastAcceptedMs;
    if (silence <= m_settings.lostMs) {
        e.lastAcceptedMs = read.atMs;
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
    m_pending.append(riderIndex);
    closeIfDue(riderIndex, read.atMs);
}

void Race::closeIfDue(int riderIndex, qint64 nowMs)
{
    Entry &e = m_entries[riderIndex];
    if (!e.pending)
        return;
    if (nowMs - e.open.atMs < m_settings.strongestWindowMs && nowMs - e.lastAcceptedMs <= m_settings.lostMs)
        return;
    e.pending = false;
    m_pending.removeOne(riderIndex);
    announce(riderIndex, e.open);
}

void Race::advance(qint64 nowMs)
{
    if (!m_running || nowMs < m_nowMs)
        return;
    m_nowMs = nowMs;
    if (m_pending.isEmpty())
        return;
    const QVector<int> pending = m_pending;
    for (int index : pending)
        closeIfDue(index, nowMs);
}

void Race::step(Tally &tally, RacePassage &p) const
{
    if (tally.finished) {
        p.status = RacePassage::AfterFinish;
        return;
    }
    if (!tally.started) {
        tally.started = true;
        tally.lastCountedMs = p.atMs;
        p.status = RacePassage::Counted;
        return;
    }
    if (m_settings.minLapMs > 0 && p.atMs - tally.lastCountedMs < m_settings.minLapMs) {
        p.status = RacePassage::Rejected;
        return;
    }
    p.status = RacePassage::Counted;
    tally.lastCountedMs = p.atMs;
    ++tally.laps;
    if (m_settings.length == RaceSettings::Laps && tally.laps >= m_settings.laps)
        tally.finished = true;
    else if (m_settings.length == RaceSettings::Duration && p.atMs - m_startMs >= m_settings.durationMs)
        tally.finished = true;
}

void Race::reclassify(Entry &entry)
{
    ++m_revision;
    Tally tally;
    for (RacePassage &p : entry.laps.passages)
        step(tally, p);
    entry.tally = tally;
    entry.laps.finished = tally.finished;
}

void Race::insertPassage(Entry &entry, const RacePassage &passage)
{
    ++m_revision;
    QVector<RacePassage> &list = entry.laps.passages;
    if (list.isEmpty() || before(list.constLast(), passage)) {
        list.append(passage);
        step(entry.tally, list.last());
        entry.laps.finished = entry.tally.finished;
        return;
    }
    list.insert(std::upper_bound(list.begin(), list.end(), passage, before), passage);
    reclassify(entry);
}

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
    if (!atEnd) {
        emit resultsChanged(key);
        return;
    }
    if (announced.status == RacePassage::Counted && was.started)
        emit lapCounted(key, e.tally.laps, announced.atMs - was.lastCountedMs);
}

QVector<RaceRiderLaps> Race::riders() const
{
    QVector<RaceRiderLaps> out;
    out.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        out.append(e.laps);
    return out;
}

int Race::entryForKey(const QString &key) const
{
    return m_keys.value(key, -1);
}

RaceRiderLaps Race::rider(const QString &key) const
{
    const int index = entryForKey(key);
    return index < 0 ? RaceRiderLaps() : m_entries.at(index).laps;
}

int Race::lapCount(const QString &key) const
{
    const int index = entryForKey(key);
    return index < 0 ? 0 : m_entries.at(index).tally.laps;
}

void Race::notePassageRider(int passageId, int riderIndex)
{
    while (m_passageRider.size() < passageId)
        m_passageRider.append(-1);
    m_passageRider[passageId - 1] = riderIndex;
}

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

int Race::addLap(const QString &riderKey, qint64 atMs)
{
    const int index = entryForKey(riderKey);
    // Nobody passes the line before the race started: such a time is a
    // slip of the operator's or a correction that lost its time (0, 1970).
    if (index < 0 || (m_started && atMs < m_startMs))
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

void Race::apply(const Correction &c, bool forward)
{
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
        removePassage(e, c.passage.id, nullptr);
        insertPassage(e, moved);
        break;
    }
    }
    emit resultsChanged(e.laps.key);
}

bool Race::undo()
{
    if (!canUndo())
        return false;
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
    const QString key = m_entries.at(c.rider).laps.key;
    switch (c.kind) {
    case Correction::Add:
        return tr("Add lap of %1 at %2").arg(key, raceTime(c.passage.atMs));
    case Correction::Delete:
        return tr("Delete lap of %1 at %2").arg(key, raceTime(c.passage.atMs));
    case Correction::Move:
        return tr("Move lap of %1 from %2 to %3").arg(key, raceTime(c.passage.atMs), raceTime(c.toMs));
    }
    return QString();
}

QString Race::undoText() const
{
    return canUndo() ? describe(m_corrections.at(m_corrections.size() - m_undone - 1)) : QString();
}

QString Race::redoText() const
{
    return canRedo() ? describe(m_corrections.at(m_corrections.size() - m_undone)) : QString();
}

// ---- starts, statuses and passages by hand (being built) ----
qint64 Race::gunMs() const { return m_startMs; }
bool Race::setGunTime(qint64) { return false; }
bool Race::startWave(const QString &, qint64) { return false; }
bool Race::setWaveStart(const QString &, qint64) { return false; }
qint64 Race::waveStartMs(const QString &) const { return -1; }
QStringList Race::waves() const { return {}; }
QString Race::waveOf(const QString &) const { return {}; }
qint64 Race::riderStartMs(const QString &) const { return m_startMs; }
bool Race::setStatus(const QString &, RaceRiderLaps::Status, const QString &) { return false; }
bool Race::addPenalty(const QString &, qint64, const QString &) { return false; }
int Race::addLooseTime(qint64) { return 0; }
bool Race::assignLooseTime(int, const QString &) { return false; }
bool Race::assignTag(const QByteArray &, const QString &) { return false; }
