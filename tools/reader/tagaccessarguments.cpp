/*
 * Turns the command line options for a tag, a memory place and a password into checked binary
 * values. addOptions() must have run on the parser before take() reads it; take() checks one
 * option after another and stops at the first that fails, with the reason in *error. A bank is
 * held as a number throughout, and the name list translates it both ways, for parsing and for
 * messages.
 */
#include "tagaccessarguments.h"
#include "argumentvalues.h"

#include "qkwoglobal.h"

#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

namespace {

const QString TagOption = QStringLiteral("tag");
const QString BankOption = QStringLiteral("bank");
const QString AddressOption = QStringLiteral("address");
const QString PasswordOption = QStringLiteral("password");
const QString PasswordFileOption = QStringLiteral("password-file");

// The position is the bank number: parseBank() stores the index and place() looks the name up by
// it, so epc is 1 and user is 3. Reordering the list would address another bank.
const QStringList BankNames{QStringLiteral("reserved"), QStringLiteral("epc"), QStringLiteral("tid"),
                            QStringLiteral("user")};

bool fail(QString *error, const QString &reason)
{
    *error = reason;
    return false;
}

// The first line of the file, or of standard input for "-". A command line
// is visible to every user of the machine; a file can be kept private.
bool readPasswordText(const QString &path, QString &text, QString *error)
{
    // One QFile serves both sources, so errorString() fits either. An empty file still succeeds
    // here with empty text; the length check in take() then rejects it.
    QFile file;
    const bool opened = path == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        return fail(error, QStringLiteral("--password-file: cannot read %1: %2").arg(path, file.errorString()));
    // A password line is short; a huge file is not one.
    text = QString::fromLatin1(file.readLine(256)).trimmed();
    return true;
}

// Names are tried first, without regard to case or outer spaces: " User " gives 3. Other text must
// be a number within the list, so "2" gives 2 and "4" fails. On failure bank keeps its value.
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
                                                       "Never printed, but other users of the machine can see "
                                                       "a command line: prefer --password-file."),
                                        QStringLiteral("hex")));
    parser.addOption(QCommandLineOption(PasswordFileOption,
                                        QStringLiteral("Read the access password from the first line of this "
                                                       "file; - reads standard input."),
                                        QStringLiteral("file")));
}

// Members are filled as their options pass, so after a false return some may already hold new
// values; use the object only after true. error is written without a null check.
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
    // Going through bytes gives one spelling whichever way the id was typed: 3008AB and 30-08-AB
    // both end as 30-08-AB.
    tagId = QkwoGlobal::bytesToString(id);
    if (!parseBank(parser.value(BankOption), bank))
        return fail(error, QStringLiteral("--bank: expected reserved, epc, tid, user or 0..3, got \"%1\"")
                               .arg(parser.value(BankOption)));
    quint64 word = 0;
    if (!ArgumentValues::toUnsigned(parser.value(AddressOption), 0, 65535, word))
        return fail(error, QStringLiteral("--address: expected a word address from 0 to 65535, got \"%1\"")
                               .arg(parser.value(AddressOption)));
    address = quint16(word);
    // Checked before the file is opened, so a rejected command line consumes nothing from standard
    // input.
    if (parser.isSet(PasswordOption) && parser.isSet(PasswordFileOption))
        return fail(error, QStringLiteral("--password and --password-file: give one of them"));
    passwordGiven = parser.isSet(PasswordOption) || parser.isSet(PasswordFileOption);
    if (passwordGiven) {
        // With --password-file this is empty at first, and readPasswordText() fills it. Both
        // sources then pass the same check below.
        QString text = parser.value(PasswordOption);
        const QString option = parser.isSet(PasswordFileOption) ? PasswordFileOption : PasswordOption;
        if (option == PasswordFileOption && !readPasswordText(parser.value(PasswordFileOption), text, error))
            return false;
        QByteArray secret;
        // The reason names the expected form only: the value is a secret,
        // even when mistyped.
        if (!ArgumentValues::toBytes(text, secret) || secret.size() != 4)
            return fail(error, QStringLiteral("--%1: expected exactly 8 hex digits (4 bytes)").arg(option));
        // Reached only with exactly four bytes; without a password option the member keeps its
        // four zero bytes.
        password = secret;
    }
    return true;
}

QString TagAccessArguments::place() const
{
    return QStringLiteral("bank %1, word %2").arg(BankNames.value(bank)).arg(address);
}
