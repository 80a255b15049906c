/*
 * Sets a choice in LiveResultsDialog and reads it back, looking also at how its fields behave. One
 * test is driven by data rows and compares every value it set; the others find the widgets by
 * object name or pass a port that is too low. Each test builds its own dialog, so no state passes
 * between them.
 */
#include "liveresultsdialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QtTest>

class tst_LiveResultsDialog : public QObject
{
    Q_OBJECT

private slots:
    void choiceRoundTrip_data();
    void choiceRoundTrip();
    void portAndNetworkOnlyWhenServing();
    void privilegedPortRefused();
};

void tst_LiveResultsDialog::choiceRoundTrip_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("network");
    QTest::newRow("off") << false << 8080 << false;
    // The port has to survive in the "off" row too, where its field is disabled; 65535 below is
    // the highest port there is.
    QTest::newRow("this machine") << true << 9000 << false;
    QTest::newRow("local network") << true << 65535 << true;
}

void tst_LiveResultsDialog::choiceRoundTrip()
{
    QFETCH(bool, enabled);
    QFETCH(int, port);
    QFETCH(bool, network);
    LiveResultsDialog dialog;
    dialog.setChoice({enabled, port, network});
    const LiveResultsDialog::Choice choice = dialog.choice();
    QCOMPARE(choice.enabled, enabled);
    QCOMPARE(choice.port, port);
    QCOMPARE(choice.localNetwork, network);
}

void tst_LiveResultsDialog::portAndNetworkOnlyWhenServing()
{
    LiveResultsDialog dialog;
    // The lookup goes by object name, so renaming a widget in the dialog gives null here and a
    // crash at its first use.
    auto *enabled = dialog.findChild<QCheckBox *>(QStringLiteral("enabledBox"));
    auto *port = dialog.findChild<QSpinBox *>(QStringLiteral("portBox"));
    auto *network = dialog.findChild<QCheckBox *>(QStringLiteral("networkBox"));
    QVERIFY(!enabled->isChecked());
    QVERIFY(!port->isEnabled());
    QVERIFY(!network->isEnabled());
    // Opening to the network is never the default.
    QVERIFY(!network->isChecked());
    enabled->setChecked(true);
    QVERIFY(port->isEnabled());
    QVERIFY(network->isEnabled());
    dialog.setCurrentUrl(QStringLiteral("http://127.0.0.1:8080/"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("urlLabel"))->text(),
             QStringLiteral("Served now at http://127.0.0.1:8080/"));
}

void tst_LiveResultsDialog::privilegedPortRefused()
{
    LiveResultsDialog dialog;
    dialog.setChoice({true, 80, false});
    // Port 80 is raised to the lowest port allowed, 1024, instead of being kept or turning the
    // choice off.
    QCOMPARE(dialog.choice().port, 1024);
}

QTEST_MAIN(tst_LiveResultsDialog)
#include "tst_liveresultsdialog.moc"
