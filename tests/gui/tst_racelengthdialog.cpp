/*
 * Drives RaceLengthDialog without showing it: setSettings() loads a RaceSettings into the radio
 * buttons and spin boxes, the test clicks and types like an operator, and applyTo() gives the
 * settings back with the length changed. The widgets are found by object name, so those names are
 * part of what the dialog has to keep. Most cases are rows of roundTrip_data(), which state both
 * the values shown and the settings that come out.
 */
#include "racelengthdialog.h"

#include <QDialogButtonBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

// Lets the enum travel in a QVariant, which addColumn() and QFETCH need. It has to stand at global
// scope and before their first use.
Q_DECLARE_METATYPE(RaceSettings::Length)

class tst_RaceLengthDialog : public QObject
{
    Q_OBJECT

private slots:
    void texts();
    void spinBoxesFollowTheirRadio();
    void roundTrip_data();
    void roundTrip();

private:
    // Finds a widget by type and object name. findChild() gives null if either differs, and the
    // callers use the result directly.
    template<typename T>
    T *child(RaceLengthDialog &dialog, const char *name)
    {
        return dialog.findChild<T *>(QLatin1String(name));
    }
};

void tst_RaceLengthDialog::texts()
{
    RaceLengthDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Race Length"));
    QCOMPARE(child<QRadioButton>(dialog, "openButton")->text(), QStringLiteral("Open (no end)"));
    QCOMPARE(child<QRadioButton>(dialog, "timeButton")->text(), QStringLiteral("Time:"));
    QCOMPARE(child<QRadioButton>(dialog, "lapsButton")->text(), QStringLiteral("Laps:"));
    QSpinBox *minutes = child<QSpinBox>(dialog, "minutesBox");
    QSpinBox *laps = child<QSpinBox>(dialog, "lapsBox");
    QCOMPARE(minutes->minimum(), 1);
    // 1440 minutes are 24 hours.
    QCOMPARE(minutes->maximum(), 1440);
    QCOMPARE(laps->minimum(), 1);
    QCOMPARE(laps->maximum(), 10000);
}

void tst_RaceLengthDialog::spinBoxesFollowTheirRadio()
{
    RaceLengthDialog dialog;
    QSpinBox *minutes = child<QSpinBox>(dialog, "minutesBox");
    QSpinBox *laps = child<QSpinBox>(dialog, "lapsBox");
    // A new dialog starts as an open race, where neither number applies.
    QVERIFY(child<QRadioButton>(dialog, "openButton")->isChecked());
    QVERIFY(!minutes->isEnabled());
    QVERIFY(!laps->isEnabled());

    child<QRadioButton>(dialog, "timeButton")->click();
    QVERIFY(minutes->isEnabled());
    QVERIFY(!laps->isEnabled());
    child<QRadioButton>(dialog, "lapsButton")->click();
    QVERIFY(!minutes->isEnabled());
    QVERIFY(laps->isEnabled());

    // The clicks left the dialog on laps, so setSettings() has to move the choice itself and
    // enable the matching box, just as a click does.
    RaceSettings settings;
    settings.length = RaceSettings::Duration;
    settings.durationMs = 600000;
    dialog.setSettings(settings);
    QVERIFY(child<QRadioButton>(dialog, "timeButton")->isChecked());
    QVERIFY(minutes->isEnabled());
    QVERIFY(!laps->isEnabled());
}

