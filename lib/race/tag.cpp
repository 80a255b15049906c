#include "tag.h"

#include <QtGlobal>

Tag::Tag(const QkwoGlobal::TagReadEvent &tag, qint64 nowMs)
    : m_id(tag.tagId),
      m_state(Away),
      m_lapCount(-1),
      m_firstSeen(nowMs),
      m_lastLapTime(0.0),
      m_lapStart(nowMs)
{
    // Created Away with one lap short, so this first read starts lap 0 the
    // same way every later lap starts.
    update(tag, nowMs);
}

Tag::Tag(const Tag &other)
    : m_id(other.m_id),
      m_lastSeen(other.m_lastSeen),
      m_state(other.m_state),
      m_lapCount(other.m_lapCount),
      m_firstSeen(other.m_firstSeen),
      m_lastLapTime(other.m_lastLapTime),
      m_lapStart(other.m_lapStart)
{
}

Tag &Tag::operator=(const Tag &other)
{
    m_id = other.m_id;
    m_lastSeen = other.m_lastSeen;
    m_state = other.m_state;
    m_lapCount = other.m_lapCount;
    m_lastEvaluation = NoTime;
    m_firstSeen = other.m_firstSeen;
    m_lastLapTime = other.m_lastLapTime;
    m_lapStart = other.m_lapStart;
    return *this;
}

Tag::~Tag() = default;

bool Tag::update(const QkwoGlobal::TagReadEvent &tag, qint64 nowMs)
{
    if (m_state == Lost || tag.tagId != m_id)
        return false;
    bool lapCompleted = false;
    if (m_state == Away) {
        ++m_lapCount;
        m_lastLapTime = (nowMs - m_lapStart) / 1000.0;
        m_lapStart = nowMs;
        lapCompleted = true;
    }
    m_lastSeen = nowMs;
    m_state = Present;
    return lapCompleted;
}

bool Tag::evaluate(qint64 nowMs, int lostTime, int ignoreTime)
{
    m_lastEvaluation = nowMs;
    // Whole seconds, fractions dropped.
    const qint64 elapsed = (nowMs - m_lastSeen) / 1000;
    switch (m_state) {
    case Present:
        if (elapsed > lostTime) {
            m_state = Lost;
            return true;
        }
        return false;
    case Lost: {
        // The sum wraps like 32-bit arithmetic instead of overflowing; the
        // settings ranges keep it far from that.
        const qint32 window = qint32(quint32(lostTime) + quint32(ignoreTime));
        if (elapsed > window) {
            m_state = Away;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

double Tag::secondsSince(qint64 fromMs) const
{
    // Before the first evaluation there is no end point: the time reads 0.
    if (m_lastEvaluation == NoTime)
        return 0.0;
    return qMax(0.0, (m_lastEvaluation - fromMs) / 1000.0);
}

double Tag::currentLapTime() const
{
    return secondsSince(m_lapStart);
}

double Tag::lastLapTime() const
{
    return qMax(0.0, m_lastLapTime);
}

double Tag::overallTime() const
{
    return secondsSince(m_firstSeen);
}
