#ifndef RACESTARTMESSAGE_H
#define RACESTARTMESSAGE_H

#include <QByteArray>
#include <QString>

// The start of a race as it travels between machines, retained on the
// race's start topic so that a machine that comes later gets it too:
//
//   {"v":1, "type":"start", "src":"SRC", "race":"R", "atMs":1779015600000}
//
// src is the sending journal's id, as in its passings; atMs the start in
// milliseconds since the epoch, on the sender's clock, the one its passings
// are stamped with. A wave's start will carry "wave":"NAME"; the race's
// own start has none.
struct RaceStartMessage
{
    QString source;
    QString race;
    qint64 atMs = 0;
    QString wave;

    enum Parse { Start, NotAStart, Malformed };

    QByteArray toJson() const;
    // NotAStart: well-formed or not, the message says it is something else
    // (a passing, say); Malformed with a one-line reason: a start that
    // cannot be read.
    static Parse fromJson(const QByteArray &json, RaceStartMessage *message, QString *why);

    static QByteArray topic(const QString &race);
};

#endif // RACESTARTMESSAGE_H
