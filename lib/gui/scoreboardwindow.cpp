/*
 * Draws a full-window board of labels: title, clock, status line, standings and latest passings,
 * in letters sized by the screen. The setters keep the complete data in members and write as much
 * as fits into the labels; relayout() computes the geometry, decides how many rows each table
 * gets, creates missing row labels and then fills everything again. Resizing, showing, a change of
 * screen and a change of category all end in relayout(). The board does not filter the standings
 * itself: it announces the chosen category with categoryChanged() and shows the rows it is given.
 */
#include "scoreboardwindow.h"

#include "racepassing.h"

#include "raceresults.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QWindow>

namespace {
const QColor boardBackground(Qt::black);
const QColor boardText(Qt::white);
const QColor boardHighlight(0xff, 0xd6, 0x00);
} // namespace

ScoreboardWindow::ScoreboardWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("scoreboardWindow"));
    setWindowTitle(tr("Zirkulo Scoreboard"));
    QPalette board = palette();
    board.setColor(QPalette::Window, boardBackground);
    board.setColor(QPalette::WindowText, boardText);
    setPalette(board);
    setAutoFillBackground(true);
    setMinimumSize(320, 240);
    resize(1280, 720);

    m_titleLabel = makeLabel(Qt::AlignLeft | Qt::AlignVCenter, false);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_clockLabel = makeLabel(Qt::AlignRight | Qt::AlignVCenter, true);
    m_clockLabel->setObjectName(QStringLiteral("clockLabel"));
    m_clockLabel->setText(formatClock(0));
    m_statusLabel = makeLabel(Qt::AlignLeft | Qt::AlignVCenter, true);
    m_statusLabel->setObjectName(QStringLiteral("raceStatusLabel"));
    // Which table the board shows: the crowd reads its name, the operator
    // changes it with the mouse. No keyboard focus, so that F11 and Escape
    // stay the board's.
    m_categoryCombo = new QComboBox(this);
    m_categoryCombo->setObjectName(QStringLiteral("scoreboardCategoryCombo"));
    m_categoryCombo->setFocusPolicy(Qt::NoFocus);
    m_categoryCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_categoryCombo->setToolTip(tr("The riders the board ranks: all, or one category"));
    m_categoryCombo->addItem(tr("All"));
    QPalette dark = m_categoryCombo->palette();
    for (const QPalette::ColorRole role : {QPalette::Button, QPalette::Base, QPalette::Window})
        dark.setColor(role, boardBackground);
    for (const QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText})
        dark.setColor(role, boardHighlight);
    m_categoryCombo->setPalette(dark);
    // Connected after the first item is added, since that already moves the index from -1 to 0 and
    // would call relayout() before the header rows exist. While setCategories() rebuilds the list
    // the handler stays quiet.
    connect(m_categoryCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        if (m_fillingCategories)
            return;
        relayout();
        emit categoryChanged(category());
    });

    m_resultHeader = makeRow(ResultColumns, -1);
    m_resultHeader[Rank]->setText(tr("Pos"));
    m_resultHeader[ResultBib]->setText(tr("Bib"));
    m_resultHeader[ResultName]->setText(tr("Name"));
    m_resultHeader[Laps]->setText(tr("Laps"));
    m_resultHeader[LastLap]->setText(tr("Last lap"));
    m_passingHeader = makeRow(PassingColumns, -1);
    m_passingHeader[PassingBib]->setText(tr("Bib"));
    m_passingHeader[PassingName]->setText(tr("Latest passings"));
    m_passingHeader[Lap]->setText(tr("Lap"));
    m_passingHeader[LapTime]->setText(tr("Lap time"));
    // Has to come last: it places and measures the labels and headers made above.
    relayout();
}

// The label is a child of the window, which deletes it; the row vectors only point to it. It
// inherits the board's white on black, so a highlighted one changes just its text colour.
QLabel *ScoreboardWindow::makeLabel(Qt::Alignment alignment, bool highlight)
{
    auto *label = new QLabel(this);
    // Names come from start lists and tags: shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setAlignment(alignment);
    if (highlight) {
        QPalette yellow = label->palette();
        yellow.setColor(QPalette::WindowText, boardHighlight);
        label->setPalette(yellow);
    }
    return label;
}

