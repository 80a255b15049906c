#ifndef RACEMESSAGESIGNATURE_H
#define RACEMESSAGESIGNATURE_H

#include <QByteArray>
#include <QString>

// A message of a signed race: the race's machines share a key, and each
// message goes out inside a wrapper that carries an HMAC-SHA256 of its exact
// bytes under that key,
//
//   {"v":1, "type":"signed", "msg":"<the message as text>", "hmac":"<base64>"}
//
// so that anyone who may publish on the broker but lacks the key can neither
// forge nor alter a passing. Unsigned races' messages go out as they are;
// a machine without the key refuses the wrapper as an unknown type.
class RaceMessageSignature
{
public:
    static QByteArray sign(const QByteArray &key, const QByteArray &message);
    // The message inside a wrapper whose HMAC is right for key. False with a
    // one-line reason for an unsigned message, a malformed wrapper or a
    // wrong HMAC; the reason never shows the key.
    static bool open(const QByteArray &key, const QByteArray &wrapped, QByteArray *message, QString *why);
    // Takes as long whatever differs and wherever: how soon a comparison
    // stops would tell a forger how much of a guess was right.
    static bool equalInConstantTime(const QByteArray &a, const QByteArray &b);
};

#endif // RACEMESSAGESIGNATURE_H
