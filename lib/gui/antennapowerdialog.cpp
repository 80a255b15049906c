/*
 * Lets the operator pick which antennas of one reader read and, where the reader has a power
 * table, the transmit power of each. The constructor builds one row per antenna; setSettings()
 * fills the rows and settings() reads them back, so the widgets themselves hold the state. In the
 * settings an empty antenna list stands for every antenna. Powers are hundredths of dBm there and
 * dBm on screen.
 */
#include "antennapowerdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QVBoxLayout>

#include <cmath>

namespace {
// Hundredths of dBm as text with two decimals: 3025 gives "30.25" and -150 gives "-1.50".
QString dbmText(qint16 centiDbm)
{
    return QString::number(double(centiDbm) / 100.0, 'f', 2);
}
} // namespace

AntennaPowerDialog::AntennaPowerDialog(const Reader &reader, QWidget *parent)
    : QDialog(parent)
    , shown(reader)
{
    setWindowTitle(tr("LLRP Antennas"));

    const QString span = reader.hasPowerTable
                             ? tr("transmit power %1 to %2 dBm").arg(dbmText(reader.lowestCentiDbm),
                                                                     dbmText(reader.highestCentiDbm))
                             : tr("no transmit power table");
    auto *intro = new QLabel(tr("Reader %1: %2 antenna(s), %3. Taken at the next Start, at once during a race.")
                                 .arg(reader.signature.toHtmlEscaped())
                                 .arg(reader.antennaCount)
                                 .arg(span),
                             this);
    intro->setObjectName(QStringLiteral("antennaIntro"));
    intro->setWordWrap(true);

    allAntennas = new QRadioButton(tr("Every antenna reads"), this);
    allAntennas->setObjectName(QStringLiteral("allAntennas"));
    chosenAntennas = new QRadioButton(tr("Only the antennas ticked below"), this);
    chosenAntennas->setObjectName(QStringLiteral("chosenAntennas"));
    allAntennas->setChecked(true);
    ownPower = new QCheckBox(tr("Transmit power per antenna (instead of the Reader Attenuation)"), this);
    ownPower->setObjectName(QStringLiteral("ownPower"));
    // Without a power table this stays unticked and disabled, so settings() yields no powers and
    // updateEnabled() keeps the power boxes off.
    ownPower->setEnabled(reader.hasPowerTable);

    // A reader may have many antennas: the rows scroll.
    auto *rows = new QWidget;
    auto *grid = new QGridLayout(rows);
    grid->addWidget(new QLabel(tr("<b>Antenna</b>")), 0, 0);
    grid->addWidget(new QLabel(tr("<b>Reads</b>")), 0, 1);
    grid->addWidget(new QLabel(tr("<b>Transmit power</b>")), 0, 2);
    for (int antenna = 1; antenna <= reader.antennaCount; ++antenna) {
        grid->addWidget(new QLabel(QString::number(antenna)), antenna, 0);
        auto *box = new QCheckBox;
        box->setObjectName(QStringLiteral("antenna%1").arg(antenna));
        box->setChecked(true);
        grid->addWidget(box, antenna, 1);
        auto *power = new QDoubleSpinBox;
        power->setObjectName(QStringLiteral("power%1").arg(antenna));
        power->setDecimals(2);
        power->setSingleStep(0.25);
        power->setSuffix(tr(" dBm"));
        // The range goes in before the value, since a spin box clamps a value to its current
        // range.
        power->setRange(reader.lowestCentiDbm / 100.0, reader.highestCentiDbm / 100.0);
        power->setValue(reader.highestCentiDbm / 100.0);
        grid->addWidget(power, antenna, 2);
        // Both lists grow together, so antenna n sits at index n - 1 in each; the other methods
        // count on it.
        antennaBoxes << box;
        powerBoxes << power;
        connect(box, &QCheckBox::toggled, this, &AntennaPowerDialog::updateEnabled);
    }
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(reader.antennaCount + 1, 1);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(rows);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every row of a reader of a few antennas in sight; more scroll.
    const QSize rowsSize = rows->sizeHint();
    // The horizontal bar is off, so the width must leave room for the vertical one. The height
    // stops at 320: with no frame, rows 150 high give 152, rows 600 high give 320.
    scroll->setMinimumSize(rowsSize.width() + scroll->verticalScrollBar()->sizeHint().width(),
                           qMin(rowsSize.height() + 2 * scroll->frameWidth() + 2, 320));

    note = new QLabel(this);
    note->setObjectName(QStringLiteral("antennaNote"));
    note->setWordWrap(true);
    note->hide();
    problemLabel = new QLabel(this);
    problemLabel->setObjectName(QStringLiteral("antennaProblem"));
    problemLabel->setWordWrap(true);
    problemLabel->hide();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &AntennaPowerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(allAntennas, &QRadioButton::toggled, this, &AntennaPowerDialog::updateEnabled);
    connect(ownPower, &QCheckBox::toggled, this, &AntennaPowerDialog::updateEnabled);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(allAntennas);
    layout->addWidget(chosenAntennas);
    layout->addWidget(ownPower);
    layout->addWidget(scroll, 1);
    layout->addWidget(note);
    layout->addWidget(problemLabel);
    layout->addWidget(buttons);
    // allAntennas was ticked before its signal was connected, so the first enabled states are set
    // here.
    updateEnabled();
}

