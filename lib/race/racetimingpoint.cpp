/*
 * Reads a timing point from text of the form "name:role" or just "name", and names the roles.
 * parse() splits the text, has roleFromName() and isValidName() check the two halves, and hands
 * out a point only when both pass. The checks report a failure through fail(), which returns false
 * so that the reason and the result go out in one statement.
 */
#include "racetimingpoint.h"

namespace {

bool fail(QString *why, const QString &reason)
{
    // A caller that needs no reason may pass null.
    if (why)
        *why = reason;
    return false;
}

} // namespace

QString RaceTimingPoint::roleName(Role role)
{
    switch (role) {
    case Split:
        return QStringLiteral("split");
    case Start:
        return QStringLiteral("start");
    case Finish:
        break;
    }
    return QStringLiteral("finish");
}

bool RaceTimingPoint::roleFromName(const QString &text, Role *role)
{
    // The comparison is exact, so "Finish" is refused; *role is then left alone.
    if (text == QLatin1String("finish")) {
        *role = Finish;
        return true;
    }
    if (text == QLatin1String("split")) {
        *role = Split;
        return true;
    }
    if (text == QLatin1String("start")) {
        *role = Start;
        return true;
    }
    return false;
}

bool RaceTimingPoint::isValidName(const QString &name, QString *why)
{
    // Comes before the check for outer spaces, so that a name of blanks alone is reported as
    // missing.
    if (name.trimmed().isEmpty())
        return fail(why, QStringLiteral("a timing point needs a name"));
    if (name != name.trimmed())
        return fail(why, QStringLiteral("\"%1\": a timing point's name neither starts nor ends with a space").arg(name));
    if (name.size() > MaxNameLength)
        return fail(why, QStringLiteral("\"%1\": a timing point's name has at most %2 characters")
                             .arg(name)
                             .arg(MaxNameLength));
    for (const QChar c : name) {
        // '/' separates topic levels, '+' and '#' are a subscription's
        // wildcards, ':' separates the role.
        if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') || c == QLatin1Char(':')
            || c.category() == QChar::Other_Control)
            return fail(why, QStringLiteral("\"%1\": a timing point's name holds no / + # : or control characters")
                                 .arg(name));
    }
    return true;
}

bool RaceTimingPoint::parse(const QString &text, RaceTimingPoint *point, QString *why)
{
    RaceTimingPoint parsed;
    parsed.name = text;
    // The last colon divides the text: "Tunnel:split" gives the name "Tunnel" and the role Split.
    // "a:b:split" leaves "a:b", which isValidName() then refuses for its colon, and "Tunnel:"
    // fails on its empty role.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        parsed.name = text.left(colon);
        const QString role = text.mid(colon + 1);
        if (!roleFromName(role, &parsed.role))
            return fail(why, QStringLiteral("\"%1\": the role is finish, split or start, not \"%2\"").arg(text, role));
    }
    if (!isValidName(parsed.name, why))
        return false;
    *point = parsed;
    return true;
}
