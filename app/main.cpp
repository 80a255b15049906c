#include "qkwotrace.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QkwoTrace::init(1, QkwoTrace::StdOut);
    QLabel window(QStringLiteral("No reader connected."));
    window.setWindowTitle(QStringLiteral("RFID Zirkulo"));
    window.show();
    return app.exec();
}
