#include "qkwosleeper.h"
#include "qkwotrace.h"
#include "version.h"
#include "zirkulo.h"

#include <QApplication>
#include <QPixmap>
#include <QSplashScreen>

int main(int argc, char *argv[])
{
    // Asked for before the application object exists; where the platform
    // has no such style the default one stays.
    QApplication::setStyle(QStringLiteral("plastique"));
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(zirkulo);
    QCoreApplication::setOrganizationName(QStringLiteral("Dorvant GmbH"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("dorvant.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Zirkulo"));
    versionString = makeVersionString(1, 0, 1);

    QkwoTrace::init(1, QkwoTrace::StdOut);

    QSplashScreen splash(QPixmap(QStringLiteral(":/logos/splashLogo")));
    splash.show();
    QkwoSleeper::sleep(500);

    Zirkulo window;
    window.init(app.arguments());
    window.show();
    splash.finish(&window);
    return app.exec();
}
