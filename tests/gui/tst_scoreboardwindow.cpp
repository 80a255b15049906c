/*
 * Drives ScoreboardWindow through its public setters and through key, mouse and screen events,
 * then reads the result back from its child widgets. The labels are found by object name, a column
 * name plus a row number counted from 0, so those names are part of what is tested. Most layout
 * tests first call makeFullHd(), which fixes letter size and window size so that the outcome does
 * not depend on the screen at hand. The helpers rider(), field() and categoryRider() build the
 * race data, and the last test saves a picture of a filled board.
 */
#include "scoreboardwindow.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

class tst_ScoreboardWindow : public QObject
{
    Q_OBJECT

private slots:
    void letterPixelSizeFor_data();
    void letterPixelSizeFor();
    void letterSizeFollowsScreen();
    void referenceScreenSizesLabels();
    void windowLooks();
    void formatClock_data();
    void formatClock();
    void clockShown();
    void raceStatusHasItsLine();
    void categoryChooser();
    void resultsInRankOrder();
    void onlyRowsThatFit();
    void longNameElided();
    void namesArePlainText();
    void unknownTagShowsKey();
    void passingsNewestFirst();
    void passingsFollowCategory_data();
    void passingsFollowCategory();
    void updatesReuseLabels();
    void fewerRowsClearOldTexts();
    void fullScreenByKeyAndDoubleClick();
    void screenChangeReappliesFullScreen();
    void showOnScreen();
    void screenshot();

private:
    // A missing label gives a text that no test expects. Returning an empty string instead would
    // let the tests that look for a cleared or blank cell pass when the label isn't there at all.
    static QString text(const QWidget &board, const QString &name)
    {
        const auto *label = board.findChild<QLabel *>(name);
        return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
    }
    // The bib doubles as the key, so riders in one list need different bibs. There is one passage
    // more than laps because the first passage only starts lap 1. A lastLapMs of -1 stands for no
    // lap time yet.
    static RaceResultRow rider(int rank, const QString &bib, const QString &name, int laps, qint64 lastLapMs)
    {
        RaceResultRow row;
        row.rank = rank;
        row.key = bib;
        row.bib = bib;
        row.name = name;
        row.laps = laps;
        row.passages = laps + 1;
        row.lastLapMs = lastLapMs;
        return row;
    }
    // Rows come out in rank order, with three riders to each lap count and slower laps further
    // down: index 3 becomes rank 4, bib 103, 29 laps and a last lap of 63100 ms.
    static QVector<RaceResultRow> field(int count)
    {
        QVector<RaceResultRow> rows;
        for (int index = 0; index < count; ++index)
            rows.append(rider(index + 1, QString::number(100 + index), QStringLiteral("Rider %1").arg(index + 1),
                              30 - index / 3, 61000 + index * 700));
        return rows;
    }
    // A board as on a 1080-line screen, whatever screen the test runs on.
    static void makeFullHd(ScoreboardWindow &board)
    {
        // Letter size follows the reference height and the number of rows follows the window's own
        // height, so both are set. QVERIFY leaves only this helper when it fails: the calling test
        // is marked as failed but runs on.
        board.setReferenceScreenHeight(1080);
        board.setFixedSize(1920, 1080);
        board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board));
    }
};

void tst_ScoreboardWindow::letterPixelSizeFor_data()
{
    QTest::addColumn<int>("screenHeight");
    QTest::addColumn<int>("pixels");
    // The rows expect 2 pixels of letter for every 45 screen lines, cut to a whole number: 600 * 2
    // / 45 is 26.67 and gives 26. Below 24 a floor takes over, so 400 lines give 24 instead of 17,
    // and so does a height of 0.
    QTest::newRow("full HD") << 1080 << 48;
    QTest::newRow("4K") << 2160 << 96;
    QTest::newRow("1440 lines") << 1440 << 64;
    QTest::newRow("720 lines") << 720 << 32;
    QTest::newRow("600 lines") << 600 << 26;
    QTest::newRow("small screen keeps a floor") << 400 << 24;
    QTest::newRow("no height") << 0 << 24;
}

void tst_ScoreboardWindow::letterPixelSizeFor()
{
    QFETCH(int, screenHeight);
    QFETCH(int, pixels);
    QCOMPARE(ScoreboardWindow::letterPixelSizeFor(screenHeight), pixels);
}

