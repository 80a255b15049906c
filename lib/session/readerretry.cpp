#include "readerretry.h"

#include <QTimer>

ReaderRetry::ReaderRetry(QObject *parent)
    : QObject(parent),
      timer(new QTimer(this)),
      wallClock([] { return QDateTime::currentDateTime(); }),
      delaysMs(runDelays())
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ReaderRetry::tryNow);
}

QVector<int> ReaderRetry::runDelays()
{
    // Attempts are made only while a race runs, and every second without
    // the reader is passages not read: a lost network or serial reader
    // costs next to nothing to try, so it is tried every one to two
    // seconds for as long as the race waits for it.
    return {1000, 1500, 2000};
}

void ReaderRetry::setDelays(const QVector<int> &delays)
{
    if (!delays.isEmpty())
        delaysMs = delays;
}

void ReaderRetry::start(const QString &address)
{
    target = address;
    active = true;
    attemptsMade = 0;
    scheduleNext();
}

void ReaderRetry::stop()
{
    active = false;
    timer->stop();
    nextAt = QDateTime();
}

QString ReaderRetry::statusText() const
{
    if (!active)
        return QString();
    return QStringLiteral("Reconnecting to %1: next attempt at %2")
        .arg(target, nextAt.toString(QStringLiteral("HH:mm:ss")));
}

void ReaderRetry::scheduleNext()
{
    const int delay = delaysMs.at(qMin(attemptsMade, delaysMs.size() - 1));
    nextAt = wallClock().addMSecs(delay);
    timer->start(delay);
    emit scheduled(nextAt);
}

void ReaderRetry::attemptNow()
{
    if (!active)
        return;
    timer->stop();
    tryNow();
}

void ReaderRetry::tryNow()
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
