// zirkulo-sim: a simulated reader on a TCP port or a pseudo terminal.

#include "qkworeadersimulator.h"
#include "qkwosimllrpreader.h"
#include "qkwosimdevicebinding.h"
#include "qkwosimgroundtruth.h"
#include "qkwosimoptions.h"
#include "qkwosimptydevice.h"
#include "qkwosimrealclock.h"
#include "qkwotrace.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <memory>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Usage is for a command line that the option parser rejects; failure is for a ground truth file,
// TCP port or pty that cannot be opened. After a normal start the exit code is that of the event
// loop.
enum ExitCode { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };

// Global because a signal handler gets no context argument. The handler writes to index 1 and the
// notifier watches index 0; both are -1 until quitOnSignals has run.
int signalPipe[2] = {-1, -1};

// A signal handler may only call async-signal-safe functions. write() is one and Qt's functions
// are not, so a single byte is sent here and the event loop does the rest.
void onSignal(int)
{
    const char byte = 1;
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

// SIGINT and SIGTERM end the event loop through a pipe, so the ground truth
// is completed and closed like on any other way out.
void quitOnSignals(QCoreApplication &app)
{
    // The pair must exist before the handlers are installed, or onSignal would write to descriptor
    // -1. If it cannot be made, the signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    // The byte is never read back, as the first activation already ends the loop.
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Writing to a connection whose peer has gone then returns an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

// Prints the message as one line on standard error, with line breaks turned into spaces, and hands
// the code back so that main can report and return in one statement.
int failWith(int code, const QString &message)
{
    QString line = message;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "zirkulo-sim: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    return code;
}

void announce(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    // Standard output is block-buffered when it is a pipe. Without the flush, a script waiting for
    // the "listening" or "pty" line would not see it while the event loop runs.
    std::fflush(stdout);
}

// Must run before a link is served, so that no host command meets a reader with default settings.
// setSettings also fixes the configuration that a simulated restart returns to.
void configure(QkwoReaderSimulator &sim, const QkwoSimOptions &o)
{
    sim.setSettings(o.settings);
    sim.setPopulation(o.population);
    sim.setTagAccessMode(o.tagAccess, o.pendingDelayMs);
    sim.setSingleInventoryRecordsPerFrame(o.recordsPerFrame);
    sim.setStateInterrupts(o.stateInterrupts);
    if (o.tagErrorCount > 0)
        sim.injectTagError(o.tagErrorStatus, o.tagErrorCount);
    for (const QkwoSimFault &fault : o.faults)
        sim.armFault(fault);
}

// Empties an existing file, writes the header and then adds a line for each completed passage. The
// lambda holds the file by reference; with the file as the connection's context object, the
// connection ends when the file is destroyed.
bool openGroundTruth(QFile &file, QkwoReaderSimulator &sim, QString *error)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = QStringLiteral("cannot write the ground truth to %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    file.write((QkwoSimGroundTruth::headerLine() + QLatin1Char('\n')).toUtf8());
    file.flush();
    // Line by line, so a test that kills the simulator still has every
    // passage that ended.
    QObject::connect(&sim, &QkwoReaderSimulator::passageCompleted, &file, [&file](const QkwoSimPassage &p) {
        file.write((p.toLine() + QLatin1Char('\n')).toUtf8());
        file.flush();
    });
    return true;
}

// The brackets keep the colons of an IPv6 address apart from the port: "::1" with port 4001 is
// announced as "[::1]:4001".
QString addressText(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(address.toString())
                                                               : address.toString();
}

// One host at a time: a reader on a TCP port serves one connection; more
// connections are closed while it is taken.
bool serveTcp(QTcpServer &server, QkwoReaderSimulator &sim, const QkwoSimOptions &o, QString *error)
{
    if (!server.listen(o.listenAddress, o.listenPort)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(addressText(o.listenAddress))
                     .arg(o.listenPort)
                     .arg(server.errorString());
        return false;
    }
    // Held as a QObject: the socket may be mid-destruction when it is looked
    // at, and a QPointer to the subclass would cast it down then.
    auto active = std::make_shared<QPointer<QObject>>();
    // The lambdas share ownership of the pointer to the current socket, so it outlives this
    // function for as long as the connections exist.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &sim, active] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            if (*active) {
                // The newcomer is dropped without any data. It is a child of the server and would
                // otherwise stay in memory until the server is destroyed.
                socket->abort();
                socket->deleteLater();
                continue;
            }
            *active = socket;
            // Turns off Nagle's algorithm, so small frames and single bytes leave when they are
            // written instead of being gathered into larger packets.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto *binding = new QkwoSimDeviceBinding(&sim, socket, socket);
            // The place is free as soon as the link is gone, not only once
            // the socket object is.
            QObject::connect(binding, &QkwoSimDeviceBinding::closed, socket, [socket, active] {
                // Only the socket that holds the place may free it; a late signal from an earlier
                // socket must not push out its successor.
                if (active->data() == static_cast<QObject *>(socket))
                    *active = nullptr;
                socket->deleteLater();
            });
        }
    });
    // The port is asked from the server, not taken from the options: with port 0 the system
    // chooses one, and this line is how a caller learns it.
    announce(QStringLiteral("listening %1:%2").arg(addressText(server.serverAddress())).arg(server.serverPort()));
    return true;
}

