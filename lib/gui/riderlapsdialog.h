#ifndef RIDERLAPSDIALOG_H
#define RIDERLAPSDIALOG_H

#include "racerider.h"

#include <QDialog>
#include <QString>

#include <functional>

class QAction;
class QLabel;
class QPushButton;
class QTableWidget;

// One rider's passages, for the operator to correct: every passage in time
// order with its lap, race time, lap time, status and what is known of it.
// The dialog only asks: Move and Delete are requests to its owner, which
// corrects the race and calls setRider() again with the new passages.
class RiderLapsDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column { LapColumn = 0, RaceTimeColumn, LapTimeColumn, StatusColumn, NoteColumn, ColumnCount };

    // Asks the operator for a passage's new race time, proposing its current
    // one; a null string when the operator cancels.
    using TimeFunction = std::function<QString(const QString &proposal)>;

    explicit RiderLapsDialog(QWidget *parent = nullptr);
    ~RiderLapsDialog() override;

    // raceStartMs: the race's start on the passages' time line. The passage
    // selected stays selected while it is still there.
    void setRider(const RaceRiderLaps &rider, qint64 raceStartMs);
    QString riderKey() const { return m_rider.key; }

    // 0 when none is selected.
    int selectedPassageId() const;
    // False (nothing selected) when the rider has no such passage.
    bool selectPassage(int passageId);

    // Replaces the input dialog, for tests and for owners with their own.
    void setTimeFunction(TimeFunction function);

    // Shown in the dialog when a new time cannot be read; empty otherwise.
    QString errorText() const;

public slots:
    void moveSelected();
    void deleteSelected();

signals:
    void moveRequested(int passageId, qint64 atMs);
    void deleteRequested(int passageId);

private:
    void updateButtons();
    void showError(const QString &text);
    QString askTime(const QString &proposal);

    RaceRiderLaps m_rider;
    qint64 m_raceStartMs = 0;
    TimeFunction m_timeFunction;
    bool m_refilling = false;

    QTableWidget *m_table = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_moveButton = nullptr;
    QPushButton *m_deleteButton = nullptr;
    QAction *m_deleteAction = nullptr;
};

#endif // RIDERLAPSDIALOG_H