void tst_ScoreboardWindow::letterSizeFollowsScreen()
{
    ScoreboardWindow board;
    board.show();
    QVERIFY(QTest::qWaitForWindowExposed(&board));
    // Read after the window is exposed, when it is settled which screen it is on. No reference
    // height is set here, so the board has to size its letters by that screen.
    const int lines = board.screen()->geometry().height();
    QCOMPARE(board.letterPixelSize(), ScoreboardWindow::letterPixelSizeFor(lines));
    QCOMPARE(board.findChild<QLabel *>(QStringLiteral("clockLabel"))->font().pixelSize(), board.letterPixelSize());
}

void tst_ScoreboardWindow::referenceScreenSizesLabels()
{
    ScoreboardWindow board;
    makeFullHd(board);
    QCOMPARE(board.letterPixelSize(), 48);
    // Plain C strings, because QVERIFY2 takes its message as const char * and the label's name
    // then shows up in a failure. The height check makes sure that the letters are not cut off at
    // top or bottom.
    for (const char *name : {"titleLabel", "clockLabel", "resultHeaderName", "resultName0", "passingName0"}) {
        const QLabel *label = board.findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(label, name);
        QVERIFY2(label->font().pixelSize() >= 48, name);
        QVERIFY2(label->height() >= QFontMetrics(label->font()).height(), name);
    }
    // A height of 0 drops the reference and hands letter sizing back to the screen the board is
    // on.
    board.setReferenceScreenHeight(0);
    QCOMPARE(board.letterPixelSize(), ScoreboardWindow::letterPixelSizeFor(board.screen()->geometry().height()));
}

void tst_ScoreboardWindow::windowLooks()
{
    ScoreboardWindow board;
    QVERIFY(board.isWindow());
    QCOMPARE(board.windowTitle(), QStringLiteral("Zirkulo Scoreboard"));
    QCOMPARE(board.palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY(board.autoFillBackground());
    const QLabel *name = board.findChild<QLabel *>(QStringLiteral("resultName0"));
    QCOMPARE(name->palette().color(QPalette::WindowText), QColor(Qt::white));
    const QColor clock = board.findChild<QLabel *>(QStringLiteral("clockLabel"))->palette().color(QPalette::WindowText);
    QVERIFY(clock != QColor(Qt::black));
    // Lightness runs from 0 to 255, so this asks for a clock colour that can be read on the black
    // background without fixing which colour it is.
    QVERIFY(clock.lightness() > 100);
    QVERIFY(name->font().bold());
    QVERIFY(!name->wordWrap());
    QCOMPARE(text(board, QStringLiteral("resultHeaderLastLap")), QStringLiteral("Last lap"));
    QCOMPARE(text(board, QStringLiteral("passingHeaderName")), QStringLiteral("Latest passings"));
}

void tst_ScoreboardWindow::formatClock_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start") << qint64(0) << QStringLiteral("0:00");
    QTest::newRow("seconds cut, not rounded") << qint64(59999) << QStringLiteral("0:59");
    QTest::newRow("a minute") << qint64(60000) << QStringLiteral("1:00");
    // 754300 ms is 754 whole seconds, which is 12 * 60 + 34. Minutes get a leading zero only once
    // there are hours in front of them, as the rows from one hour on show.
    QTest::newRow("minutes") << qint64(754300) << QStringLiteral("12:34");
    QTest::newRow("last second of the hour") << qint64(3599999) << QStringLiteral("59:59");
    QTest::newRow("an hour") << qint64(3600000) << QStringLiteral("1:00:00");
    QTest::newRow("hours") << qint64(10 * 3600000 + 5 * 60000 + 7000) << QStringLiteral("10:05:07");
    QTest::newRow("before the start") << qint64(-5000) << QStringLiteral("-0:05");
}

void tst_ScoreboardWindow::formatClock()
{
    QFETCH(qint64, ms);
    QFETCH(QString, expected);
    QCOMPARE(ScoreboardWindow::formatClock(ms), expected);
}

