#include "qkwoglobal.h"
#include "qkwotagevent.h"
#include "qkwotagreadevent.h"

#include <QMetaType>
#include <QStringList>

#include <chrono>

namespace QkwoGlobal {

qint64 steadyClockUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString bytesToString(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QStringLiteral("<zero>");
    static const char digits[] = "0123456789ABCDEF";
    QString text(bytes.size() * 3 - 1, QLatin1Char('-'));
    QChar *out = text.data();
    for (int i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes.at(i));
        out[i * 3] = QLatin1Char(digits[b >> 4]);
        out[i * 3 + 1] = QLatin1Char(digits[b & 0x0F]);
    }
    return text;
}

QByteArray stringToBytes(const QString &text, bool &ok)
{
    if (text == QLatin1String("<zero>")) {
        ok = true;
        return QByteArray();
    }
    QByteArray bytes;
    const QStringList parts = text.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        bool partOk = false;
        const ushort value = part.toUShort(&partOk, 16);
        if (!partOk) {
            ok = false;
            return QByteArray();
        }
        bytes.append(char(value & 0xFF));
    }
    ok = true;
    return bytes;
}

QString toHex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

void registerMetaTypes()
{
    qRegisterMetaType<QkwoGlobal::TagEvent>("QkwoGlobal::TagEvent");
    qRegisterMetaType<QkwoGlobal::TagReadEvent>("QkwoGlobal::TagReadEvent");
    qRegisterMetaType<QList<QkwoGlobal::TagReadEvent>>("QList<QkwoGlobal::TagReadEvent>");
}

namespace {
const bool metaTypesRegistered = (registerMetaTypes(), true);
}

} // namespace QkwoGlobal
