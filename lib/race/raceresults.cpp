/*
 * Turns the laps of a race's riders into ranked result tables, one overall and one for each
 * category, and converts race times to text and back. The constructor makes one row per rider with
 * rowOf(), marks the tags that are on no start list, and passes copies of the rows to ranked(),
 * which sorts them with placeOf() and bibLess() and fills in rank and gap. The marking has to come
 * before the ranking, because placeOf() depends on it. -1 stands for no time in the rows, in
 * formatTime() and in the result of parseTime().
 */
#include "raceresults.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

// Bibs are mostly numbers and read best in numeric order; other bibs follow
// in plain text order.
bool bibLess(const RaceResultRow &a, const RaceResultRow &b)
{
    bool aNumeric = false;
    bool bNumeric = false;
    const qlonglong aNumber = a.bib.toLongLong(&aNumeric);
    const qlonglong bNumber = b.bib.toLongLong(&bNumeric);
    // A bib that is no number, the empty one included, comes after all numeric ones.
    if (aNumeric != bNumeric)
        return aNumeric;
    if (aNumeric && aNumber != bNumber)
        return aNumber < bNumber;
    // Reached with equal numbers too: "007" and "7" are told apart as text. Rows without a bib
    // fall through to the key, so the order does not depend on how they came in.
    if (a.bib != b.bib)
        return a.bib < b.bib;
    return a.key < b.key;
}

bool hasPassage(const RaceResultRow &row)
{
    return row.passages > 0;
}

// Where a row stands: the ranked riders, riders without a passage, the
// officials' statuses, then tags nobody listed (to be given to a rider).
// Without a start list every tag is a rider of its own and is ranked.
int placeOf(const RaceResultRow &row)
{
    // Tested before the status, so a tag that is on no list stays in the last group whatever its
    // status is.
    if (row.unknown && row.shownUnranked)
        return 5;
    switch (row.status) {
    case RaceRiderLaps::Racing:
        return hasPassage(row) ? 0 : 1;
    case RaceRiderLaps::NotFinished:
        return 2;
    case RaceRiderLaps::Disqualified:
        return 3;
    case RaceRiderLaps::NotStarted:
        return 4;
    }
    return 4;
}

RaceResultRow rowOf(const RaceRiderLaps &rider, qint64 raceStartMs)
{
    RaceResultRow row;
    row.key = rider.key;
    row.bib = rider.rider.bib;
    row.name = rider.rider.name;
    row.category = rider.rider.category;
    row.tagIds = rider.rider.tagIds;
    row.unknown = !rider.known;
    row.finished = rider.finished;
    row.wave = rider.rider.wave;
    row.status = rider.status;
    row.statusReason = rider.statusReason;
    row.penaltyMs = rider.penaltyMs;
    row.penaltyReasons = rider.penaltyReasons;
    // A rider's own start, where there is one, takes the place of the race's. Total time and,
    // where the first passage ends a lap, the first lap both run from it.
    row.startMs = rider.startMs >= 0 ? rider.startMs : raceStartMs;

    QVector<qint64> times;
    for (const RacePassage &passage : rider.passages) {
        if (passage.status != RacePassage::Counted)
            continue;
        times.append(passage.atMs);
        row.suspect = row.suspect || passage.suspect;
        row.overOutage = row.overOutage || passage.overOutage;
        row.manual = row.manual || passage.source == RacePassage::Added;
        row.corrected = row.corrected || passage.moved;
    }
    // Corrections may leave a moved passage out of order.
    std::sort(times.begin(), times.end());
    // Without a counted passage the times stay at -1 and the laps at 0. A penalty is still shown
    // in penaltyMs but enters no total.
    if (times.isEmpty())
        return row;
    // Taken before the start is put in front, as the start is no passage. Three crossings give 3
    // passages and 2 laps, or 3 laps when the first passage ends a lap.
    row.passages = times.size();
    if (rider.firstPassageEndsLap)
        times.prepend(row.startMs);
    row.laps = times.size() - 1;
    row.lastPassageMs = times.last();
    // With a start at 1000, a last passage at 61000 and a penalty of 5000 the total is 65000; with
    // a net start at 3000 the net time is 63000.
    row.totalMs = times.last() - row.startMs + row.penaltyMs;
    if (rider.netStartMs >= 0)
        row.netMs = times.last() - rider.netStartMs + row.penaltyMs;
    // Lap times are plain differences between neighbours and contain no penalty. Times 0, 30000
    // and 58000 give laps of 30000 and 28000, the latter being both best and last.
    for (int i = 1; i < times.size(); ++i) {
        const qint64 lap = times.at(i) - times.at(i - 1);
        if (row.bestLapMs < 0 || lap < row.bestLapMs)
            row.bestLapMs = lap;
        row.lastLapMs = lap;
    }
    return row;
}

} // namespace

