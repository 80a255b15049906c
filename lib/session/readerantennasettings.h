#ifndef READERANTENNASETTINGS_H
#define READERANTENNASETTINGS_H

#include <QList>
#include <QMap>
#include <QString>

// Which antennas of a reader read and the transmit power of each, for a
// reader that sets its power per antenna in dBm (an LLRP reader). The
// session sends them at every Start and when a reader joins a run; a
// front end keeps them per reader as text.
class ReaderAntennaSettings
{
public:
    // The antennas that read, 1 and up; empty: every antenna.
    QList<quint16> antennas;
    // Transmit power by antenna, hundredths of dBm; empty: the reader's
    // power comes from the attenuation, as for our own readers.
    QMap<quint16, qint16> powers;

    bool isEmpty() const { return antennas.isEmpty() && powers.isEmpty(); }
    bool operator==(const ReaderAntennaSettings &other) const
    {
        return antennas == other.antennas && powers == other.powers;
    }
    bool operator!=(const ReaderAntennaSettings &other) const { return !(*this == other); }

    // "antennas=1,3;power=1:27.50,3:30.00" ("antennas=all", "power=" for
    // none): what a settings file keeps.
    QString toText() const;
    // False with why for a text that is not one (a file edited by hand);
    // settings are then unchanged.
    static bool parse(const QString &text, ReaderAntennaSettings *settings, QString *why);
    // "antennas 1, 3; 27.50 dBm on 1, 30.00 dBm on 3", for a status line.
    QString description() const;
};

#endif // READERANTENNASETTINGS_H
