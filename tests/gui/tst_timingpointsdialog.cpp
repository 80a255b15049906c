/*
 * Drives the timing points dialog through its public calls and child widgets, and checks both what
 * it shows and what it gives back. A test builds rows with row(), hands them to setRows(), finds
 * or changes the widgets by object name, and takes the result from rows() or the static check().
 * Tests that press OK first install a message function, so that a refusal lands in a string list,
 * and show the dialog, because they judge by whether it is still visible. Rows count from 0 in
 * widget names but from 1 in messages. The last test saves a picture of a filled dialog.
 */
#include "timingpointsdialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

namespace {

// Both signatures hold characters that a point's name may not: this one has slashes, the next one
// a colon. The proposed name has to replace them.
const QString finishSignature = QStringLiteral("KX1 - 00-00-12-34 @ /dev/ttyACM0");
const QString hillSignature = QStringLiteral("KX1 - 00-00-56-78 @ 192.168.1.40:4001");

// Only the signature is required, which gives a reader that says nothing of itself and stands at a
// finish line without a point name. The antenna is not set here; a test for an antenna's row sets
// it on the returned row.
TimingPointsDialog::Row row(const QString &signature, const QString &name = QString(),
                            const QString &location = QString(), const QString &point = QString(),
                            RaceTimingPoint::Role role = RaceTimingPoint::Finish)
{
    TimingPointsDialog::Row r;
    r.signature = signature;
    r.readerName = name;
    r.location = location;
    r.point.name = point;
    r.point.role = role;
    return r;
}

// Depends on the dialog naming its editors pointEdit_0, pointEdit_1 and so on. The result is null
// when there is no such row, which one test uses to prove that no further row exists; elsewhere
// the row must exist, as the pointer is used at once.
QLineEdit *pointEdit(const TimingPointsDialog &dialog, int row)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("pointEdit_%1").arg(row));
}

QComboBox *roleBox(const TimingPointsDialog &dialog, int row)
{
    return dialog.findChild<QComboBox *>(QStringLiteral("roleBox_%1").arg(row));
}

// Takes the dialog's first button box, so a second one added to the dialog could make this press
// the wrong button.
QPushButton *okButton(const TimingPointsDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
}

// The labels of the dialog's texts, to find a reader's name and location among them.
QStringList labelTexts(const TimingPointsDialog &dialog)
{
    QStringList texts;
    for (const QLabel *label : dialog.findChildren<QLabel *>()) {
        // isVisibleTo() asks whether the label would show if the dialog did, so this works before
        // show(), when isVisible() is false for each label. A text kept in a hidden label does not
        // count as shown.
        if (label->isVisibleTo(&dialog))
            texts << label->text();
    }
    return texts;
}

} // namespace

// QTest::addColumn and QFETCH carry a Row inside a QVariant, which needs this declaration. It must
// stand outside any namespace and before the first use of the type as a column.
Q_DECLARE_METATYPE(TimingPointsDialog::Row)

class tst_TimingPointsDialog : public QObject
{
    Q_OBJECT

private slots:
    void proposedName_data();
    void proposedName();
    void readersShownWithWhatTheySay();
    void editedPointsComeBack();
    void refusedPointsNameTheRow_data();
    void refusedPointsNameTheRow();
    void acceptedPointsClose();
    void newRowsReplaceOld();
    void antennaRowsFollowTheirReaderUnlessNamed();
    void noReaderSaysSo();
    void screenshot();
};

// The cases go through the order of preference: a point name given before, then the reader's name,
// then its location, then its signature. Each case also fills a less preferred source, where there
// is one, to show which wins.
void tst_TimingPointsDialog::proposedName_data()
{
    QTest::addColumn<TimingPointsDialog::Row>("row");
    QTest::addColumn<QString>("name");
    QTest::newRow("the reader's name") << row(finishSignature, QStringLiteral("Line"), QStringLiteral("Tent"))
                                       << QStringLiteral("Line");
    QTest::newRow("its location") << row(finishSignature, QString(), QStringLiteral("Tent")) << QStringLiteral("Tent");
    // Slashes and colons would make a topic level or a role of it.
    QTest::newRow("its signature, made fit")
        << row(finishSignature) << QStringLiteral("KX1 - 00-00-12-34 @ _dev_ttyACM0");
    // The reader's name "Line" is there to lose against "Hill". The split role differs from the
    // helper's default, so a dialog that dropped the role would fail here.
    QTest::newRow("a point given before") << row(finishSignature, QStringLiteral("Line"), QString(),
                                                 QStringLiteral("Hill"), RaceTimingPoint::Split)
                                          << QStringLiteral("Hill");
}