void tst_ScoreboardWindow::raceStatusHasItsLine()
{
    ScoreboardWindow board;
    makeFullHd(board);
    const QLabel *status = board.findChild<QLabel *>(QStringLiteral("raceStatusLabel"));
    QVERIFY(status);
    // Taken while the status is still empty, so the comparisons below show that the line is
    // reserved from the start and that no result row is given up for it later.
    const QRect before = status->geometry();
    const int rows = board.resultRowsShown();
    board.setRaceStatus(QStringLiteral("Leader finished at 10:02:05 \u00b7 3 still on course"));
    QCOMPARE(board.raceStatusText(), QStringLiteral("Leader finished at 10:02:05 \u00b7 3 still on course"));
    QCOMPARE(status->text(), board.raceStatusText());
    // Its line was there already: nothing moves when it speaks.
    QCOMPARE(status->geometry(), before);
    QCOMPARE(board.resultRowsShown(), rows);
    // Between the title and the standings, overlapping neither.
    QVERIFY(status->geometry().top() >= board.findChild<QLabel *>(QStringLiteral("clockLabel"))->geometry().bottom());
    QVERIFY(status->geometry().bottom()
            <= board.findChild<QLabel *>(QStringLiteral("resultHeaderRank"))->geometry().top());
    // Waves' clocks side by side get the room they need.
    board.setRaceClockText(QStringLiteral("A 1:02:03  B 0:58:10"));
    const QLabel *clock = board.findChild<QLabel *>(QStringLiteral("clockLabel"));
    QVERIFY(clock->width() >= clock->fontMetrics().horizontalAdvance(clock->text()));
}

void tst_ScoreboardWindow::categoryChooser()
{
    ScoreboardWindow board;
    makeFullHd(board);
    auto *combo = board.findChild<QComboBox *>(QStringLiteral("scoreboardCategoryCombo"));
    QVERIFY(combo);
    // Nothing to choose from, nothing shown.
    QVERIFY(!combo->isVisible());
    QCOMPARE(board.category(), QString());
    QSignalSpy changed(&board, &ScoreboardWindow::categoryChanged);
    // Gives the status line a text before the chooser appears, so that the two really share the
    // row when their geometry is compared further down.
    board.setRaceStatus(QStringLiteral("Leader finished at 10:02:05 \u00b7 3 still on course"));
    board.setCategories({QStringLiteral("Elite"), QStringLiteral("Masters 40+")});
    QVERIFY(combo->isVisible());
    // The two categories plus the "All" entry in front, so a category's index in the box is one
    // more than in the list given. Index 2 below is therefore "Masters 40+".
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral("All"));
    QVERIFY(changed.isEmpty());
    combo->setCurrentIndex(2);
    QCOMPARE(board.category(), QStringLiteral("Masters 40+"));
    QCOMPARE(changed.size(), 1);
    // takeFirst() also empties the spy, so the next check for silence sees only signals sent after
    // this point.
    QCOMPARE(changed.takeFirst().at(0).toString(), QStringLiteral("Masters 40+"));
    // On the status line's row, beside its text, not over it, and whole.
    const QLabel *status = board.findChild<QLabel *>(QStringLiteral("raceStatusLabel"));
    QCOMPARE(combo->geometry().top(), status->geometry().top());
    QVERIFY(status->geometry().right() < combo->geometry().left());
    QVERIFY(combo->geometry().right() < board.width());
    QVERIFY(combo->width() >= combo->fontMetrics().horizontalAdvance(combo->currentText()));
    // The list changes around it: it stays chosen while it is there.
    board.setCategories({QStringLiteral("Masters 40+"), QStringLiteral("Elite"), QStringLiteral("Kids")});
    // "Masters 40+" has moved from index 2 to index 1. The choice has to be kept by name: keeping
    // the index would switch the board to "Elite" without anyone having chosen it.
    QCOMPARE(board.category(), QStringLiteral("Masters 40+"));
    QVERIFY(changed.isEmpty());
    // Gone from the race: all riders again, and the owner hears of it.
    board.setCategories({QStringLiteral("Elite")});
    // An empty string is how "All" is reported, both by category() and in the signal.
    QCOMPARE(board.category(), QString());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.takeFirst().at(0).toString(), QString());
    QVERIFY(board.setCategory(QStringLiteral("Elite")));
    // A name that is not in the list is refused with false, and the earlier choice stays.
    QVERIFY(!board.setCategory(QStringLiteral("Kids")));
    QCOMPARE(board.category(), QStringLiteral("Elite"));
}

