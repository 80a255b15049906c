/*
 * Builds the strip's widgets and turns key presses and clicks in them into two signals, one asking
 * for a time now and one handing over a typed bib. Clock and status texts come ready-made from
 * RaceProgress and are only displayed. The list of times without a bib is a copy of what the owner
 * last passed in, each row carrying its time's id, and that id rather than the row number links
 * selection, refill and signal. Id 0 means no selection throughout.
 */
#include "racebar.h"

#include "raceresults.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

RaceBar::RaceBar(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("raceBar"));
    setFrameShape(QFrame::StyledPanel);
    m_clock = new QLabel(this);
    m_clock->setObjectName(QStringLiteral("raceClockLabel"));
    m_clock->setTextFormat(Qt::PlainText);
    QFont big = m_clock->font();
    big.setBold(true);
    // A font sized in pixels reports a point size of -1, which must not be scaled; a 10 point font
    // becomes 16.
    if (big.pointSizeF() > 0)
        big.setPointSizeF(big.pointSizeF() * 1.6);
    m_clock->setFont(big);
    // Never narrower than its text, and wide enough for an hour's race
    // from the start, so that it does not jump as the minutes go by.
    m_clock->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_clock->setMinimumWidth(QFontMetrics(big).horizontalAdvance(QStringLiteral("0:00:00")));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("raceStatusLabel"));
    m_status->setTextFormat(Qt::PlainText);
    QFont bold = m_status->font();
    bold.setBold(true);
    m_status->setFont(bold);
    m_status->setWordWrap(true);

    m_bibEdit = new QLineEdit(this);
    m_bibEdit->setObjectName(QStringLiteral("bibEdit"));
    m_bibEdit->setPlaceholderText(tr("Bib (F2)"));
    m_bibEdit->setToolTip(tr("Enter: the bib passes now, or takes the time selected. Space: a time now, its "
                             "bib later."));
    m_bibEdit->setMaximumWidth(m_bibEdit->fontMetrics().horizontalAdvance(QStringLiteral("Bib (F2) 00000")));
    // The filter sees the keys before the line edit does, so Space never ends up in the text and
    // the arrows can steer the list while the keyboard stays in the box.
    m_bibEdit->installEventFilter(this);
    connect(m_bibEdit, &QLineEdit::returnPressed, this, &RaceBar::enter);
    m_timeButton = new QPushButton(tr("Time"), this);
    m_timeButton->setObjectName(QStringLiteral("timeButton"));
    m_timeButton->setToolTip(tr("A time now, for a rider whose bib is typed later (Space in the bib box)"));
    // Without focus of its own, a click on the button leaves the keyboard in the bib box.
    m_timeButton->setFocusPolicy(Qt::NoFocus);
    connect(m_timeButton, &QPushButton::clicked, this, &RaceBar::timeRequested);
    m_looseList = new QListWidget(this);
    m_looseList->setObjectName(QStringLiteral("looseTimesList"));
    m_looseList->setToolTip(tr("Times without a bib: select one and type its bib"));
    // Two rows, the bar no taller than its clock needs; it scrolls to the
    // newest time taken.
    const int rows = m_looseList->fontMetrics().height() * 2 + 2 * m_looseList->frameWidth() + 4;
    m_looseList->setFixedHeight(rows);
    m_looseList->setMaximumWidth(m_looseList->fontMetrics().horizontalAdvance(QStringLiteral("0:00:00.0  0:00:00.0")));
    m_looseList->setFocusPolicy(Qt::ClickFocus);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->addWidget(m_clock);
    layout->addSpacing(12);
    layout->addWidget(m_status, 1);
    layout->addWidget(m_bibEdit);
    layout->addWidget(m_timeButton);
    layout->addWidget(m_looseList);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RaceBar::setProgress(const RaceProgress &progress)
{
    m_clock->setText(progress.clockText());
    m_status->setText(progress.statusText());
}

QString RaceBar::clockText() const
{
    return m_clock->text();
}