void tst_TimingPointsDialog::proposedName()
{
    QFETCH(TimingPointsDialog::Row, row);
    QFETCH(QString, name);
    // The rule is checked twice: by the static function alone, then through a dialog, where the
    // same name must stand in the editor and come back from rows() without any edit.
    QCOMPARE(TimingPointsDialog::proposedName(row), name);
    TimingPointsDialog dialog;
    dialog.setRows({row});
    QCOMPARE(pointEdit(dialog, 0)->text(), name);
    QCOMPARE(dialog.rows().first().point.name, name);
    QCOMPARE(dialog.rows().first().point.role, row.point.role);
}

void tst_TimingPointsDialog::readersShownWithWhatTheySay()
{
    TimingPointsDialog dialog;
    dialog.setRows({row(finishSignature, QStringLiteral("Line"), QStringLiteral("Tent")),
                    row(hillSignature, QString(), QString(), QStringLiteral("Hill"), RaceTimingPoint::Split)});
    // The first reader has a name and a location, the second only its signature, so the four texts
    // looked for cover each kind of label. The note for an empty dialog must be absent.
    const QStringList texts = labelTexts(dialog);
    for (const QString &text : {finishSignature, hillSignature, QStringLiteral("Line"), QStringLiteral("Tent")})
        QVERIFY2(texts.contains(text), qPrintable(text));
    QVERIFY(!texts.contains(QStringLiteral("No reader is attached.")));
    QCOMPARE(roleBox(dialog, 0)->currentText(), QStringLiteral("Finish line"));
    QCOMPARE(roleBox(dialog, 1)->currentText(), QStringLiteral("Split"));
    // The box offers one role more than the two selected here, so a role added or removed shows up
    // in this count.
    QCOMPARE(roleBox(dialog, 0)->count(), 3);
    // Rows are numbered from 0, so two readers give editors 0 and 1; finding none for 2 shows that
    // no extra row was made.
    QVERIFY(!pointEdit(dialog, 2));
}

// Changes only the second row, so that the first shows an untouched row keeping its proposed name
// "Line" and its role, while the second returns the edited ones. The order of rows() must be that
// of setRows().
void tst_TimingPointsDialog::editedPointsComeBack()
{
    TimingPointsDialog dialog;
    dialog.setRows({row(finishSignature, QStringLiteral("Line")), row(hillSignature)});
    pointEdit(dialog, 1)->setText(QStringLiteral("Split 1"));
    // The role is looked up by its text, which keeps this test independent of the order in the
    // box. A text that is missing gives index -1, which clears the selection, and the role
    // compared below would then not match.
    roleBox(dialog, 1)->setCurrentIndex(roleBox(dialog, 1)->findText(QStringLiteral("Split")));
    const QVector<TimingPointsDialog::Row> rows = dialog.rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).signature, finishSignature);
    QCOMPARE(rows.at(0).point.name, QStringLiteral("Line"));
    QCOMPARE(rows.at(0).point.role, RaceTimingPoint::Finish);
    QCOMPARE(rows.at(1).signature, hillSignature);
    QCOMPARE(rows.at(1).point.name, QStringLiteral("Split 1"));
    QCOMPARE(rows.at(1).point.role, RaceTimingPoint::Split);
    // What the reader says of itself goes back unchanged.
    QCOMPARE(rows.at(0).readerName, QStringLiteral("Line"));
}

