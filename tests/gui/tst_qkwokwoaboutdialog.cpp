/*
 * Checks the about box, QkwoKwoAboutDialog, for its texts, fonts, logo, fixed size and closing.
 * Most tests build the dialog without showing it and read properties of widgets found by object
 * name. textsFit() and screenshot() show it, because layout and pixels count there, and change the
 * application font before building it. They put that font back through a scope guard, since it is
 * shared by all tests in the process.
 */
#include "qkwokwoaboutdialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QtTest>

class tst_QkwoKwoAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsNameAndVersion();
    void acknowledgesBothIconSets();
    void fixedSize();
    void logoFromLibraryResource();
    void formNamesAndTexts();
    void closeAccepts();
    void textsFit_data();
    void textsFit();
    void screenshot();

private:
    // Gives null for an unknown name, and callers use the result directly, so the object names of
    // the form are part of what these tests hold fixed.
    QLabel *label(QDialog &dialog, const char *name) { return dialog.findChild<QLabel *>(QLatin1String(name)); }
};

void tst_QkwoKwoAboutDialog::showsNameAndVersion()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1.0.01a"));
    QCOMPARE(label(dialog, "applicationNameLabel")->text(), QStringLiteral("Zirkulo"));
    QCOMPARE(label(dialog, "versionLabel")->text(), QStringLiteral("Version 1.0.01a"));
    const QFont nameFont = label(dialog, "applicationNameLabel")->font();
    QCOMPARE(nameFont.family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(nameFont.pointSize(), 13);
    QVERIFY(nameFont.bold());
    QCOMPARE(nameFont.styleHint(), QFont::SansSerif);
    QCOMPARE(label(dialog, "versionLabel")->font().pointSize(), 10);
}

void tst_QkwoKwoAboutDialog::acknowledgesBothIconSets()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1"));
    const QStringList entries = QkwoKwoAboutDialog::acknowledgements();
    // The number is fixed on purpose: a further acknowledgement needs a change here. The label has
    // to show the same list, its entries separated by a blank line.
    QCOMPARE(entries.size(), 2);
    QVERIFY(entries.at(0).contains(QStringLiteral("Button icons")));
    QVERIFY(entries.at(1).contains(QStringLiteral("Status icons")));
    QCOMPARE(label(dialog, "licenseLabel")->text(), entries.join(QStringLiteral("\n\n")));
    // isHidden() is asked because the dialog isn't shown, which would make isVisible() false for
    // any child. It is true only for a widget that was itself hidden.
    QVERIFY(!dialog.findChild<QGroupBox *>(QStringLiteral("licenseBox"))->isHidden());
}

void tst_QkwoKwoAboutDialog::fixedSize()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1"));
    // Equal minimum and maximum sizes are what stop the user and the layout from resizing the
    // window.
    QCOMPARE(dialog.minimumSize(), QSize(420, 500));
    QCOMPARE(dialog.maximumSize(), QSize(420, 500));
    QCOMPARE(dialog.size(), QSize(420, 500));
    QCOMPARE(dialog.font().family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(dialog.objectName(), QStringLiteral("QkwoKwoAboutDialogClass"));
}

void tst_QkwoKwoAboutDialog::logoFromLibraryResource()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1"));
    // Looked up apart from the label, so a failure tells whether the resource is missing from the
    // program or the label just has no picture.
    QVERIFY(QFile::exists(QStringLiteral(":/QkwoGuiLib/logo/kwoAboutLogo")));
    const QLabel *logo = label(dialog, "logoLabel");
    // The tag picks the overload that returns the pixmap itself instead of a pointer to it.
    QVERIFY(!logo->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(logo->minimumSize(), QSize(400, 118));
}

