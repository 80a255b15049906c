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

class QTimer;
class QkwoProtocolHandler;
class QkwoReaderClock;
class QkwoTagManipulatorInterface;

// The abstract reader object through which the application and the reader
// manager talk to one physical reader. Every operation returns a result code
// of QkwoGlobal::Result; out-parameters are written only on OK. The
// operations are slots so that tools can call them by name.
//
// The interface owns the reader's protocol handler, keeps what the
// identification learnt about the reader, tracks the connection state and
// the current action and supervises the reader's heartbeat.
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

    // The supervision timer runs for this many heartbeat intervals.
    static constexpr int HeartBeatMultiplier = 4;

    // One entry per antenna: antenna number and dwell time in milliseconds.
    using AntennaSequence = QList<QPair<quint8, quint32>>;
    // Name and value texts by position, as applicationDataInfo fills them.
    using DataInfo = QMap<int, QPair<QString, QString>>;

    // Takes ownership of the handler (it becomes a child of the reader).
    explicit QkwoReaderInterface(QkwoProtocolHandler *protocolHandler, QObject *parent = nullptr);
    ~QkwoReaderInterface() override;

    QkwoProtocolHandler *protocolHandler() const { return m_protocolHandler; }
    QString readerName() const { return m_readerName; }
    QString readerLocation() const { return m_readerLocation; }
    QString signature() const { return m_signature; }
    QString serialNumber() const { return m_serialNumber; }
    quint32 readerId() const { return m_readerId; }
    int readerFamily() const { return m_readerFamily; }
    quint32 readerType() const { return m_readerType; }
    QString readerTypeString() const { return m_readerTypeString; }
    int readerModel() const { return m_readerModel; }
    int tagType() const { return m_tagType; }
    quint32 hardwareRevision() const { return m_hardwareRevision; }
    QString hardwareRevisionString() const { return m_hardwareRevisionString; }
    quint32 softwareRevision() const { return m_softwareRevision; }
    QString softwareRevisionString() const { return m_softwareRevisionString; }
    quint32 bootloaderRevision() const { return m_bootloaderRevision; }
    QString bootloaderRevisionString() const { return m_bootloaderRevisionString; }
    int currentSystem() const { return m_currentSystem; }
    QString currentSystemString() const { return m_currentSystemString; }
    QString parameterTextFFF0() const { return m_parameterTextFFF0; }
    QString parameterTextFFF1() const { return m_parameterTextFFF1; }
    QString parameterTextFFF2() const { return m_parameterTextFFF2; }
    int state() const { return m_state; }
    int action() const { return m_action; }
    qulonglong statusRegister() const { return m_statusRegister; }
    quint32 gpioValues() const { return m_gpioValues; }
    QMap<quint8, QString> statusBitNames() const { return m_statusBitNames; }
    quint8 antennaCount() const { return m_antennaCount; }
    const QTimer *heartBeatTimer() const { return m_heartBeatTimer; }
    bool heartBeatReceived() const { return m_heartBeatReceived; }
    // Milliseconds since the last heartbeat (or since the supervision was
    // set up); 0 while the stopwatch has never been started.
    qint64 lastHeartBeat() const;
    int heartBeatInterval() const { return m_heartBeatInterval; }
    bool answerHeartBeats() const { return m_answerHeartBeats; }
    bool initialized() const { return m_initialized; }
    bool removed() const { return m_removed; }

    // The clock behind lastHeartBeat; not owned. The steady system clock
    // unless a test supplies its own.
    void setClock(QkwoReaderClock *clock);

    // Reports this reader has received and not yet announced in its owner's
    // thread (reads waiting behind a busy owner): while there are any, reads
    // stamped no earlier than the last one announced are still to come.
    // -1: the reader has no such queue and announces each read as it is
    // stamped.
    virtual int reportsInFlight() const { return -1; }

    // Transmit power per antenna in hundredths of dBm, for a reader that
    // sets it so rather than by attenuation steps; NotAvailable elsewhere.
    // Antenna 0 sets every antenna; actual is the power the reader took.
    // Not slots, so that the slot order of our own readers stays as it is.
    virtual int getTransmitPowers(QList<QPair<quint16, qint16>> &powers);
    virtual int setTransmitPower(quint16 antenna, qint16 centiDbm, qint16 &actual);
    // Why the last operation failed, in words, where a reader knows more
    // than its result code says; empty otherwise.
    virtual QString failureText() const { return QString(); }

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
    // Gives the device up for good: runs once, releases the handler and
    // announces the loss with exactly one lostConnection().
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
    // The reader reported its own state: 0 idle, 1 scanning, 2 gone.
    void handleProtocolHandlerState(int state);
    void heartBeatTimeOut();

public slots:
    // Releases the handler and asks the owner to delete the reader.
    void destroy();

protected:
    // Hands one observation to exactly one of the two tag signals: a tool
    // connected to exclusive_cyclicInventory takes the stream for itself.
    void emitTagRead(const QkwoGlobal::TagReadEvent &tag);

    void setState(int state);
    void setAction(int action);
    // The state that a command's result implies; returns the result
    // unchanged so that operations can pass it on.
    int mapResult(int result);

    // Supervision after the reader accepted a heartbeat setting.
    void superviseHeartBeat(bool on, quint16 interval);
    void setAnswerHeartBeats(bool on) { m_answerHeartBeats = on; }
    // A heartbeat arrived; returns the milliseconds since the previous one.
    qint64 noteHeartBeat();

    // Filled by the identification of the protocol reader and its families.
    QString m_readerName;
    QString m_readerLocation;
    QString m_signature;
    QString m_serialNumber;
    quint32 m_readerId = 0;
    int m_readerFamily = FamilyUnknown;
    quint32 m_readerType = 0;
    QString m_readerTypeString;
    int m_readerModel = 0;
    int m_tagType = QkwoGlobal::TAG_UNKNOWN;
    quint32 m_hardwareRevision = 0;
    QString m_hardwareRevisionString;
    quint32 m_softwareRevision = 0;
    QString m_softwareRevisionString;
    quint32 m_bootloaderRevision = 0;
    QString m_bootloaderRevisionString;
    int m_currentSystem = 1;
    QString m_currentSystemString;
    QString m_parameterTextFFF0;
    QString m_parameterTextFFF1;
    QString m_parameterTextFFF2;
    qulonglong m_statusRegister = 0;
    quint32 m_gpioValues = 0;
    QMap<quint8, QString> m_statusBitNames;
    quint8 m_antennaCount = 0;
    bool m_initialized = false;

private:
    // True once nothing more may be announced about the device: the handler
    // marked it removed, or the reader released it itself.
    bool deviceGivenUp() const;
    void releaseHandler();
    void restartSupervision();

    QkwoProtocolHandler *m_protocolHandler;
    int m_state = Offline;
    int m_action = ActionIdle;
    QTimer *m_heartBeatTimer = nullptr;
    bool m_heartBeatReceived = false;
    qint64 m_lastHeartBeatMs = 0;
    bool m_lastHeartBeatStarted = false;
    int m_heartBeatInterval = 0;
    bool m_answerHeartBeats = false;
    bool m_heartBeatSupervised = false;
    bool m_removed = false;
    bool m_handlerReleased = false;
    QkwoReaderClock *m_clock;
};

#endif // QKWOREADERINTERFACE_H
