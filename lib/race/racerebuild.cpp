/*
 * Turns race actions into the JSON data of journal entries and plays such entries back into a
 * race. begin() clears the state of an earlier run, feed() takes the entries one by one in the
 * journal's order, and end() checks that a start was among them. Settings and start list are
 * collected until the start entry, where startRace() puts the overrides over them and hands both
 * to the race; corrections go through correct(), which reads what the data functions here write. A
 * refusal sticks: from then on feed() and end() return false until the next begin(). rebuild()
 * runs this sequence over a list of entries, rebuildFrom() over a journal read as a stream after
 * the caller's own begin().
 */
#include "racerebuild.h"

#include "racecourse.h"

#include "race.h"
#include "racejournalactions.h"

#include <QJsonArray>
#include <QJsonValue>

// Tag ids are written as lower-case hex, the form ridersFromData() checks when it reads them back.
// Times go in as doubles, which hold whole numbers exactly up to 2^53, far above any time of day
// or offset in milliseconds.
QJsonObject RaceRebuild::startListData(const QString &file, const QList<RaceRider> &riders)
{
    QJsonArray list;
    for (const RaceRider &r : riders) {
        QJsonArray tags;
        for (const QByteArray &tag : r.tagIds)
            tags.append(QString::fromLatin1(tag.toHex()));
        QJsonObject rider{{QStringLiteral("bib"), r.bib},
                          {QStringLiteral("name"), r.name},
                          {QStringLiteral("category"), r.category},
                          {QStringLiteral("tags"), tags}};
        // Only where given, so that start lists without them read as before.
        if (!r.wave.isEmpty())
            rider.insert(QStringLiteral("wave"), r.wave);
        // 0 is a real value here, midnight for the time of day and no delay for the offset, so a
        // negative number stands for not given.
        if (r.startTimeOfDayMs >= 0)
            rider.insert(QStringLiteral("startTimeOfDayMs"), double(r.startTimeOfDayMs));
        if (r.startOffsetMs >= 0)
            rider.insert(QStringLiteral("startOffsetMs"), double(r.startOffsetMs));
        list.append(rider);
    }
    return QJsonObject{{QStringLiteral("file"), file}, {QStringLiteral("riders"), list}};
}

QJsonObject RaceRebuild::addLapData(const QString &riderKey, qint64 atMs)
{
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("add")},
                       {QStringLiteral("rider"), riderKey},
                       {QStringLiteral("atMs"), double(atMs)}};
}

QJsonObject RaceRebuild::deleteLapData(int passageId)
{
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("delete")}, {QStringLiteral("passage"), passageId}};
}

QJsonObject RaceRebuild::moveLapData(int passageId, qint64 atMs)
{
    return QJsonObject{{QStringLiteral("kind"), QStringLiteral("move")},
                       {QStringLiteral("passage"), passageId},
                       {QStringLiteral("atMs"), double(atMs)}};
}

// The kind goes in first and insert() replaces an existing key, so none of the values may itself
// be named "kind". The names given here must match those compared in correct(), or the entry is
// counted as a refused correction on replay.
static QJsonObject kindData(const char *kind, std::initializer_list<QPair<QString, QJsonValue>> values)
{
    QJsonObject data{{QStringLiteral("kind"), QLatin1String(kind)}};
    for (const auto &value : values)
        data.insert(value.first, value.second);
    return data;
}

QJsonObject RaceRebuild::gunData(qint64 atMs)
{
    return kindData("gun", {{QStringLiteral("atMs"), double(atMs)}});
}

QJsonObject RaceRebuild::waveStartData(const QString &wave, qint64 atMs)
{
    return kindData("wave", {{QStringLiteral("wave"), wave}, {QStringLiteral("atMs"), double(atMs)}});
}

QJsonObject RaceRebuild::waveTimeData(const QString &wave, qint64 atMs)
{
    return kindData("wave-time", {{QStringLiteral("wave"), wave}, {QStringLiteral("atMs"), double(atMs)}});
}

// Racing gets its name here rather than from statusName(). The entry is read back through
// statusFromName(), so a new status needs a name that both directions agree on.
QJsonObject RaceRebuild::statusData(const QString &riderKey, RaceRiderLaps::Status status, const QString &reason)
{
    const QString name = status == RaceRiderLaps::Racing ? QStringLiteral("racing") : RaceRiderLaps::statusName(status);
    return kindData("status", {{QStringLiteral("rider"), riderKey}, {QStringLiteral("status"), name},
                               {QStringLiteral("reason"), reason}});
}

