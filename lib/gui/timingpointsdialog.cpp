/*
 * Lets the operator give each reader or antenna a point name and a role, and stays open while the
 * points contradict each other. setRows() builds one grid line of widgets per row and keeps a copy
 * of the rows; rows() lays the edited names and roles over that copy, so the other fields come
 * back as they were given. accept() passes the result of rows() to check() and closes only if it
 * holds. nameEdits and roleBoxes share their index with shown, which is why setRows() rebuilds all
 * three together.
 */
#include "timingpointsdialog.h"

#include "racepointmap.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The order matches the header texts in the constructor, which are placed by position, so a column
// moved here has to move there too.
enum GridColumn { ReaderColumn, NameColumn, LocationColumn, PointColumn, RoleColumn };
} // namespace

TimingPointsDialog::TimingPointsDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Timing Points"));

    auto *intro = new QLabel(tr("Laps count at a finish line. A split records the time since the rider's last "
                                "passage at the finish line. Readers at one place get the same name."),
                             this);
    intro->setWordWrap(true);

    grid = new QGridLayout;
    const QStringList headers = {tr("Reader"), tr("Name"), tr("Location"), tr("Timing point"), tr("Role")};
    for (int column = 0; column < headers.size(); ++column) {
        auto *header = new QLabel(QStringLiteral("<b>%1</b>").arg(headers.at(column).toHtmlEscaped()), this);
        grid->addWidget(header, 0, column);
    }
    grid->setColumnStretch(PointColumn, 1);
    noReaderLabel = new QLabel(tr("No reader is attached."), this);
    noReaderLabel->setObjectName(QStringLiteral("noReaderLabel"));
    grid->addWidget(noReaderLabel, 1, 0, 1, headers.size());

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TimingPointsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addWidget(buttons);
}

// An antenna row gives back its name even when empty, because empty there means that it follows
// its reader. A reader row without a name gets one made from its reader name, location and
// signature.
QString TimingPointsDialog::proposedName(const Row &row)
{
    if (row.antenna >= 0)
        return row.point.name;
    return row.point.name.isEmpty() ? RacePointMap::defaultName(row.readerName, row.location, row.signature)
                                    : row.point.name;
}

void TimingPointsDialog::setRows(const QVector<Row> &rows)
{
    // Deleting a widget also takes it out of the grid. The pointer lists are emptied right after,
    // as they would otherwise point at deleted widgets.
    qDeleteAll(rowWidgets);
    rowWidgets.clear();
    nameEdits.clear();
    roleBoxes.clear();
    shown = rows;
    noReaderLabel->setVisible(rows.isEmpty());
    for (int i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        const int line = i + 1;
        const bool antennaRow = row.antenna >= 0;
        auto *signature = new QLabel(antennaRow ? tr("    antenna %1").arg(row.antenna) : row.signature, this);
        signature->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *name = new QLabel(antennaRow ? QString() : row.readerName, this);
        auto *location = new QLabel(antennaRow ? QString() : row.location, this);
        // The proposal is entered as real text, not as a placeholder, so a reader row left
        // untouched returns the proposed name from rows().
        auto *point = new QLineEdit(proposedName(row), this);
        if (antennaRow)
            point->setPlaceholderText(tr("as the reader"));
        point->setObjectName(QStringLiteral("pointEdit_%1").arg(i));
        point->setMaxLength(RaceTimingPoint::MaxNameLength);
        // Room for a name of a few words without scrolling.
        point->setMinimumWidth(point->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 12);
        auto *role = new QComboBox(this);
        role->setObjectName(QStringLiteral("roleBox_%1").arg(i));
        role->addItem(tr("Finish line"), int(RaceTimingPoint::Finish));
        role->addItem(tr("Split"), int(RaceTimingPoint::Split));
        role->addItem(tr("Start line"), int(RaceTimingPoint::Start));
        // The role is found by its item data rather than its position, so the entries can be
        // reordered or translated without changing what rows() returns.
        role->setCurrentIndex(role->findData(int(row.point.role)));
        grid->addWidget(signature, line, ReaderColumn);
        grid->addWidget(name, line, NameColumn);
        grid->addWidget(location, line, LocationColumn);
        grid->addWidget(point, line, PointColumn);
        grid->addWidget(role, line, RoleColumn);
        rowWidgets << signature << name << location << point << role;
        nameEdits << point;
        roleBoxes << role;
    }
    // The first point to name has the focus, the reader's own proposal selected.
    if (!nameEdits.isEmpty()) {
        nameEdits.first()->setFocus();
        nameEdits.first()->selectAll();
    }
}

// Names are returned exactly as typed, without trimming; judging them is left to check().
QVector<TimingPointsDialog::Row> TimingPointsDialog::rows() const
{
    QVector<Row> rows = shown;
    for (int i = 0; i < rows.size(); ++i) {
        rows[i].point.name = nameEdits.at(i)->text();
        rows[i].point.role = RaceTimingPoint::Role(roleBoxes.at(i)->currentData().toInt());
    }
    return rows;
}

// Compares each named row with the first row that has the same name; names are compared exactly,
// so a difference in case makes two points. With "Goal" as finish line in row 1 and as split in
// row 3, i = 2 finds index 0 in firstRowOf, the roles differ, and the reason names rows 3 and 1.
// It stops at the first problem, and why may be null.
bool TimingPointsDialog::check(const QVector<Row> &rows, QString *why)
{
    // A point is one place: its name means the same role wherever it is given.
    QHash<QString, int> firstRowOf;
    for (int i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        // An antenna without a point of its own follows its reader.
        if (row.antenna >= 0 && row.point.name.isEmpty())
            continue;
        QString reason;
        if (!RaceTimingPoint::isValidName(row.point.name, &reason)) {
            if (why)
                *why = tr("Row %1 (%2): %3.").arg(QString::number(i + 1), row.signature, reason);
            return false;
        }
        const auto first = firstRowOf.constFind(row.point.name);
        if (first == firstRowOf.constEnd()) {
            firstRowOf.insert(row.point.name, i);
            continue;
        }
        if (rows.at(first.value()).point.role != row.point.role) {
            if (why)
                *why = tr("Row %1 (%2): \"%3\" is a %4 in row %5; one timing point is either a finish line or a "
                          "split.")
                           .arg(QString::number(i + 1), row.signature, row.point.name,
                                rows.at(first.value()).point.role == RaceTimingPoint::Finish ? tr("finish line")
                                                                                              : tr("split"),
                                QString::number(first.value() + 1));
            return false;
        }
    }
    return true;
}

void TimingPointsDialog::accept()
{
    QString why;
    // On failure the dialog stays open with the edits in place, so the operator can correct the
    // row named in the reason.
    if (!check(rows(), &why)) {
        if (messageFunction)
            messageFunction(why);
        else
            QMessageBox::warning(this, windowTitle(), why);
        return;
    }
    QDialog::accept();
}
