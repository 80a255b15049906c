/*
 * Wraps a message together with an HMAC of its bytes, and unwraps it again only if that HMAC
 * matches. Both directions use the same hmac() helper, and open() recomputes the value from the
 * text it found inside, so the text must turn back into exactly the bytes that were signed.
 */
#include "racemessagesignature.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace {

const QString TypeSigned = QStringLiteral("signed");

// Qt takes the message first and the key second, the reverse of this helper.
QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

bool fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

} // namespace

// The message must be valid UTF-8: other bytes would be replaced in "msg" and no longer fit the
// HMAC.
QByteArray RaceMessageSignature::sign(const QByteArray &key, const QByteArray &message)
{
    QJsonObject o;
    o.insert(QStringLiteral("v"), 1);
    o.insert(QStringLiteral("type"), TypeSigned);
    o.insert(QStringLiteral("msg"), QString::fromUtf8(message));
    o.insert(QStringLiteral("hmac"), QString::fromLatin1(hmac(key, message).toBase64()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Writes to message, which must not be null, only on success; why may be null.
bool RaceMessageSignature::open(const QByteArray &key, const QByteArray &wrapped, QByteArray *message, QString *why)
{
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped);
    const QJsonObject o = doc.object();
    if (!doc.isObject() || o.value(QStringLiteral("type")).toString() != TypeSigned)
        return fail(why, QStringLiteral("an unsigned message in a signed race"));
    const QJsonValue inner = o.value(QStringLiteral("msg"));
    const QJsonValue mac = o.value(QStringLiteral("hmac"));
    if (o.value(QStringLiteral("v")).toInt() != 1 || !inner.isString() || !mac.isString())
        return fail(why, QStringLiteral("a signed message without its message or signature"));
    const QByteArray bytes = inner.toString().toUtf8();
    const QByteArray given = QByteArray::fromBase64(mac.toString().toLatin1());
    if (!equalInConstantTime(given, hmac(key, bytes)))
        return fail(why, QStringLiteral("a message signed with another key than the race's, or altered"));
    *message = bytes;
    return true;
}

bool RaceMessageSignature::equalInConstantTime(const QByteArray &a, const QByteArray &b)
{
    // The length of a MAC is no secret; its bytes are.
    if (a.size() != b.size())
        return false;
    // Gathers every differing bit without leaving early: 0x41 against 0x43 adds 0x02, which no
    // later byte can clear.
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}