void tst_ScoreboardWindow::clockShown()
{
    ScoreboardWindow board;
    makeFullHd(board);
    board.setRaceClock(754300);
    QCOMPARE(board.raceClockText(), QStringLiteral("12:34"));
    QCOMPARE(text(board, QStringLiteral("clockLabel")), QStringLiteral("12:34"));
    board.setRaceClock(3600000 + 61000);
    QCOMPARE(text(board, QStringLiteral("clockLabel")), QStringLiteral("1:01:01"));
    const QLabel *clock = board.findChild<QLabel *>(QStringLiteral("clockLabel"));
    // Measured after the text has grown from "12:34" to "1:01:01": the label must follow the
    // longer text without running off the board or into the title.
    QVERIFY(clock->width() >= clock->fontMetrics().horizontalAdvance(clock->text()));
    QVERIFY(clock->geometry().right() < board.width());
    QVERIFY(!clock->geometry().intersects(board.findChild<QLabel *>(QStringLiteral("titleLabel"))->geometry()));
}

void tst_ScoreboardWindow::resultsInRankOrder()
{
    ScoreboardWindow board;
    makeFullHd(board);
    board.setResults({rider(1, QStringLiteral("7"), QStringLiteral("Ada Berg"), 12, 62300),
                      rider(2, QStringLiteral("12"), QStringLiteral("Cem Dorn"), 12, 63450),
                      rider(3, QStringLiteral("3"), QStringLiteral("Eva Falk"), 11, 3600000 + 100)});
    QCOMPARE(text(board, QStringLiteral("resultRank0")), QStringLiteral("1"));
    QCOMPARE(text(board, QStringLiteral("resultBib0")), QStringLiteral("7"));
    QCOMPARE(text(board, QStringLiteral("resultName0")), QStringLiteral("Ada Berg"));
    QCOMPARE(text(board, QStringLiteral("resultLaps0")), QStringLiteral("12"));
    QCOMPARE(text(board, QStringLiteral("resultLastLap0")), QStringLiteral("1:02.3"));
    QCOMPARE(text(board, QStringLiteral("resultName1")), QStringLiteral("Cem Dorn"));
    // Tenths are cut like the seconds of the clock: 63450 ms shows as 1:03.4, not 1:03.5.
    QCOMPARE(text(board, QStringLiteral("resultLastLap1")), QStringLiteral("1:03.4"));
    QCOMPARE(text(board, QStringLiteral("resultRank2")), QStringLiteral("3"));
    QCOMPARE(text(board, QStringLiteral("resultName2")), QStringLiteral("Eva Falk"));
    QCOMPARE(text(board, QStringLiteral("resultLastLap2")), QStringLiteral("1:00:00.1"));
    // The fourth row's label exists, as text() would say otherwise, but stays blank because only
    // three riders were given.
    QCOMPARE(text(board, QStringLiteral("resultName3")), QString());
    // Rows go down the board in rank order.
    const QLabel *first = board.findChild<QLabel *>(QStringLiteral("resultName0"));
    const QLabel *second = board.findChild<QLabel *>(QStringLiteral("resultName1"));
    QVERIFY(first->geometry().bottom() <= second->geometry().top());

    // Rank 0 means not ranked and -1 means no lap time, and both leave their cell blank. Zero laps
    // is a real result and is shown as 0. The new list also replaces the three riders above.
    RaceResultRow unranked = rider(0, QStringLiteral("44"), QStringLiteral("Gus Hahn"), 0, -1);
    board.setResults({unranked});
    QCOMPARE(text(board, QStringLiteral("resultRank0")), QString());
    QCOMPARE(text(board, QStringLiteral("resultLaps0")), QStringLiteral("0"));
    QCOMPARE(text(board, QStringLiteral("resultLastLap0")), QString());
}