// The first row is a finish line named "Finish" in each case; the columns describe what is entered
// in the second. Its editor has index 1, so the messages speak of row 2, and the signature is
// filled in for %1 here.
void tst_TimingPointsDialog::refusedPointsNameTheRow_data()
{
    QTest::addColumn<QString>("secondName");
    QTest::addColumn<bool>("secondSplit");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QString() << false
                           << QStringLiteral("Row 2 (%1): a timing point needs a name.").arg(hillSignature);
    QTest::newRow("a topic's separator")
        << QStringLiteral("Hill/top") << true
        << QStringLiteral("Row 2 (%1): \"Hill/top\": a timing point's name holds no / + # : or control characters.")
               .arg(hillSignature);
    // The name is well formed by itself. It is refused because row 1 uses it with the other role,
    // so the message has to name both rows.
    QTest::newRow("a finish line's name for a split")
        << QStringLiteral("Finish") << true
        << QStringLiteral("Row 2 (%1): \"Finish\" is a finish line in row 1; one timing point is either a finish "
                          "line or a split.")
               .arg(hillSignature);
}

// Enters the bad value, presses OK and expects exactly one message with the dialog still open.
// Then check() is called on the same rows and must give the same text, which ties the button to
// the static rule.
void tst_TimingPointsDialog::refusedPointsNameTheRow()
{
    QFETCH(QString, secondName);
    QFETCH(bool, secondSplit);
    QFETCH(QString, message);
    TimingPointsDialog dialog;
    QStringList said;
    // Refusals are collected in said instead of being shown. The lambda holds said by reference,
    // so the function is of use only within this test.
    dialog.setMessageFunction([&](const QString &text) { said << text; });
    dialog.setRows({row(finishSignature, QString(), QString(), QStringLiteral("Finish")), row(hillSignature)});
    pointEdit(dialog, 1)->setText(secondName);
    // Relies on the box listing the finish line at index 0 and the split at index 1; another order
    // would turn the cases around.
    roleBox(dialog, 1)->setCurrentIndex(secondSplit ? 1 : 0);
    dialog.show();
    // The dialog has to be on screen before the click, or the later look at isVisible() would say
    // nothing about whether OK closed it.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    okButton(dialog)->click();
    QCOMPARE(said, QStringList{message});
    // The dialog stays for the name to be mended.
    QVERIFY(dialog.isVisible());
    // Rejected is also the result a dialog starts with, so this shows that OK did not accept; the
    // visibility above shows that it did not close either.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QString why;
    QVERIFY(!TimingPointsDialog::check(dialog.rows(), &why));
    QCOMPARE(why, message);
}

