#ifndef SIMFDTHREAD_H
#define SIMFDTHREAD_H

#include "qkworeadersimulator.h"
#include "qkwosimdevicebinding.h"
#include "qkwosimrealclock.h"

#include <QIODevice>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <functional>

// The reader's end of a terminal (the master side of the pty behind a fake
// USB port) as a device the simulator can sit on.
class FdDevice : public QIODevice
{
public:
    explicit FdDevice(int fd, QObject *parent = nullptr) : QIODevice(parent), fd(fd)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this] {
            if (bytesAvailable() > 0) {
                emit readyRead();
                return;
            }
            // A master whose terminal nobody holds open reports a hang-up
            // without end: look again a little later.
            notifier->setEnabled(false);
            QTimer::singleShot(20, this, [this] { notifier->setEnabled(true); });
        });
        QIODevice::open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 4096 : 0;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const ssize_t n = ::read(fd, data, size_t(maxSize));
        return n < 0 ? 0 : n;
    }
    qint64 writeData(const char *data, qint64 size) override
    {
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size_t(size - done));
            if (n > 0) {
                done += n;
                continue;
            }
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                break;
        }
        return done;
    }

private:
    int fd;
    QSocketNotifier *notifier = nullptr;
};

// A simulated reader behind a fake USB port, run in a thread of its own: the
// code under test blocks its own thread while it waits for answers.
class SimFdThread : public QThread
{
public:
    using Configure = std::function<void(QkwoReaderSimulator &)>;

    SimFdThread(int fd, Configure configure = {}) : fd(fd), configure(std::move(configure))
    {
        start();
        ready.acquire();
    }

    ~SimFdThread() override { silence(); }

    // The reader stops answering and sending, as an unplugged one does.
    void silence()
    {
        quit();
        wait();
    }

    // Every passage the reader simulated; complete once it is silenced.
    QVector<QkwoSimPassage> groundTruth() const { return passages; }
    // Faults armed but never spent, known once it is silenced.
    int faultsLeft() const { return unspentFaults; }

protected:
    void run() override
    {
        FdDevice device(fd);
        // The clock outlives the simulator that schedules on it.
        QkwoSimRealClock clock;
        QkwoReaderSimulator sim(&clock);
        if (configure)
            configure(sim);
        QkwoSimDeviceBinding binding(&sim, &device);
        ready.release();
        exec();
        sim.finishPassages();
        passages = sim.groundTruth().passages();
        unspentFaults = sim.armedFaults();
    }

private:
    int fd;
    Configure configure;
    QSemaphore ready;
    QVector<QkwoSimPassage> passages;
    int unspentFaults = 0;
};

#endif // SIMFDTHREAD_H
