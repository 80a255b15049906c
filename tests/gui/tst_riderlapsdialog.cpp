/*
 * Tests the dialog that lists one rider's passages and asks its owner to move or delete them. Most
 * tests hand the same fixture() to setRider() with the race start, then compare the table as lines
 * of text or act on a selected passage. The dialog changes no passage itself: a deletion or a new
 * time leaves it as a signal with the passage id, and new rows come in only through another
 * setRider(). A time function stands in for the question to the user, so no test waits for input.
 */
#include "riderlapsdialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <algorithm>

namespace {

constexpr qint64 StartMs = 1781337600000; // any wall-clock time will do

// Takes the time since the start and stores it as wall-clock time: raceMs 35200 becomes StartMs +
// 35200. The dialog is given StartMs as well and shows the difference, 0:35.2.
RacePassage passage(int id, qint64 raceMs, RacePassage::Status status = RacePassage::Counted)
{
    RacePassage p;
    p.id = id;
    p.atMs = StartMs + raceMs;
    p.tagId = QByteArray::fromHex("E2801160");
    p.status = status;
    return p;
}

// A rider whose passages show every kind of row: the start, laps, a rejected
// short lap, a lap added by hand, a moved and a suspect one, one after the
// finish. Ids are not in time order, as after corrections.
RaceRiderLaps fixture()
{
    RaceRiderLaps rider;
    rider.key = QStringLiteral("12");
    rider.rider.bib = QStringLiteral("12");
    rider.rider.name = QStringLiteral("Anna Meier");
    rider.rider.category = QStringLiteral("Women");
    rider.finished = true;
    rider.passages << passage(3, 5000);
    RacePassage suspect = passage(5, 35200);
    suspect.suspect = true;
    rider.passages << suspect;
    rider.passages << passage(6, 40000, RacePassage::Rejected);
    RacePassage added = passage(9, 66000);
    added.source = RacePassage::Added;
    // A lap added by hand has no tag read behind it, so its note shows no tag.
    added.tagId.clear();
    rider.passages << added;
    RacePassage moved = passage(7, 95500);
    moved.moved = true;
    rider.passages << moved;
    rider.passages << passage(8, 130000, RacePassage::AfterFinish);
    return rider;
}

// Turns each row into one string, so a failed comparison shows the whole row. Empty cells stay
// visible as two bars side by side. The table must hold an item in each cell, blank ones included,
// because item() returns null for a cell that was never set.
QStringList rowsOf(const QTableWidget *table)
{
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells << table->item(row, column)->text();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace

class tst_RiderLapsDialog : public QObject
{
    Q_OBJECT

private slots:
    void rowsAndTexts();
    void rowsInTimeOrder();
    void title_data();
    void title();
    void buttonsFollowSelection();
    void deleteRequests_data();
    void deleteRequests();
    void move_data();
    void move();
    void errorGoesWithNextMoveOrSelection();
    void selectionKeptAcrossSetRider();
    void selectionDroppedWithItsPassage();
    void screenshot();

private:
    QTableWidget *table(RiderLapsDialog &dialog)
    {
        return dialog.findChild<QTableWidget *>(QStringLiteral("passagesTable"));
    }
    QPushButton *button(RiderLapsDialog &dialog, const char *name)
    {
        return dialog.findChild<QPushButton *>(QLatin1String(name));
    }
    QLabel *errorLabel(RiderLapsDialog &dialog) { return dialog.findChild<QLabel *>(QStringLiteral("errorLabel")); }
};

void tst_RiderLapsDialog::rowsAndTexts()
{
    RiderLapsDialog dialog;
    dialog.setRider(fixture(), StartMs);
    QTableWidget *view = table(dialog);
    QStringList headers;
    for (int column = 0; column < view->columnCount(); ++column)
        headers << view->horizontalHeaderItem(column)->text();
    QCOMPARE(headers, QStringList({"#", "Race time", "Lap time", "Status", "Note"}));
    // Only counted passages after the start get a number and a lap time, measured from the counted
    // passage before: 35.2 - 5.0 = 30.2. The rejected one at 40.0 is passed over, so lap 2 takes
    // 66.0 - 35.2 = 30.8. A suspect passage still counts, and one after the finish does not.
    const QStringList expected = {
        "Start|0:05.0||Counted|E2-80-11-60",
        "1|0:35.2|0:30.2|Counted|suspect, E2-80-11-60",
        "|0:40.0||Rejected|E2-80-11-60",
        "2|1:06.0|0:30.8|Counted|added by hand",
        "3|1:35.5|0:29.5|Counted|moved, E2-80-11-60",
        "|2:10.0||After finish|E2-80-11-60",
    };
    QCOMPARE(rowsOf(view), expected);
}

void tst_RiderLapsDialog::rowsInTimeOrder()
{
    RaceRiderLaps rider = fixture();
    // Backwards, so the order of the table can't come from the order of the list.
    std::reverse(rider.passages.begin(), rider.passages.end());
    // A passage moved to the time of another sorts after it by id.
    RacePassage tie = passage(4, 35200);
    tie.tagId.clear();
    tie.source = RacePassage::Added;
    rider.passages << tie;
    RiderLapsDialog dialog;
    dialog.setRider(rider, StartMs);
    const QStringList rows = rowsOf(table(dialog));
    QCOMPARE(rows.size(), 7);
    QCOMPARE(rows.at(0), QStringLiteral("Start|0:05.0||Counted|E2-80-11-60"));
    // Both passages are at 35.2 s, and id 4 comes before id 5 although it was appended last. The
    // first takes the lap of 30.2 s, the second is left with a lap of zero.
    QCOMPARE(rows.at(1), QStringLiteral("1|0:35.2|0:30.2|Counted|added by hand"));
    QCOMPARE(rows.at(2), QStringLiteral("2|0:35.2|0:00.0|Counted|suspect, E2-80-11-60"));
    QCOMPARE(rows.at(6), QStringLiteral("|2:10.0||After finish|E2-80-11-60"));
}

void tst_RiderLapsDialog::title_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("bib");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("title");

    QTest::newRow("bib and name") << "12" << "12" << "Anna Meier" << true << "Laps of 12 Anna Meier";
    QTest::newRow("bib only") << "12" << "12" << "" << true << "Laps of 12";
    // With neither bib nor name the title falls back on the key, which here is the tag as text.
    QTest::newRow("unknown tag") << "E2-80-11-60" << "" << "" << false << "Laps of E2-80-11-60";
}

void tst_RiderLapsDialog::title()
{
    QFETCH(QString, key);
    QFETCH(QString, bib);
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(QString, title);
    RaceRiderLaps rider = fixture();
    rider.key = key;
    rider.rider.bib = bib;
    rider.rider.name = name;
    rider.known = known;
    RiderLapsDialog dialog;
    dialog.setRider(rider, StartMs);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.riderKey(), key);
}