// ms keeps its sign: -5000 takes five seconds off the rider's total, and correct() reads it with a
// check of its own that lets negative values through.
QJsonObject RaceRebuild::penaltyData(const QString &riderKey, qint64 ms, const QString &reason)
{
    return kindData("penalty", {{QStringLiteral("rider"), riderKey}, {QStringLiteral("ms"), double(ms)},
                                {QStringLiteral("reason"), reason}});
}

QJsonObject RaceRebuild::looseTimeData(qint64 atMs)
{
    return kindData("time", {{QStringLiteral("atMs"), double(atMs)}});
}

// The loose time's id travels under "passage", the same key that deleting and moving a lap use,
// since correct() reads that one key for all three.
QJsonObject RaceRebuild::assignTimeData(int looseId, const QString &riderKey)
{
    return kindData("assign-time", {{QStringLiteral("passage"), looseId}, {QStringLiteral("rider"), riderKey}});
}

QJsonObject RaceRebuild::assignTagData(const QByteArray &tagId, const QString &riderKey)
{
    return kindData("assign-tag", {{QStringLiteral("tag"), QString::fromLatin1(tagId.toHex())},
                                   {QStringLiteral("rider"), riderKey}});
}

// All or nothing: *riders is written after the last rider has passed, so on false the caller's
// list is as it was. An empty array is accepted and gives an empty list; an element that is no
// object becomes an empty one and fails for its missing bib.
bool RaceRebuild::ridersFromData(const QJsonObject &data, QList<RaceRider> *riders)
{
    const QJsonValue list = data.value(QStringLiteral("riders"));
    if (!list.isArray())
        return false;
    QList<RaceRider> result;
    for (const QJsonValue &value : list.toArray()) {
        const QJsonObject o = value.toObject();
        RaceRider r;
        r.bib = o.value(QStringLiteral("bib")).toString();
        r.name = o.value(QStringLiteral("name")).toString();
        r.category = o.value(QStringLiteral("category")).toString();
        r.wave = o.value(QStringLiteral("wave")).toString();
        // A rider may have a start by time of day or by offset, not both. The time of day must lie
        // below 86,400,000 ms, one full day.
        if (!RaceJournalActions::takeTime(o, QStringLiteral("startTimeOfDayMs"), &r.startTimeOfDayMs)
            || !RaceJournalActions::takeTime(o, QStringLiteral("startOffsetMs"), &r.startOffsetMs)
            || (r.startTimeOfDayMs >= 0 && r.startOffsetMs >= 0) || r.startTimeOfDayMs >= 24 * 3600 * 1000)
            return false;
        for (const QJsonValue &tag : o.value(QStringLiteral("tags")).toArray()) {
            const QString hex = tag.toString();
            // Upper-case digits pass because the comparison is in lower case. An odd number of
            // digits does not: "abc" decodes to the bytes 0a bc, which give "0abc" again.
            const QByteArray id = QByteArray::fromHex(hex.toLatin1());
            // fromHex skips what is not hex; a tag must survive the round trip.
            if (id.isEmpty() || QString::fromLatin1(id.toHex()) != hex.toLower())
                return false;
            r.tagIds.append(id);
        }
        // One rider without a bib or without a tag refuses the whole list, so that a race is not
        // replayed with riders silently left out.
        if (r.bib.isEmpty() || r.tagIds.isEmpty())
            return false;
        result.append(r);
    }
    *riders = result;
    return true;
}

bool RaceRebuild::rebuild(const QVector<RaceJournalEntry> &entries, Race &race, const Overrides &overrides)
{
    begin(race, overrides);
    return feedAll(entries);
}

bool RaceRebuild::rebuild(const QVector<RaceJournalEntry> &entries, Race &race)
{
    return rebuild(entries, race, Overrides());
}

bool RaceRebuild::rebuild(const QVector<RaceJournalEntry> &entries, RaceCourse &course, const Overrides &overrides,
                          const std::function<void(const QByteArray &message)> &onReceived)
{
    begin(course, overrides, onReceived);
    return feedAll(entries);
}

bool RaceRebuild::feedAll(const QVector<RaceJournalEntry> &entries)
{
    // The entries come without line numbers, so a refusal here has errorLine() 0. An empty list
    // succeeds and leaves the race not started.
    for (const RaceJournalEntry &entry : entries) {
        if (!feed(entry))
            return false;
    }
    return end();
}

// The message passes through a QString, so it has to be UTF-8 for receivedMessage() to return the
// same bytes.
QJsonObject RaceRebuild::receivedData(const QByteArray &message)
{
    return QJsonObject{{QStringLiteral("message"), QString::fromUtf8(message)}};
}

