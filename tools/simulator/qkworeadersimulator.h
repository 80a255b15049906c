#ifndef QKWOREADERSIMULATOR_H
#define QKWOREADERSIMULATOR_H

#include "qkwoframeparser.h"
#include "qkwosimfaultlist.h"
#include "qkwosimgroundtruth.h"
#include "qkwosimpopulation.h"
#include "qkwosimreadersettings.h"
#include "qkwotracemodule.h"

#include <QObject>
#include <QSet>
#include <QVector>

#include <functional>

class QkwoSimClock;
class QkwoSimOutputQueue;
class QkwoSimScheduler;

// A reader as the host sees it through its byte channel: it takes the host's
// bytes in any chunking, answers the commands, keeps what the host sets,
// sends heartbeats and tag reports of a simulated tag population, and can be
// told to misbehave. It knows no device: receive() and transmit() sit on
// whatever channel carries the bytes. All timing comes from the clock given
// at construction.
class QkwoReaderSimulator : public QObject, public QkwoTraceModule
{
    Q_OBJECT
    Q_INTERFACES(QkwoTraceModule)
public:
    enum TagAccessMode {
        AnswerImmediately, // read, write and application commands answer with their result
        AnswerPending      // they answer 01 <operation id>, the result follows as interrupt 0x08
    };

    explicit QkwoReaderSimulator(QkwoSimClock *clock, QObject *parent = nullptr);
    ~QkwoReaderSimulator() override;

    QkwoSimReaderSettings &settings() { return m_settings; }
    const QkwoSimReaderSettings &settings() const { return m_settings; }
    // Also what Restore Settings brings back until the host saves.
    void setSettings(const QkwoSimReaderSettings &settings);

    QkwoSimPopulation &population() { return m_population; }
    // A new population; an inventory that runs is stopped first.
    void setPopulation(const QkwoSimPopulationConfig &config);

    void setTagAccessMode(TagAccessMode mode, int pendingDelayMs = 50);
    TagAccessMode tagAccessMode() const { return m_tagAccessMode; }
    void setSingleInventoryRecordsPerFrame(int records);
    // State-changed interrupts when a cyclic inventory starts and stops (default on).
    void setStateInterrupts(bool on) { m_stateInterrupts = on; }
    // The next count tag operations fail with this status without touching a tag.
    void injectTagError(quint8 status, int count = 1);

    void armFault(const QkwoSimFault &fault) { m_faults.arm(fault); }
    void clearFaults() { m_faults.clear(); }
    int armedFaults() const { return m_faults.armedCount(); }

    bool isInventoryRunning() const { return m_inventoryRunning; }
    int inventoryRun() const { return m_run; }
    int heartbeatInterval() const { return m_heartbeatInterval; }
    int hostHeartbeats() const { return m_hostHeartbeats; }
    int rejectedFrames() const { return m_rejectedFrames; }
    int reboots() const { return m_reboots; }

    const QkwoSimGroundTruth &groundTruth() const { return m_groundTruth; }
    bool writeGroundTruth(const QString &path, QString *error = nullptr) const;

    QkwoSimScheduler *scheduler() const { return m_scheduler; }

    // Interrupts of the reader's own accord.
    void sendInterrupt(quint8 code, const QByteArray &payload);
    void changeStatusRegister(quint64 value);
    void changeGpioInputs(quint32 values);

public slots:
    void receive(const QByteArray &bytes);
    // The host's end of the link is gone: stop everything that talks.
    void linkClosed();
    // Drop the link from the reader's side.
    void closeLink();
    // Ends the passages in progress so the ground truth holds every read sent.
    void finishPassages();

signals:
    void transmit(const QByteArray &bytes);
    void closeLinkRequested();
    void commandReceived(int messageId, const QByteArray &payload);
    void passageCompleted(const QkwoSimPassage &passage);
    void inventoryStateChanged(bool running);

private:
    struct TagRun
    {
        quint64 nextPassage = 0;
        QVector<quint64> reads;
        bool inPassage = false;
        QkwoSimPassage passage;
    };

    void handleFrame(const QByteArray &frame);
    bool handleRuntimeCommand(quint8 command1, quint8 command2, const QByteArray &payload);
    bool handleTagCommand(quint8 command1, quint8 command2, const QByteArray &payload);
    void respond(quint8 command1, quint8 command2, const QByteArray &payload);
    void sendFrame(quint8 command1, quint8 command2, const QByteArray &payload, bool isResponse);
    void sendSpoiled(const QkwoSimFault &fault, const QByteArray &frame);

    QByteArray setHeartBeat(const QByteArray &payload);
    void stopHeartBeat();
    void scheduleHeartBeat(qint64 atMs);
    void restart(bool switchSystem);

    void cyclicInventoryCommand(const QByteArray &payload);
    void startInventory(quint32 durationMs);
    void stopInventory();
    void setReaderState(int state);
    void schedulePassage(int tag, qint64 atMs);
    void changeLaps();
    void startPassage(int tag);
    void readTag(int tag, bool last, const QByteArray &rssi = QByteArray(), quint8 antenna = 0);
    void completePassage(int tag);
    QByteArray currentRssi() const;
    quint8 currentAntenna() const;

    void singleInventory();
    void answerTagAccess(quint8 command1, quint8 command2, const QByteArray &result, bool mayPend);
    using TagOperation = QByteArray (*)(QVector<QkwoSimTag> &, const QByteArray &);
    QByteArray tagAccessResult(TagOperation operation, const QByteArray &payload);
    void defer(qint64 delayMs, std::function<void()> task);
    void cancelDeferred();

    QkwoSimScheduler *m_scheduler;
    QkwoSimOutputQueue *m_output;
    QkwoFrameParser m_parser;
    QkwoSimReaderSettings m_settings;
    QkwoSimReaderSettings m_savedSettings;
    QkwoSimPopulation m_population;
    QkwoSimGroundTruth m_groundTruth;
    QkwoSimFaultList m_faults;

    TagAccessMode m_tagAccessMode = AnswerImmediately;
    int m_pendingDelayMs = 50;
    quint8 m_nextOperationId = 1;
    int m_recordsPerFrame = 2;
    bool m_stateInterrupts = true;
    bool m_muted = false;
    quint8 m_injectedTagStatus = 0;
    int m_injectedTagErrors = 0;

    int m_heartbeatInterval = 0;
    quint64 m_heartbeatTask = 0;
    int m_hostHeartbeats = 0;
    int m_rejectedFrames = 0;
    int m_reboots = 0;

    bool m_inventoryRunning = false;
    int m_run = 0;
    int m_idleState = 0;
    quint64 m_autoStopTask = 0;
    quint64 m_lapChangeTask = 0;
    bool m_lapsChanged = false;
    QVector<TagRun> m_tagRuns;
    // Late frames and pending results: they die with the link.
    QSet<quint64> m_deferredTasks;
};

#endif // QKWOREADERSIMULATOR_H