void tst_RiderLapsDialog::buttonsFollowSelection()
{
    RiderLapsDialog dialog;
    dialog.setRider(fixture(), StartMs);
    QCOMPARE(button(dialog, "moveButton")->text(), QStringLiteral("Move..."));
    QCOMPARE(button(dialog, "deleteButton")->text(), QStringLiteral("Delete"));
    QCOMPARE(button(dialog, "closeButton")->text(), QStringLiteral("Close"));
    // 0 stands for "nothing selected", so no passage may have it as its id.
    QCOMPARE(dialog.selectedPassageId(), 0);
    QVERIFY(!button(dialog, "moveButton")->isEnabled());
    QVERIFY(!button(dialog, "deleteButton")->isEnabled());

    // Row 3 holds the passage with id 9: the ids in row order are 3, 5, 6, 9, 7, 8.
    table(dialog)->selectRow(3);
    QCOMPARE(dialog.selectedPassageId(), 9);
    QVERIFY(button(dialog, "moveButton")->isEnabled());
    QVERIFY(button(dialog, "deleteButton")->isEnabled());

    table(dialog)->clearSelection();
    QVERIFY(!button(dialog, "moveButton")->isEnabled());
    QVERIFY(!button(dialog, "deleteButton")->isEnabled());

    // Without a selection the requests are not made, whatever calls them.
    QSignalSpy deletes(&dialog, &RiderLapsDialog::deleteRequested);
    QSignalSpy moves(&dialog, &RiderLapsDialog::moveRequested);
    int asked = 0;
    dialog.setTimeFunction([&](const QString &) {
        ++asked;
        return QStringLiteral("1:00.0");
    });
    dialog.deleteSelected();
    dialog.moveSelected();
    QCOMPARE(deletes.count(), 0);
    QCOMPARE(moves.count(), 0);
    // The user is not even asked for a time when there is no passage to move.
    QCOMPARE(asked, 0);
}

void tst_RiderLapsDialog::deleteRequests_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Delete button") << false;
    QTest::newRow("Delete key") << true;
}