// The same for an LLRP reader: a client that connects while another is
// served is closed at once.
bool serveLlrp(QTcpServer &server, QkwoSimLlrpReader &sim, const QkwoSimOptions &o, QString *error)
{
    if (!server.listen(o.listenAddress, o.listenPort)) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(addressText(o.listenAddress))
                     .arg(o.listenPort)
                     .arg(server.errorString());
        return false;
    }
    auto active = std::make_shared<QPointer<QTcpSocket>>();
    // Bytes sent while no client is connected are dropped, not kept for the next one.
    QObject::connect(&sim, &QkwoSimLlrpReader::transmit, &server, [active](const QByteArray &bytes) {
        if (*active)
            (*active)->write(bytes);
    });
    QObject::connect(&sim, &QkwoSimLlrpReader::closeLinkRequested, &server, [active] {
        if (*active)
            (*active)->disconnectFromHost();
    });
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &sim, active] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // A reader that is restarting takes nobody either.
            if (*active || sim.isRestarting()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            *active = socket;
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(socket, &QTcpSocket::readyRead, &sim, [socket, &sim] { sim.receive(socket->readAll()); });
            // The place is freed before the reader is told, so anything it transmits from within
            // linkClosed() finds no socket. deleteLater is needed because this runs inside the
            // socket's own signal.
            QObject::connect(socket, &QTcpSocket::disconnected, &sim, [socket, &sim, active] {
                if (active->data() == socket)
                    *active = nullptr;
                sim.linkClosed();
                socket->deleteLater();
            });
            // Comes last, once the socket is registered and its signals are connected, so bytes
            // the reader transmits from within this call already have a way out.
            sim.linkOpened();
        }
    });
    announce(QStringLiteral("listening %1:%2").arg(addressText(server.serverAddress())).arg(server.serverPort()));
    return true;
}

// Opens the pty, ties the simulator to it and prints the path the host has to open. On failure
// openPty has the error text and nothing is announced.
bool servePty(QkwoSimPtyDevice &pty, QkwoReaderSimulator &sim, QString *error)
{
    if (!pty.openPty(error))
        return false;
    auto *binding = new QkwoSimDeviceBinding(&sim, &pty, &pty);
    QObject::connect(&pty, &QkwoSimPtyDevice::disconnected, &sim, &QkwoReaderSimulator::linkClosed);
    // A pty that the reader closed is gone for good; so is the simulator.
    QObject::connect(binding, &QkwoSimDeviceBinding::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    announce(QStringLiteral("pty %1").arg(pty.slavePath()));
    return true;
}

} // namespace

// Parses the options, then runs one of two readers: the LLRP one, or the frame-based one on TCP or
// a pty. The local objects are destroyed in reverse order, so the clock, declared first, outlives
// the reader that uses it, and the reader outlives its ground truth file.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zirkulo-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZIRKULO_VERSION));

    QkwoSimOptions options;
    QString error;
    if (!QkwoSimOptions::parse(QCoreApplication::arguments(), options, &error))
        return failWith(ExitUsage, error);
    if (options.helpRequested) {
        std::fputs(options.helpText.toLocal8Bit().constData(), stdout);
        return ExitOk;
    }
    if (options.versionRequested) {
        announce(QStringLiteral("zirkulo-sim %1").arg(QCoreApplication::applicationVersion()));
        return ExitOk;
    }
    if (options.traceLevel > 0)
        QkwoTrace::init(options.traceLevel, QkwoTrace::StdOut);
    quitOnSignals(app);

    QkwoSimRealClock clock;
    if (options.protocol == QkwoSimOptions::LlrpProtocol) {
        QkwoSimLlrpReader llrp(&clock);
        llrp.setPopulation(options.population);
        llrp.setAntennaCount(options.settings.antennaCount);
        for (const QkwoSimFault &fault : options.faults)
            llrp.armFault(fault);
        QFile truth(options.groundTruthPath);
        if (!options.groundTruthPath.isEmpty()) {
            if (!truth.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
                return failWith(ExitFailure, QStringLiteral("cannot write the ground truth to %1: %2")
                                                 .arg(truth.fileName(), truth.errorString()));
            truth.write((QkwoSimGroundTruth::headerLine() + QLatin1Char('\n')).toUtf8());
            truth.flush();
            QObject::connect(&llrp, &QkwoSimLlrpReader::passageCompleted, &truth, [&truth](const QkwoSimPassage &p) {
                truth.write((p.toLine() + QLatin1Char('\n')).toUtf8());
                truth.flush();
            });
        }
        QTcpServer server;
        if (!serveLlrp(server, llrp, options, &error))
            return failWith(ExitFailure, error);
        const int code = app.exec();
        llrp.finishPassages();
        return code;
    }
    QkwoReaderSimulator sim(&clock);
    configure(sim, options);

    // Opened before the link is served: a path that cannot be written ends the program before a
    // host can connect.
    QFile groundTruth(options.groundTruthPath);
    if (!options.groundTruthPath.isEmpty() && !openGroundTruth(groundTruth, sim, &error))
        return failWith(ExitFailure, error);

    QTcpServer server;
    QkwoSimPtyDevice pty;
    // Both link objects exist, but only the chosen one is opened; the other stays idle.
    const bool serving = options.link == QkwoSimOptions::TcpLink ? serveTcp(server, sim, options, &error)
                                                                 : servePty(pty, sim, &error);
    if (!serving)
        return failWith(ExitFailure, error);

    const int code = app.exec();
    // Passages still under way are completed here, while the file is open and connected, so their
    // lines are written before the file closes.
    sim.finishPassages();
    return code;
}