void tst_TimingPointsDialog::acceptedPointsClose()
{
    TimingPointsDialog dialog;
    QStringList said;
    dialog.setMessageFunction([&](const QString &text) { said << text; });
    // Two readers at one finish line share its name; a split has its own.
    dialog.setRows({row(finishSignature, QString(), QString(), QStringLiteral("Finish")),
                    row(hillSignature, QString(), QString(), QStringLiteral("Finish")),
                    row(QStringLiteral("THIRD"), QString(), QString(), QStringLiteral("Split 1"),
                        RaceTimingPoint::Split)});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    okButton(dialog)->click();
    // Three things together make an accepted dialog: no message, the window gone, and the result
    // Accepted, which a dialog closed in another way would not have.
    QVERIFY(said.isEmpty());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void tst_TimingPointsDialog::antennaRowsFollowTheirReaderUnlessNamed()
{
    // The two antenna rows carry the signature of the reader above them and differ from it by the
    // antenna number. One is left without a name, the other has its own name and role.
    TimingPointsDialog::Row first = row(finishSignature);
    first.antenna = 1;
    TimingPointsDialog::Row second = row(finishSignature, QString(), QString(), QStringLiteral("Pit lane"),
                                         RaceTimingPoint::Split);
    second.antenna = 2;
    TimingPointsDialog dialog;
    QStringList said;
    dialog.setMessageFunction([&](const QString &text) { said << text; });
    dialog.setRows({row(finishSignature, QStringLiteral("Line")), first, second});
    // An antenna's row says which antenna it is, and proposes no name: left
    // empty, the antenna stands where its reader does.
    QVERIFY(labelTexts(dialog).contains(QStringLiteral("    antenna 1")));
    QCOMPARE(pointEdit(dialog, 1)->text(), QString());
    QCOMPARE(pointEdit(dialog, 1)->placeholderText(), QStringLiteral("as the reader"));
    QCOMPARE(pointEdit(dialog, 2)->text(), QStringLiteral("Pit lane"));
    QString why;
    // An empty name passes for antenna 1, while the same empty name in a reader's row is refused.
    QVERIFY2(TimingPointsDialog::check(dialog.rows(), &why), qPrintable(why));
    const QVector<TimingPointsDialog::Row> rows = dialog.rows();
    QCOMPARE(rows.at(1).antenna, 1);
    QCOMPARE(rows.at(2).antenna, 2);
    QCOMPARE(rows.at(2).point.role, RaceTimingPoint::Split);
    // A name it is given is checked like a reader's.
    pointEdit(dialog, 1)->setText(QStringLiteral("Pit#2"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    okButton(dialog)->click();
    QCOMPARE(said.size(), 1);
    // The antenna is in the second row, hence "Row 2", and the signature is its reader's. Only the
    // start is compared, because the wording after it is covered by the test for refused points.
    QVERIFY2(said.first().startsWith(QStringLiteral("Row 2 (%1)").arg(finishSignature)), qPrintable(said.first()));
    QVERIFY(dialog.isVisible());
}

void tst_TimingPointsDialog::newRowsReplaceOld()
{
    TimingPointsDialog dialog;
    dialog.setRows({row(finishSignature), row(hillSignature)});
    dialog.setRows({row(QStringLiteral("ONLY"), QString(), QString(), QStringLiteral("Line"))});
    QCOMPARE(dialog.rows().size(), 1);
    QCOMPARE(dialog.rows().first().point.name, QStringLiteral("Line"));
    // No event loop runs between the two setRows() calls and this count, so the old editors must
    // have stopped being children of the dialog by the time setRows() returns. Editors merely
    // waiting for deleteLater() would still be counted.
    QCOMPARE(dialog.findChildren<QLineEdit *>().size(), 1);
    QVERIFY(!labelTexts(dialog).contains(finishSignature));
}

void tst_TimingPointsDialog::noReaderSaysSo()
{
    TimingPointsDialog dialog;
    dialog.setRows({});
    QVERIFY(labelTexts(dialog).contains(QStringLiteral("No reader is attached.")));
    QVERIFY(dialog.rows().isEmpty());
    QString why;
    // No rows at all is a valid answer, so OK need not be blocked when no reader is attached.
    QVERIFY(TimingPointsDialog::check({}, &why));
}

// Fills the dialog with two readers sharing one finish line and a third at a split, then saves
// what it draws as a PNG.
void tst_TimingPointsDialog::screenshot()
{
    const QFont platformFont = QApplication::font();
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    // A failing QVERIFY returns from the test at once. The guard puts the application's font back
    // on that way out too, so that other tests do not run with this one.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
    TimingPointsDialog dialog;
    dialog.setRows({row(finishSignature, QStringLiteral("Line"), QStringLiteral("Start tent"),
                        QStringLiteral("Finish")),
                    row(QStringLiteral("KX1 - 00-00-12-35 @ /dev/ttyACM1"), QString(), QStringLiteral("Start tent"),
                        QStringLiteral("Finish")),
                    row(hillSignature, QStringLiteral("Hill"), QString(), QStringLiteral("Split 1"),
                        RaceTimingPoint::Split)});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPixmap picture = dialog.grab();
    QVERIFY(!picture.isNull());
    const QString target = QStringLiteral(ZIRKULO_TIMING_POINTS_SCREENSHOT_PATH);
    // QPixmap::save() creates no directories, so the target's directory is made first; mkpath()
    // also succeeds when it already exists.
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(picture.save(target, "PNG"));
}

QTEST_MAIN(tst_TimingPointsDialog)
#include "tst_timingpointsdialog.moc"