void tst_RiderLapsDialog::deleteRequests()
{
    QFETCH(bool, byKey);
    RiderLapsDialog dialog;
    dialog.setRider(fixture(), StartMs);
    dialog.show();
    // Key events need an active window and a focused table, so the dialog is activated and waited
    // for before any key is sent.
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSignalSpy deletes(&dialog, &RiderLapsDialog::deleteRequested);

    // Nothing selected: the key does nothing either.
    table(dialog)->setFocus();
    QTest::keyClick(table(dialog), Qt::Key_Delete);
    QCOMPARE(deletes.count(), 0);

    // Goes by passage id, not by row, and returns whether the passage was found.
    QVERIFY(dialog.selectPassage(7));
    if (byKey)
        QTest::keyClick(table(dialog), Qt::Key_Delete);
    else
        QTest::mouseClick(button(dialog, "deleteButton"), Qt::LeftButton);
    QCOMPARE(deletes.count(), 1);
    // The signal carries the id alone; removing the passage is up to the receiver.
    QCOMPARE(deletes.at(0).at(0).toInt(), 7);
    QVERIFY(dialog.isVisible()); // the owner decides; the dialog stays
}

void tst_RiderLapsDialog::move_data()
{
    QTest::addColumn<int>("passageId");
    // A null string and an empty one are two answers here: the first means that the user
    // cancelled, the second is an entry that can't be read as a time and gives an error.
    QTest::addColumn<QString>("answer"); // null: cancelled
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<qint64>("raceMs"); // -1: nothing requested
    QTest::addColumn<bool>("error");

    QTest::newRow("m:ss.s") << 9 << "1:10.5" << "1:06.0" << qint64(70500) << false;
    // 1 h and 1.25 s: 3600000 + 1250 = 3601250 ms, so hundredths are kept though the table shows
    // tenths.
    QTest::newRow("h:mm:ss.ss") << 7 << "1:00:01.25" << "1:35.5" << qint64(3601250) << false;
    QTest::newRow("seconds with spaces") << 3 << " 4.2 " << "0:05.0" << qint64(4200) << false;
    // An unchanged time is still passed on; the dialog does not filter it out.
    QTest::newRow("the same time") << 5 << "0:35.2" << "0:35.2" << qint64(35200) << false;
    QTest::newRow("cancelled") << 9 << QString() << "1:06.0" << qint64(-1) << false;
    QTest::newRow("empty") << 9 << "" << "1:06.0" << qint64(-1) << true;
    // Seconds must stay below 60 when minutes are given; they are not carried over to 2:00.0.
    QTest::newRow("seconds of 60") << 9 << "1:60.0" << "1:06.0" << qint64(-1) << true;
    QTest::newRow("negative") << 3 << "-0:01.0" << "0:05.0" << qint64(-1) << true;
    QTest::newRow("words") << 9 << "a minute later" << "1:06.0" << qint64(-1) << true;
}

void tst_RiderLapsDialog::move()
{
    QFETCH(int, passageId);
    QFETCH(QString, answer);
    QFETCH(QString, proposal);
    QFETCH(qint64, raceMs);
    QFETCH(bool, error);

    RiderLapsDialog dialog;
    dialog.setRider(fixture(), StartMs);
    QStringList proposals;
    dialog.setTimeFunction([&](const QString &offered) {
        proposals << offered;
        return answer;
    });
    QSignalSpy moves(&dialog, &RiderLapsDialog::moveRequested);
    QSignalSpy deletes(&dialog, &RiderLapsDialog::deleteRequested);
    QVERIFY(dialog.selectPassage(passageId));
    QTest::mouseClick(button(dialog, "moveButton"), Qt::LeftButton);

    // Asked exactly once, with the passage's present race time as the proposal.
    QCOMPARE(proposals, QStringList({proposal}));
    QCOMPARE(deletes.count(), 0);
    if (raceMs >= 0) {
        QCOMPARE(moves.count(), 1);
        QCOMPARE(moves.at(0).at(0).toInt(), passageId);
        // The request carries wall-clock time like RacePassage::atMs, not race time: "1:10.5"
        // arrives as StartMs + 70500.
        QCOMPARE(moves.at(0).at(1).toLongLong(), StartMs + raceMs);
    } else {
        QCOMPARE(moves.count(), 0);
    }
    QCOMPARE(!dialog.errorText().isEmpty(), error);
    // The dialog is not shown in this test, so isVisible() would be false in any case;
    // isVisibleTo() tells whether the label would appear with it.
    QCOMPARE(errorLabel(dialog)->isVisibleTo(&dialog), error);
    if (error)
        QVERIFY(dialog.errorText().contains(QStringLiteral("is not a race time")));
    // The dialog asks only: its rows stay as the owner gave them.
    QCOMPARE(rowsOf(table(dialog)).at(3), QStringLiteral("2|1:06.0|0:30.8|Counted|added by hand"));
}