void tst_ScoreboardWindow::onlyRowsThatFit()
{
    ScoreboardWindow board;
    makeFullHd(board);
    board.setResults(field(60));
    const int shown = board.resultRowsShown();
    QVERIFY(shown >= 5);
    QVERIFY(board.passingRowsShown() >= 1);
    QVERIFY(shown < 60);
    const QLabel *last = board.findChild<QLabel *>(QStringLiteral("resultName%1").arg(shown - 1));
    QVERIFY(last->isVisibleTo(&board));
    // Labels count from 0 and riders from 1, so with 8 rows shown resultName7 must read "Rider 8".
    QCOMPARE(last->text(), QStringLiteral("Rider %1").arg(shown));
    const QLabel *lastPassing =
        board.findChild<QLabel *>(QStringLiteral("passingName%1").arg(board.passingRowsShown() - 1));
    QVERIFY(lastPassing->geometry().bottom() < board.height());
    const QLabel *beyond = board.findChild<QLabel *>(QStringLiteral("resultName%1").arg(shown));
    // Either is fine for the first row that does not fit: never made, or made and hidden.
    // isVisibleTo() asks about the label's own state relative to the board, so it holds whether or
    // not the board itself is on screen.
    QVERIFY(!beyond || !beyond->isVisibleTo(&board));

    // The reference height stays at 1080, so the letters keep their 48 pixels and the lower window
    // can only be met by showing fewer rows.
    board.setFixedSize(1920, 600);
    QVERIFY(board.resultRowsShown() < shown);
    QVERIFY(!board.findChild<QLabel *>(QStringLiteral("resultName%1").arg(shown - 1))->isVisibleTo(&board));
    board.setFixedSize(1920, 1080);
    // No new setResults() call comes in between: the board has to remember riders beyond the
    // visible rows to fill them in again when there is room.
    QCOMPARE(board.resultRowsShown(), shown);
    QCOMPARE(text(board, QStringLiteral("resultName%1").arg(shown - 1)), QStringLiteral("Rider %1").arg(shown));
}

void tst_ScoreboardWindow::longNameElided()
{
    ScoreboardWindow board;
    makeFullHd(board);
    const QString longName = QStringLiteral("Maximiliane Alexandra von und zu Hohenberg-Wartensleben-Schwarzenfels");
    board.setResults({rider(1, QStringLiteral("123456789012"), longName, 3, 70000)});
    board.setPassings({{QStringLiteral("5"), longName, 3, 70000}});
    for (const char *name : {"resultName0", "passingName0", "resultBib0"}) {
        const QLabel *label = board.findChild<QLabel *>(QLatin1String(name));
        // U+2026 is the single ellipsis character, not three dots, which is why chopped(1) below
        // is enough to get back to the bare start of the name.
        QVERIFY2(label->text().endsWith(QChar(0x2026)), name);
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), name);
        QVERIFY2(!label->wordWrap(), name);
        QVERIFY2(label->geometry().right() < board.width(), name);
    }
    // What is left without the ellipsis must be the beginning of the name, so cutting in the
    // middle or at the front would fail here.
    QVERIFY(longName.startsWith(text(board, QStringLiteral("resultName0")).chopped(1)));
    // The name stops before the laps column.
    QVERIFY(board.findChild<QLabel *>(QStringLiteral("resultName0"))->geometry().right()
            < board.findChild<QLabel *>(QStringLiteral("resultLaps0"))->geometry().left());
    board.setTitle(longName + longName);
    QVERIFY(text(board, QStringLiteral("titleLabel")).endsWith(QChar(0x2026)));
    // Only the label is shortened; title() still gives the whole text, which the board needs to
    // lay it out again at another width.
    QCOMPARE(board.title(), longName + longName);
}

void tst_ScoreboardWindow::namesArePlainText()
{
    ScoreboardWindow board;
    makeFullHd(board);
    board.setResults({rider(1, QStringLiteral("1"), QStringLiteral("<b>Bold</b> & <i>co</i>"), 1, 60000)});
    const QLabel *label = board.findChild<QLabel *>(QStringLiteral("resultName0"));
    // QLabel's default format guesses whether a text is markup, so this name would lose its tags
    // and turn bold. Plain text has to be set for names that come from outside.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), QStringLiteral("<b>Bold</b> & <i>co</i>"));
}

void tst_ScoreboardWindow::unknownTagShowsKey()
{
    ScoreboardWindow board;
    makeFullHd(board);
    RaceResultRow unknown = rider(1, QString(), QString(), 4, 65000);
    unknown.key = QStringLiteral("E2003412");
    unknown.unknown = true;
    board.setResults({unknown});
    QCOMPARE(text(board, QStringLiteral("resultBib0")), QString());
    // With neither bib nor name known, the key takes the name column and the bib column stays
    // blank, so the passing can still be told apart from others.
    QCOMPARE(text(board, QStringLiteral("resultName0")), QStringLiteral("E2003412"));
}

