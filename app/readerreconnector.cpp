/*
 * Runs a round of reconnect attempts through a ReaderRetry, which gets just the address's text,
 * and keeps the parsed address for the attempt function. The retry's signals are passed on as this
 * object's own.
 */
#include "readerreconnector.h"

#include "readerretry.h"

ReaderReconnector::ReaderReconnector(QObject *parent) : QObject(parent), retry(new ReaderRetry(this))
{
    // The text handed in is ignored in favour of target. Without an attempt function the attempt
    // fails; it is looked up at each call, so it may be set later.
    retry->setAttemptFunction([this](const QString &) { return attempt && attempt(target); });
    connect(retry, &ReaderRetry::scheduled, this, &ReaderReconnector::scheduled);
    connect(retry, &ReaderRetry::attemptFailed, this, &ReaderReconnector::attemptFailed);
    connect(retry, &ReaderRetry::reconnected, this, &ReaderReconnector::reconnected);
}

void ReaderReconnector::setWallClock(WallClock clock)
{
    retry->setWallClock(std::move(clock));
}

void ReaderReconnector::setDelays(const QVector<int> &delays)
{
    retry->setDelays(delays);
}

QVector<int> ReaderReconnector::delays() const
{
    return retry->delays();
}

void ReaderReconnector::start(const ReaderAddress &address)
{
    // Stored before the retry starts, as its attempts read target.
    target = address;
    retry->start(address.text);
}

void ReaderReconnector::stop()
{
    retry->stop();
}

void ReaderReconnector::attemptNow()
{
    retry->attemptNow();
}

bool ReaderReconnector::isActive() const
{
    return retry->isActive();
}

int ReaderReconnector::attempts() const
{
    return retry->attempts();
}

QDateTime ReaderReconnector::nextAttemptAt() const
{
    return retry->nextAttemptAt();
}

QString ReaderReconnector::statusText() const
{
    return retry->statusText();
}
