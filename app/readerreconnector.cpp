#include "readerreconnector.h"

#include <QTimer>

ReaderReconnector::ReaderReconnector(QObject *parent)
    : QObject(parent),
      timer(new QTimer(this)),
      wallClock([] { return QDateTime::currentDateTime(); }),
      // A reader that was only reset answers within seconds; one whose
      // cable or power is gone is asked twice a minute at most.
      delaysMs({1000, 2000, 4000, 8000, 15000, 30000})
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
