#ifndef TAGTABLEMODEL_H
#define TAGTABLEMODEL_H

#include "qkwotagreadevent.h"
#include "tagidmap.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QDateTime>
#include <QFont>
#include <QVector>

#include <functional>

class Tag;
class QTimer;

// The lap table: one row per tag in order of first sight, five columns. It
// decides for every observation whether a lap is complete and advances the
// tag states on every refresh tick.
class TagTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int NewRowsMs = 250;
    enum Column { TagIdColumn, LapCountColumn, CurrentLapTimeColumn, LastLapTimeColumn, OverallTimeColumn,
                  ColumnCount };

    // Where the model reads the time, in milliseconds since the epoch;
    // tests drive time through it. By default the time of day when the
    // model was made, carried on by the steady clock: a step of the system
    // clock during a race does not bend its lap times.
    using Clock = std::function<qint64()>;
    // The steady clock that reads are stamped with on arrival, in
    // microseconds (QkwoGlobal::steadyClockUs unless a test sets its own).
    using SteadyClock = std::function<qint64()>;

    explicit TagTableModel(QObject *parent = nullptr);
    ~TagTableModel() override;

    void setClock(Clock clock);
    void setSteadyClock(SteadyClock clock);
    // The fonts of the tag id and of the other columns; by default the
    // compact fixed-width ones below.
    void setFonts(const QFont &id, const QFont &time);
    static QFont compactIdFont();
    static QFont compactTimeFont();
    // Empties the table and anchors the steady clock anew: a new race.
    void clear();
    // Off by default: each new tag is a row at once. On, new tags become
    // rows together at the next evaluate() (a view's refresh tick), or
    // NewRowsMs after the first of them when no tick comes: a mass start
    // brings hundreds of new tags a second, and a row inserted per tag has
    // the view lay out and paint its table at that rate. The tags count
    // from their first read either way; only the rows wait.
    void setRowsAtRefresh(bool atRefresh);
    // The model's time of a read: its arrival stamp where it has one,
    // otherwise now.
    qint64 timeOf(const QkwoGlobal::TagReadEvent &tag);
    // Now on the same time line as stamped reads: what a journal puts
    // beside them (start, stop, a clock step).
    qint64 stampedNowMs();

    // The tag of a row, or null outside the table.
    const Tag *tagAt(int row) const;
    // The tag with this id, or null when it was not read.
    const Tag *tagOf(const QByteArray &id) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void aboutToReset();
    void reset();
    void newEntry();
    void newLapDetected(QByteArray tag, QDateTime detectionTime);

public slots:
    void evaluate(int lostTime, int ignoreTime);
    // The same at a time of the caller's: a race in event time evaluates up
    // to the last moment no read still on its way can fall behind.
    void evaluateAt(qint64 nowMs, int lostTime, int ignoreTime);
    void cyclicInventory(const QkwoGlobal::TagReadEvent &tag, int lostTime, int ignoreTime);

private:
    QVariant displayText(const Tag &tag, int column) const;
    void appendTag(const QkwoGlobal::TagReadEvent &tag, qint64 nowMs);
    // Rows for the tags that wait for one.
    void showNewRows();

    // Every tag, in the order they were first read; the first shownRows of
    // them are the model's rows.
    QVector<Tag *> tags;
    int shownRows = 0;
    bool rowsAtRefresh = false;
    QTimer *newRowsTimer = nullptr;
    // Each tag by id: every observation looks its tag up, and with many
    // tags in the field a scan of the list would dominate. The tag itself,
    // not its row, so that a lookup reaches it without the list.
    TagIdMap<Tag *> tagOfId;
    void anchor();

    Clock clock;
    SteadyClock steadyClock;
    // One point in both clocks; arrival stamps are placed on the model's
    // time line through it.
    bool anchored = false;
    qint64 anchorMs = 0;
    qint64 anchorUs = 0;
    bool emptyIdReported = false;
    QFont idFont;
    QFont timeFont;
};

#endif // TAGTABLEMODEL_H