void tst_ScoreboardWindow::passingsNewestFirst()
{
    ScoreboardWindow board;
    makeFullHd(board);
    // A passing carries bib, name, lap and lap time but no time of day, so the board can't sort
    // the list. The caller has to hand it over newest first, and row 0 shows the first entry.
    board.setPassings({{QStringLiteral("12"), QStringLiteral("Cem Dorn"), 7, 63450},
                       {QStringLiteral("7"), QStringLiteral("Ada Berg"), 8, 62300},
                       {QStringLiteral("3"), QStringLiteral("Eva Falk"), 0, -1}});
    QCOMPARE(text(board, QStringLiteral("passingBib0")), QStringLiteral("12"));
    QCOMPARE(text(board, QStringLiteral("passingName0")), QStringLiteral("Cem Dorn"));
    QCOMPARE(text(board, QStringLiteral("passingLap0")), QStringLiteral("7"));
    QCOMPARE(text(board, QStringLiteral("passingLapTime0")), QStringLiteral("1:03.4"));
    QCOMPARE(text(board, QStringLiteral("passingName1")), QStringLiteral("Ada Berg"));
    QCOMPARE(text(board, QStringLiteral("passingLap1")), QStringLiteral("8"));
    // The passage that starts the first lap completes none.
    QCOMPARE(text(board, QStringLiteral("passingName2")), QStringLiteral("Eva Falk"));
    // Lap 0 is blank here, while a rider with 0 laps in the standings shows "0".
    QCOMPARE(text(board, QStringLiteral("passingLap2")), QString());
    QCOMPARE(text(board, QStringLiteral("passingLapTime2")), QString());
    const QLabel *newest = board.findChild<QLabel *>(QStringLiteral("passingName0"));
    QVERIFY(newest->geometry().top()
            > board.findChild<QLabel *>(QStringLiteral("resultName%1").arg(board.resultRowsShown() - 1))->geometry().bottom());
    QVERIFY(newest->geometry().bottom() <= board.findChild<QLabel *>(QStringLiteral("passingName1"))->geometry().top());
}

namespace {

// A rider of a category who passed at these seconds (the first starts lap 1).
RaceRiderLaps categoryRider(const QString &bib, const QString &category, const QVector<int> &seconds, int firstId)
{
    RaceRiderLaps rider;
    rider.key = bib;
    rider.rider.bib = bib;
    rider.rider.name = QStringLiteral("Rider ") + bib;
    rider.rider.category = category;
    // Passages get consecutive ids from firstId on, so callers must leave gaps wide enough for the
    // riders not to share any. In passingsFollowCategory() the ids run 1 to 3, 10 to 11, 20 to 23
    // and 30 to 33.
    int id = firstId;
    for (const int second : seconds) {
        RacePassage passage;
        passage.id = id++;
        passage.atMs = 1000LL * second;
        rider.passages.append(passage);
    }
    return rider;
}

} // namespace

void tst_ScoreboardWindow::passingsFollowCategory_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QStringList>("shown");
    // "bib/lap", newest first, at most three.
    QTest::newRow("all riders") << QString() << QStringList{"21/3", "20/3", "21/2"};
    // Elite passed long before the masters' latest: their own latest reach back.
    QTest::newRow("a category passed by others") << "Elite" << QStringList{"1/2", "2/1", "1/1"};
    // Same as for all riders, because the three newest passages of the race all belong to Masters.
    QTest::newRow("the other category") << "Masters" << QStringList{"21/3", "20/3", "21/2"};
    QTest::newRow("a category nobody is in") << "Juniors" << QStringList();
}

