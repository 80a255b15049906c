/*
 * Replaces control characters with visible escapes and leaves other text alone. escaped() looks
 * for the first control character, copies what precedes it unchanged and goes through the rest one
 * UTF-16 unit at a time.
 */
#include "terminaltext.h"

namespace {

bool isControl(ushort c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

QString escape(ushort c)
{
    switch (c) {
    case 0x07: return QStringLiteral("\\a");
    case 0x08: return QStringLiteral("\\b");
    case 0x09: return QStringLiteral("\\t");
    case 0x0A: return QStringLiteral("\\n");
    case 0x0B: return QStringLiteral("\\v");
    case 0x0C: return QStringLiteral("\\f");
    case 0x0D: return QStringLiteral("\\r");
    case 0x1B: return QStringLiteral("\\e");
    default: break;
    }
    // Two hex digits are enough up to DEL: 0x01 becomes \x01 and 0x7F becomes \x7f.
    if (c <= 0x7F)
        return QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
}

} // namespace

QString TerminalText::escaped(const QString &text)
{
    // Most text has nothing to escape; it is handed back without a copy.
    int first = 0;
    while (first < text.size() && !isControl(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;
    QString result = text.left(first);
    result.reserve(text.size() + 8);
    for (int i = first; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (isControl(c))
            result += escape(c);
        else
            result += text.at(i);
    }
    return result;
}
