#include "qkwosleeper.h"
#include "qkwotrace.h"
#include "readeraddress.h"
#include "serveaddress.h"
#include "stopsignals.h"
#include "version.h"
#include "zirkulo.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QSplashScreen>

#include <cstdio>

namespace {

const int usageExitCode = 2;

int usageError(const QString &text)
{
    std::fprintf(stderr, "zirkulo: %s\n", qPrintable(text));
    return usageExitCode;
}

// Only asks to be told something: answered without a display.
bool onlyAsks(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "--help-all"
            || argument == "--version" || argument == "-v")
            return true;
    }
    return false;
}

void describe(QCommandLineParser &parser, const QCommandLineOption &readerOption,
              const QCommandLineOption &serveOption)
{
    parser.setApplicationDescription(QStringLiteral("Counts laps of UHF RFID tags."));
    parser.addOption(readerOption);
    parser.addOption(serveOption);
}

} // namespace

int main(int argc, char *argv[])
{
    const QCommandLineOption readerOption(QStringLiteral("reader"),
                                          QStringLiteral("Also attach the reader at ADDRESS: tcp:IP[:PORT] (an IPv6 "
                                                         "address in brackets, e.g. tcp:[::1]:4001), llrp:IP[:PORT] (an LLRP "
                                                         "reader, port 5084 unless given) or serial:PATH."),
                                          QStringLiteral("ADDRESS"));
    const QCommandLineOption serveOption(QStringLiteral("serve"),
                                         QStringLiteral("Serve the live results to browsers at [ADDRESS:]PORT; only "
                                                        "this machine unless an address is given (0.0.0.0: the "
                                                        "local network)."),
                                         QStringLiteral("[ADDRESS:]PORT"));
    // Both from the project's one version: --version says it as the other
    // programs and the package do, the About box in the product's display form.
    const QString version = QStringLiteral(ZIRKULO_VERSION);
    if (onlyAsks(argc, argv)) {
        // --help and --version from a terminal with no display, before any
        // window system is asked for.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Zirkulo"));
        QCoreApplication::setApplicationVersion(version);
        QCommandLineParser parser;
        const QCommandLineOption helpOption = parser.addHelpOption();
        parser.addVersionOption();
        describe(parser, readerOption, serveOption);
        if (!parser.parse(app.arguments()))
            return usageError(parser.errorText());
        if (parser.isSet(helpOption))
            parser.showHelp(0);
        parser.showVersion();
    }

    // Asked for before the application object exists; where the platform
    // has no such style the default one stays.
    QApplication::setStyle(QStringLiteral("plastique"));
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zirkulo);
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvant GmbH"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("dorvant.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Zirkulo"));
    // The desktop entry's name: Wayland compositors find the window's entry,
    // and with it its icon, by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("zirkulo"));
    versionString = makeVersionString(ZIRKULO_VERSION_MAJOR, ZIRKULO_VERSION_MINOR, ZIRKULO_VERSION_PATCH);
    QCoreApplication::setApplicationVersion(version);

    // Checked before anything appears on screen: a mistyped address ends
    // here, not in a window that then shows no reader.
    QCommandLineParser parser;
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    describe(parser, readerOption, serveOption);
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    ReaderAddress readerAddress;
    const bool haveReaderAddress = parser.isSet(readerOption);
    QString error;
    if (haveReaderAddress && !ReaderAddress::parse(parser.value(readerOption), readerAddress, &error))
        return usageError(error);
    ServeAddress serve;
    if (parser.isSet(serveOption) && !ServeAddress::parse(parser.value(serveOption), serve, &error))
        return usageError(QStringLiteral("--serve: ") + error);

    QkwoTrace::init(1, QkwoTrace::StdOut);

    QSplashScreen splash(QPixmap(QStringLiteral(":/logos/splashLogo")));
    splash.show();
    QkwoSleeper::sleep(500);

    Zirkulo window;
    if (parser.isSet(serveOption))
        window.setServeAddress(serve);
    window.init(app.arguments());
    window.show();
    splash.finish(&window);
    // After the window's own scan, so that a plugged-in reader stays the
    // one the window works with; and after the splash is gone, which stays
    // on top and would hide a message box saying that the reader could not
    // be attached.
    if (haveReaderAddress)
        window.connectToReaderWhenShown(readerAddress);
    // A logout or a kill ends the run as closing the window does.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &window, &QWidget::close);
    return app.exec();
}
