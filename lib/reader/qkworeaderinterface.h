#ifndef QKWOREADERINTERFACE_H
#define QKWOREADERINTERFACE_H

#include "qkwotagreadevent.h"
#include "qkwotracemodule.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

class QkwoProtocolHandler;
class QkwoTagManipulatorInterface;

// The abstract reader object through which the application and the reader
// manager talk to one physical reader. Every operation returns a result code
// of QkwoGlobal::Result; out-parameters are written only on OK. The
// operations are slots so that tools can call them by name.
class QkwoReaderInterface : public QObject, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    enum ReaderState { Online = 0, Offline = 1, NotResponding = 3 };
    Q_ENUM(ReaderState)
    enum ReaderAction { ActionNone = 0, ActionIdle = 1, ActionInventory = 2 };
    Q_ENUM(ReaderAction)
    enum ReaderFamily { FamilyNuv = 0, FamilyTov = 1, FamilyUnknown = 2 };
    Q_ENUM(ReaderFamily)

    // One entry per antenna: antenna number and dwell time in milliseconds.
    using AntennaSequence = QList<QPair<quint8, quint32>>;
    // Name and value texts by position, as applicationDataInfo fills them.
    using DataInfo = QMap<int, QPair<QString, QString>>;

    explicit QkwoReaderInterface(QkwoProtocolHandler *protocolHandler, QObject *parent = nullptr);
    ~QkwoReaderInterface() override;

    QkwoProtocolHandler *protocolHandler() const { return m_protocolHandler; }
    QString signature() const { return m_signature; }
    int state() const { return m_state; }
    int action() const { return m_action; }

public slots:
    virtual int initDevice() = 0;
    virtual int initFamilySettings() = 0;
    virtual int setReaderName(const QString &name) = 0;
    virtual int setReaderLocation(const QString &location) = 0;
    virtual int getMaxAttenuation(quint16 &max) = 0;
    virtual int getCurrentAttenuation(quint16 &current) = 0;
    virtual int getMaxSensitivity(qint16 &max) = 0;
    virtual int getMinSensitivity(qint16 &min) = 0;
    virtual int getCurrentSensitivity(qint16 &current) = 0;
    virtual int getFrequency(quint8 &mode, quint8 &maxCount, QList<quint32> &frequencies) = 0;
    virtual int reboot() = 0;
    virtual int setHeartBeat(bool on, quint16 interval) = 0;
    virtual int setAntennaPower(bool on) = 0;
    virtual int setAttenuation(quint16 value) = 0;
    virtual int setSensitivity(qint16 target, qint16 &actual) = 0;
    virtual int switchSystem() = 0;
    virtual int setFrequency(quint8 mode, const QList<quint32> &frequencies) = 0;
    virtual int getParam(quint16 address, QByteArray &value) = 0;
    virtual int setParam(quint16 address, const QByteArray &value) = 0;
    virtual int setAntennaSequence(const QkwoReaderInterface::AntennaSequence &sequence) = 0;
    virtual int getAntennaSequence(QkwoReaderInterface::AntennaSequence &sequence) = 0;
    virtual int setWorkingAntenna(quint8 antenna) = 0;
    virtual int getWorkingAntenna(quint8 &antenna) = 0;
    // Kept in its place so that the slot order stays stable; every reader
    // of this system answers NotAvailable.
    virtual int unsupportedOperation(int argument) = 0;
    virtual int doSingleInventory(QList<QkwoGlobal::TagReadEvent> &tags) = 0;
    virtual int startCyclicInventory(quint32 time) = 0;
    virtual int stopCyclicInventory() = 0;
    virtual QkwoTagManipulatorInterface *getTagManipulator();
    virtual int getRssiChildren(QStringList &names, QList<int> &minimums, QList<int> &maximums,
                                QStringList &units) = 0;
    virtual QString notificationName(uchar id) = 0;
    virtual int applicationDataInfo(const QByteArray &data, QkwoReaderInterface::DataInfo &info) = 0;
    virtual QStringList readerInfoStrings();
    virtual void deviceWasRemoved();

signals:
    void heartBeat();
    void signatureChanged();
    void tagTypeChanged(int type);
    void changedState(int state);
    void changedAction(int action);
    void changedStatusRegister(qulonglong statusRegister);
    void changedGpioValues(ulong gpioValues);
    void changedRssiEnable(bool on, uchar rssiChildCount, QStringList rssiChildNames, int rssiChildMin,
                           int rssiChildMax);
    void changedReadFrequencyEnable(bool on);
    void changedReaderName(QString name);
    void changedReaderLocation(QString location);
    void requestForDelete();
    void lostConnection();
    void inventoryStarted();
    void inventoryStoped();
    void cyclicInventory(const QkwoGlobal::TagReadEvent &tag);
    void exclusive_cyclicInventory(const QkwoGlobal::TagReadEvent &tag);
    void notification(uchar id, QVariant value);
    void resetHeartBeat();

protected slots:
    void handleProtocolHandlerState(int state);
    void heartBeatTimeOut();

public slots:
    void destroy();

protected:
    // Hands one observation to exactly one of the two tag signals: a tool
    // connected to exclusive_cyclicInventory takes the stream for itself.
    void emitTagRead(const QkwoGlobal::TagReadEvent &tag);

    void setSignature(const QString &signature) { m_signature = signature; }
    void setState(int state);
    void setAction(int action);

private:
    QkwoProtocolHandler *m_protocolHandler;
    QString m_signature;
    int m_state = Offline;
    int m_action = ActionIdle;
    bool m_removed = false;
};

#endif // QKWOREADERINTERFACE_H
