#ifndef LLRPREADER_H
#define LLRPREADER_H

#include "llrpclientmessages.h"
#include "llrpreadermessages.h"
#include "qkworeaderinterface.h"

#include <QByteArray>
#include <QMap>
#include <QString>

class LlrpTransport;
class QTimer;

// An LLRP reader on TCP as one of our readers: the application, the reader
// manager and zirkulo-reader drive it through QkwoReaderInterface like any
// other. initDevice() connects, waits for the reader's connection event,
// asks for its capabilities and sets it up (factory defaults, keepalives, a
// report per tag with antenna, peak RSSI and first-seen time, no ROSpec of
// anyone else's). The cyclic inventory is one ROSpec that runs until it is
// stopped; each tag it reports becomes a cyclicInventory() read.
//
// The reader stamps a tag with its own UTC clock. The connection event
// carries that clock's reading, which is set against our steady clock the
// moment the event arrives: a read's arrivalUs is then the reader's
// first-seen time on our time line, network delays after that moment and
// the owner thread's business not included.
//
// Operations block their caller until the reader answers, as those of our
// other readers do.
class LlrpReader : public QkwoReaderInterface
{
    Q_OBJECT
public:
    static const quint16 DefaultPort = 5084;
    // The link counts as lost after two keepalives that did not come.
    static const int MissedKeepalives = 2;
    static const quint32 DefaultKeepaliveMs = 1000;

    LlrpReader(const QString &host, quint16 port, QObject *parent = nullptr);
    ~LlrpReader() override;

    // Why the last operation failed; empty after one that did not.
    QString errorString() const { return m_error; }
    const LlrpReaderMessages::Capabilities &capabilities() const { return m_capabilities; }
    // The reader's UTC clock minus ours, microseconds, at the connection.
    qint64 clockOffsetUs() const { return m_clockOffsetUs; }
    // Milliseconds between the reader's keepalives; 0: none asked for.
    quint32 keepaliveIntervalMs() const { return m_keepaliveMs; }
    void setKeepaliveIntervalMs(quint32 ms) { m_keepaliveMs = ms; }
    // How long an answer may take.
    void setResponseTimeoutMs(int ms) { m_responseTimeoutMs = ms; }
    // How long a single inventory listens.
    void setSingleInventoryMs(int ms) { m_singleInventoryMs = ms; }

    // The antennas its ROSpec inventories; empty: every antenna. Taken by
    // the next initDevice(); on a connected reader setAntennaSequence()
    // changes them at once.
    // Antenna 0 among them is every antenna.
    void setAntennas(const QList<quint16> &antennaIds)
    {
        m_antennaIds = antennaIds.contains(0) ? QList<quint16>() : antennaIds;
    }
    QList<quint16> antennas() const { return m_antennaIds; }
    // The transmit power asked of an antenna (0: of each), hundredths of
    // dBm, taken by the next initDevice(); setTransmitPower() changes it on
    // a connected reader.
    void setTransmitPowerSetting(quint16 antenna, qint16 centiDbm);

    // The entry of a transmit power table (index, hundredths of dBm) that
    // a power asked for becomes: the highest not above it. False with the
    // reason for a power outside the table.
    static bool powerEntry(const QList<QPair<quint16, qint16>> &table, qint16 centiDbm,
                           QPair<quint16, qint16> &entry, QString *error);

    int getTransmitPowers(QList<QPair<quint16, qint16>> &powers) override;
    int setTransmitPower(quint16 antenna, qint16 centiDbm, qint16 &actual) override;
    QString failureText() const override { return m_error; }

    // The tag read that a TagReportData becomes: readerUtcUs and steadyUs
    // are the same moment on the reader's clock and on ours.
    static QkwoGlobal::TagReadEvent tagRead(const LlrpReaderMessages::TagReport &report, qint64 readerUtcUs,
                                            qint64 steadyUs, qint64 arrivalUs);
    // The RSSI bytes of our readers: the share of -120..-30 dBm in percent,
    // then the dBm as a signed byte.
    static QByteArray rssiBytes(qint8 dbm);

public slots:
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
    int getRssiChildren(QStringList &names, QList<int> &minimums, QList<int> &maximums,
                        QStringList &units) override;
    QString notificationName(uchar id) override;
    int applicationDataInfo(const QByteArray &data, QkwoReaderInterface::DataInfo &info) override;
    QStringList readerInfoStrings() override;
    void deviceWasRemoved() override;
    // Stops a running inventory and says goodbye: STOP_ROSPEC, then
    // CLOSE_CONNECTION. Runs once; the destructor runs it too.
    void closeConnection();

private slots:
    void takeReport(const QByteArray &body, qint64 arrivalUs);
    void keepaliveArrived();
    void linkLost(const QString &reason);
    void keepaliveMissing();

private:
    // Sends a request and waits for its answer of the given type; OK only
    // for an LLRPStatus of success.
    int request(const QByteArray &message, quint16 answerType, QByteArray *answerBody = nullptr);
    int connectAndSetUp();
    int fail(int result, const QString &reason);
    void superviseKeepalives();
    // NOK with the reason for an antenna the reader does not have; 0 is
    // every antenna.
    int checkAntenna(quint16 antenna);
    // The reader's antenna configurations as it has them now; a reader
    // that does not tell keeps what was set.
    void learnPowers();
    // Sends the powers asked for, each the entry of the table it becomes.
    int sendPowers(const QMap<quint16, qint16> &asked);
    // A ROSpec on the reader inventories the antennas of its time: it is
    // replaced, and runs again if it ran.
    int replaceRoSpec();
    QList<quint16> antennasInUse() const;

    QString m_host;
    quint16 m_port;
    LlrpTransport *m_transport;
    QTimer *m_keepaliveTimer;
    QString m_error;
    LlrpReaderMessages::Capabilities m_capabilities;
    quint32 m_keepaliveMs = DefaultKeepaliveMs;
    int m_responseTimeoutMs = 3000;
    int m_singleInventoryMs = 1000;
    QList<quint16> m_antennaIds;
    // Asked for, by antenna; 0: every antenna.
    QMap<quint16, qint16> m_askedPower;
    // As the reader has them, by antenna.
    QMap<quint16, LlrpClientMessages::AntennaPower> m_powers;
    quint32 m_roSpecId = 1;
    bool m_roSpecAdded = false;
    bool m_running = false;
    bool m_closed = false;
    qint64 m_readerUtcAtConnectUs = 0;
    qint64 m_steadyAtConnectUs = 0;
    qint64 m_clockOffsetUs = 0;
    // Set while a single inventory collects what the reports bring.
    QList<QkwoGlobal::TagReadEvent> *m_collecting = nullptr;
};

#endif // LLRPREADER_H
