#ifndef QKWOKWOREADER_H
#define QKWOKWOREADER_H

#include "qkworeaderinterface.h"
#include "qkwotagevent.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QkwoProtocolHandlerKWO;

// The reader interface on top of the reader's frame protocol: every
// operation is one command of the protocol handler, every interrupt a slot
// that traces it, passes it through a hook and republishes it in reader
// terms. Identifies the reader (initDevice) and turns tag reports into
// TagReadEvents. The families supply the family settings, the RSSI reading,
// the names of trigger and state codes and the descriptive operations.
class QkwoKwoReader : public QkwoReaderInterface
{
    Q_OBJECT
public:
    explicit QkwoKwoReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);
    ~QkwoKwoReader() override;

    QkwoProtocolHandlerKWO *kwoHandler() const { return m_kwoHandler; }

    // --- Operations of the reader interface ---------------------------------

    int initDevice() override;
    int reportsInFlight() const override;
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
    int setAttenuation(quint16 value) override;
    int setSensitivity(qint16 target, qint16 &actual) override;
    int switchSystem() override;
    int setFrequency(quint8 mode, const QList<quint32> &frequencies) override;
    int getParam(quint16 address, QByteArray &value) override;
    int setParam(quint16 address, const QByteArray &value) override;
    int setAntennaSequence(const QkwoReaderInterface::AntennaSequence &sequence) override;
    int getAntennaSequence(QkwoReaderInterface::AntennaSequence &sequence) override;
    int setWorkingAntenna(quint8 antenna) override;
    int getWorkingAntenna(quint8 &antenna) override;
    int unsupportedOperation(int argument) override;
    int doSingleInventory(QList<QkwoGlobal::TagReadEvent> &tags) override;
    int startCyclicInventory(quint32 time) override;
    int stopCyclicInventory() override;

public slots:
    virtual int getAttenuation(quint16 &max, quint16 &current);
    virtual int getSensitivity(qint16 &max, qint16 &min, qint16 &current);
    virtual int getLbtParams(quint16 &listenTime, quint16 &idleTime, quint16 &maxAllocTime, qint16 &rssiThreshold);
    virtual int setLbtParams(quint16 listenTime, quint16 idleTime, quint16 maxAllocTime, qint16 rssiThreshold);
    virtual int switchCommBaudrate(quint32 baudrate);
    virtual int switchCommInterface(quint8 commInterface);
    virtual int sendBootloaderMessage(const QByteArray &data);
    virtual int sendBootloaderMessage(const QByteArray &data, QByteArray &response);
    virtual int saveSettings();
    // On OK the reader has forgotten its heartbeat: it is switched on again.
    virtual int restoreSettings();
    virtual int getGpioCaps(quint32 &mask, quint32 &output, quint32 &input);
    virtual int getGpioDirection(quint32 &direction);
    virtual int setGpioDirection(quint32 direction);
    virtual int getGpioValues(quint32 &values);
    virtual int setGpioValues(quint32 mask);
    virtual int clearGpioValues(quint32 mask);
    virtual int activateNotification(quint8 id);
    virtual int deactivateNotification(quint8 id);
    virtual int applicationCommand(const QByteArray &payload, QByteArray &result);
    virtual int applicationCommand(const QByteArray &payload);

    // Interrupts of the protocol handler, in the reader's thread.
    virtual void deviceClosed();
    virtual void heartBeatSlot();
    virtual void cyclicInventorySlot(const QkwoGlobal::TagEvent &event);
    virtual void statusRegisterChanged(qulonglong value);
    virtual void bootUpFinished(bool finished);
    virtual void notificationSlot(uchar id, const QByteArray &data);
    virtual void applicationInterruptSlot(const QByteArray &data);
    virtual void gpioValuesChanged(ulong values);

protected slots:
    // A family answers false to swallow an interrupt or to take it over.
    virtual bool filterHeartBeat();
    virtual bool filterCyclicInventory(const QkwoGlobal::TagEvent &event);
    virtual bool filterStatusRegister(qulonglong value);
    virtual bool filterBootUp(bool finished);
    virtual bool filterNotification(uchar id, const QByteArray &data);
    virtual bool filterApplicationInterrupt(const QByteArray &data);
    virtual bool filterGpioValues(ulong values);

    // The family's reading of raw tag report items.
    virtual QByteArray convertRssi(const QByteArray &tagId, const QByteArray &rssi) = 0;
    virtual QString triggerName(const QByteArray &tagId, int code) = 0;
    virtual QString stateName(const QByteArray &tagId, quint16 code) = 0;

protected:
    QkwoGlobal::TagReadEvent toTagReadEvent(const QkwoGlobal::TagEvent &event);

    // Tag result of a protocol result: a refusal becomes TagErrorA0..A4
    // when the reader named one of those status bytes.
    int tagResult(int protocolResult) const;
    // One tag access attempt: the tag result, with the state following the
    // protocol result.
    int tagAccess(int protocolResult);

private:
    void connectHandler();
    int identify();
    void decodeReaderType();
    void readOptionalIdentification();
    void readParameterTexts();

    QkwoProtocolHandlerKWO *m_kwoHandler;
};

#endif // QKWOKWOREADER_H
