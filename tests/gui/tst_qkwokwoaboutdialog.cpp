#include "qkwokwoaboutdialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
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

private:
    QLabel *label(QDialog &dialog, const char *name) { return dialog.findChild<QLabel *>(QLatin1String(name)); }
};

void tst_QkwoKwoAboutDialog::showsNameAndVersion()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1.0.01a"));
    QCOMPARE(label(dialog, "applicationNameLabel")->text(), QStringLiteral("Zirkulo"));
    QCOMPARE(label(dialog, "versionLabel")->text(), QStringLiteral("Version 1.0.01a"));
    const QFont nameFont = label(dialog, "applicationNameLabel")->font();
    QCOMPARE(nameFont.family(), QStringLiteral("Tahoma"));
    QCOMPARE(nameFont.pointSize(), 13);
    QVERIFY(nameFont.bold());
    QCOMPARE(nameFont.styleHint(), QFont::SansSerif);
    QCOMPARE(label(dialog, "versionLabel")->font().pointSize(), 10);
}

void tst_QkwoKwoAboutDialog::acknowledgesBothIconSets()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1"));
    const QStringList entries = QkwoKwoAboutDialog::acknowledgements();
    QCOMPARE(entries.size(), 2);
    QVERIFY(entries.at(0).contains(QStringLiteral("Button icons")));
    QVERIFY(entries.at(1).contains(QStringLiteral("Status icons")));
    QCOMPARE(label(dialog, "licenseLabel")->text(), entries.join(QStringLiteral("\n\n")));
    QVERIFY(!dialog.findChild<QGroupBox *>(QStringLiteral("licenseBox"))->isHidden());
}

void tst_QkwoKwoAboutDialog::fixedSize()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1"));
    QCOMPARE(dialog.minimumSize(), QSize(420, 500));
    QCOMPARE(dialog.maximumSize(), QSize(420, 500));
    QCOMPARE(dialog.size(), QSize(420, 500));
    QCOMPARE(dialog.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(dialog.objectName(), QStringLiteral("QkwoKwoAboutDialogClass"));
}

void tst_QkwoKwoAboutDialog::logoFromLibraryResource()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1"));
    QVERIFY(QFile::exists(QStringLiteral(":/QkwoGuiLib/logo/kwoAboutLogo")));
    const QLabel *logo = label(dialog, "logoLabel");
    QVERIFY(!logo->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(logo->minimumSize(), QSize(400, 118));
}

void tst_QkwoKwoAboutDialog::formNamesAndTexts()
{
    QkwoKwoAboutDialog dialog(QStringLiteral("Zirkulo"), QStringLiteral("1"));
    QCOMPARE(dialog.findChild<QGroupBox *>(QStringLiteral("licenseBox"))->title(), QStringLiteral("Licenses"));
    QVERIFY(dialog.findChild<QGroupBox *>(QStringLiteral("licenseBox"))->isFlat());
    QCOMPARE(dialog.findChild<QGroupBox *>(QStringLiteral("groupBox"))->title(), QStringLiteral("Dsiclaimer"));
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
    QTimer::singleShot(0, &dialog, [&dialog] {
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
}

QTEST_MAIN(tst_QkwoKwoAboutDialog)
#include "tst_qkwokwoaboutdialog.moc"