// The board's latest passings are those of the riders it ranks: of the
// category chosen on it, as far back as that category's own go.
void tst_ScoreboardWindow::passingsFollowCategory()
{
    QFETCH(QString, category);
    QFETCH(QStringList, shown);
    const QVector<RaceRiderLaps> riders = {
        categoryRider(QStringLiteral("1"), QStringLiteral("Elite"), {10, 70, 130}, 1),
        categoryRider(QStringLiteral("2"), QStringLiteral("Elite"), {12, 75}, 10),
        categoryRider(QStringLiteral("20"), QStringLiteral("Masters"), {200, 260, 320, 380}, 20),
        categoryRider(QStringLiteral("21"), QStringLiteral("Masters"), {205, 270, 340, 400}, 30),
    };
    QStringList got;
    // The filter must come before the limit of 3. Taking the three newest first and then filtering
    // would leave Elite with nothing, as its last passage is at 130 s and the three newest are all
    // later than 300 s.
    for (const ScoreboardPassing &passing : ScoreboardWindow::passingsOf(riders, category, 3))
        got << QStringLiteral("%1/%2").arg(passing.bib).arg(passing.lap);
    QCOMPARE(got, shown);

    // On the board, beside the category's standings.
    ScoreboardWindow board;
    makeFullHd(board);
    board.setCategories({QStringLiteral("Elite"), QStringLiteral("Masters")});
    // The board itself is still set to "All" here: passingsOf() has already picked the riders, and
    // setPassings() shows what it is given.
    board.setPassings(ScoreboardWindow::passingsOf(riders, category, 3));
    QCOMPARE(text(board, QStringLiteral("passingBib0")), shown.isEmpty() ? QString() : shown.first().section('/', 0, 0));
}

void tst_ScoreboardWindow::updatesReuseLabels()
{
    ScoreboardWindow board;
    makeFullHd(board);
    board.setResults(field(20));
    // Pointers are compared below, so a label that is deleted, added or replaced during the
    // updates fails the test, even if the texts come out right.
    const QList<QLabel *> before = board.findChildren<QLabel *>();
    QPointer<QLabel> firstName = board.findChild<QLabel *>(QStringLiteral("resultName0"));
    for (int second = 0; second < 50; ++second) {
        board.setRaceClock(second * 1000);
        // The row count swings between 20 and 14, so rows are emptied and filled again many times.
        // The last round, second 49, is back at 20.
        board.setResults(field(20 - second % 7));
        board.setPassings({{QString::number(second), QStringLiteral("Rider"), second, 60000}});
    }
    QCOMPARE(board.findChildren<QLabel *>(), before);
    QVERIFY(firstName);
    QCOMPARE(firstName->text(), QStringLiteral("Rider 1"));
}

void tst_ScoreboardWindow::fewerRowsClearOldTexts()
{
    ScoreboardWindow board;
    makeFullHd(board);
    board.setResults(field(5));
    board.setPassings({{QStringLiteral("1"), QStringLiteral("A"), 1, 60000}, {QStringLiteral("2"), QStringLiteral("B"), 1, 61000}});
    board.setResults(field(2));
    board.setPassings({{QStringLiteral("3"), QStringLiteral("C"), 2, 62000}});
    QCOMPARE(text(board, QStringLiteral("resultName1")), QStringLiteral("Rider 2"));
    // Two riders and one passing are left, so row 2 of the standings and row 1 of the passings are
    // the first that must be blank. Old texts there would look like riders still in the list.
    for (const char *name : {"resultRank2", "resultBib2", "resultName2", "resultLaps2", "resultLastLap2",
                             "passingBib1", "passingName1", "passingLap1", "passingLapTime1"})
        QVERIFY2(text(board, QLatin1String(name)).isEmpty(), name);
    QCOMPARE(text(board, QStringLiteral("passingName0")), QStringLiteral("C"));
}

void tst_ScoreboardWindow::fullScreenByKeyAndDoubleClick()
{
    ScoreboardWindow board;
    board.show();
    QVERIFY(QTest::qWaitForWindowExposed(&board));
    QVERIFY(!board.isFullScreen());
    // F11 and a double click switch both ways, while Escape only ever leaves full screen.
    QTest::keyClick(&board, Qt::Key_F11);
    QVERIFY(board.isFullScreen());
    QTest::keyClick(&board, Qt::Key_F11);
    QVERIFY(!board.isFullScreen());
    QTest::mouseDClick(&board, Qt::LeftButton);
    QVERIFY(board.isFullScreen());
    QTest::keyClick(&board, Qt::Key_Escape);
    QVERIFY(!board.isFullScreen());
    // Escape on a normal window leaves it as it is.
    QTest::keyClick(&board, Qt::Key_Escape);
    QVERIFY(!board.isFullScreen());
    QVERIFY(board.isVisible());
    QTest::mouseDClick(&board, Qt::LeftButton);
    QTest::mouseDClick(&board, Qt::LeftButton);
    QVERIFY(!board.isFullScreen());
}