void AntennaPowerDialog::setSettings(const ReaderAntennaSettings &settings)
{
    QStringList lacking;
    // Qt will not untick the checked button of an exclusive pair, so when antennas are listed this
    // call does nothing and ticking chosenAntennas makes the switch.
    allAntennas->setChecked(settings.antennas.isEmpty());
    chosenAntennas->setChecked(!settings.antennas.isEmpty());
    for (int index = 0; index < antennaBoxes.size(); ++index)
        antennaBoxes.at(index)->setChecked(settings.antennas.isEmpty() || settings.antennas.contains(quint16(index + 1)));
    for (const quint16 antenna : settings.antennas) {
        // For a reader of 4 antennas, a list of 2 and 6 ticks box 2 and names 6 in the note. A
        // list of 6 alone ticks nothing, and problem() then holds up OK.
        if (antenna > antennaBoxes.size())
            lacking << tr("antenna %1 (the reader has %2)").arg(antenna).arg(shown.antennaCount);
    }
    ownPower->setChecked(!settings.powers.isEmpty() && shown.hasPowerTable);
    for (auto it = settings.powers.cbegin(); it != settings.powers.cend(); ++it) {
        // No box exists for this antenna, so it must be skipped before the index below; it is
        // named here only if the antenna loop has not named it already.
        if (it.key() > powerBoxes.size()) {
            if (!settings.antennas.contains(it.key()))
                lacking << tr("a power for antenna %1").arg(it.key());
            continue;
        }
        if (it.value() < shown.lowestCentiDbm || it.value() > shown.highestCentiDbm)
            lacking << tr("%1 dBm on antenna %2").arg(dbmText(it.value())).arg(it.key());
        // Outside the range the spin box clamps: 3150 with a highest of 3000 shows 30.00.
        powerBoxes.at(it.key() - 1)->setValue(it.value() / 100.0);
    }
    note->setText(lacking.isEmpty() ? QString()
                                    : tr("Not for this reader, left out: %1.").arg(lacking.join(QStringLiteral(", "))));
    note->setVisible(!lacking.isEmpty());
    updateEnabled();
}

ReaderAntennaSettings AntennaPowerDialog::settings() const
{
    ReaderAntennaSettings settings;
    for (int index = 0; index < antennaBoxes.size(); ++index) {
        const quint16 antenna = quint16(index + 1);
        // With every antenna reading, the list stays empty whatever the ticks say. Ticking every
        // box under the other choice gives the full list instead.
        if (chosenAntennas->isChecked() && antennaBoxes.at(index)->isChecked())
            settings.antennas << antenna;
        // Powers go in for unticked antennas too. Rounding matters: 0.29 * 100.0 comes out just
        // under 29, which a plain cast would cut to 28.
        if (ownPower->isChecked())
            settings.powers.insert(antenna, qint16(std::lround(powerBoxes.at(index)->value() * 100.0)));
    }
    return settings;
}

QString AntennaPowerDialog::problem() const
{
    // An empty list would be read back as every antenna, the opposite of no ticks.
    if (chosenAntennas->isChecked() && settings().antennas.isEmpty())
        return tr("Tick at least one antenna, or let every antenna read.");
    return QString();
}

void AntennaPowerDialog::accept()
{
    const QString why = problem();
    problemLabel->setText(why);
    problemLabel->setVisible(!why.isEmpty());
    if (why.isEmpty())
        QDialog::accept();
}

// Disabled boxes keep their ticks and values, so switching back brings them up again. Listening to
// allAntennas alone is enough, as the two radio buttons change together.
void AntennaPowerDialog::updateEnabled()
{
    for (int index = 0; index < antennaBoxes.size(); ++index) {
        antennaBoxes.at(index)->setEnabled(chosenAntennas->isChecked());
        powerBoxes.at(index)->setEnabled(ownPower->isChecked());
    }
}