QByteArray RaceRebuild::receivedMessage(const QJsonObject &data)
{
    return data.value(QStringLiteral("message")).toString().toUtf8();
}

// Every member is reset, so one object can rebuild several journals in turn. The race is kept as a
// pointer and the overrides as a copy; the overrides are not looked at until the start entry.
void RaceRebuild::begin(Race &race, const Overrides &overrides)
{
    m_race = &race;
    m_course = nullptr;
    m_overrides = overrides;
    m_onReceived = {};
    m_fed = false;
    m_refused = false;
    m_settings = RaceSettings();
    m_riders.clear();
    m_settingsLine = 0;
    m_ridersLine = 0;
    m_stopped = false;
    m_stopMs = 0;
    m_lastMs = 0;
    m_refusedCorrections = 0;
    m_refusedReads = 0;
    m_refusedReadLines.clear();
    m_error.clear();
    m_errorLine = 0;
}

void RaceRebuild::begin(Race &race)
{
    begin(race, Overrides());
}

void RaceRebuild::begin(RaceCourse &course, const Overrides &overrides,
                        const std::function<void(const QByteArray &message)> &onReceived)
{
    // This has to come first: the overload for a plain race clears m_course and m_onReceived, and
    // would wipe them if they were set before it.
    begin(*course.race(), overrides);
    m_course = &course;
    m_onReceived = onReceived;
}

bool RaceRebuild::refuse(const QString &reason, int line)
{
    m_error = reason;
    m_errorLine = line;
    m_refused = true;
    return false;
}

bool RaceRebuild::feed(const RaceJournalEntry &entry, int line)
{
    // Without a begin() there is no race to feed, which is treated like a refusal but leaves no
    // error text.
    if (m_refused || !m_race)
        return false;
    Race &race = *m_race;
    // Set for entries of every type, also those skipped below. A journal with nothing but a
    // NewRace entry therefore fails in end() for want of a start, and not in rebuildFrom() as one
    // that holds no race.
    m_fed = true;
    // The maximum, not the latest value: an entry with an earlier time than the one before it does
    // not pull the end of the race back.
    m_lastMs = qMax(m_lastMs, entry.atMs);
    switch (entry.type) {
    case RaceJournalEntry::Read:
        // Entries after a pause carry the race on.
        m_stopped = false;
        // With a course the read goes to the course, which holds the timing points, and not
        // directly to the race.
        if (!(m_course ? m_course->addRead(entry.read) : race.addRead(entry.read))) {
            ++m_refusedReads;
            // The count goes on when the list is full: after 25 refused reads refusedReads() is 25
            // and the list holds the first 20 lines.
            if (m_refusedReadLines.size() < RefusedReadLinesKept)
                m_refusedReadLines.append(line);
        }
        break;
    case RaceJournalEntry::Points:
        // Without a course the entry has no use. A map that cannot be read leaves the one set
        // before it in place and does not refuse the journal.
        if (m_course) {
            RacePointMap map;
            QString why;
            if (RacePointMap::fromData(entry.data, &map, &why))
                m_course->setPointMap(map);
        }
        break;
    case RaceJournalEntry::Received:
        // Reads, received messages and starts lift a stop. Corrections and outages do not, so a
        // lap corrected after the end of a race leaves it stopped at its stop time.
        m_stopped = false;
        if (m_onReceived)
            m_onReceived(receivedMessage(entry.data));
        break;
    case RaceJournalEntry::Settings:
        // Before the start a later entry counts over an earlier one; after it the race already has
        // its settings and the entry is passed over, even if its data could not be used.
        if (race.isStarted())
            break;
        if (!RaceJournalActions::settingsFromData(entry.data, &m_settings))
            return refuse(QStringLiteral("the race's settings cannot be used"), line);
        m_settingsLine = line;
        break;
    // Follows the same rule as the settings: the list is kept until the start, and ignored once
    // the race runs on it.
    case RaceJournalEntry::StartList:
        if (race.isStarted())
            break;
        if (!ridersFromData(entry.data, &m_riders))
            return refuse(QStringLiteral("the race's start list cannot be used"), line);
        m_ridersLine = line;
        break;
    case RaceJournalEntry::Start:
        m_stopped = false;
        // A further start entry after a pause does not start the race again; it just lifts the
        // stop.
        if (!race.isStarted() && !startRace(race, entry.atMs, line, m_overrides))
            return false;
        break;
    case RaceJournalEntry::Stop:
        m_stopped = true;
        // Nothing is stopped yet, since later entries may resume the race. finish() uses this time
        // if the stop still holds at the end.
        m_stopMs = entry.atMs;
        break;
    case RaceJournalEntry::Correction:
    case RaceJournalEntry::Undo:
    case RaceJournalEntry::Redo:
        // The race announces what had ended by then, as it did when the
        // correction was made.
        race.advance(entry.atMs);
        // A correction the race does not take is counted and the replay goes on, unlike settings
        // or a start list, which refuse the whole journal.
        if (!correct(race, entry))
            ++m_refusedCorrections;
        break;
    case RaceJournalEntry::Outage:
        // Before the start it has no lap to mark; one that makes no sense
        // (an end with none begun) changes nothing.
        if (race.isStarted()) {
            if (outageFromData(entry.data) == OutageEnded)
                race.endOutage(entry.atMs);
            else
                race.beginOutage(entry.atMs);
        }
        break;
    case RaceJournalEntry::NewRace:
    case RaceJournalEntry::ClockStep:
    case RaceJournalEntry::Link:
    // How the race timed a passage is recomputed from the reads: these
    // entries tell other programs, and are no input to the rebuild.
    case RaceJournalEntry::Passage:
        break;
    }
    return true;
}

