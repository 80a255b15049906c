#ifndef RACEBAR_H
#define RACEBAR_H

#include "raceprogress.h"
#include "racerider.h"

#include <QFrame>
#include <QVector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The strip above the results during a race: the clock, what is left for
// the leader and who is still out (RaceProgress), and the box an operator
// types bibs into. The bar only asks: a bib typed and a time taken are
// signals to its owner, which asks the race and shows the answer.
//
// In the bib box Enter passes the bib typed (to the time selected in the
// list of times without a bib, when one is), Space takes a time now, Up
// and Down choose a time in the list and Escape lets go of it.
class RaceBar : public QFrame
{
    Q_OBJECT
public:
    explicit RaceBar(QWidget *parent = nullptr);

    void setProgress(const RaceProgress &progress);
    QString clockText() const;
    QString statusText() const;

    // The times without a bib, oldest first; raceStartMs: what their race
    // times count from. The time selected stays selected while it is there.
    void setLooseTimes(const QVector<RaceLooseTime> &times, qint64 raceStartMs);
    // 0 when none is selected.
    int selectedLooseTime() const;
    bool selectLooseTime(int looseId);

    // Puts the keyboard in the bib box, its text selected.
    void focusBib();
    QString bib() const;
    void clearBib();
    QLineEdit *bibEdit() const { return m_bibEdit; }

signals:
    // looseId: the time selected when the bib was typed; 0 for none.
    void bibEntered(const QString &bib, int looseId);
    void timeRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void enter();

    QLabel *m_clock = nullptr;
    QLabel *m_status = nullptr;
    QLineEdit *m_bibEdit = nullptr;
    QPushButton *m_timeButton = nullptr;
    QListWidget *m_looseList = nullptr;
    QVector<RaceLooseTime> m_looseTimes;
    qint64 m_looseStartMs = 0;
};

#endif // RACEBAR_H