void tst_RaceLengthDialog::roundTrip_data()
{
    QTest::addColumn<RaceSettings::Length>("length");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<int>("laps");
    // What the operator does: "" nothing, "open", "time N", "laps N".
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("shownMinutes");
    QTest::addColumn<int>("shownLaps");
    QTest::addColumn<RaceSettings::Length>("newLength");
    QTest::addColumn<qint64>("newDurationMs");
    QTest::addColumn<int>("newLaps");

    // Short names for the enum values, to keep the rows below readable.
    const auto Open = RaceSettings::Open;
    const auto Duration = RaceSettings::Duration;
    const auto Laps = RaceSettings::Laps;
    // A stored zero is below both ranges, so the boxes show 60 and 10 instead. These stand-by
    // values must not leak into the result, which keeps its zeros.
    QTest::newRow("open") << Open << qint64(0) << 0 << "" << 60 << 10 << Open << qint64(0) << 0;
    QTest::newRow("time") << Duration << qint64(1800000) << 0 << "" << 30 << 10 << Duration << qint64(1800000) << 0;
    QTest::newRow("laps") << Laps << qint64(0) << 25 << "" << 60 << 25 << Laps << qint64(0) << 25;
    // 90000 ms are one and a half minutes, shown as 2. Reading the box back would turn them into
    // 120000, so an untouched value has to come back as it was stored.
    QTest::newRow("part minutes left alone")
        << Duration << qint64(90000) << 0 << "" << 2 << 10 << Duration << qint64(90000) << 0;
    // Once the operator changes the minutes, whole minutes count: 3 * 60000 = 180000.
    QTest::newRow("part minutes changed")
        << Duration << qint64(90000) << 0 << "time 3" << 2 << 10 << Duration << qint64(180000) << 0;
    // Only the number of the chosen length is written; the 7 laps survive although the race now
    // runs on time.
    QTest::newRow("open to time")
        << Open << qint64(0) << 7 << "time 45" << 60 << 7 << Duration << qint64(2700000) << 7;
    QTest::newRow("time to open keeps the minutes")
        << Duration << qint64(1800000) << 0 << "open" << 30 << 10 << Open << qint64(1800000) << 0;
    QTest::newRow("time to laps")
        << Duration << qint64(1800000) << 3 << "laps 12" << 30 << 3 << Laps << qint64(1800000) << 12;
    QTest::newRow("laps to time")
        << Laps << qint64(0) << 25 << "time 1440" << 60 << 25 << Duration << qint64(86400000) << 25;
    // 2000 minutes do not fit the box and are cut to 1440. Unlike part minutes, this comes back
    // changed even when untouched: 1440 * 60000 = 86400000.
    QTest::newRow("minutes above the range")
        << Duration << qint64(2000 * 60000) << 0 << "" << 1440 << 10 << Duration << qint64(86400000) << 0;
    QTest::newRow("laps above the range") << Laps << qint64(0) << 20000 << "" << 60 << 10000 << Laps << qint64(0) << 10000;
    // The spin box raises a 0 to its minimum of 1, so a timed race lasts at least 60000 ms.
    QTest::newRow("no minutes below one") << Open << qint64(0) << 0 << "time 0" << 60 << 10 << Duration << qint64(60000) << 0;
    QTest::newRow("no laps below one") << Open << qint64(0) << 0 << "laps 0" << 60 << 10 << Laps << qint64(0) << 1;
}

void tst_RaceLengthDialog::roundTrip()
{
    QFETCH(RaceSettings::Length, length);
    QFETCH(qint64, durationMs);
    QFETCH(int, laps);
    QFETCH(QString, action);
    QFETCH(int, shownMinutes);
    QFETCH(int, shownLaps);
    QFETCH(RaceSettings::Length, newLength);
    QFETCH(qint64, newDurationMs);
    QFETCH(int, newLaps);

    RaceSettings settings;
    // These fields have no widget in the dialog. They get values here so that the comparisons at
    // the end notice one that applyTo() loses.
    settings.lostMs = 3000;
    settings.ignoreMs = 7000;
    settings.minLapMs = 12000;
    settings.passageTime = RaceSettings::Strongest;
    settings.strongestWindowMs = 1500;
    settings.length = length;
    settings.durationMs = durationMs;
    settings.laps = laps;

    RaceLengthDialog dialog;
    dialog.setSettings(settings);
    QSpinBox *minutesBox = child<QSpinBox>(dialog, "minutesBox");
    QSpinBox *lapsBox = child<QSpinBox>(dialog, "lapsBox");
    QCOMPARE(minutesBox->value(), shownMinutes);
    QCOMPARE(lapsBox->value(), shownLaps);

    // An empty action gives an empty list. value(0) then returns an empty string, so no branch is
    // taken, where at(0) would be out of range.
    const QStringList words = action.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.value(0) == QLatin1String("open")) {
        child<QRadioButton>(dialog, "openButton")->click();
    } else if (words.value(0) == QLatin1String("time")) {
        // The radio button comes first, as for an operator, who cannot edit the box before it is
        // enabled.
        child<QRadioButton>(dialog, "timeButton")->click();
        minutesBox->setValue(words.at(1).toInt());
    } else if (words.value(0) == QLatin1String("laps")) {
        child<QRadioButton>(dialog, "lapsButton")->click();
        lapsBox->setValue(words.at(1).toInt());
    }

    const RaceSettings result = dialog.applyTo(settings);
    QCOMPARE(result.length, newLength);
    QCOMPARE(result.durationMs, newDurationMs);
    QCOMPARE(result.laps, newLaps);
    // Numbers the chosen length does not use may be zero: an open race with no duration and no
    // laps is valid too.
    QVERIFY(result.isValid());
    // Only the length is the dialog's.
    QCOMPARE(result.lostMs, settings.lostMs);
    QCOMPARE(result.ignoreMs, settings.ignoreMs);
    QCOMPARE(result.minLapMs, settings.minLapMs);
    QCOMPARE(result.passageTime, settings.passageTime);
    QCOMPARE(result.strongestWindowMs, settings.strongestWindowMs);

    // What it made reads back the same.
    RaceLengthDialog again;
    // Values cut to the range the first time now fit it, so a second pass must change nothing.
    again.setSettings(result);
    const RaceSettings twice = again.applyTo(result);
    QCOMPARE(twice.length, result.length);
    QCOMPARE(twice.durationMs, result.durationMs);
    QCOMPARE(twice.laps, result.laps);
}

QTEST_MAIN(tst_RaceLengthDialog)
#include "tst_racelengthdialog.moc"