// A rebuild that was fed nothing passes here with the race not started; rebuildFrom() turns that
// case into a refusal of its own.
bool RaceRebuild::end()
{
    if (m_refused || !m_race)
        return false;
    if (!m_race->isStarted() && m_fed)
        return refuse(QStringLiteral("the journal holds no start of a race"));
    return true;
}

bool RaceRebuild::rebuildFrom(RaceJournalReader &reader, const QString &path, RaceJournalReader::Option option,
                              const RaceJournalReader::EntryFunction &onEntry)
{
    const bool read = reader.read(
        path,
        [&](const RaceJournalEntry &entry) {
            // The result is not needed here, because a refusal is kept in m_refused. Reading goes
            // on after one, so onEntry sees the remaining entries too. It is called after feed(),
            // when the race already contains the entry.
            feed(entry, reader.line());
            if (onEntry)
                onEntry(entry);
        },
        option);
    // The first thing wrong is named: a refusal comes from a line before
    // any damaged one the reader stopped at.
    if (!m_refused && !read) {
        m_error = reader.errorString();
        m_errorLine = reader.errorLine();
        m_refused = true;
        return false;
    }
    // end() sets its own refusal when entries came without a start. What is left for this line is
    // the journal with no entries, for which end() returns true.
    if (!m_refused && end() && !m_fed)
        refuse(QStringLiteral("the journal holds no race"));
    if (!m_refused)
        return true;
    m_error = m_errorLine > 0 ? QStringLiteral("%1:%2: %3").arg(reader.fileName()).arg(m_errorLine).arg(m_error)
                              : QStringLiteral("%1: %2").arg(reader.fileName(), m_error);
    return false;
}

// Works on a copy, so m_settings still holds the journal's own values afterwards. The race gets
// its settings first, then its riders, and is started when it has accepted both.
bool RaceRebuild::startRace(Race &race, qint64 atMs, int line, const Overrides &overrides)
{
    RaceSettings settings = m_settings;
    if (overrides.lost)
        settings.lostMs = overrides.lostMs;
    if (overrides.ignore)
        settings.ignoreMs = overrides.ignoreMs;
    if (overrides.minLap)
        settings.minLapMs = overrides.minLapMs;
    if (overrides.passage)
        settings.passageTime = overrides.passageTime;
    // Length, duration and laps are replaced together, so that a race set to a number of laps does
    // not keep the journal's duration beside it, or the other way round.
    if (overrides.length) {
        settings.length = overrides.lengthKind;
        settings.durationMs = overrides.durationMs;
        settings.laps = overrides.laps;
    }
    if (overrides.finish)
        settings.finish = overrides.finishRule;
    if (overrides.firstPassage)
        settings.firstPassage = overrides.firstPassageRule;
    if (overrides.waves)
        settings.waves = overrides.waveList;
    // Named by the line they came from, or the start's when the journal
    // had none; what the caller gave instead is no line of the journal.
    if (!race.setSettings(settings))
        return refuse(QStringLiteral("the race's settings are refused"), m_settingsLine > 0 ? m_settingsLine : line);
    if (overrides.riders && !race.setRiders(overrides.riderList))
        return refuse(QStringLiteral("the start list given instead of the race's is refused"));
    if (!overrides.riders && !race.setRiders(m_riders))
        return refuse(QStringLiteral("the race's start list is refused"), m_ridersLine > 0 ? m_ridersLine : line);
    race.start(atMs);
    return true;
}

