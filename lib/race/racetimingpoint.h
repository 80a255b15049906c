#ifndef RACETIMINGPOINT_H
#define RACETIMINGPOINT_H

#include <QString>

// A place on the course where tags are read: the finish line, where laps
// count, a split along the way, or the start line, where a rider's own
// crossing after their start gives their net time. Its name is what the operator sees and
// what other machines know it by, so it is kept to characters that travel
// safely as one level of a topic path.
struct RaceTimingPoint
{
    enum Role { Finish, Split, Start };

    QString name;
    Role role = Finish;

    static constexpr int MaxNameLength = 40;

    static QString roleName(Role role);
    static bool roleFromName(const QString &text, Role *role);
    // False with a one-line reason: empty, too long, or holding a character
    // that means something in a topic path or on the command line.
    static bool isValidName(const QString &name, QString *why);
    // "NAME" (a finish) or "NAME:finish" / "NAME:split" / "NAME:start", as --point takes it.
    static bool parse(const QString &text, RaceTimingPoint *point, QString *why);

    bool operator==(const RaceTimingPoint &other) const { return name == other.name && role == other.role; }
    bool operator!=(const RaceTimingPoint &other) const { return !(*this == other); }
};

#endif // RACETIMINGPOINT_H
