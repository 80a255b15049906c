/*
 * Lists one rider's passages in a read-only table and turns the operator's corrections into
 * signals. setRider() rebuilds all rows from a copy of the rider's data and stores each passage's
 * id in its row, so that selection, moving and deleting work by id and not by row number.
 * moveSelected() asks for a time through m_timeFunction, parses it and emits a request;
 * deleteSelected() emits one directly. Neither changes the table, which follows at the next
 * setRider(). The m_refilling flag keeps a rebuild from being taken for a selection made by the
 * operator.
 */
#include "riderlapsdialog.h"

#include "race.h"
#include "raceresults.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The switch has no default; a value outside the three cases gives a null string and so a blank
// cell.
QString statusText(RacePassage::Status status)
{
    switch (status) {
    case RacePassage::Counted:
        return RiderLapsDialog::tr("Counted");
    case RacePassage::Rejected:
        return RiderLapsDialog::tr("Rejected");
    case RacePassage::AfterFinish:
        return RiderLapsDialog::tr("After finish");
    }
    return QString();
}

// Joins what applies with commas: a passage added by hand and later moved reads "added by hand,
// moved". A passage over an outage gets the longer suspect note instead of the plain one, never
// both. The tag is named only for detected passages that carry a tag id.
QString noteText(const RacePassage &passage)
{
    QStringList notes;
    if (passage.source == RacePassage::Added)
        notes << RiderLapsDialog::tr("added by hand");
    if (passage.moved)
        notes << RiderLapsDialog::tr("moved");
    if (passage.overOutage)
        notes << RiderLapsDialog::tr("suspect: its lap spans a time nobody counted");
    else if (passage.suspect)
        notes << RiderLapsDialog::tr("suspect");
    if (passage.source == RacePassage::Detected && !passage.tagId.isEmpty())
        notes << Race::unknownKey(passage.tagId);
    return notes.join(QStringLiteral(", "));
}

// The flags leave out ItemIsEditable, so the cell can be selected but not typed into. The caller
// hands the item to the table with setItem(), which then owns it and deletes the one it replaces.
QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(int(alignment));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

RiderLapsDialog::RiderLapsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Laps"));

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("passagesTable"));
    m_table->setHorizontalHeaderLabels({tr("#"), tr("Race time"), tr("Lap time"), tr("Status"), tr("Note")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_errorLabel->hide();

    auto *buttons = new QDialogButtonBox(this);
    m_moveButton = buttons->addButton(tr("Move..."), QDialogButtonBox::ActionRole);
    m_moveButton->setObjectName(QStringLiteral("moveButton"));
    m_deleteButton = buttons->addButton(tr("Delete"), QDialogButtonBox::ActionRole);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    QPushButton *closeButton = buttons->addButton(QDialogButtonBox::Close);
    closeButton->setText(tr("Close"));
    closeButton->setObjectName(QStringLiteral("closeButton"));
    // The buttons act on the selected row: Enter must not close the dialog.
    for (QPushButton *button : {m_moveButton, m_deleteButton, closeButton})
        button->setAutoDefault(false);

    // The Delete key deletes wherever the focus is in the dialog, as the
    // table itself has no use for it.
    m_deleteAction = new QAction(tr("Delete"), this);
    m_deleteAction->setShortcut(QKeySequence::Delete);
    m_deleteAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut with a widget context works only once its action belongs to a widget; being a
    // child of the dialog is not enough.
    addAction(m_deleteAction);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(m_errorLabel);
    layout->addWidget(buttons);

    connect(m_moveButton, &QPushButton::clicked, this, &RiderLapsDialog::moveSelected);
    connect(m_deleteButton, &QPushButton::clicked, this, &RiderLapsDialog::deleteSelected);
    connect(m_deleteAction, &QAction::triggered, this, &RiderLapsDialog::deleteSelected);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Runs for clicks as well as for the selection changes setRider() makes. A click elsewhere
    // makes an old error pointless, a refill does not; the buttons follow the selection in both
    // cases.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_refilling)
            showError(QString());
        updateButtons();
    });

    m_timeFunction = [this](const QString &proposal) { return askTime(proposal); };
    resize(560, 400);
    updateButtons();
}

RiderLapsDialog::~RiderLapsDialog() = default;

