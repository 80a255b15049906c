#ifndef FAKEREADER_H
#define FAKEREADER_H

#include "qkworeaderinterface.h"

// A reader without hardware for the window's tests: the results of the
// three calls the window makes are chosen by the test, the calls are
// counted, and tag observations are pushed in by the test.
class FakeReader : public QkwoReaderInterface
{
    Q_OBJECT
public:
    explicit FakeReader(const QString &signature, QObject *parent = nullptr);

    // Hands one observation of the tag to the reader's listeners; with an
    // arrival time on the steady clock (0: none, as a reader without one)
    // and a strength reading from 0 to 255 (-1: none).
    void deliver(const QByteArray &tagId, qint64 arrivalUs = 0, int rssi = -1);
    // The same with the signal strength a reader reports with it.
    void deliverWithRssi(const QByteArray &tagId, quint8 rssi);
    // A new fake is online, as the manager announces an identified reader.
    void setOnline() { setState(Online); }
    // As a reader that did not answer its last command.
    void setNotResponding() { setState(NotResponding); }
    // What the reader says of itself.
    void setAntennaCount(quint8 count) { m_antennaCount = count; }
    void setNameAndLocation(const QString &name, const QString &location)
    {
        m_readerName = name;
        m_readerLocation = location;
    }

    // Reports "in flight" as a reader with a queue to the owner's thread
    // would; -1, the default, is a reader that has none.
    int inFlight = -1;
    int reportsInFlight() const override { return inFlight; }

    int attenuationResult = QkwoGlobal::OK;
    int startResult = QkwoGlobal::OK;
    int stopResult = QkwoGlobal::OK;
    QList<quint16> attenuations;
    QList<quint32> startTimes;
    int stopCalls = 0;

    // What the session sent of the antennas and transmit powers, in order
    // with the attenuation: "attenuation 7", "antennas 1,3" (0: every
    // antenna), "power 2 2750".
    QStringList radioCalls;
    int antennaResult = QkwoGlobal::OK;
    int powerResult = QkwoGlobal::OK;
    // The reason a refusal gives.
    QString failure;
    int setTransmitPower(quint16 antenna, qint16 centiDbm, qint16 &actual) override;
    QString failureText() const override { return failure; }

    int setAttenuation(quint16 value) override;
    int startCyclicInventory(quint32 time) override;
    int stopCyclicInventory() override;

    int initDevice() override;
    int initFamilySettings() override;
    int setReaderName(const QString &name) override;
    int setReaderLocation(const QString &location) override;
    int getMaxAttenuation(quint16 &max) override;
    int getCurrentAttenuation(quint16 &current) override;
    int getMaxSensitivity(qint16 &max) override;
    int getMinSensitivity(qint16 &min) override;
    int getCurrentSensitivity(qint16 &current) override;
    int getFrequency(quint8 &mode, quint8 &maxCount, QList<quint32> &frequencies) override;
    int reboot() override;
    int setHeartBeat(bool on, quint16 interval) override;
    int setAntennaPower(bool on) override;
    int setSensitivity(qint16 target, qint16 &actual) override;
    int switchSystem() override;
    int setFrequency(quint8 mode, const QList<quint32> &frequencies) override;
    int getParam(quint16 address, QByteArray &value) override;
    int setParam(quint16 address, const QByteArray &value) override;
    int setAntennaSequence(const AntennaSequence &sequence) override;
    int getAntennaSequence(AntennaSequence &sequence) override;
    int setWorkingAntenna(quint8 antenna) override;
    int getWorkingAntenna(quint8 &antenna) override;
    int unsupportedOperation(int argument) override;
    int doSingleInventory(QList<QkwoGlobal::TagReadEvent> &tags) override;
    int getRssiChildren(QStringList &names, QList<int> &minimums, QList<int> &maximums,
                        QStringList &units) override;
    QString notificationName(uchar id) override;
    int applicationDataInfo(const QByteArray &data, DataInfo &info) override;
};

#endif // FAKEREADER_H