// An index below 0 makes a header. The table is told apart by the column count alone, so the two
// counts must differ, and the name lists must keep the order of the column enums. Object names
// come out as resultHeaderBib for a header and resultBib0 or passingName2 for rows.
QVector<QLabel *> ScoreboardWindow::makeRow(int columns, int index)
{
    static const char *const resultNames[ResultColumns] = {"Rank", "Bib", "Name", "Laps", "LastLap"};
    static const char *const passingNames[PassingColumns] = {"Bib", "Name", "Lap", "LapTime"};
    const bool results = columns == ResultColumns;
    const bool header = index < 0;
    const QString prefix = QLatin1String(results ? "result" : "passing") + QLatin1String(header ? "Header" : "");
    QVector<QLabel *> row;
    for (int column = 0; column < columns; ++column) {
        const bool name = results ? column == ResultName : column == PassingName;
        const bool highlight = header || (results && column == Rank);
        QLabel *label = makeLabel((name ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, highlight);
        label->setObjectName(prefix + QLatin1String(results ? resultNames[column] : passingNames[column])
                             + (header ? QString() : QString::number(index)));
        row.append(label);
    }
    return row;
}

void ScoreboardWindow::setTitle(const QString &title)
{
    // The full title is kept apart because the label may hold only a shortened one; relayout()
    // starts from the full text again, so a wider window shows more of it.
    m_title = title;
    setElided(m_titleLabel, m_title);
}

QString ScoreboardWindow::title() const
{
    return m_title;
}

void ScoreboardWindow::setRaceClock(qint64 elapsedMs)
{
    m_clockLabel->setText(formatClock(elapsedMs));
}

QString ScoreboardWindow::raceClockText() const
{
    return m_clockLabel->text();
}

void ScoreboardWindow::setRaceClockText(const QString &text)
{
    // Compared by number of characters. A text that is shorter or equally long keeps the present
    // layout, which spares a complete relayout at each tick of the clock.
    const bool wider = text.size() > m_clockLabel->text().size();
    m_clockLabel->setText(text);
    // The clock's width follows its text: waves' clocks take more room.
    if (wider)
        relayout();
}

void ScoreboardWindow::setRaceStatus(const QString &text)
{
    m_status = text;
    setElided(m_statusLabel, m_status);
}

QString ScoreboardWindow::raceStatusText() const
{
    return m_status;
}

void ScoreboardWindow::setResults(const QVector<RaceResultRow> &table)
{
    m_results = table;
    fillResults();
}

void ScoreboardWindow::setCategories(const QStringList &categories)
{
    QStringList shown;
    for (int i = 1; i < m_categoryCombo->count(); ++i)
        shown << m_categoryCombo->itemText(i);
    // An unchanged list ends here, so frequent updates neither disturb an open chooser nor cost a
    // relayout.
    if (shown == categories)
        return;
    const QString current = category();
    // Removing and adding items moves the current index several times; the flag keeps those steps
    // from being announced as choices. Item 0, which stands for all riders, is never removed.
    m_fillingCategories = true;
    while (m_categoryCombo->count() > 1)
        m_categoryCombo->removeItem(1);
    m_categoryCombo->addItems(categories);
    // indexOf() gives -1 for a category that is gone or for no category, which becomes 0, all
    // riders. With Junior and Senior in the list, Senior is found at 1 and becomes item 2. A
    // category that survives is selected again without a signal, even at a new position.
    const int index = qMax(0, int(categories.indexOf(current)) + 1);
    m_categoryCombo->setCurrentIndex(index);
    m_fillingCategories = false;
    relayout();
    // A category gone from the race: the board shows all riders now.
    if (index == 0 && !current.isEmpty())
        emit categoryChanged(QString());
}

QString ScoreboardWindow::category() const
{
    return m_categoryCombo->currentIndex() > 0 ? m_categoryCombo->currentText() : QString();
}

// An empty name chooses all riders; an unknown one returns false and leaves the choice as it was.
// A real change goes through the combo's handler, which lays out the board and emits
// categoryChanged(); setting the present category again does neither.
bool ScoreboardWindow::setCategory(const QString &category)
{
    const int index = category.isEmpty() ? 0 : m_categoryCombo->findText(category, Qt::MatchExactly);
    if (index < 0)
        return false;
    m_categoryCombo->setCurrentIndex(index);
    return true;
}

// Turns riders' laps into at most the rows asked for, using no state of the window, so the caller
// passes the result on to setPassings() itself.
QVector<ScoreboardPassing> ScoreboardWindow::passingsOf(const QVector<RaceRiderLaps> &riders, const QString &category,
                                                        int limit)
{
    QVector<RaceRiderLaps> inCategory;
    if (category.isEmpty()) {
        inCategory = riders;
    } else {
        // Chosen before the latest are taken: a category's passings reach
        // as far back as its own, however many others passed since.
        for (const RaceRiderLaps &rider : riders) {
            if (rider.rider.category == category)
                inCategory.append(rider);
        }
    }
    QVector<ScoreboardPassing> latest;
    for (const RacePassing &passing : RacePassing::latest(inCategory, limit))
        latest.append({passing.shownBib(), passing.name, passing.lap, passing.lapMs});
    return latest;
}

void ScoreboardWindow::setPassings(const QVector<ScoreboardPassing> &newestFirst)
{
    m_passings = newestFirst;
    fillPassings();
}

void ScoreboardWindow::showOnScreen(QScreen *screen)
{
    if (!screen)
        return;
    // A window already full screen elsewhere has to be a normal window again
    // before it can move: window managers keep full screen windows in place.
    if (isFullScreen())
        showNormal();
    // Asking for the id forces the native window to be created; before that windowHandle() is null
    // for a window never shown.
    winId();
    windowHandle()->setScreen(screen);
    setGeometry(screen->geometry());
    showFullScreen();
    relayout();
}

// Fixes the screen height the letters are computed from, whatever screen the window is on. Zero or
// a negative value goes back to the window's own screen.
void ScoreboardWindow::setReferenceScreenHeight(int lines)
{
    m_referenceScreenHeight = qMax(0, lines);
    relayout();
}

int ScoreboardWindow::letterPixelSize() const
{
    if (m_referenceScreenHeight > 0)
        return letterPixelSizeFor(m_referenceScreenHeight);
    const QScreen *own = screen();
    return letterPixelSizeFor(own ? own->geometry().height() : 1080);
}

// Scales from 48 pixels on a screen 1080 lines high: 2160 lines give 96, 720 give 32. From 540
// lines down the size stays at 24. The multiplication comes first, as 720 / 1080 in integers would
// be 0.
int ScoreboardWindow::letterPixelSizeFor(int screenHeight)
{
    return qMax(48 * screenHeight / 1080, 24);
}

// Whole seconds, cut and not rounded; hours appear only from one hour on. 3725000 ms is 3725 s or
// 62 min, shown as 1:02:05, and 65000 ms is 1:05. The sign is taken off first, so that the
// remainders stay positive: -5500 ms reads -0:05.
QString ScoreboardWindow::formatClock(qint64 ms)
{
    const QString sign = ms < 0 ? QStringLiteral("-") : QString();
    const qint64 seconds = (ms < 0 ? -ms : ms) / 1000;
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    const QString secondsPart = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return sign + QStringLiteral("%1:%2:").arg(hours).arg(minutes % 60, 2, 10, QLatin1Char('0')) + secondsPart;
    return sign + QStringLiteral("%1:").arg(minutes) + secondsPart;
}

void ScoreboardWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ScoreboardWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The native window may not exist earlier than this, so the connection cannot be made in the
    // constructor. The flag keeps later shows from connecting again, which would run the slot
    // several times for one change.
    if (!m_screenWatched && windowHandle()) {
        connect(windowHandle(), &QWindow::screenChanged, this, &ScoreboardWindow::onScreenChanged);
        m_screenWatched = true;
    }
    relayout();
}

void ScoreboardWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F11) {
        toggleFullScreen();
        return;
    }
    // Escape is taken only in full screen; otherwise it goes to the base class like other keys,
    // and the window does not react to it here.
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        showNormal();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ScoreboardWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
    toggleFullScreen();
}

void ScoreboardWindow::toggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void ScoreboardWindow::onScreenChanged(QScreen *screen)
{
    // Moved to another screen while full screen: cover the new screen, not
    // the old screen's size at the new place.
    if (screen && isFullScreen()) {
        setGeometry(screen->geometry());
        showFullScreen();
    }
    // Also needed for a normal window, since the letter size depends on the height of the screen
    // it is on now.
    relayout();
}

// Works from top to bottom with y as the running position, so the order of the blocks is their
// order on the board. Fonts and widths are set before any text is filled in, because setElided()
// measures with the label's own font and width.
void ScoreboardWindow::relayout()
{
    const int letters = letterPixelSize();
    QFont boardFont = font();
    boardFont.setPixelSize(letters);
    boardFont.setBold(true);
    const QFontMetrics metrics(boardFont);
    const int lineHeight = metrics.height() + letters / 5;
    const int margin = letters / 2;
    const int gap = letters / 2;
    const int digit = metrics.horizontalAdvance(QLatin1Char('0'));
    const int innerWidth = qMax(0, width() - 2 * margin);

    // Fixed columns wide enough for their longest usual text, the name
    // takes what is left; the passings line up under the same columns.
    const int rankWidth = qMax(metrics.horizontalAdvance(m_resultHeader[Rank]->text()), 3 * digit);
    const int bibWidth = qMax(metrics.horizontalAdvance(m_resultHeader[ResultBib]->text()), 5 * digit);
    const int lapsWidth = qMax(metrics.horizontalAdvance(m_resultHeader[Laps]->text()), 3 * digit);
    const int timeWidth = qMax(metrics.horizontalAdvance(m_passingHeader[LapTime]->text()),
                               metrics.horizontalAdvance(QStringLiteral("0:00:00.0")));
    // Five columns have four gaps between them. The name gives way first when the window is
    // narrow, down to nothing but never to a negative width.
    const int nameWidth = qMax(0, innerWidth - rankWidth - bibWidth - lapsWidth - timeWidth - 4 * gap);
    const int widths[ResultColumns] = {rankWidth, bibWidth, nameWidth, lapsWidth, timeWidth};
    int lefts[ResultColumns];
    int left = margin;
    for (int column = 0; column < ResultColumns; ++column) {
        lefts[column] = left;
        left += widths[column] + gap;
    }

    const auto place = [&](QLabel *label, int x, int y, int w) {
        label->setFont(boardFont);
        label->setGeometry(x, y, w, lineHeight);
    };
    const auto placeResultRow = [&](const QVector<QLabel *> &row, int y) {
        for (int column = 0; column < ResultColumns; ++column)
            place(row[column], lefts[column], y, widths[column]);
    };
    // The passings have no rank, so their columns sit one place to the right: bib under bib, name
    // under name, lap under laps, lap time under last lap. This holds only while both enums keep
    // that order.
    const auto placePassingRow = [&](const QVector<QLabel *> &row, int y) {
        for (int column = 0; column < PassingColumns; ++column)
            place(row[column], lefts[column + 1], y, widths[column + 1]);
    };

    // The usual width is reserved even for a short clock, so that the title's space does not
    // change when 9:59 becomes 10:00.
    const int clockWidth = qMax(metrics.horizontalAdvance(QStringLiteral("00:00:00")),
                                metrics.horizontalAdvance(m_clockLabel->text()));
    int y = margin;
    place(m_clockLabel, margin + innerWidth - clockWidth, y, clockWidth);
    place(m_titleLabel, margin, y, qMax(0, innerWidth - clockWidth - gap));
    y += lineHeight;
    // The race's state has its line whether it says anything yet or not,
    // so that the rows do not jump when it starts to; the chooser at its
    // end, only once there are categories to choose from.
    m_categoryCombo->setFont(boardFont);
    const bool chooser = m_categoryCombo->count() > 1;
    m_categoryCombo->setVisible(chooser);
    // Limited to a third of the line, so that a long category name leaves room for the status: of
    // 1200 pixels the chooser gets at most 400.
    const int comboWidth = chooser ? qMin(m_categoryCombo->sizeHint().width(), innerWidth / 3) : 0;
    if (chooser)
        m_categoryCombo->setGeometry(margin + innerWidth - comboWidth, y, comboWidth, lineHeight);
    place(m_statusLabel, margin, y, qMax(0, innerWidth - (comboWidth > 0 ? comboWidth + gap : 0)));
    y += lineHeight + margin / 2;
    placeResultRow(m_resultHeader, y);
    y += lineHeight;

    // Two thirds of the rows for the standings, the rest for the passings.
    const int rowSpace = height() - y - lineHeight - margin / 2 - margin;
    const int rows = qMax(0, rowSpace / lineHeight);
    // Ten rows become 7 for standings and 3 for passings, two rows become 1 and 1. A single row
    // goes to the standings, and the passings disappear together with their header.
    m_passingRowsShown = rows >= 2 ? qMax(1, rows / 3) : 0;
    m_resultRowsShown = rows - m_passingRowsShown;

    // Rows are only ever added, when the window grows; updates reuse them.
    while (m_resultRows.size() < m_resultRowsShown)
        m_resultRows.append(makeRow(ResultColumns, m_resultRows.size()));
    while (m_passingRows.size() < m_passingRowsShown)
        m_passingRows.append(makeRow(PassingColumns, m_passingRows.size()));

    // Rows left over from a taller window are hidden, not deleted, and take no height. New labels
    // are hidden until setVisible() is called on them here.
    for (int index = 0; index < m_resultRows.size(); ++index) {
        const bool shown = index < m_resultRowsShown;
        if (shown)
            placeResultRow(m_resultRows[index], y);
        for (QLabel *label : qAsConst(m_resultRows[index]))
            label->setVisible(shown);
        if (shown)
            y += lineHeight;
    }
    y += margin / 2;
    placePassingRow(m_passingHeader, y);
    for (QLabel *label : qAsConst(m_passingHeader))
        label->setVisible(m_passingRowsShown > 0);
    y += lineHeight;
    for (int index = 0; index < m_passingRows.size(); ++index) {
        const bool shown = index < m_passingRowsShown;
        if (shown)
            placePassingRow(m_passingRows[index], y);
        for (QLabel *label : qAsConst(m_passingRows[index]))
            label->setVisible(shown);
        if (shown)
            y += lineHeight;
    }

    // The widths may have changed, so all texts are shortened anew from the stored data, and rows
    // just created get their contents.
    setElided(m_titleLabel, m_title);
    setElided(m_statusLabel, m_status);
    fillResults();
    fillPassings();
}

