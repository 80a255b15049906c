#ifndef SIMULATEDREADER_H
#define SIMULATEDREADER_H

#include "qkwopipe.h"
#include "qkworeadersimulator.h"
#include "qkwosimdevicebinding.h"
#include "qkwosimmanualclock.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>

// A simulated reader on the far end of an in-process pipe, for the tests of
// the reader objects. The simulator runs in a thread of its own, because a
// reader command blocks the test's thread until the answer is in; its clock
// only moves when the test advances it, so heartbeats and tag reports come
// exactly when a test asks for them.
//
// Hand hostEnd() to the factory or to a protocol handler (device kind
// PipeDevice); it is open and belongs to whoever takes it. Destroy the
// reader before the rig.
class SimulatedReader
{
public:
    explicit SimulatedReader(const QkwoSimReaderSettings &settings = QkwoSimReaderSettings(),
                             const QString &pipeName = QStringLiteral("simpipe"))
    {
        m_holder = new QObject;
        m_clock = new QkwoSimManualClock(QkwoSimManualClock::defaultEpoch(), m_holder);
        m_sim = new QkwoReaderSimulator(m_clock, m_holder);
        m_sim->setSettings(settings);
        QObject::connect(m_sim, &QkwoReaderSimulator::commandReceived, m_holder,
                         [this](int messageId, const QByteArray &payload) {
                             QMutexLocker locker(&m_lock);
                             ++m_commands;
                             m_lastCommand = messageId;
                             m_lastPayload = payload;
                         });
        m_simEnd = new QkwoPipe(pipeName + QStringLiteral("-reader"), m_holder);
        m_hostEnd = new QkwoPipe(pipeName);
        QkwoPipe::link(m_hostEnd, m_simEnd);
        m_hostEnd->open(QIODevice::ReadWrite);
        new QkwoSimDeviceBinding(m_sim, m_simEnd, m_holder);
        m_holder->moveToThread(&m_thread);
        m_thread.start();
    }

    ~SimulatedReader()
    {
        QObject *holder = m_holder;
        QkwoReaderSimulator *sim = m_sim;
        // The simulator still talks to its clock while it goes.
        QMetaObject::invokeMethod(
            holder,
            [holder, sim] {
                delete sim;
                delete holder;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        // Only when nobody took the host end.
        delete m_hostEnd.data();
    }

    SimulatedReader(const SimulatedReader &) = delete;
    SimulatedReader &operator=(const SimulatedReader &) = delete;

    // The open host end; the taker owns it.
    QkwoPipe *takeHostEnd()
    {
        QkwoPipe *end = m_hostEnd;
        m_hostEnd = nullptr;
        return end;
    }

    // Runs f in the simulator's thread and waits for it.
    void inSimulator(const std::function<void(QkwoReaderSimulator *)> &f)
    {
        QkwoReaderSimulator *sim = m_sim;
        QMetaObject::invokeMethod(m_holder, [sim, f] { f(sim); }, Qt::BlockingQueuedConnection);
    }

    void advance(qint64 ms)
    {
        QkwoSimManualClock *clock = m_clock;
        QMetaObject::invokeMethod(m_holder, [clock, ms] { clock->advance(ms); }, Qt::BlockingQueuedConnection);
    }

    void closeLink()
    {
        inSimulator([](QkwoReaderSimulator *sim) { sim->closeLink(); });
    }

    // Commands the simulator received so far, and the message id and
    // payload of the last one.
    int commands() const
    {
        QMutexLocker locker(&m_lock);
        return m_commands;
    }
    int lastCommand() const
    {
        QMutexLocker locker(&m_lock);
        return m_lastCommand;
    }
    QByteArray lastPayload() const
    {
        QMutexLocker locker(&m_lock);
        return m_lastPayload;
    }

private:
    QThread m_thread;
    QObject *m_holder = nullptr;
    QkwoSimManualClock *m_clock = nullptr;
    QkwoReaderSimulator *m_sim = nullptr;
    QkwoPipe *m_simEnd = nullptr;
    QPointer<QkwoPipe> m_hostEnd;
    mutable QMutex m_lock;
    int m_commands = 0;
    int m_lastCommand = -1;
    QByteArray m_lastPayload;
};

#endif // SIMULATEDREADER_H