QString RaceBar::statusText() const
{
    return m_status->text();
}

void RaceBar::setLooseTimes(const QVector<RaceLooseTime> &times, qint64 raceStartMs)
{
    // Refilled only when they changed: the bar is updated at every refresh
    // tick, and a list built anew would lose its scrolling under the mouse.
    bool same = raceStartMs == m_looseStartMs && times.size() == m_looseTimes.size();
    // Only id and time are compared, the two values a row is made from; the first difference ends
    // the loop.
    for (int i = 0; same && i < times.size(); ++i)
        same = times.at(i).id == m_looseTimes.at(i).id && times.at(i).atMs == m_looseTimes.at(i).atMs;
    if (same)
        return;
    m_looseTimes = times;
    m_looseStartMs = raceStartMs;
    // Read before clear(), which takes the selection away with the items.
    const int selected = selectedLooseTime();
    m_looseList->clear();
    for (const RaceLooseTime &time : times) {
        // Passing the list as parent appends the item and gives the list ownership. The text is
        // race time: a start at 1000 and a time at 61000 show 60000 ms formatted.
        auto *item = new QListWidgetItem(RaceResults::formatTime(time.atMs - raceStartMs), m_looseList);
        item->setData(Qt::UserRole, time.id);
    }
    // If the time has gone in the meantime, nothing is found and the list stays without a
    // selection.
    if (selected)
        selectLooseTime(selected);
}

int RaceBar::selectedLooseTime() const
{
    const QList<QListWidgetItem *> items = m_looseList->selectedItems();
    return items.isEmpty() ? 0 : items.first()->data(Qt::UserRole).toInt();
}

// Looks the id up row by row, makes its row current and scrolls it into view. An unknown id drops
// whatever selection there was and returns false.
bool RaceBar::selectLooseTime(int looseId)
{
    for (int row = 0; row < m_looseList->count(); ++row) {
        QListWidgetItem *item = m_looseList->item(row);
        if (item->data(Qt::UserRole).toInt() == looseId) {
            m_looseList->setCurrentItem(item);
            item->setSelected(true);
            m_looseList->scrollToItem(item);
            return true;
        }
    }
    m_looseList->clearSelection();
    return false;
}

void RaceBar::focusBib()
{
    m_bibEdit->setFocus(Qt::ShortcutFocusReason);
    m_bibEdit->selectAll();
}

QString RaceBar::bib() const
{
    return m_bibEdit->text().trimmed();
}

void RaceBar::clearBib()
{
    m_bibEdit->clear();
}

// Blank input is ignored. The text stays in the box after the signal until clearBib() is called or
// the operator changes it.
void RaceBar::enter()
{
    if (bib().isEmpty())
        return;
    emit bibEntered(bib(), selectedLooseTime());
}

bool RaceBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_bibEdit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int row = m_looseList->currentRow();
        switch (key->key()) {
        case Qt::Key_Space:
            // Bibs have no spaces: the key is free for the time.
            emit timeRequested();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (m_looseList->count() > 0) {
                // With no current row either arrow starts at the last row, the newest time;
                // otherwise the step stops at the ends. In a list of three, Down on row 2 gives 3,
                // bounded back to 2.
                const int next = row < 0 ? m_looseList->count() - 1
                                         : qBound(0, row + (key->key() == Qt::Key_Up ? -1 : 1), m_looseList->count() - 1);
                selectLooseTime(m_looseList->item(next)->data(Qt::UserRole).toInt());
            }
            // Swallowed even when the list is empty, so the arrows do nothing else in the box.
            return true;
        case Qt::Key_Escape:
            if (selectedLooseTime()) {
                m_looseList->clearSelection();
                // The current row outlives a cleared selection, so it is reset too; the next arrow
                // key then starts from the newest time again.
                m_looseList->setCurrentRow(-1);
                return true;
            }
            // With nothing to let go of, Escape goes on to its usual handling, for instance by an
            // enclosing dialog.
            break;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}
