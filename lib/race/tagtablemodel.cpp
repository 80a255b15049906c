#include "tagtablemodel.h"
#include "tag.h"

#include "qkwoglobal.h"
#include "qkwotracemodule.h"

#include <QColor>
#include <QTimer>

namespace {
QString seconds(double value)
{
    return QString::number(value, 'g', 6) + QStringLiteral(" s");
}

QFont tableFont(int pointSize)
{
    QFont font(QStringLiteral("Courier New"), pointSize);
    // Where that family is not installed the fallback stays monospaced.
    font.setStyleHint(QFont::Monospace);
    return font;
}
} // namespace

namespace {
TagTableModel::Clock steadyTimeOfDay()
{
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 startUs = QkwoGlobal::steadyClockUs();
    return [startMs, startUs] { return startMs + (QkwoGlobal::steadyClockUs() - startUs) / 1000; };
}
} // namespace

QFont TagTableModel::compactIdFont()
{
    return tableFont(9);
}

QFont TagTableModel::compactTimeFont()
{
    return tableFont(8);
}

void TagTableModel::setFonts(const QFont &id, const QFont &time)
{
    idFont = id;
    timeFont = time;
    if (shownRows > 0)
        emit dataChanged(index(0, 0), index(shownRows - 1, ColumnCount - 1), {Qt::FontRole});
}

TagTableModel::TagTableModel(QObject *parent)
    : QAbstractTableModel(parent),
      clock(steadyTimeOfDay()),
      steadyClock(&QkwoGlobal::steadyClockUs),
      idFont(compactIdFont()),
      timeFont(compactTimeFont())
{
    // The model's own reset signals drive the inherited reset protocol, so
    // views and proxies (and their persistent indexes) follow a clear.
    connect(this, &TagTableModel::aboutToReset, this, &TagTableModel::beginResetModel);
    connect(this, &TagTableModel::reset, this, &TagTableModel::endResetModel);
    newRowsTimer = new QTimer(this);
    newRowsTimer->setSingleShot(true);
    newRowsTimer->setInterval(NewRowsMs);
    connect(newRowsTimer, &QTimer::timeout, this, &TagTableModel::showNewRows);
}

TagTableModel::~TagTableModel()
{
    qDeleteAll(tags);
}

void TagTableModel::setClock(Clock newClock)
{
    clock = newClock ? std::move(newClock) : steadyTimeOfDay();
    anchored = false;
}

void TagTableModel::setSteadyClock(SteadyClock newClock)
{
    steadyClock = newClock ? std::move(newClock) : SteadyClock(&QkwoGlobal::steadyClockUs);
    anchored = false;
}

qint64 TagTableModel::stampedNowMs()
{
    QkwoGlobal::TagReadEvent now;
    now.arrivalUs = steadyClock();
    return timeOf(now);
}

void TagTableModel::anchor()
{
    anchorMs = clock();
    anchorUs = steadyClock();
    anchored = true;
}

qint64 TagTableModel::timeOf(const QkwoGlobal::TagReadEvent &tag)
{
    if (tag.arrivalUs == 0)
        return clock();
    if (!anchored)
        anchor();
    // Rounded down to the millisecond, as the clock itself reads.
    const qint64 sinceUs = tag.arrivalUs - anchorUs;
    return anchorMs + (sinceUs >= 0 ? sinceUs / 1000 : -((-sinceUs + 999) / 1000));
}

void TagTableModel::clear()
{
    emit aboutToReset();
    qDeleteAll(tags);
    tags.clear();
    shownRows = 0;
    newRowsTimer->stop();
    tagOfId.clear();
    anchor();
    emit reset();
}

const Tag *TagTableModel::tagAt(int row) const
{
    return row >= 0 && row < shownRows ? tags.at(row) : nullptr;
}

const Tag *TagTableModel::tagOf(const QByteArray &id) const
{
    Tag *const *found = tagOfId.find(id);
    return found ? *found : nullptr;
}

int TagTableModel::rowCount(const QModelIndex &parent) const
{
    // A table: cells have no children.
    return parent.isValid() ? 0 : shownRows;
}

int TagTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(ColumnCount);
}

