#ifndef MOSQUITTOBROKER_H
#define MOSQUITTOBROKER_H

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPair>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "zirkuloqtcompat.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// A real MQTT broker (Debian's mosquitto) of the test's own: on 127.0.0.1
// and a free port, never the usual one, with its configuration, store and
// log in a temporary folder. Sessions are kept on disk, so a restart()
// brings back the broker with the subscriptions and queued messages it had.
//
//     MosquittoBroker broker;
//     if (!MosquittoBroker::isAvailable())
//         QSKIP("...");
//     QString why;
//     QVERIFY2(broker.start(&why), qPrintable(why));
class MosquittoBroker
{
public:
    MosquittoBroker() = default;
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    static QString program()
    {
        const QStringList sbin{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")};
        QString path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), sbin);
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
        return path;
    }
    static bool isAvailable() { return !program().isEmpty(); }

    // Before start(): from then on every client must log in. The password
    // file is made with the broker's own tool, so it is hashed as the
    // broker expects.
    void addUser(const QString &user, const QString &password) { users.append({user, password}); }

    // Before start(): a second listener that speaks TLS only, with a
    // certificate for 127.0.0.1 signed by a certificate authority made now.
    // Needs the openssl tool.
    bool enableTls(QString *why)
    {
        if (!dir.isValid())
            return fail(why, QStringLiteral("no temporary folder"));
        const QString caConfig = QStringLiteral("[req]\ndistinguished_name = dn\nprompt = no\n"
                                                "x509_extensions = ca\n[dn]\nCN = %1\n"
                                                "[ca]\nbasicConstraints = critical,CA:TRUE\n"
                                                "keyUsage = critical,keyCertSign,cRLSign\n"
                                                "subjectKeyIdentifier = hash\n");
        const QString serverExtensions = QStringLiteral("basicConstraints = CA:FALSE\n"
                                                        "keyUsage = critical,digitalSignature,keyEncipherment\n"
                                                        "extendedKeyUsage = serverAuth\n"
                                                        "subjectAltName = IP:127.0.0.1\n");
        if (!writeFile(path("ca.cnf"), caConfig.arg(QStringLiteral("Zirkulo test CA")).toUtf8(), why)
            || !writeFile(path("other-ca.cnf"), caConfig.arg(QStringLiteral("Unrelated test CA")).toUtf8(), why)
            || !writeFile(path("server.ext"), serverExtensions.toUtf8(), why))
            return false;
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        auto selfSigned = [&](const char *name) {
            const QString base = QString::fromLatin1(name);
            return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                               + QStringList{QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-config"),
                                             path(base + ".cnf"), QStringLiteral("-keyout"), path(base + ".key"),
                                             QStringLiteral("-out"), path(base + ".crt")},
                           why);
        };
        if (!selfSigned("ca") || !selfSigned("other-ca"))
            return false;
        if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ec
                         + QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                                       path("server.key"), QStringLiteral("-out"), path("server.csr")},
                     why))
            return false;
        if (!openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
                      QStringLiteral("-CA"), path("ca.crt"), QStringLiteral("-CAkey"), path("ca.key"),
                      QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                      QStringLiteral("-extfile"), path("server.ext"), QStringLiteral("-out"), path("server.crt")},
                     why))
            return false;
        tls = true;
        return true;
    }
    // The authority that signed the broker's certificate, and one that did not.
    QString caFile() const { return path("ca.crt"); }
    QString otherCaFile() const { return path("other-ca.crt"); }

    // Starts the broker and waits until its ports take connections. The
    // first start looks for free ports (again when one was taken in
    // between); a later one comes back on the same ports.
    bool start(QString *why = nullptr)
    {
        if (!dir.isValid())
            return fail(why, QStringLiteral("no temporary folder"));
        if (!isAvailable())
            return fail(why, QStringLiteral("mosquitto is not installed"));
        if (process.state() != QProcess::NotRunning)
            return true;
        if (!users.isEmpty() && !QFile::exists(path("passwd")) && !writePasswords(why))
            return false;
        const bool fixedPorts = plainPort != 0;
        for (int attempt = 0; attempt < (fixedPorts ? 1 : 5); ++attempt) {
            if (!fixedPorts) {
                plainPort = freePort();
                securePort = tls ? freePort() : 0;
                if (plainPort == 0 || (tls && (securePort == 0 || securePort == plainPort)))
                    continue;
            }
            if (!writeConfig(why))
                return false;
            if (launch(why))
                return true;
        }
        if (!fixedPorts)
            plainPort = securePort = 0;
        return false;
    }

    // SIGTERM, as a service manager would: the broker writes its store
    // before it goes.
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Down and up again on the same ports with the same store.
    bool restart(QString *why = nullptr)
    {
        stop();
        return start(why);
    }

    // While stopped: the broker comes back with no sessions, as one whose
    // disk was lost would.
    void forgetSessions() { QFile::remove(path("mosquitto.db")); }

    bool isRunning() const { return process.state() == QProcess::Running; }
    quint16 port() const { return plainPort; }
    quint16 tlsPort() const { return securePort; }
    QString folder() const { return dir.path(); }
    // The broker's log so far, for failure messages.
    QString log() const
    {
        QFile file(path("mosquitto.log"));
        QFile out(path("mosquitto.out"));
        QString text;
        if (out.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(out.readAll());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
        return text;
    }

private:
    // A test that crashes takes its broker with it instead of leaving it
    // running on the machine.
    class BrokerProcess : public ZirkuloChildSetupProcess
    {
    public:
        BrokerProcess() : ZirkuloChildSetupProcess([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }) {}
    };

    static bool fail(QString *why, const QString &reason)
    {
        if (why)
            *why = reason;
        return false;
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    static bool writeFile(const QString &name, const QByteArray &content, QString *why)
    {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return fail(why, QStringLiteral("cannot write %1: %2").arg(name, file.errorString()));
        return true;
    }

    // Bound and let go at once: free now, and very likely still free when
    // the broker binds it a moment later (start() tries again if not).
    static quint16 freePort()
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 port = server.serverPort();
        server.close();
        return port;
    }

    static bool run(const QString &program, const QStringList &arguments, QString *why)
    {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(program, arguments);
        if (!tool.waitForStarted(10000))
            return fail(why, QStringLiteral("%1 does not start: %2").arg(program, tool.errorString()));
        if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return fail(why, QStringLiteral("%1 %2 failed: %3")
                                 .arg(program, arguments.value(0), QString::fromLocal8Bit(tool.readAll()).trimmed()));
        return true;
    }

    static bool openssl(const QStringList &arguments, QString *why)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (program.isEmpty())
            return fail(why, QStringLiteral("the openssl tool is not installed"));
        return run(program, arguments, why);
    }

    bool writePasswords(QString *why)
    {
        QString tool = QFileInfo(program()).dir().filePath(QStringLiteral("mosquitto_passwd"));
        if (!QFileInfo(tool).isExecutable())
            tool = QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd"));
        if (tool.isEmpty())
            return fail(why, QStringLiteral("mosquitto_passwd is not installed"));
        for (int i = 0; i < users.size(); ++i) {
            QStringList arguments;
            if (i == 0)
                arguments << QStringLiteral("-c");
            arguments << QStringLiteral("-b") << path("passwd") << users[i].first << users[i].second;
            if (!run(tool, arguments, why))
                return false;
        }
        return true;
    }

    bool writeConfig(QString *why)
    {
        QString config;
        config += QStringLiteral("per_listener_settings false\n");
        // As root the broker would move to its own user, who may not enter
        // this folder.
        if (geteuid() == 0)
            config += QStringLiteral("user root\n");
        config += QStringLiteral("persistence true\npersistence_location %1/\npersistence_file mosquitto.db\n")
                      .arg(dir.path());
        config += QStringLiteral("log_dest file %1\nlog_type all\nconnection_messages true\n").arg(path("mosquitto.log"));
        if (users.isEmpty())
            config += QStringLiteral("allow_anonymous true\n");
        else
            config += QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(path("passwd"));
        config += QStringLiteral("listener %1 127.0.0.1\n").arg(plainPort);
        if (tls) {
            config += QStringLiteral("listener %1 127.0.0.1\ncertfile %2\nkeyfile %3\n")
                          .arg(securePort)
                          .arg(path("server.crt"), path("server.key"));
        }
        return writeFile(path("mosquitto.conf"), config.toUtf8(), why);
    }

    static bool accepts(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        const bool ok = socket.waitForConnected(1000);
        socket.abort();
        return ok;
    }

    // Whether this run of the broker has opened all its listeners: it says
    // so in its log. The port alone could be answered by whoever else took
    // it in between, until our broker gives up on it.
    bool saysRunning(qint64 logStart) const
    {
        QFile file(path("mosquitto.log"));
        if (!file.open(QIODevice::ReadOnly) || !file.seek(logStart))
            return false;
        const QByteArray text = file.readAll();
        return text.contains(" running");
    }

    bool launch(QString *why)
    {
        const qint64 logStart = QFileInfo(path("mosquitto.log")).size();
        process.setStandardOutputFile(path("mosquitto.out"), QIODevice::Append);
        process.setStandardErrorFile(path("mosquitto.out"), QIODevice::Append);
        process.start(program(), {QStringLiteral("-c"), path("mosquitto.conf")});
        if (!process.waitForStarted(10000))
            return fail(why, QStringLiteral("mosquitto does not start: %1").arg(process.errorString()));
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (saysRunning(logStart) && accepts(plainPort) && (!tls || accepts(securePort)))
                return true;
            // Also the pause between tries: a broker that could not bind
            // its port ends here.
            if (process.waitForFinished(50) || process.state() == QProcess::NotRunning)
                return fail(why, QStringLiteral("mosquitto ended at start:\n%1").arg(log()));
        }
        stop();
        return fail(why, QStringLiteral("mosquitto took no connection on port %1:\n%2").arg(plainPort).arg(log()));
    }

    QTemporaryDir dir;
    BrokerProcess process;
    QList<QPair<QString, QString>> users;
    bool tls = false;
    quint16 plainPort = 0;
    quint16 securePort = 0;
};

#endif // MOSQUITTOBROKER_H