void tst_ScoreboardWindow::screenChangeReappliesFullScreen()
{
    ScoreboardWindow board;
    board.show();
    QVERIFY(QTest::qWaitForWindowExposed(&board));
    board.showFullScreen();
    QScreen *screen = board.screen();
    // The QWindow behind the widget exists only once the board has been shown, and the signal
    // below is sent from it.
    QVERIFY(board.windowHandle());
    // The offscreen platform has one screen only: the window is told it
    // changed to it, as a move would tell it.
    emit board.windowHandle()->screenChanged(screen);
    QVERIFY(board.isFullScreen());
    // Tried repeatedly, because the window system may apply a full-screen geometry some time after
    // it was asked for.
    QTRY_COMPARE(board.geometry(), screen->geometry());
    QCOMPARE(board.letterPixelSize(), ScoreboardWindow::letterPixelSizeFor(screen->geometry().height()));

    // A normal window keeps the size it was given.
    board.showNormal();
    board.setGeometry(40, 30, 640, 480);
    // The same signal must now change nothing: full screen is applied again only to a window that
    // is full screen already, or an operator's small window would jump up over the whole screen.
    emit board.windowHandle()->screenChanged(screen);
    QVERIFY(!board.isFullScreen());
    QCOMPARE(board.size(), QSize(640, 480));
}

void tst_ScoreboardWindow::showOnScreen()
{
    ScoreboardWindow board;
    QScreen *screen = QGuiApplication::primaryScreen();
    board.showOnScreen(screen);
    QVERIFY(QTest::qWaitForWindowExposed(&board));
    QVERIFY(board.isFullScreen());
    QCOMPARE(board.screen(), screen);
    QTRY_COMPARE(board.geometry(), screen->geometry());
    QVERIFY(board.resultRowsShown() > 0);
    // Without a screen to move to, the board stays in full screen.
    board.showOnScreen(nullptr);
    QVERIFY(board.isFullScreen());
}

void tst_ScoreboardWindow::screenshot()
{
    ScoreboardWindow board;
    makeFullHd(board);
    board.setTitle(QStringLiteral("Lakeside 6 Hours, solo"));
    board.setRaceClock(2 * 3600000 + 17 * 60000 + 42800);
    const QStringList names = {QStringLiteral("Ada Bergmann"),       QStringLiteral("Cem Dornbusch"),
                               QStringLiteral("Eva Falkenrath"),     QStringLiteral("Jonas Achterberg-Lindqvist"),
                               QStringLiteral("Mira Olsen"),         QStringLiteral("Tobias Reinhardt"),
                               QStringLiteral("Lea Sommerfeld"),     QStringLiteral("Piet van der Waal"),
                               QStringLiteral("Nora Quist"),         QStringLiteral("Henrik Udo Steinmeyer-Kowalczyk"),
                               QStringLiteral("Greta Ilves"),        QStringLiteral("Samuel Ortega")};
    QVector<RaceResultRow> rows;
    // The factor 7 with the remainder by 60 mixes the bibs but keeps these twelve different: index
    // 8 gives 59 and index 9 wraps round to 6. Laps drop by one every second rider, so the rows
    // stay in rank order.
    for (int index = 0; index < names.size(); ++index)
        rows.append(rider(index + 1, QString::number(index * 7 % 60 + 3), names.at(index), 41 - index / 2,
                          183000 + index * 2300 + (index % 3) * 900));
    board.setResults(rows);
    board.setPassings({{rows.at(3).bib, names.at(3), 40, 188500},
                       {rows.at(0).bib, names.at(0), 41, 181200},
                       {rows.at(7).bib, names.at(7), 38, 199900},
                       {rows.at(1).bib, names.at(1), 41, 184700},
                       {rows.at(10).bib, names.at(10), 36, 207300}});
    board.show();
    QVERIFY(QTest::qWaitForWindowExposed(&board));
    const QPixmap picture = board.grab();
    // QPixmap counts device pixels, so this holds at a scale factor of 1; at 2 the same board
    // would give 3840 by 2160.
    QCOMPARE(picture.size(), QSize(1920, 1080));
    // The macro has to expand to a string literal, since QStringLiteral works on literals only.
    // mkpath() also succeeds when the folder is already there, so the test can be repeated.
    const QString target = QStringLiteral(ZIRKULO_SCOREBOARD_SCREENSHOT_PATH);
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(picture.save(target, "PNG"));
}

QTEST_MAIN(tst_ScoreboardWindow)
#include "tst_scoreboardwindow.moc"
