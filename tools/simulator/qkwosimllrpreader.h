#ifndef QKWOSIMLLRPREADER_H
#define QKWOSIMLLRPREADER_H

#include "llrpclientmessages.h"
#include "llrpframesplitter.h"
#include "llrpreadermessages.h"
#include "qkwosimfaultlist.h"
#include "qkwosimgroundtruth.h"
#include "qkwosimpopulation.h"
#include "qkwotracemodule.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QVector>

class QkwoSimClock;
class QkwoSimScheduler;

// An LLRP reader as a client sees it on TCP: it greets a new connection
// with its connection event, answers the client's setup, runs one ROSpec
// at a time, reports the simulated tag population's passages (the same lap
// model as our own simulated reader: first passages early in each run, then
// a lap plus or minus the spread, a burst of reads per passage) and sends
// keepalives. Like QkwoReaderSimulator it knows no device: receive() and
// transmit() sit on the link, and all timing comes from the clock.
class QkwoSimLlrpReader : public QObject, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    explicit QkwoSimLlrpReader(QkwoSimClock *clock, QObject *parent = nullptr);

    void setPopulation(const QkwoSimPopulationConfig &config);
    void setAntennaCount(int count) { m_antennaCount = qBound(1, count, 255); }
    // Peak RSSI of every read, dBm, where no read zone gives one.
    void setPeakRssi(qint8 dbm) { m_peakRssi = dbm; }
    // Faults on the messages it sends; a fault's id is the LLRP message
    // type (KEEPALIVE 3e, RO_ACCESS_REPORT 3d, ...), and without an id it
    // spoils answers only.
    void armFault(const QkwoSimFault &fault) { m_faults.arm(fault); }
    int armedFaults() const { return m_faults.armedCount(); }
    // True while it restarts after a restart fault: no client is taken.
    bool isRestarting() const { return m_restarting; }
    // Transmit power table, index 1.., hundredths of dBm: 10 to 30 dBm in
    // steps of a quarter dB.
    static QList<QPair<quint16, qint16>> powerTable();
    // The power table index each antenna transmits at; the highest after
    // a reset.
    quint16 powerIndex(int antenna) const;
    QList<quint16> roSpecAntennas() const { return m_roSpec.antennaIds; }
    // The reader's UTC clock runs this far ahead of the simulator's.
    void setClockOffsetMs(qint64 ms) { m_clockOffsetMs = ms; }
    // Stops sending keepalives (a reader that hangs) while the link stays.
    void setMuted(bool muted) { m_muted = muted; }

    bool isInventoryRunning() const { return m_running; }
    int inventoryRun() const { return m_run; }
    quint32 keepaliveIntervalMs() const { return m_keepaliveMs; }
    int keepaliveAcks() const { return m_keepaliveAcks; }
    bool closeRequested() const { return m_closeRequested; }
    const QkwoSimGroundTruth &groundTruth() const { return m_groundTruth; }

    // The reader's UTC clock at a simulator time, microseconds.
    qint64 readerUtcUs(qint64 ms) const;

public slots:
    // A client connected: the connection event goes out.
    void linkOpened();
    void receive(const QByteArray &bytes);
    void linkClosed();
    void finishPassages();

signals:
    void transmit(const QByteArray &bytes);
    void closeLinkRequested();
    void messageReceived(int type);
    void passageCompleted(const QkwoSimPassage &passage);

private:
    struct TagRun
    {
        quint64 nextPassage = 0;
        QVector<quint64> reads;
        bool inPassage = false;
        QkwoSimPassage passage;
    };

    void handle(const QByteArray &message);
    void answer(quint16 type, quint32 id, quint16 code = 0, const QString &description = QString());
    // Every message goes out here, where the faults are.
    void send(const QByteArray &message, bool isResponse);
    void sendSpoiled(const QkwoSimFault &fault, const QByteArray &message);
    void restart(int downMs);
    void resetConfiguration();
    // The antenna the read of a tag is reported on: the one the options
    // name, else the n-th of the ROSpec's (a zone's second antenna: its
    // second).
    quint16 reportedAntenna(int zoneAntenna) const;
    qint8 peakRssiAt(double dbm, quint16 antenna) const;
    void startInventory();
    void stopInventory();
    void startPassage(int tag);
    void readTag(int tag, bool last, double dbm, int zoneAntenna);
    void completePassage(int tag);
    void flushReports();
    void scheduleKeepalive();

    QkwoSimScheduler *m_scheduler;
    LlrpFrameSplitter m_splitter;
    QkwoSimPopulation m_population;
    QkwoSimGroundTruth m_groundTruth;
    QVector<TagRun> m_tagRuns;
    QList<LlrpReaderMessages::TagReport> m_pending;
    int m_antennaCount = 4;
    qint8 m_peakRssi = -55;
    qint64 m_clockOffsetMs = 0;
    bool m_muted = false;
    QkwoSimFaultList m_faults;
    bool m_frozen = false;
    bool m_restarting = false;
    QMap<int, quint16> m_powerIndex;
    bool m_hasRoSpec = false;
    bool m_enabled = false;
    LlrpClientMessages::RoSpec m_roSpec;
    quint16 m_reportEveryTags = 1;
    bool m_running = false;
    int m_run = 0;
    quint32 m_keepaliveMs = 0;
    quint64 m_keepaliveTask = 0;
    int m_keepaliveAcks = 0;
    quint32 m_nextId = 1;
    bool m_closeRequested = false;
};

#endif // QKWOSIMLLRPREADER_H
