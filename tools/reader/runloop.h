#ifndef RUNLOOP_H
#define RUNLOOP_H

#include "stopsignals.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

class QkwoReaderInterface;

// The event loop of a continuous command (inventory, laps): it runs until
// the given time is over, a stop signal arrives, the reader is lost or the
// command gives up. Create it before the reader starts its inventory, so a
// Ctrl-C from then on already stops in order.
class RunLoop : public QObject
{
    Q_OBJECT
public:
    enum Outcome { TimeUp, Interrupted, ReaderLost, Aborted };
    Q_ENUM(Outcome)

    explicit RunLoop(QkwoReaderInterface *reader, QObject *parent = nullptr);

    // A further reader whose loss ends the run too.
    void watch(QkwoReaderInterface *reader);

    // seconds <= 0: no time limit.
    Outcome exec(double seconds);

public slots:
    // The command cannot go on (its output is gone, say).
    void abort();

private:
    void finish(Outcome outcome);

    StopSignals m_signals;
    QEventLoop m_loop;
    QTimer m_timer;
    Outcome m_outcome = TimeUp;
    bool m_finished = false;
};

#endif // RUNLOOP_H
