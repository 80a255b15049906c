/*
 * Supplies the default clock, a QElapsedTimer started at construction, so times count from the
 * first systemClock() call.
 */
#include "qkworeaderclock.h"

#include <QElapsedTimer>

namespace {
class SteadyClock : public QkwoReaderClock
{
public:
    SteadyClock() { m_elapsed.start(); }
    qint64 nowMs() const override { return m_elapsed.elapsed(); }

private:
    QElapsedTimer m_elapsed;
};
} // namespace

QkwoReaderClock::~QkwoReaderClock() = default;

QkwoReaderClock *QkwoReaderClock::systemClock()
{
    // Built once on first use; callers must not delete it.
    static SteadyClock clock;
    return &clock;
}
