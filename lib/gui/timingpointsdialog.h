#ifndef TIMINGPOINTSDIALOG_H
#define TIMINGPOINTSDIALOG_H

#include "racetimingpoint.h"

#include <QDialog>
#include <QString>
#include <QVector>

#include <functional>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;

// Where each attached reader stands on the course: one row per reader with
// the point's name and whether it is the finish line or a split, and for a
// reader of several antennas a row per antenna, which may stand elsewhere.
// Readers at one place share a name; the owner keeps the points and applies
// them.
class TimingPointsDialog : public QDialog
{
    Q_OBJECT

public:
    struct Row
    {
        QString signature;
        // What the reader says of itself; empty when it does not say.
        QString readerName;
        QString location;
        // An empty name is proposed from the reader (RacePointMap::defaultName).
        RaceTimingPoint point;
        // A row of one antenna of the reader (1 and up), whose point wins
        // over the reader's for its reads; -1: the reader's row. An antenna
        // row left without a name follows its reader.
        int antenna = -1;
    };
    // Shows why the points cannot be taken; a message box unless a test
    // answers instead.
    using MessageFunction = std::function<void(const QString &text)>;

    explicit TimingPointsDialog(QWidget *parent = nullptr);

    void setRows(const QVector<Row> &rows);
    // The rows with their points as edited.
    QVector<Row> rows() const;
    void setMessageFunction(MessageFunction function) { messageFunction = std::move(function); }

    // False with a reason naming the row: a name that is no point's name,
    // or one name given to a finish line and to a split.
    static bool check(const QVector<Row> &rows, QString *why);
    // The name the dialog proposes for a row without one.
    static QString proposedName(const Row &row);

public slots:
    // Closes only with points that check() takes.
    void accept() override;

private:
    QGridLayout *grid = nullptr;
    QLabel *noReaderLabel = nullptr;
    QVector<Row> shown;
    QVector<QLineEdit *> nameEdits;
    QVector<QComboBox *> roleBoxes;
    QVector<QWidget *> rowWidgets;
    MessageFunction messageFunction;
};

#endif // TIMINGPOINTSDIALOG_H
