// Build-time tool: renders the user manual from its Markdown source to PDF
// with Qt's own PDF writer, so the build needs no document toolchain.
// Usage: zirkulo_manualpdf <manual.md> <output.pdf>

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Fonts and text layout need a GUI application object, though no window opens. It also removes
    // Qt's own options, such as -platform, before the arguments are counted.
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The program name counts too, hence 3 for two paths. Exit code 2 means wrong usage, 1 a file
    // that could not be read or written.
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: zirkulo_manualpdf <manual.md> <output.pdf>\n");
        return 2;
    }

    QFile source(arguments.at(1));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    const QString markdown = QString::fromUtf8(source.readAll());

    QTextDocument document;
    QFont font(QStringLiteral("DejaVu Sans"), 10);
    font.setStyleHint(QFont::SansSerif);
    document.setDefaultFont(font);
    document.setMarkdown(markdown);

    QPdfWriter writer(arguments.at(2));
    writer.setTitle(QStringLiteral("RFID Zirkulo - User Manual"));
    writer.setCreator(QStringLiteral("Zirkulo"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    // A4 is 210 mm wide, so 170 mm remain between the margins.
    writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    writer.setResolution(300);
    document.print(&writer);

    // print() returns no status, so the outcome is judged by the file: missing or empty ends with
    // exit code 1.
    if (!QFile::exists(arguments.at(2)) || QFile(arguments.at(2)).size() == 0) {
        std::fprintf(stderr, "no PDF written to %s\n", qPrintable(arguments.at(2)));
        return 1;
    }
    return 0;
}
