#ifndef QKWOSLEEPER_H
#define QKWOSLEEPER_H

#include <QEventLoop>

// Waits while the calling thread's events keep running, so a wait in the GUI
// thread neither freezes the window nor holds up queued signals.
class QkwoSleeper
{
public:
    // At least ms milliseconds in 1 ms steps, processing pending events
    // after every step; sleep(0) still runs one step.
    static void sleep(unsigned ms, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
};

#endif // QKWOSLEEPER_H