RaceResults::RaceResults(const QVector<RaceRiderLaps> &riders, qint64 raceStartMs) : m_raceStartMs(raceStartMs)
{
    QVector<RaceResultRow> rows;
    rows.reserve(riders.size());
    for (const RaceRiderLaps &rider : riders) {
        rows.append(rowOf(rider, raceStartMs));
        const QString &category = rider.rider.category;
        // Categories keep the order in which the riders first name them; riders without one appear
        // in the overall table alone.
        if (!category.isEmpty() && !m_categories.contains(category))
            m_categories.append(category);
    }
    // A single known rider is enough to show that the race has a start list.
    const bool listed = std::any_of(riders.cbegin(), riders.cend(), [](const RaceRiderLaps &r) { return r.known; });
    for (RaceResultRow &row : rows)
        row.shownUnranked = row.unknown && listed;
    m_overall = ranked(rows);
    for (const QString &category : qAsConst(m_categories)) {
        QVector<RaceResultRow> inCategory;
        for (const RaceResultRow &row : qAsConst(rows)) {
            if (row.category == category)
                inCategory.append(row);
        }
        m_categoryTables.append(ranked(inCategory));
    }
}

QVector<RaceResultRow> RaceResults::category(const QString &name) const
{
    // m_categories and m_categoryTables are filled in the same order, so an index into one fits
    // the other. An unknown name gives an empty table.
    const int index = m_categories.indexOf(name);
    return index < 0 ? QVector<RaceResultRow>() : m_categoryTables.at(index);
}

// Takes the rows by value: each table sorts and ranks its own copy, so rank and gap in a category
// are independent of the overall ones.
QVector<RaceResultRow> RaceResults::ranked(QVector<RaceResultRow> rows)
{
    std::sort(rows.begin(), rows.end(), [](const RaceResultRow &a, const RaceResultRow &b) {
        const int aPlace = placeOf(a);
        const int bPlace = placeOf(b);
        if (aPlace != bPlace)
            return aPlace < bPlace;
        // Laps and time order the ranked riders and the unlisted tags. The other groups go by bib
        // alone. Penalties count, as they are part of totalMs.
        if (aPlace == 0 || aPlace == 5) {
            if (a.laps != b.laps)
                return a.laps > b.laps;
            if (a.totalMs != b.totalMs)
                return a.totalMs < b.totalMs;
        }
        return bibLess(a, b);
    });
    for (int i = 0; i < rows.size(); ++i) {
        RaceResultRow &row = rows[i];
        row.gap = RaceResultRow::NoGap;
        row.gapLaps = 0;
        row.gapMs = 0;
        if (placeOf(row) != 0) {
            row.rank = 0;
            continue;
        }
        // qMax() keeps the index valid for the first row, which is never tied. Equal laps and time
        // share a rank and the next one is skipped: 1, 2, 2, 4.
        const RaceResultRow &previous = rows.at(qMax(0, i - 1));
        const bool tied = i > 0 && previous.laps == row.laps && previous.totalMs == row.totalMs;
        row.rank = tied ? previous.rank : i + 1;
        // Riders sharing the lead are all leaders: none is "+0:00.0" behind.
        if (row.rank == 1)
            continue;
        // Ranked rows are sorted to the front, so the first row is a ranked one here and has at
        // least as many laps as this row.
        const RaceResultRow &leader = rows.first();
        if (row.laps < leader.laps) {
            row.gap = RaceResultRow::GapInLaps;
            row.gapLaps = leader.laps - row.laps;
        } else {
            row.gap = RaceResultRow::GapInTime;
            row.gapMs = row.totalMs - leader.totalMs;
        }
    }
    return rows;
}

