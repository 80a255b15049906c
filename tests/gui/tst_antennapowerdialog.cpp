/*
 * Feeds kept settings to AntennaPowerDialog and compares what it gives back as text, so
 * ReaderAntennaSettings::parse and toText take part in the result. A Reader goes into the
 * constructor, settings go in through setSettings and come out through settings, and the widgets
 * in between are reached by object name. Those names are part of what the tests rely on: findChild
 * gives null for a renamed widget, and the test would crash rather than fail. No state is shared,
 * as each test builds its own dialog.
 */
#include "antennapowerdialog.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QRadioButton>
#include <QtTest>

// The LLRP antennas dialog on its own: what it proposes from kept settings,
// what it gives back, and what it will not take.
class tst_AntennaPowerDialog : public QObject
{
    Q_OBJECT

private slots:
    void keptSettingsComeBack_data();
    void keptSettingsComeBack();
    void noAntennaTickedIsRefused();
    void noPowerTableNoPower();

private:
    // Powers are in hundredths of a dBm: 1000 to 3000 is the 10.00 to 30.00 dBm that the intro
    // label shows.
    static AntennaPowerDialog::Reader fourAntennas()
    {
        AntennaPowerDialog::Reader reader;
        reader.signature = QStringLiteral("LLRP-192.168.1.30:5084");
        reader.antennaCount = 4;
        reader.hasPowerTable = true;
        reader.lowestCentiDbm = 1000;
        reader.highestCentiDbm = 3000;
        return reader;
    }
};

void tst_AntennaPowerDialog::keptSettingsComeBack_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("note");
    QTest::newRow("nothing kept") << "antennas=all;power=" << "antennas=all;power=" << QString();
    // 10.00 and 30.00 sit on the ends of the table, so this row also shows that both ends are
    // allowed.
    QTest::newRow("antennas and powers")
        << "antennas=1,3;power=1:27.50,2:10.00,3:30.00,4:12.25" << "antennas=1,3;power=1:27.50,2:10.00,3:30.00,4:12.25"
        << QString();
    // Kept for another reader at that address: what this one lacks is left
    // out, a power beyond its table comes back within it, and it says so.
    QTest::newRow("another reader's")
        << "antennas=2,6;power=1:31.00,2:9.00,3:20.00,4:20.00,6:20.00"
        << "antennas=2;power=1:30.00,2:10.00,3:20.00,4:20.00"
        << "Not for this reader, left out: antenna 6 (the reader has 4), 31.00 dBm on antenna 1, 9.00 dBm on antenna 2.";
}

void tst_AntennaPowerDialog::keptSettingsComeBack()
{
    QFETCH(QString, kept);
    QFETCH(QString, given);
    QFETCH(QString, note);
    ReaderAntennaSettings settings;
    QVERIFY(ReaderAntennaSettings::parse(kept, &settings, nullptr));
    AntennaPowerDialog dialog(fourAntennas());
    dialog.setSettings(settings);
    QCOMPARE(dialog.settings().toText(), given);
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("antennaNote"))->text(), note);
    // Leaving something out gives a note, not a problem: the settings that remain are still
    // acceptable.
    QVERIFY(dialog.problem().isEmpty());
    // The span shown is the reader's.
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("antennaIntro"))
                ->text()
                .contains(QStringLiteral("4 antenna(s), transmit power 10.00 to 30.00 dBm")));
}

void tst_AntennaPowerDialog::noAntennaTickedIsRefused()
{
    AntennaPowerDialog dialog(fourAntennas());
    dialog.findChild<QRadioButton *>(QStringLiteral("chosenAntennas"))->setChecked(true);
    for (int antenna = 1; antenna <= 4; ++antenna)
        dialog.findChild<QCheckBox *>(QStringLiteral("antenna%1").arg(antenna))->setChecked(false);
    // open() returns at once, where exec() would wait in its own event loop. It also resets the
    // result to Rejected, so the visibility check is needed to tell a refused accept() from a
    // dialog closed by reject().
    dialog.open();
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("antennaProblem"))->text(),
             QStringLiteral("Tick at least one antenna, or let every antenna read."));
    dialog.findChild<QCheckBox *>(QStringLiteral("antenna3"))->setChecked(true);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.settings().toText(), QStringLiteral("antennas=3;power="));
}

// A reader without a power table takes no power: the attenuation stays.
void tst_AntennaPowerDialog::noPowerTableNoPower()
{
    // The range of 1000 to 3000 stays filled in, so 20.00 dBm would fit it; the flag alone makes
    // the dialog drop the power.
    AntennaPowerDialog::Reader reader = fourAntennas();
    reader.hasPowerTable = false;
    AntennaPowerDialog dialog(reader);
    ReaderAntennaSettings settings;
    QVERIFY(ReaderAntennaSettings::parse(QStringLiteral("antennas=all;power=1:20.00"), &settings, nullptr));
    dialog.setSettings(settings);
    QVERIFY(!dialog.findChild<QCheckBox *>(QStringLiteral("ownPower"))->isEnabled());
    QCOMPARE(dialog.settings().toText(), QStringLiteral("antennas=all;power="));
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("antennaIntro"))->text().contains(QStringLiteral("no transmit power table")));
}

QTEST_MAIN(tst_AntennaPowerDialog)
#include "tst_antennapowerdialog.moc"
