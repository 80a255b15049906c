/*
 * Turns a reader type given as text into a 32-bit code, model in the top byte and variant in the
 * lowest, and sorts such codes into families. The name tables feed both parsing and the help text,
 * so a new entry is accepted and listed together. The family tests compare model codes of their
 * own and need extending separately.
 */
#include "qkwosimreadertype.h"

#include <QStringList>

namespace {

struct Name
{
    const char *name;
    quint32 code;
};

const Name models[] = {
    {"sim", 0xFF}, {"tov-kx1", 0x80}, {"tov-kx2", 0x82}, {"tov-kx3", 0x83}, {"nuv-kx1", 0x01}, {"nuv-kx2", 0x02},
};

const Name tovVariants[] = {
    {"plain", 0},        {"scanner", 4},       {"quarn-diag", 16}, {"tarnel", 17},
    {"i2c-uart", 18},    {"hid-keyboard", 20}, {"pelgro", 21},     {"melk", 22},
};

const Name nuvVariants[] = {
    {"plain", 0},
    {"direct-mode", 3},
    {"dunox", 5},
};

// Matches exactly, so table names must be lower case like the text parse() passes in. code is left
// alone when nothing matches.
template <int N>
bool lookUp(const Name (&names)[N], const QString &text, quint32 &code)
{
    for (const Name &n : names) {
        if (text == QLatin1String(n.name)) {
            code = n.code;
            return true;
        }
    }
    return false;
}

template <int N>
QString joined(const Name (&names)[N], bool hex)
{
    QStringList list;
    for (const Name &n : names) {
        const QString code =
            hex ? QStringLiteral("0x%1").arg(n.code, 2, 16, QLatin1Char('0')) : QString::number(n.code);
        list << QStringLiteral("%1 (%2)").arg(QLatin1String(n.name), code);
    }
    return list.join(QStringLiteral(", "));
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool QkwoSimReaderType::parse(const QString &text, quint32 &type, QString *error)
{
    const QString t = text.trimmed().toLower();
    bool numeric = false;
    // Base 0 takes decimal, 0x hexadecimal and octal with a leading 0. A plain number is the whole
    // type, not a model: "255" gives 0x000000FF.
    const quint32 whole = t.toUInt(&numeric, 0);
    if (numeric && !t.isEmpty()) {
        type = whole;
        return true;
    }
    const QString modelText = t.section(QLatin1Char(':'), 0, 0);
    // Empty without a colon, so "tov-kx1" and "tov-kx1:" both end up with variant 0.
    const QString variantText = t.section(QLatin1Char(':'), 1);
    if (t.count(QLatin1Char(':')) > 1)
        return fail(error, QStringLiteral("reader type \"%1\" has more than one variant").arg(text));
    quint32 model = 0;
    if (!lookUp(models, modelText, model))
        return fail(error, QStringLiteral("unknown reader model \"%1\"").arg(modelText));
    quint32 variant = 0;
    if (!variantText.isEmpty()) {
        bool ok = false;
        variant = variantText.toUInt(&ok, 0);
        const bool nuv = model == 0x01 || model == 0x02;
        // A number is tried before the names, and the model decides which table applies; the same
        // name need not exist in both.
        if (!ok && !(nuv ? lookUp(nuvVariants, variantText, variant) : lookUp(tovVariants, variantText, variant)))
            return fail(error, QStringLiteral("unknown variant \"%1\" for model %2").arg(variantText, modelText));
        // A larger number would spill over the lowest byte and, from 0x1000000 on, alter the
        // model.
        if (variant > 255)
            return fail(error, QStringLiteral("variant %1 does not fit in one byte").arg(variantText));
    }
    // "tov-kx1:scanner" becomes 0x80000004.
    type = (model << 24) | variant;
    return true;
}

bool QkwoSimReaderType::isNuv(quint32 type)
{
    const quint32 top = type >> 24;
    return top == 0x01 || top == 0x02;
}

bool QkwoSimReaderType::isTov(quint32 type)
{
    const quint32 top = type >> 24;
    // 0x81 has no name in the models table but can arrive as a plain number; 0xFF, the simulator,
    // counts as Tov.
    return (top >= 0x80 && top <= 0x83) || top == 0xFF;
}

QByteArray QkwoSimReaderType::defaultRssi(quint32 type)
{
    // Nuv: a signed dBm value (-75); Tov: the two channel magnitudes.
    return isNuv(type) ? QByteArray::fromHex("ffb5") : QByteArray::fromHex("0a14");
}

QString QkwoSimReaderType::helpText()
{
    return QStringLiteral("Reader types: MODEL[:VARIANT] or a 32-bit number such as 0x80000004.\n"
                          "  models: %1\n"
                          "  Tov and sim variants: %2\n"
                          "  Nuv variants: %3\n"
                          "  a variant may also be a number 0..255.")
        .arg(joined(models, true), joined(tovVariants, false), joined(nuvVariants, false));
}
