/*
 * Lets the operator pick one of three race lengths and gives the choice back as changed settings.
 * The owner calls setSettings() before showing the dialog and applyTo() once it was accepted; OK
 * and Cancel only close it and change no settings themselves. The radio buttons are the one record
 * of which length is chosen, and the spin boxes hold the values. The one thing kept beside the
 * widgets is the exact duration behind the minutes shown.
 */
#include "racelengthdialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr int MinMinutes = 1;
// One day.
constexpr int MaxMinutes = 1440;
constexpr int MinLaps = 1;
constexpr int MaxLaps = 10000;
// What the spin boxes offer while their length is not the race's.
constexpr int DefaultMinutes = 60;
constexpr int DefaultLaps = 10;

} // namespace

RaceLengthDialog::RaceLengthDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Race Length"));

    m_openButton = new QRadioButton(tr("Open (no end)"), this);
    m_openButton->setObjectName(QStringLiteral("openButton"));
    m_timeButton = new QRadioButton(tr("Time:"), this);
    m_timeButton->setObjectName(QStringLiteral("timeButton"));
    m_lapsButton = new QRadioButton(tr("Laps:"), this);
    m_lapsButton->setObjectName(QStringLiteral("lapsButton"));
    // The group makes the three buttons exclusive and gives one signal for all of them.
    auto *group = new QButtonGroup(this);
    for (QRadioButton *button : {m_openButton, m_timeButton, m_lapsButton})
        group->addButton(button);

    m_minutesBox = new QSpinBox(this);
    m_minutesBox->setObjectName(QStringLiteral("minutesBox"));
    m_minutesBox->setRange(MinMinutes, MaxMinutes);
    m_minutesBox->setValue(DefaultMinutes);
    m_lapsBox = new QSpinBox(this);
    m_lapsBox->setObjectName(QStringLiteral("lapsBox"));
    m_lapsBox->setRange(MinLaps, MaxLaps);
    m_lapsBox->setValue(DefaultLaps);

    auto *grid = new QGridLayout;
    grid->addWidget(m_openButton, 0, 0, 1, 3);
    grid->addWidget(m_timeButton, 1, 0);
    grid->addWidget(m_minutesBox, 1, 1);
    grid->addWidget(new QLabel(tr("minutes"), this), 1, 2);
    grid->addWidget(m_lapsButton, 2, 0);
    grid->addWidget(m_lapsBox, 2, 1);
    grid->setColumnStretch(2, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    // Connected before the first button is checked, so that the spin boxes follow from the start.
    connect(group, QOverload<QAbstractButton *, bool>::of(&QButtonGroup::buttonToggled), this,
            &RaceLengthDialog::updateSpinBoxes);
    m_openButton->setChecked(true);
    updateSpinBoxes();
}

RaceLengthDialog::~RaceLengthDialog() = default;

void RaceLengthDialog::setSettings(const RaceSettings &settings)
{
    // Forget the duration of an earlier call. The minutes box starts at 1, so -1 can never match
    // its value in applyTo().
    m_shownDurationMs = -1;
    m_shownMinutes = -1;
    if (settings.durationMs > 0) {
        // To the nearest minute, within what the box takes.
        const qint64 nearest = (settings.durationMs + 30000) / 60000;
        // 90000 ms gives (90000 + 30000) / 60000 = 2 minutes. 20000 ms gives 0, which is raised to
        // 1.
        const int minutes = int(qBound(qint64(MinMinutes), nearest, qint64(MaxMinutes)));
        m_minutesBox->setValue(minutes);
        // A duration that had to be forced into the range is not remembered: applyTo() then
        // returns the minutes the box shows.
        if (minutes == nearest) {
            m_shownDurationMs = settings.durationMs;
            m_shownMinutes = minutes;
        }
    }
    // Both boxes are filled whichever length is chosen, so that switching to the other one offers
    // the value the race already has. Zero or less leaves the box as it was.
    if (settings.laps > 0)
        m_lapsBox->setValue(qMin(settings.laps, MaxLaps));

    switch (settings.length) {
    case RaceSettings::Open:
        m_openButton->setChecked(true);
        break;
    case RaceSettings::Duration:
        m_timeButton->setChecked(true);
        break;
    case RaceSettings::Laps:
        m_lapsButton->setChecked(true);
        break;
    }
    updateSpinBoxes();
}

RaceSettings RaceLengthDialog::applyTo(RaceSettings settings) const
{
    if (m_timeButton->isChecked()) {
        settings.length = RaceSettings::Duration;
        // After 90000 ms was shown as 2 minutes, a box still at 2 gives 90000 back, while 3 gives
        // 180000. Going to 3 and back to 2 also gives 90000, since only the value is compared.
        settings.durationMs = m_minutesBox->value() == m_shownMinutes ? m_shownDurationMs
                                                                       : qint64(m_minutesBox->value()) * 60000;
    } else if (m_lapsButton->isChecked()) {
        settings.length = RaceSettings::Laps;
        settings.laps = m_lapsBox->value();
    } else {
        settings.length = RaceSettings::Open;
    }
    return settings;
}

void RaceLengthDialog::updateSpinBoxes()
{
    m_minutesBox->setEnabled(m_timeButton->isChecked());
    m_lapsBox->setEnabled(m_lapsButton->isChecked());
}