void ScoreboardWindow::fillResults()
{
    for (int index = 0; index < m_resultRowsShown; ++index) {
        const QVector<QLabel *> &labels = m_resultRows.at(index);
        // Rows beyond the end of the table are emptied, or riders from an earlier, longer table
        // would stay on the board.
        if (index >= m_results.size()) {
            for (QLabel *label : labels)
                label->clear();
            continue;
        }
        const RaceResultRow &row = m_results.at(index);
        // A rank of 0 or less stands for no place, and the cell stays blank.
        labels[Rank]->setText(row.rank > 0 ? QString::number(row.rank) : QString());
        setElided(labels[ResultBib], row.bib);
        // A tag not on the start list has neither bib nor name: its tag id
        // tells the organiser which one it is.
        setElided(labels[ResultName], row.name.isEmpty() && row.bib.isEmpty() ? row.key : row.name);
        labels[Laps]->setText(QString::number(row.laps));
        labels[LastLap]->setText(RaceResults::formatTime(row.lastLapMs));
    }
}

void ScoreboardWindow::fillPassings()
{
    for (int index = 0; index < m_passingRowsShown; ++index) {
        const QVector<QLabel *> &labels = m_passingRows.at(index);
        if (index >= m_passings.size()) {
            for (QLabel *label : labels)
                label->clear();
            continue;
        }
        const ScoreboardPassing &passing = m_passings.at(index);
        setElided(labels[PassingBib], passing.bib);
        setElided(labels[PassingName], passing.name);
        // A passing that completes no lap, such as the first over the line, has lap 0: the rider
        // is named, but lap and time stay blank.
        labels[Lap]->setText(passing.lap > 0 ? QString::number(passing.lap) : QString());
        labels[LapTime]->setText(passing.lap > 0 ? RaceResults::formatTime(passing.lapMs) : QString());
    }
}

// Cuts the text with an ellipsis to the label's present width. The label then no longer holds the
// whole text, so callers pass the stored original and never what the label shows.
void ScoreboardWindow::setElided(QLabel *label, const QString &text)
{
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, label->width()));
}