QVariant TagTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= shownRows)
        return QVariant();
    const Tag &tag = *tags.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return displayText(tag, index.column());
    case Qt::FontRole:
        return index.column() == TagIdColumn ? idFont : timeFont;
    case Qt::TextAlignmentRole:
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        switch (tag.state()) {
        case Tag::Present:
            return QColor(Qt::darkCyan);
        case Tag::Lost:
            return QColor(Qt::gray);
        default:
            return QColor(Qt::white);
        }
    default:
        return QVariant();
    }
}

QVariant TagTableModel::displayText(const Tag &tag, int column) const
{
    switch (column) {
    case TagIdColumn:
        return QkwoGlobal::bytesToString(tag.id());
    case LapCountColumn:
        return QString::number(tag.lapCount());
    case CurrentLapTimeColumn:
        return seconds(tag.currentLapTime());
    case LastLapTimeColumn:
        return seconds(tag.lastLapTime());
    case OverallTimeColumn:
        return seconds(tag.overallTime());
    default:
        return QVariant();
    }
}

QVariant TagTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // A header squeezed to its column's width is still read in full.
    if (role == Qt::ToolTipRole)
        return headerData(section, orientation, Qt::DisplayRole);
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal) {
        switch (section) {
        case TagIdColumn:
            return QStringLiteral("Tag ID");
        case LapCountColumn:
            return QStringLiteral("Lap Count");
        case CurrentLapTimeColumn:
            return QStringLiteral("Current Lap Time");
        case LastLapTimeColumn:
            return QStringLiteral("Last Lap Time");
        case OverallTimeColumn:
            return QStringLiteral("Overall Time");
        default:
            break;
        }
    }
    return QStringLiteral("NULL");
}

void TagTableModel::evaluate(int lostTime, int ignoreTime)
{
    evaluateAt(clock(), lostTime, ignoreTime);
}

void TagTableModel::evaluateAt(qint64 nowMs, int lostTime, int ignoreTime)
{
    for (Tag *tag : qAsConst(tags))
        tag->evaluate(nowMs, lostTime, ignoreTime);
    // An empty table has no cell to name: a change over it would carry
    // invalid indexes, so it is not announced at all.
    if (shownRows > 0)
        emit dataChanged(index(0, 0), index(shownRows - 1, ColumnCount - 1), QVector<int>());
    showNewRows();
}

void TagTableModel::cyclicInventory(const QkwoGlobal::TagReadEvent &tag, int lostTime, int ignoreTime)
{
    // A report without a tag id observed no tag: taken in, all such reads
    // would be laps of one rider called "<zero>". Said once, not per read,
    // since a reader that sends them sends many.
    if (tag.tagId.isEmpty()) {
        if (!emptyIdReported) {
            emptyIdReported = true;
            Qkwo::warning(QStringLiteral("TagTableModel"),
                          QStringLiteral("Tag reads without a tag id are ignored; they count no laps."));
        }
        return;
    }
    const qint64 nowMs = timeOf(tag);
    Tag *const *found = tagOfId.find(tag.tagId);
    if (!found) {
        appendTag(tag, nowMs);
        emit newLapDetected(tag.tagId, QDateTime::fromMSecsSinceEpoch(nowMs));
        emit newEntry();
        return;
    }
    // The tag's state as it stands at the read's own time, not at the last
    // refresh tick: whether a read completes a lap then depends on the
    // reads alone, never on when a busy thread got round to a tick. A row
    // refreshed here is not announced; the next tick refreshes them all.
    while ((*found)->evaluate(nowMs, lostTime, ignoreTime)) {
    }
    if ((*found)->update(tag, nowMs))
        emit newLapDetected(tag.tagId, QDateTime::fromMSecsSinceEpoch(nowMs));
}

void TagTableModel::appendTag(const QkwoGlobal::TagReadEvent &tag, qint64 nowMs)
{
    Tag *added = new Tag(tag, nowMs);
    tags.append(added);
    tagOfId.insert(tag.tagId, added);
    if (!rowsAtRefresh)
        showNewRows();
    else if (!newRowsTimer->isActive())
        newRowsTimer->start();
}

void TagTableModel::setRowsAtRefresh(bool atRefresh)
{
    rowsAtRefresh = atRefresh;
    if (!atRefresh)
        showNewRows();
}

void TagTableModel::showNewRows()
{
    newRowsTimer->stop();
    if (shownRows == tags.size())
        return;
    beginInsertRows(QModelIndex(), shownRows, tags.size() - 1);
    shownRows = tags.size();
    endInsertRows();
}
