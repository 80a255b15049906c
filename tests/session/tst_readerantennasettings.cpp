/*
 * Checks the text form of the antenna settings from both sides, with a table of rows for each.
 * Accepted rows go through parse(), toText() and description(), and the written text is then
 * parsed once more. Refused rows must give their exact reason and leave the caller's settings
 * untouched.
 */
#include "readerantennasettings.h"

#include <QtTest>

// A reader's antennas and transmit powers as a settings file keeps them:
// what is written reads back the same, and a text edited by hand into
// something else is refused with why, never half taken.
class tst_ReaderAntennaSettings : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void refused_data();
    void refused();
};

void tst_ReaderAntennaSettings::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("description");
    QTest::newRow("every antenna, attenuation") << "antennas=all;power=" << "antennas=all;power="
                                                << "every antenna, power by the attenuation";
    QTest::newRow("some antennas, their powers")
        << "antennas=3,1;power=1:27.5,3:-2.25" << "antennas=3,1;power=1:27.50,3:-2.25"
        << "antennas 3, 1; 27.50 dBm on 1, -2.25 dBm on 3";
    // Keys may come in either order, but antennas= is written first; the second 2 is dropped.
    QTest::newRow("spaces and a repeated antenna") << " power = 2:10 ; antennas = 2, 2 "
                                                   << "antennas=2;power=2:10.00" << "antennas 2; 10.00 dBm on 2";
    // 27.499 becomes 27.50, and the reparse in roundTrip() must still compare equal, so the
    // rounding has to be stable.
    QTest::newRow("hundredths rounded") << "antennas=all;power=1:27.499" << "antennas=all;power=1:27.50"
                                        << "every antenna; 27.50 dBm on 1";
}

void tst_ReaderAntennaSettings::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    QFETCH(QString, description);
    ReaderAntennaSettings settings;
    QString why;
    QVERIFY2(ReaderAntennaSettings::parse(text, &settings, &why), qPrintable(why));
    QCOMPARE(settings.toText(), written);
    QCOMPARE(settings.description(), description);
    ReaderAntennaSettings again;
    // Also shows that parse() can be called without a place for the reason.
    QVERIFY(ReaderAntennaSettings::parse(settings.toText(), &again, nullptr));
    QCOMPARE(again, settings);
}

void tst_ReaderAntennaSettings::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why");
    QTest::newRow("empty") << "" << "\"\" is no key=value";
    QTest::newRow("no power") << "antennas=1" << "antennas= and power= are both needed";
    QTest::newRow("antenna 0") << "antennas=0;power=" << "antenna \"0\" is no antenna number";
    // One past 65535, the largest quint16, which is what the antenna list holds.
    QTest::newRow("antenna too large") << "antennas=65536;power=" << "antenna \"65536\" is no antenna number";
    QTest::newRow("antenna no number") << "antennas=one;power=" << "antenna \"one\" is no antenna number";
    QTest::newRow("power without antenna") << "antennas=all;power=27" << "power \"27\" names no antenna";
    QTest::newRow("power no number") << "antennas=all;power=1:loud" << "power \"1:loud\" is no power in dBm";
    // 400 dBm is 40000 hundredths, above the 32767 a signed 16-bit value can hold.
    QTest::newRow("power beyond 16 bits") << "antennas=all;power=1:400" << "power \"1:400\" is no power in dBm";
    QTest::newRow("power not finite") << "antennas=all;power=1:inf" << "power \"1:inf\" is no power in dBm";
    QTest::newRow("unknown key") << "antennas=all;power=;volume=3" << "unknown or repeated key \"volume\"";
    QTest::newRow("repeated key") << "antennas=all;antennas=1;power=" << "unknown or repeated key \"antennas\"";
}

void tst_ReaderAntennaSettings::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, why);
    ReaderAntennaSettings settings;
    // A value that none of the rows contain, so an early store shows: "antennas=1" without power=
    // would leave {1} here instead of {4}.
    settings.antennas = {4};
    QString reason;
    QVERIFY(!ReaderAntennaSettings::parse(text, &settings, &reason));
    QCOMPARE(reason, why);
    QCOMPARE(settings.antennas, QList<quint16>{4});
    QVERIFY(settings.powers.isEmpty());
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_ReaderAntennaSettings)
#include "tst_readerantennasettings.moc"
