/*
 * Translates a rider's status to its short name and back, the way back ignoring case.
 */
#include "racerider.h"

QString RaceRiderLaps::statusName(Status status)
{
    switch (status) {
    case Racing:
        break;
    case NotStarted:
        return QStringLiteral("DNS");
    case NotFinished:
        return QStringLiteral("DNF");
    case Disqualified:
        return QStringLiteral("DSQ");
    }
    return QString();
}

bool RaceRiderLaps::statusFromName(const QString &name, Status *status)
{
    for (Status s : {Racing, NotStarted, NotFinished, Disqualified}) {
        // statusName() is empty for Racing, so that status needs a word here; otherwise an empty
        // text would read as Racing.
        if (name.compare(s == Racing ? QStringLiteral("racing") : statusName(s), Qt::CaseInsensitive) == 0) {
            *status = s;
            return true;
        }
    }
    return false;
}
