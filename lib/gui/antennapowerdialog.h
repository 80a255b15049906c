#ifndef ANTENNAPOWERDIALOG_H
#define ANTENNAPOWERDIALOG_H

#include "readerantennasettings.h"

#include <QDialog>
#include <QString>
#include <QVector>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QRadioButton;

// The antennas of one reader that read, and the transmit power of each in
// dBm within the reader's power table, for a reader that sets its power so
// (an LLRP reader). Its power left unset, the reader's power comes from the
// attenuation of the settings panel. The owner keeps the settings and
// hands them to the race session.
class AntennaPowerDialog : public QDialog
{
    Q_OBJECT

public:
    // What the reader told of itself when it connected.
    struct Reader
    {
        QString signature;
        int antennaCount = 0;
        // The span of its power table, hundredths of dBm; no table: no
        // power can be set.
        bool hasPowerTable = false;
        qint16 lowestCentiDbm = 0;
        qint16 highestCentiDbm = 0;
    };

    explicit AntennaPowerDialog(const Reader &reader, QWidget *parent = nullptr);

    // Antennas and powers the reader lacks or cannot take are shown as
    // near as the dialog can, and said so in its note.
    void setSettings(const ReaderAntennaSettings &settings);
    ReaderAntennaSettings settings() const;
    // Why OK does not close it; empty when it would.
    QString problem() const;

public slots:
    void accept() override;

private:
    void updateEnabled();

    Reader shown;
    QRadioButton *allAntennas = nullptr;
    QRadioButton *chosenAntennas = nullptr;
    QCheckBox *ownPower = nullptr;
    QVector<QCheckBox *> antennaBoxes;
    QVector<QDoubleSpinBox *> powerBoxes;
    QLabel *note = nullptr;
    QLabel *problemLabel = nullptr;
};

#endif // ANTENNAPOWERDIALOG_H
