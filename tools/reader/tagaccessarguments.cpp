#include "tagaccessarguments.h"
#include "argumentvalues.h"

#include "qkwoglobal.h"

#include <QCommandLineParser>
#include <QStringList>

namespace {

const QString TagOption = QStringLiteral("tag");
const QString BankOption = QStringLiteral("bank");
const QString AddressOption = QStringLiteral("address");
const QString PasswordOption = QStringLiteral("password");

const QStringList BankNames{QStringLiteral("reserved"), QStringLiteral("epc"), QStringLiteral("tid"),
                            QStringLiteral("user")};

bool fail(QString *error, const QString &reason)
{
    *error = reason;
    return false;
}

bool parseBank(const QString &text, quint8 &bank)
{
    const int named = BankNames.indexOf(text.trimmed().toLower());
    if (named >= 0) {
        bank = quint8(named);
        return true;
    }
    quint64 number = 0;
    if (!ArgumentValues::toUnsigned(text, 0, quint64(BankNames.size() - 1), number))
        return false;
    bank = quint8(number);
    return true;
}

} // namespace

void TagAccessArguments::addOptions(QCommandLineParser &parser)
{
    parser.addOption(QCommandLineOption(TagOption,
                                        QStringLiteral("Tag id as printed by inventory (30-08-AB) or plain hex. "
                                                       "Required."),
                                        QStringLiteral("id")));
    parser.addOption(QCommandLineOption(BankOption,
                                        QStringLiteral("Memory bank: reserved, epc, tid, user or 0..3. Required."),
                                        QStringLiteral("bank")));
    parser.addOption(QCommandLineOption(AddressOption,
                                        QStringLiteral("Start address in 16-bit words, 0..65535. Required."),
                                        QStringLiteral("word")));
    parser.addOption(QCommandLineOption(PasswordOption,
                                        QStringLiteral("Access password, 8 hex digits. Default: 00000000. "
                                                       "Never printed."),
                                        QStringLiteral("hex")));
}

bool TagAccessArguments::take(const QCommandLineParser &parser, QString *error)
{
    for (const QString &required : {TagOption, BankOption, AddressOption}) {
        if (!parser.isSet(required))
            return fail(error, QStringLiteral("--%1 is required").arg(required));
    }
    QByteArray id;
    if (!ArgumentValues::toBytes(parser.value(TagOption), id))
        return fail(error, QStringLiteral("--tag: expected hex bytes such as 30-08-AB, got \"%1\"")
                               .arg(parser.value(TagOption)));
    tagId = QkwoGlobal::bytesToString(id);
    if (!parseBank(parser.value(BankOption), bank))
        return fail(error, QStringLiteral("--bank: expected reserved, epc, tid, user or 0..3, got \"%1\"")
                               .arg(parser.value(BankOption)));
    quint64 word = 0;
    if (!ArgumentValues::toUnsigned(parser.value(AddressOption), 0, 65535, word))
        return fail(error, QStringLiteral("--address: expected a word address from 0 to 65535, got \"%1\"")
                               .arg(parser.value(AddressOption)));
    address = quint16(word);
    passwordGiven = parser.isSet(PasswordOption);
    if (passwordGiven) {
        QByteArray secret;
        // The reason names the expected form only: the value is a secret,
        // even when mistyped.
        if (!ArgumentValues::toBytes(parser.value(PasswordOption), secret) || secret.size() != 4)
            return fail(error, QStringLiteral("--password: expected exactly 8 hex digits (4 bytes)"));
        password = secret;
    }
    return true;
}

QString TagAccessArguments::place() const
{
    return QStringLiteral("bank %1, word %2").arg(BankNames.value(bank)).arg(address);
}