void RiderLapsDialog::setRider(const RaceRiderLaps &rider, qint64 raceStartMs)
{
    // Read before the rows are rewritten, because the id is stored in the cells that are about to
    // be replaced.
    const int selectedId = selectedPassageId();
    m_rider = rider;
    m_raceStartMs = raceStartMs;

    // A known rider with bib 12 and no name gives "12", without the joining space. When bib and
    // name are both empty the title falls back to the key.
    const QString who = rider.known
        ? QStringList({rider.rider.bib, rider.rider.name}).join(QLatin1Char(' ')).trimmed()
        : rider.key;
    setWindowTitle(tr("Laps of %1").arg(who.isEmpty() ? rider.key : who));

    // The race keeps them in time order; sorting again costs little and keeps
    // the lap numbers right for any caller.
    QVector<RacePassage> passages = rider.passages;
    // Equal times are ordered by id, so that rows with the same time do not swap places from one
    // refill to the next.
    std::stable_sort(passages.begin(), passages.end(), [](const RacePassage &a, const RacePassage &b) {
        return a.atMs != b.atMs ? a.atMs < b.atMs : a.id < b.id;
    });

    // A time that could not be read stays on show while the race updates.
    m_refilling = true;
    // The table remembers selected rows by position. If a passage were added above the selected
    // one, the old position would now mean another passage, and Delete would hit the wrong one;
    // hence the selection is dropped here and restored by id below.
    m_table->clearSelection();
    m_table->setRowCount(passages.size());
    int lap = -1; // the first counted passage only starts lap 1
    qint64 lastCountedMs = 0;
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    for (int row = 0; row < passages.size(); ++row) {
        const RacePassage &passage = passages.at(row);
        QString lapText;
        QString lapTime;
        // Only counted passages advance the lap and the reference time. With counted passages at
        // 5000, 65000 and 127000 ms and a rejected one at 70000, the rows read Start, 1 with 60 s,
        // a blank lap, and 2 with 62 s: the rejected one does not cut lap 2 in two.
        if (passage.status == RacePassage::Counted) {
            ++lap;
            lapText = lap == 0 ? tr("Start") : QString::number(lap);
            if (lap > 0)
                lapTime = RaceResults::formatTime(passage.atMs - lastCountedMs);
            lastCountedMs = passage.atMs;
        }
        QTableWidgetItem *lapItem = cell(lapText, right);
        // selectedPassageId() and selectPassage() read the id from this column and role. As 0
        // stands for no selection, a passage with id 0 could not be acted on.
        lapItem->setData(Qt::UserRole, passage.id);
        m_table->setItem(row, LapColumn, lapItem);
        m_table->setItem(row, RaceTimeColumn, cell(RaceResults::formatTime(passage.atMs - raceStartMs), right));
        m_table->setItem(row, LapTimeColumn, cell(lapTime, right));
        m_table->setItem(row, StatusColumn, cell(statusText(passage.status)));
        m_table->setItem(row, NoteColumn, cell(noteText(passage)));
    }
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);

    // Still under m_refilling, so that selecting the row again does not clear an error on show. If
    // the passage is gone, nothing stays selected.
    if (selectedId != 0)
        selectPassage(selectedId);
    m_refilling = false;
    updateButtons();
}

int RiderLapsDialog::selectedPassageId() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows(LapColumn);
    if (rows.isEmpty())
        return 0;
    return rows.first().data(Qt::UserRole).toInt();
}

bool RiderLapsDialog::selectPassage(int passageId)
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (m_table->item(row, LapColumn)->data(Qt::UserRole).toInt() == passageId) {
            m_table->selectRow(row);
            m_table->scrollToItem(m_table->item(row, LapColumn));
            return true;
        }
    }
    m_table->clearSelection();
    return false;
}

void RiderLapsDialog::setTimeFunction(TimeFunction function)
{
    m_timeFunction = std::move(function);
}

QString RiderLapsDialog::errorText() const
{
    return m_errorLabel->text();
}

// Asks for a new race time and requests the move. The id is taken before asking, so a refill while
// the input dialog is open does not change which passage is meant.
void RiderLapsDialog::moveSelected()
{
    const int passageId = selectedPassageId();
    if (passageId == 0)
        return;
    showError(QString());
    qint64 currentMs = 0;
    for (const RacePassage &passage : qAsConst(m_rider.passages)) {
        if (passage.id == passageId)
            currentMs = passage.atMs;
    }
    const QString text = m_timeFunction ? m_timeFunction(RaceResults::formatTime(currentMs - m_raceStartMs))
                                        : QString();
    // Null means cancelled, as does a missing time function; an empty but non-null text goes on to
    // the parser.
    if (text.isNull())
        return;
    bool ok = false;
    const qint64 raceMs = RaceResults::parseTime(text, &ok);
    if (!ok) {
        showError(tr("\"%1\" is not a race time. Enter it as m:ss.s or h:mm:ss.s.").arg(text.trimmed()));
        return;
    }
    // The operator types time since the start, the signal carries the passages' own time line:
    // with a start at 1000000 ms, an entry of 65000 ms is sent as 1065000.
    emit moveRequested(passageId, m_raceStartMs + raceMs);
}

void RiderLapsDialog::deleteSelected()
{
    // Checked here too, although the button is disabled without a selection: this is a public slot
    // and can be called directly.
    const int passageId = selectedPassageId();
    if (passageId == 0)
        return;
    showError(QString());
    emit deleteRequested(passageId);
}

void RiderLapsDialog::updateButtons()
{
    const bool selected = selectedPassageId() != 0;
    m_moveButton->setEnabled(selected);
    m_deleteButton->setEnabled(selected);
    // The action is separate from the button and needs disabling of its own, or the Delete key
    // would stay active.
    m_deleteAction->setEnabled(selected);
}

void RiderLapsDialog::showError(const QString &text)
{
    m_errorLabel->setText(text);
    m_errorLabel->setVisible(!text.isEmpty());
}

QString RiderLapsDialog::askTime(const QString &proposal)
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, tr("Move Passage"), tr("New race time (m:ss.s or h:mm:ss.s):"),
                                               QLineEdit::Normal, proposal, &ok);
    if (!ok)
        return QString();
    // An empty answer is an answer, not a cancel: it gets the error.
    return text.isNull() ? QStringLiteral("") : text;
}
