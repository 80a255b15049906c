#ifndef TAG_H
#define TAG_H

#include "qkwotagreadevent.h"

#include <QByteArray>
#include <QDateTime>

#include <limits>

// One tracked tag with its lap state. A tag is Present while it keeps being
// read; silence longer than the lost time makes it Lost, and reads are then
// ignored so that a tag lingering at the antenna does not count twice; after
// lost time plus ignore time it is Away, and its next read completes a lap.
//
// Points in time are milliseconds since the epoch, handed in by the owner:
// a local date-time costs a time-zone conversion per reading, far too much
// for a path that runs for every tag observation.
class Tag
{
public:
    enum State { Present = 0, Lost = 1, Away = 2 };

    // The first read of a tag; it starts its first lap at once.
    Tag(const QkwoGlobal::TagReadEvent &tag, qint64 nowMs);
    // A copy has not been evaluated yet, so its running times read 0.
    Tag(const Tag &other);
    Tag &operator=(const Tag &other);
    virtual ~Tag();

    // Tags are the same tag when their id bytes are.
    bool operator==(const Tag &other) const { return m_id == other.m_id; }
    bool operator!=(const Tag &other) const { return !(*this == other); }

    // One read; true when it completed a lap.
    bool update(const QkwoGlobal::TagReadEvent &tag, qint64 nowMs);
    // Advances the state by the time since the last accepted read; true when
    // the state changed.
    bool evaluate(qint64 nowMs, int lostTime, int ignoreTime);

    QByteArray id() const { return m_id; }
    int lapCount() const { return m_lapCount; }
    int state() const { return m_state; }
    QDateTime lastSeen() const { return QDateTime::fromMSecsSinceEpoch(m_lastSeen); }
    QDateTime lapStart() const { return QDateTime::fromMSecsSinceEpoch(m_lapStart); }

    // Seconds; never negative.
    double currentLapTime() const;
    double lastLapTime() const;
    double overallTime() const;

private:
    // Stands for the null date-time of a tag that was never evaluated.
    static constexpr qint64 NoTime = std::numeric_limits<qint64>::min();

    double secondsSince(qint64 fromMs) const;

    QByteArray m_id;
    qint64 m_lastSeen = NoTime;
    int m_state;
    int m_lapCount;
    qint64 m_lastEvaluation = NoTime;
    qint64 m_firstSeen;
    double m_lastLapTime;
    qint64 m_lapStart;
};

#endif // TAG_H
