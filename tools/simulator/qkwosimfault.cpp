/*
 * Reads fault descriptions typed as text and decides which outgoing frames a fault applies to.
 * parse() takes the kind from the first comma-separated part, then hands each key=value pair to
 * parseKey(), which fills a local fault that reaches the caller only once every part was accepted.
 * matches() is the later test, made per frame against the message id that was parsed.
 */
#include "qkwosimfault.h"

#include <QStringList>

namespace {

// Indexed by QkwoSimFault::Kind, so the order must follow the enum: "late" at index 3 is
// LateResponse. parse() walks up to Restart, which therefore has to stay the last kind.
const char *const kindNames[] = {"checksum", "garbage", "drop", "late", "split", "close", "freeze", "restart"};

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool parseCount(const QString &value, int minimum, int &out)
{
    bool ok = false;
    const int n = value.toInt(&ok, 10);
    if (!ok || n < minimum)
        return false;
    out = n;
    return true;
}

bool parseKey(const QString &key, const QString &value, QkwoSimFault &f)
{
    bool ok = false;
    if (key == QLatin1String("id")) {
        // Read as hex without a prefix: "0102" gives 258, command bytes 01 and 02. More than two
        // bytes is refused.
        const uint id = value.toUInt(&ok, 16);
        if (!ok || id > 0xFFFF)
            return false;
        f.messageId = int(id);
        return true;
    }
    if (key == QLatin1String("skip"))
        return parseCount(value, 0, f.skip);
    if (key == QLatin1String("count"))
        return parseCount(value, 0, f.count);
    if (key == QLatin1String("delay"))
        return parseCount(value, 0, f.delayMs);
    if (key == QLatin1String("gap"))
        return parseCount(value, 0, f.gapMs);
    if (key == QLatin1String("bytes")) {
        const QByteArray hex = value.toLatin1();
        const QByteArray bytes = QByteArray::fromHex(hex);
        // fromHex() skips characters that are not hex, so the bytes are turned back and compared:
        // "00 ff" or an odd "fff" fails, while upper case passes.
        if (bytes.isEmpty() || bytes.toHex() != hex.toLower())
            return false;
        f.garbage = bytes;
        return true;
    }
    return false;
}

} // namespace

// Without an id only responses match. With an id isResponse plays no part, which is how an
// interrupt can be picked by naming it.
bool QkwoSimFault::matches(int id, bool isResponse) const
{
    return messageId < 0 ? isResponse : messageId == id;
}

QString QkwoSimFault::kindName(Kind kind)
{
    return QString::fromLatin1(kindNames[kind]);
}

bool QkwoSimFault::parse(const QString &text, QkwoSimFault &fault, QString *error)
{
    // split() yields at least one part even for empty text, so first() below is valid.
    const QStringList parts = text.trimmed().split(QLatin1Char(','));
    QkwoSimFault f;
    bool known = false;
    for (int k = 0; k <= Restart; ++k) {
        if (parts.first() == QLatin1String(kindNames[k])) {
            f.kind = Kind(k);
            known = true;
        }
    }
    if (!known)
        return fail(error, QStringLiteral("unknown fault \"%1\"").arg(parts.first()));
    for (int i = 1; i < parts.size(); ++i) {
        const QString key = parts.at(i).section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = parts.at(i).section(QLatin1Char('='), 1).trimmed();
        if (!parts.at(i).contains(QLatin1Char('=')) || !parseKey(key, value, f))
            return fail(error, QStringLiteral("bad fault setting \"%1\" in \"%2\"").arg(parts.at(i), text));
    }
    fault = f;
    return true;
}

// The defaults quoted here repeat the member initialisers of QkwoSimFault and must change with
// them.
QString QkwoSimFault::helpText()
{
    return QStringLiteral(
        "Faults (--fault, repeatable): KIND[,key=value...]\n"
        "  KIND: checksum (checksum byte inverted), garbage (bytes written before the frame),\n"
        "        drop (frame not sent), late (frame sent delay ms later), split (one write per\n"
        "        byte, gap ms apart), close (link closed instead of sending the frame), freeze\n"
        "        (the reader hangs: nothing sent from this frame on, the link kept open), restart\n"
        "        (the reader restarts instead of sending it, forgetting its setup; LLRP: it takes\n"
        "        no client for delay ms)\n"
        "  keys: id=HEX    message id (command bytes, e.g. 0101); default: every response,\n"
        "                  never an interrupt; name an interrupt id (e.g. 9002) to spoil those;\n"
        "                  LLRP: the message type (3e KEEPALIVE, 3d RO_ACCESS_REPORT, ...)\n"
        "        skip=N    let N matching frames pass first (default 0)\n"
        "        count=N   spoil N frames (default 1; 0: all of them)\n"
        "        delay=MS  for late and restart (default 1500)\n"
        "        gap=MS    for split (default 0)\n"
        "        bytes=HEX for garbage (default 00ff13a5c3)\n"
        "  example: --fault checksum,id=0102 --fault late,id=5002,delay=2500");
}