// False means the correction changed nothing: a kind not known here, a value that cannot be used,
// or a refusal by the race itself. Undo and redo carry no data that matters; the race keeps its
// own history, which is why corrections must be replayed in the journal's order.
bool RaceRebuild::correct(Race &race, const RaceJournalEntry &entry)
{
    if (entry.type == RaceJournalEntry::Undo)
        return race.undo();
    if (entry.type == RaceJournalEntry::Redo)
        return race.redo();
    const QString kind = entry.data.value(QStringLiteral("kind")).toString();
    const int passage = entry.data.value(QStringLiteral("passage")).toInt();
    qint64 atMs = 0;
    // Read for every kind, also those without a time, such as delete. The kinds below that test
    // atMs > 0 refuse an entry in which it stayed 0.
    if (!RaceJournalActions::takeTime(entry.data, QStringLiteral("atMs"), &atMs))
        return false;
    // addLap() and addLooseTime() return a number, with 0 for a refusal; the other calls return a
    // bool.
    if (kind == QLatin1String("add"))
        return race.addLap(entry.data.value(QStringLiteral("rider")).toString(), atMs) != 0;
    if (kind == QLatin1String("delete"))
        return race.deleteLap(passage);
    if (kind == QLatin1String("move"))
        return race.moveLap(passage, atMs);
    const QString rider = entry.data.value(QStringLiteral("rider")).toString();
    const QString wave = entry.data.value(QStringLiteral("wave")).toString();
    if (kind == QLatin1String("gun"))
        return atMs > 0 && race.setGunTime(atMs);
    if (kind == QLatin1String("wave"))
        return atMs > 0 && race.startWave(wave, atMs);
    if (kind == QLatin1String("wave-time"))
        return atMs > 0 && race.setWaveStart(wave, atMs);
    if (kind == QLatin1String("status")) {
        RaceRiderLaps::Status status = RaceRiderLaps::Racing;
        // A name that is no status ends here, before the race is asked, so the initial Racing is
        // not applied by mistake.
        return RaceRiderLaps::statusFromName(entry.data.value(QStringLiteral("status")).toString(), &status)
               && race.setStatus(rider, status, entry.data.value(QStringLiteral("reason")).toString());
    }
    if (kind == QLatin1String("penalty")) {
        // Signed: a bonus is a negative penalty.
        const QJsonValue ms = entry.data.value(QStringLiteral("ms"));
        // Must be a whole number of milliseconds within 1e12 either way: 1500.5 is refused because
        // the cast makes it 1500, while -5000 passes.
        if (!ms.isDouble() || ms.toDouble() != double(qint64(ms.toDouble())) || qAbs(ms.toDouble()) > 1e12)
            return false;
        return race.addPenalty(rider, qint64(ms.toDouble()), entry.data.value(QStringLiteral("reason")).toString());
    }
    if (kind == QLatin1String("time"))
        return atMs > 0 && race.addLooseTime(atMs) != 0;
    if (kind == QLatin1String("assign-time"))
        return race.assignLooseTime(passage, rider);
    if (kind == QLatin1String("assign-tag")) {
        const QString hex = entry.data.value(QStringLiteral("tag")).toString();
        const QByteArray tag = QByteArray::fromHex(hex.toLatin1());
        // The same round trip as in ridersFromData(), so a tag that is not plain hex is refused
        // and not assigned in a changed form.
        return !tag.isEmpty() && QString::fromLatin1(tag.toHex()) == hex.toLower() && race.assignTag(tag, rider);
    }
    return false;
}

void RaceRebuild::finish(Race &race) const
{
    // A journal stopped at 5000 with a correction at 7000 ends at 5000; if a read at 6000 follows
    // the stop, the stop is lifted and the race ends at the last entry's time.
    if (race.isRunning())
        race.stop(m_stopped ? m_stopMs : m_lastMs);
}

QJsonObject RaceRebuild::outageData(OutageState state)
{
    return QJsonObject{{QStringLiteral("state"), state == OutageEnded ? QStringLiteral("ended") : QStringLiteral("began")}};
}

// Everything but "ended" counts as the beginning of an outage, including an entry with no state at
// all.
RaceRebuild::OutageState RaceRebuild::outageFromData(const QJsonObject &data)
{
    return data.value(QLatin1String("state")).toString() == QLatin1String("ended") ? OutageEnded : OutageBegan;
}
