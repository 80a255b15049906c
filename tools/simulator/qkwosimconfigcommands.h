#ifndef QKWOSIMCONFIGCOMMANDS_H
#define QKWOSIMCONFIGCOMMANDS_H

#include <QByteArray>

struct QkwoSimReaderSettings;

// The reader's answers to identification and configuration commands, as pure
// functions of its settings: class 0x01 (plain answers), the RF settings in
// both command sets, the reader control commands that answer, GPIO, antennas,
// notifications and the status-bit acknowledgement. Commands that change the
// running reader (heartbeat, reboot, system switch, saving and restoring
// settings) belong to the simulator itself.
class QkwoSimConfigCommands
{
public:
    // False when the command is not one of these; otherwise true with the
    // response payload (a refused request gets a status byte other than 0).
    static bool answer(QkwoSimReaderSettings &settings, quint8 command1, quint8 command2,
                       const QByteArray &payload, QByteArray &response);

private:
    static QByteArray identification(const QkwoSimReaderSettings &s, quint8 command2, bool &known);
    static QByteArray rfSetting(QkwoSimReaderSettings &s, quint8 command1, quint8 command2,
                                const QByteArray &payload, bool &known);
    static QByteArray control(QkwoSimReaderSettings &s, quint8 command2, const QByteArray &payload, bool &known);
    static QByteArray gpio(QkwoSimReaderSettings &s, quint8 command2, const QByteArray &payload, bool &known);
    static QByteArray antenna(QkwoSimReaderSettings &s, quint8 command2, const QByteArray &payload, bool &known);

    static QByteArray getAttenuation(const QkwoSimReaderSettings &s);
    static QByteArray getFrequency(const QkwoSimReaderSettings &s);
    static QByteArray getSensitivity(const QkwoSimReaderSettings &s);
    static QByteArray getLbtParams(const QkwoSimReaderSettings &s);
    static QByteArray setAttenuation(QkwoSimReaderSettings &s, const QByteArray &payload);
    static QByteArray setFrequency(QkwoSimReaderSettings &s, const QByteArray &payload);
    static QByteArray setSensitivity(QkwoSimReaderSettings &s, const QByteArray &payload);
    static QByteArray setLbtParams(QkwoSimReaderSettings &s, const QByteArray &payload);
    static QByteArray setParam(QkwoSimReaderSettings &s, const QByteArray &payload);
    static QByteArray getParam(const QkwoSimReaderSettings &s, const QByteArray &payload);
    static QByteArray setText(QString &text, const QByteArray &payload);
    static QByteArray setAntennaSequence(QkwoSimReaderSettings &s, const QByteArray &payload);
    static QByteArray getAntennaSequence(const QkwoSimReaderSettings &s);
    static QByteArray setWorkingAntenna(QkwoSimReaderSettings &s, const QByteArray &payload);
    static QByteArray acknowledgeStatusBit(QkwoSimReaderSettings &s, const QByteArray &payload);
    static QByteArray switchNotification(QkwoSimReaderSettings &s, bool on, const QByteArray &payload);
};

#endif // QKWOSIMCONFIGCOMMANDS_H
