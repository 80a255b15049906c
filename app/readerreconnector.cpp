#include "readerreconnector.h"

#include <QTimer>

ReaderReconnector::ReaderReconnector(QObject *parent)
    : QObject(parent),
      timer(new QTimer(this)),
      wallClock([] { return QDateTime::currentDateTime(); }),
      // Attempts are made only while a race runs, and every second without
      // the reader is passages not read: a lost network or serial reader
      // costs next to nothing to try, so it is tried every one to two
      // seconds for as long as the race waits for it.
      delaysMs({1000, 1500, 2000})
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ReaderReconnector::tryNow);
}

void ReaderReconnector::setDelays(const QVector<int> &delays)
{
    if (!delays.isEmpty())
        delaysMs = delays;
}

void ReaderReconnector::start(const ReaderAddress &address)
{
    target = address;
    active = true;
    attemptsMade = 0;
    scheduleNext();
}

void ReaderReconnector::stop()
{
    active = false;
    timer->stop();
    nextAt = QDateTime();
}

QString ReaderReconnector::statusText() const
{
    if (!active)
        return QString();
    return QStringLiteral("Reconnecting to %1: next attempt at %2")
        .arg(target.text, nextAt.toString(QStringLiteral("HH:mm:ss")));
}

void ReaderReconnector::scheduleNext()
{
    const int delay = delaysMs.at(qMin(attemptsMade, delaysMs.size() - 1));
    nextAt = wallClock().addMSecs(delay);
    timer->start(delay);
    emit scheduled(nextAt);
}

void ReaderReconnector::attemptNow()
{
    if (!active)
        return;
    timer->stop();
    tryNow();
}

void ReaderReconnector::tryNow()
{
    if (!active)
        return;
    ++attemptsMade;
    const bool ok = attempt && attempt(target);
    // The attempt may have ended the round itself (the reader came back and
    // its arrival was handled while connecting).
    if (!active)
        return;
    if (ok) {
        stop();
        emit reconnected();
        return;
    }
    emit attemptFailed(attemptsMade);
    scheduleNext();
}