void tst_RiderLapsDialog::errorGoesWithNextMoveOrSelection()
{
    RiderLapsDialog dialog;
    dialog.setRider(fixture(), StartMs);
    QString answer = QStringLiteral("soon");
    // Holds the answer by reference, so changing the variable changes what the next moveSelected()
    // gets.
    dialog.setTimeFunction([&](const QString &) { return answer; });
    QSignalSpy moves(&dialog, &RiderLapsDialog::moveRequested);

    QVERIFY(dialog.selectPassage(9));
    dialog.moveSelected();
    QVERIFY(!dialog.errorText().isEmpty());
    // Live updates of the same rider leave it on show.
    dialog.setRider(fixture(), StartMs);
    QVERIFY(!dialog.errorText().isEmpty());

    answer = QStringLiteral("1:07");
    dialog.moveSelected();
    QCOMPARE(dialog.errorText(), QString());
    QVERIFY(!errorLabel(dialog)->isVisibleTo(&dialog));
    // The refused "soon" sent nothing, so this is the first request, with 1:07 as 67000 ms.
    QCOMPARE(moves.count(), 1);
    QCOMPARE(moves.at(0).at(1).toLongLong(), StartMs + 67000);

    // A colon with nothing after it is refused and brings the error back, so that the change of
    // selection below has one to clear.
    answer = QStringLiteral("1:07:");
    dialog.moveSelected();
    QVERIFY(!dialog.errorText().isEmpty());
    QVERIFY(dialog.selectPassage(3));
    QCOMPARE(dialog.errorText(), QString());
}

void tst_RiderLapsDialog::selectionKeptAcrossSetRider()
{
    RiderLapsDialog dialog;
    dialog.setRider(fixture(), StartMs);
    QVERIFY(dialog.selectPassage(9));
    QCOMPARE(table(dialog)->currentRow(), 3);

    // A lap added before it and it moved: same passage, other row, other texts.
    RaceRiderLaps updated = fixture();
    RacePassage added = passage(10, 20000);
    added.source = RacePassage::Added;
    added.tagId.clear();
    updated.passages.insert(1, added);
    // By reference, as the passage is changed in the list itself.
    for (RacePassage &p : updated.passages) {
        if (p.id == 9) {
            p.atMs = StartMs + 68000;
            p.moved = true;
        }
    }
    dialog.setRider(updated, StartMs);
    QCOMPARE(dialog.selectedPassageId(), 9);
    const QModelIndexList selected = table(dialog)->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), 4);
    // The new lap at 20.0 comes first, so passage 9 goes from lap 2 to lap 3 and from row 3 to row
    // 4. Its lap time is 68.0 - 35.2 = 32.8, and the two notes are joined.
    QCOMPARE(rowsOf(table(dialog)).at(4), QStringLiteral("3|1:08.0|0:32.8|Counted|added by hand, moved"));
    QVERIFY(button(dialog, "moveButton")->isEnabled());
    QVERIFY(button(dialog, "deleteButton")->isEnabled());
}

void tst_RiderLapsDialog::selectionDroppedWithItsPassage()
{
    RiderLapsDialog dialog;
    dialog.setRider(fixture(), StartMs);
    QVERIFY(dialog.selectPassage(6));
    RaceRiderLaps updated = fixture();
    // Index 2 is the passage with id 6. The rows below move up, and the selection must not slip to
    // the one that takes its place.
    updated.passages.removeAt(2);
    dialog.setRider(updated, StartMs);
    QCOMPARE(dialog.selectedPassageId(), 0);
    QVERIFY(table(dialog)->selectionModel()->selectedRows().isEmpty());
    QVERIFY(!button(dialog, "moveButton")->isEnabled());
    QVERIFY(!button(dialog, "deleteButton")->isEnabled());
    QVERIFY(!dialog.selectPassage(6));
}

void tst_RiderLapsDialog::screenshot()
{
    const QFont platformFont = QApplication::font();
    // Set before the dialog is built, so that its widgets start with this font.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    // QVERIFY leaves the function when it fails; the guard puts the font back on that way out too.
    // It is declared before the dialog and so runs after the dialog is destroyed.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(platformFont); });
    RiderLapsDialog dialog;
    dialog.setRider(fixture(), StartMs);
    QVERIFY(dialog.selectPassage(7));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPixmap picture = dialog.grab();
    QVERIFY(!picture.isNull());
    const QString target = QStringLiteral(ZIRKULO_RIDER_LAPS_SCREENSHOT_PATH);
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(picture.save(target, "PNG"));
}

QTEST_MAIN(tst_RiderLapsDialog)
#include "tst_riderlapsdialog.moc"
