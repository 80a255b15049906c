#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <QObject>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP as a Qt signal, so that Ctrl-C, a service
// manager or the end of a desktop session ends a run through the same
// orderly stop as its time running out or the window closing (the journal
// says the race stopped, so the next start does not take it for a crash).
// One instance at a time; while it lives the default handlers are replaced.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // True once a signal came, even before anyone listened.
    bool received() const { return m_received; }

signals:
    void stopRequested();

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
    bool m_received = false;
};

#endif // STOPSIGNALS_H