void tst_QkwoKwoAboutDialog::formNamesAndTexts()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1"));
    QCOMPARE(dialog.findChild<QGroupBox *>(QStringLiteral("licenseBox"))->title(), QStringLiteral("Licenses"));
    QVERIFY(dialog.findChild<QGroupBox *>(QStringLiteral("licenseBox"))->isFlat());
    QCOMPARE(dialog.findChild<QGroupBox *>(QStringLiteral("groupBox"))->title(), QStringLiteral("Disclaimer"));
    QVERIFY(label(dialog, "label_6")->wordWrap());
    QVERIFY(!label(dialog, "label_4")->text().isEmpty());
    QVERIFY(!label(dialog, "label_5")->text().isEmpty());
    const QPushButton *close = dialog.findChild<QPushButton *>(QStringLiteral("closeButton"));
    QCOMPARE(close->text(), QStringLiteral("Close"));
    QCOMPARE(close->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(close->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
}

void tst_QkwoKwoAboutDialog::closeAccepts()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1"));
    // Has to be set up before exec(), which blocks until the dialog closes. The zero timer fires
    // once exec() runs its event loop, and the click then ends it.
    QTimer::singleShot(0, &dialog, [&dialog] {
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
}

void tst_QkwoKwoAboutDialog::textsFit_data()
{
    // The box keeps its size whatever font size the desktop has.
    QTest::addColumn<int>("pointSize");
    // Zero stands for leaving the application font alone.
    QTest::newRow("platform default") << 0;
    for (int size : {9, 10, 11, 12, 14})
        QTest::addRow("%d pt", size) << size;
}

void tst_QkwoKwoAboutDialog::textsFit()
{
    QFETCH(int, pointSize);
    // Saved before the change below, so the guard restores the real platform font and not the test
    // size.
    const QFont platformFont = QApplication::font();
    if (pointSize)
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), pointSize));
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1.0.01a"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(420, 500));

    const QScrollArea *scroll = dialog.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    QVERIFY(scroll);
    const QWidget *scrolled = scroll->widget();
    QList<QRect> outside;
    const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
    // Keeps the loop from passing on too few labels, should the search find hardly any.
    QVERIFY(labels.size() >= 7);
    for (const QLabel *l : labels) {
        const QByteArray name = l->objectName().toLatin1();
        // Drawn in the face the form asks for, not a substitute.
        QCOMPARE(QFontInfo(l->font()).family(), l->font().family());
        // The room left for text inside frame and margins. Wrapped text has a fixed width and is
        // checked for the height it then needs; unwrapped text must fit by its size hint in both
        // directions.
        const QRect inside = l->contentsRect();
        if (l->wordWrap()) {
            QVERIFY2(l->heightForWidth(inside.width()) <= inside.height(), name);
        } else {
            QVERIFY2(l->sizeHint().width() <= l->width(), name);
            QVERIFY2(l->sizeHint().height() <= l->height(), name);
        }
        // Labels in the scroll area are measured against the scrolled widget, which may be taller
        // than the window. They skip the overlap check, as their place in the dialog changes with
        // scrolling.
        if (scrolled->isAncestorOf(l)) {
            // All of it can be scrolled to.
            const QRect placed(l->mapTo(scrolled, QPoint(0, 0)), l->size());
            QVERIFY2(scrolled->rect().contains(placed), name);
            continue;
        }
        const QRect placed(l->mapTo(&dialog, QPoint(0, 0)), l->size());
        QVERIFY2(dialog.rect().contains(placed), name);
        // Compares with the labels placed so far, so each pair outside the scroll area is checked
        // once.
        for (const QRect &other : qAsConst(outside))
            QVERIFY2(!other.intersects(placed), name);
        outside << placed;
    }
    // The licences and the disclaimer scroll in a window of a few lines at
    // least, and sideways not at all.
    const int line = QFontMetrics(dialog.findChild<QLabel *>(QStringLiteral("licenseLabel"))->font()).lineSpacing();
    QVERIFY2(scroll->viewport()->height() >= 2 * line, qPrintable(QString::number(scroll->viewport()->height())));
    QCOMPARE(scrolled->width(), scroll->viewport()->width());
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    // The scroll range is exactly what doesn't fit: a content of 300 in a viewport of 120 gives
    // 180, and a content that fits gives 0.
    QCOMPARE(scroll->verticalScrollBar()->maximum(), qMax(0, scrolled->height() - scroll->viewport()->height()));
}

// The box as a Linux desktop shows it, for the documentation.
void tst_QkwoKwoAboutDialog::screenshot()
{
    const QFont platformFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1.0.01a"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPixmap picture = dialog.grab();
    // grab() counts device pixels, so this equals the window size only at a device pixel ratio of
    // 1.
    QCOMPARE(picture.size(), QSize(420, 500));
    const QString target = QStringLiteral(ZIRKULO_ABOUT_SCREENSHOT_PATH);
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(picture.save(target, "PNG"));
}

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_QkwoKwoAboutDialog)
#include "tst_qkwokwoaboutdialog.moc"
