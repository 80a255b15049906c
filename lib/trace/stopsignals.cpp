/*
 * Turns SIGINT, SIGTERM and SIGHUP into a Qt signal: the handler writes one byte into a socket
 * pair, and the notifier on its other end runs drain() from the event loop, where emitting is
 * allowed.
 */
#include "stopsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe.
void onSignal(int)
{
    const char byte = 1;
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::drain);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
}

StopSignals::~StopSignals()
{
    if (!m_notifier)
        return;
    // The handlers go before the descriptors close, so that no later signal writes to a closed
    // one.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void StopSignals::drain()
{
    char buffer[16];
    // Non-blocking reads end this once the pair is empty; signals already waiting together make
    // one stopRequested().
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    m_received = true;
    emit stopRequested();
}
