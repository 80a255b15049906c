#ifndef RACELENGTHDIALOG_H
#define RACELENGTHDIALOG_H

#include "racesettings.h"

#include <QDialog>

class QRadioButton;
class QSpinBox;

// When the race is over: open, after a time in whole minutes, or after a
// number of laps. Edits a copy of the race's settings; the owner applies it.
class RaceLengthDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RaceLengthDialog(QWidget *parent = nullptr);
    ~RaceLengthDialog() override;

    void setSettings(const RaceSettings &settings);
    // settings with the length chosen here; everything else as it was, and
    // the value of a length not chosen too.
    RaceSettings applyTo(RaceSettings settings) const;

private:
    void updateSpinBoxes();

    QRadioButton *m_openButton = nullptr;
    QRadioButton *m_timeButton = nullptr;
    QRadioButton *m_lapsButton = nullptr;
    QSpinBox *m_minutesBox = nullptr;
    QSpinBox *m_lapsBox = nullptr;
    // A duration of part minutes (the command line takes them) that the
    // operator left alone is kept, not rounded to what the spin box shows.
    qint64 m_shownDurationMs = -1;
    int m_shownMinutes = -1;
};

#endif // RACELENGTHDIALOG_H
