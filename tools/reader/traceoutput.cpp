/*
 * While tracing, standard error points to /dev/null and a saved duplicate of it carries the
 * output. Library trace lines arrive through write() and Qt messages through forwardQtMessage();
 * both mask the secrets, escape control characters and print through Console, which is switched to
 * the duplicate. The destructor undoes these steps, and with level 0 nothing is changed.
 */
#include "traceoutput.h"
#include "console.h"
#include "terminaltext.h"

#include "qkwoglobal.h"
#include "qkwotrace.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Qt's own messages take the same masked way while tracing.
QList<QByteArray> activeSecrets;

// A Qt message handler is a plain function without an object, hence the file-level list of
// secrets.
void forwardQtMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    Console::errorLine(TerminalText::escaped(TraceOutput::masked(message, activeSecrets)));
}

} // namespace

TraceOutput::TraceOutput(int level, const QList<QByteArray> &secrets, QObject *parent)
    : QObject(parent), m_secrets(secrets)
{
    if (level <= 0)
        return;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The minimum of 3 keeps the duplicate off the standard descriptors 0 to 2.
    m_savedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (devNull < 0 || m_savedStderr < 0) {
        if (devNull >= 0)
            ::close(devNull);
        Console::error(QStringLiteral("--trace: cannot redirect standard error; tracing stays off"));
        return;
    }
    ::dup2(devNull, STDERR_FILENO);
    ::close(devNull);
    Console::setErrorDescriptor(m_savedStderr);

    activeSecrets = m_secrets;
    qInstallMessageHandler(forwardQtMessage);
    // Lines come from the transport threads too; the hub serialises them.
    connect(QkwoTrace::instance(), &QkwoTrace::traceSignal, this, &TraceOutput::write, Qt::DirectConnection);
    // Started last, when the secrets, the handler and the connection are in place.
    QkwoTrace::init(level, QkwoTrace::Signal);
}

TraceOutput::~TraceOutput()
{
    if (m_savedStderr < 0)
        return;
    QkwoTrace::init(-1, QkwoTrace::Signal);
    disconnect(QkwoTrace::instance(), nullptr, this, nullptr);
    qInstallMessageHandler(nullptr);
    activeSecrets.clear();
    ::dup2(m_savedStderr, STDERR_FILENO);
    Console::setErrorDescriptor(STDERR_FILENO);
    ::close(m_savedStderr);
}

// Trace lines quote what the reader sent, its name for one.
void TraceOutput::write(const QString &line) const
{
    Console::errorLine(TerminalText::escaped(masked(line, m_secrets)));
}

QString TraceOutput::masked(const QString &line, const QList<QByteArray> &secrets)
{
    QString result = line;
    for (const QByteArray &secret : secrets) {
        if (secret.isEmpty())
            continue;
        // The bytes 12 34 AB CD are sought as 1234abcd, 12-34-AB-CD, 12 34 ab cd and 12:34:ab:cd.
        // The asterisks match the form in length, so the rest of the line keeps its columns.
        const QStringList forms{QString::fromLatin1(secret.toHex()), QkwoGlobal::bytesToString(secret),
                                QString::fromLatin1(secret.toHex(' ')), QString::fromLatin1(secret.toHex(':'))};
        for (const QString &form : forms)
            result.replace(form, QString(form.size(), QLatin1Char('*')), Qt::CaseInsensitive);
    }
    return result;
}