QString RaceResults::formatTime(qint64 ms)
{
    if (ms == -1)
        return QString();
    const QString sign = ms < 0 ? QStringLiteral("-") : QString();
    // Cuts to tenths and does not round: 59999 gives "0:59.9" and 3723450 gives "1:02:03.4". The
    // sign is taken off first, so -1500 gives "-0:01.5".
    const qint64 tenths = (ms < 0 ? -ms : ms) / 100;
    const qint64 seconds = tenths / 10;
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    const QString secondsPart = QStringLiteral("%1.%2").arg(seconds % 60, 2, 10, QLatin1Char('0')).arg(tenths % 10);
    if (hours > 0)
        return sign + QStringLiteral("%1:%2:").arg(hours).arg(minutes % 60, 2, 10, QLatin1Char('0')) + secondsPart;
    return sign + QStringLiteral("%1:").arg(minutes) + secondsPart;
}

qint64 RaceResults::parseTime(const QString &text, bool *ok)
{
    if (ok)
        *ok = false;
    // [0-9] rather than \d: digits of other scripts are no race time. Only
    // the first field is free; the fields after it are clock fields.
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:([0-9]+):([0-9]{2}):([0-9]{2})|([0-9]+):([0-9]{2})|([0-9]+))(?:\\.([0-9]{1,3}))?$"));
    // Accepts hours, minutes and seconds, minutes and seconds, or seconds alone: "75:30" is
    // 4530000 ms and "90" is 90000 ms. Spaces around the text are dropped.
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return -1;

    QString first;
    qint64 firstUnitMs = 1000;
    qint64 restMs = 0; // the clock fields after the first
    if (match.capturedLength(1) > 0) {
        const int minutes = match.captured(2).toInt();
        const int seconds = match.captured(3).toInt();
        if (minutes >= 60 || seconds >= 60)
            return -1;
        first = match.captured(1);
        firstUnitMs = 3600000;
        restMs = (minutes * 60 + seconds) * 1000;
    } else if (match.capturedLength(4) > 0) {
        const int seconds = match.captured(5).toInt();
        if (seconds >= 60)
            return -1;
        first = match.captured(4);
        firstUnitMs = 60000;
        restMs = seconds * 1000;
    } else {
        first = match.captured(6);
    }
    // The fraction is padded on the right to three digits, so ".5" is 500 ms and ".05" is 50 ms;
    // without one it becomes "000".
    restMs += match.captured(7).leftJustified(3, QLatin1Char('0')).toLongLong();

    // A first field of many digits must not wrap around.
    bool firstOk = false;
    const qint64 firstValue = first.toLongLong(&firstOk);
    // The limit is divided, not the value multiplied, so the test itself cannot overflow.
    if (!firstOk || firstValue > (std::numeric_limits<qint64>::max() - restMs) / firstUnitMs)
        return -1;
    if (ok)
        *ok = true;
    return firstValue * firstUnitMs + restMs;
}

QString RaceResults::formatGap(const RaceResultRow &row)
{
    if (row.rank == 1)
        return QString();
    // Unranked rows have NoGap from ranked() and give an empty text. A gap in time is above 0,
    // since an equal total would have shared the lead.
    switch (row.gap) {
    case RaceResultRow::GapInLaps:
        return row.gapLaps == 1 ? QStringLiteral("+1 lap") : QStringLiteral("+%1 laps").arg(row.gapLaps);
    case RaceResultRow::GapInTime:
        return QStringLiteral("+") + formatTime(row.gapMs);
    case RaceResultRow::NoGap:
        break;
    }
    return QString();
}
