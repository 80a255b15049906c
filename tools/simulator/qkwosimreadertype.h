#ifndef QKWOSIMREADERTYPE_H
#define QKWOSIMREADERTYPE_H

#include <QByteArray>
#include <QString>

// The 32-bit reader type the simulated reader reports: model code in the top
// byte (0x01, 0x02 Nuv; 0x80..0x83 Tov; 0xFF the simulator, which the host
// treats as a Tov reader), variant in the low byte, which selects the host's
// reader class.
class QkwoSimReaderType
{
public:
    enum : quint32 { Simulator = 0xFF000000u };

    // "MODEL[:VARIANT]" with MODEL one of sim, tov-kx1, tov-kx2, tov-kx3,
    // nuv-kx1, nuv-kx2 and VARIANT a name of that family or a number 0..255;
    // or the whole type as a number ("0x80000004"). False with a one-line
    // reason in *error when the text is none of these.
    static bool parse(const QString &text, quint32 &type, QString *error = nullptr);

    static bool isNuv(quint32 type);
    static bool isTov(quint32 type);

    // A raw RSSI that the family's conversion shows as a plausible reading.
    static QByteArray defaultRssi(quint32 type);

    // The accepted names, for --help.
    static QString helpText();
};

#endif // QKWOSIMREADERTYPE_H
