#ifndef QKWOREADERCLOCK_H
#define QKWOREADERCLOCK_H

#include <QtGlobal>

// Monotonic milliseconds for the heartbeat supervision of a reader. Readers
// take the steady system clock; a test hands in a clock it moves by hand so
// that "time since the last heartbeat" is known without waiting for it.
class QkwoReaderClock
{
public:
    virtual ~QkwoReaderClock();

    // Milliseconds from an arbitrary but fixed origin; never decreases.
    virtual qint64 nowMs() const = 0;

    // The process-wide steady clock; lives until the process ends.
    static QkwoReaderClock *systemClock();
};

#endif // QKWOREADERCLOCK_H
