#ifndef QKWOPROTOCOLHANDLERKWO_H
#define QKWOPROTOCOLHANDLERKWO_H

#include "qkwoframeparser.h"
#include "qkwomessagequeue.h"
#include "qkwoprotocolhandler.h"
#include "qkwotagevent.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QVector>

#include <atomic>
#include <deque>
#include <functional>
#include <vector>

// The reader's frame protocol on top of the transport: the frame writer, the
// byte-wise parser with its one-shot resend, the dispatch of complete frames
// to the interrupt handlers or the response queue, the blocking
// request/response engine and the whole command set.
//
// Commands run in the caller's thread and block it until the answer or the
// timeout; they return a QkwoGlobal::Result code and write their
// out-parameters only on OK. Parsing, dispatch and interrupt decoding run in
// the worker thread; interrupt signals are emitted in the thread the object
// belongs to.
class QkwoProtocolHandlerKWO : public QkwoProtocolHandler
{
    Q_OBJECT
public:
    // Antenna number and dwell time in milliseconds, per entry.
    using AntennaSequence = QList<QPair<quint8, quint32>>;

    QkwoProtocolHandlerKWO(QIODevice *device, QkwoGlobal::DeviceType type, QObject *parent = nullptr);
    ~QkwoProtocolHandlerKWO() override;

    // --- Engine -------------------------------------------------------------

    // Builds and queues one frame; drops stale responses with its id first.
    // DeviceReleased after the device was lost, NOK if the payload exceeds
    // 255 bytes or the FIFO did not take the whole frame.
    int send(quint8 command1, quint8 command2, const QByteArray &payload = QByteArray());
    int sendAndWaitForResponse(quint8 command1, quint8 command2, const QByteArray &payload, int timeoutMs,
                               const QString &commandName, QByteArray &response);
    int sendWithoutResponse(quint8 command1, quint8 command2, const QByteArray &payload,
                            const QString &commandName);
    // Waits for a further response under the same id without sending.
    int waitForResponse(quint8 command1, quint8 command2, int timeoutMs, const QString &commandName,
                        QByteArray &response);
    int waitForPendingResult(quint8 operationId, int timeoutMs, const QString &commandName, QByteArray &result);

    quint8 lastReturnCode() const { return m_lastReturnCode; }
    QByteArray lastSentFrame() const;
    int responseTimeout() const { return responseTimeoutMs; }
    void setResponseTimeout(int ms) { responseTimeoutMs = ms; }
    int pendingResultTimeout() const { return m_pendingResultTimeoutMs; }
    // The system keeps the 10 s default; shorter values serve tests.
    void setPendingResultTimeout(int ms)
    {
        m_pendingResultTimeoutMs = ms;
        m_pendingQueue.setLimits(PendingResultLimit, ms);
    }
    bool useCurrentRfFunctions() const { return m_useCurrentRfFunctions; }
    void setUseCurrentRfFunctions(bool on);

    // Trace text of bytes the host sent: bytes that belong to a tag password
    // sent with a tag command are shown as "**", never in the clear.
    QString traceHex(const QByteArray &bytes) const;
    // Bytes of a password that travels inside a payload built elsewhere (the
    // custom tag commands of a reader family); traces mask them from now on.
    void maskInTraces(const QByteArray &password) { rememberSecret(password); }
    // Between these calls an answer holding a secret is awaited (a read of a
    // tag's reserved bank, where it keeps its kill and access passwords):
    // traces mask the bytes received meanwhile and the command's result. The
    // calls nest.
    void beginSecretAnswer() { m_secretAnswers.ref(); }
    void endSecretAnswer() { m_secretAnswers.deref(); }
    void trace(int level, const QString &text) override;
    // The transport's byte dumps go through the same masking.
    void traceData(int level, const QString &message, const QByteArray &data, const QString &byteFormat) override;

    // Flow between the worker and this object's thread: how often the worker
    // stopped reading because this thread was behind, and how many
    // interrupts it dropped because even the hard limit was reached while a
    // command waited for its answer.
    quint64 readPauseCount() const { return m_readPauses.load(); }
    quint64 droppedInterruptCount() const { return m_droppedInterrupts.load(); }
    // Interrupts decoded and not yet announced in this object's thread.
    int forwardedQueueSize() const { return m_queuedCount.load(); }
    // Operation results kept for a taker that may still come.
    int pendingResultsQueued() const { return m_pendingQueue.size(); }
    // The queue between the threads: reading stops at the first figure and
    // resumes below half of it; the second is never exceeded.
    static const int ForwardHighWater = 20000;
    static const int ForwardHardLimit = 2 * ForwardHighWater;
    static const int PendingResultLimit = 64;
    static const int ResponseLimit = 1024;

    static QString parserStateName(int state) { return QkwoFrameParser::stateName(state); }
    // The tag report decoder, shared by the cyclic-inventory interrupt and
    // Single Inventory. Pure; never reads outside the payload.
    static bool decodeTagReport(const QByteArray &payload, QkwoGlobal::TagEvent &event);

    // --- Identification (class 0x01) -----------------------------------------

    int getReaderID(quint32 &id);
    int getReaderType(quint32 &type);
    int getHardwareRevision(quint32 &revision);
    int getSoftwareRevision(quint32 &revision);
    int getBootloaderRevision(quint32 &revision);
    int getCurrentSystem(QString &system);
    int getCurrentState(int &state);
    int getStatusRegister(qulonglong &statusRegister);
    int getAntennaCount(quint8 &count);

    // --- RF settings (class 0x02; set commands 0x03 or 0x02) ----------------

    int getAttenuation(quint16 &maxAttenuation, quint16 &currentAttenuation);
    int getFrequency(quint8 &mode, quint8 &maxFrequencyCount, QList<quint32> &frequencies);
    int getSensitivity(qint16 &maxSensitivity, qint16 &minSensitivity, qint16 &currentSensitivity);
    int getLbtParams(quint16 &listenTime, quint16 &idleTime, quint16 &maxAllocTime, qint16 &rssiThreshold);
    int setAttenuation(quint16 value);
    int setFrequency(quint8 mode, const QList<quint32> &frequencies);
    int setSensitivity(qint16 targetSensitivity, qint16 &actualSensitivity);
    int setLbtParams(quint16 listenTime, quint16 idleTime, quint16 maxAllocTime, qint16 rssiThreshold);

    // --- Reader control and configuration (class 0x03) ---------------------

    int reboot();
    int setHeartBeat(quint8 type, quint16 interval);
    int setAntennaPower(bool on);
    int restoreSettings();
    int saveSettings();
    int setParam(quint16 address, const QByteArray &value);
    int getParam(quint16 address, QByteArray &value);
    int setReaderName(const QString &name);
    int getReaderName(QString &name);
    int setReaderLocation(const QString &location);
    int getReaderLocation(QString &location);
    int switchCommBaudrate(quint32 baudrate);
    int switchCommInterface(quint8 commInterface);
    int switchSystem();
    int sendBootloaderMessage(const QByteArray &data, QByteArray &response);
    int sendBootloaderMessage(const QByteArray &data);

    // --- GPIO (class 0x05) ---------------------------------------------------

    int getGpioCaps(quint32 &mask, quint32 &output, quint32 &input);
    int getGpioDirection(quint32 &direction);
    int setGpioDirection(quint32 direction);
    int getGpioValues(quint32 &values);
    int setGpioValues(quint32 mask);
    int clearGpioValues(quint32 mask);

    // --- Antennas (class 0x06) -----------------------------------------------

    int setAntennaSequence(const AntennaSequence &sequence);
    // Empties the list before anything is sent.
    int getAntennaSequence(AntennaSequence &sequence);
    int setWorkingAntenna(quint8 antenna);
    int getWorkingAntenna(quint8 &antenna);

    // --- Other classes -------------------------------------------------------

    int acknowledgeStatusBit(quint8 bit);
    int sendHeartBeat();

    // --- Inventory and tag access (class 0x50), application, notifications ---

    // tags keeps what was received when a later frame is missing.
    int doSingleInventory(QList<QkwoGlobal::TagEvent> &tags);
    int setCyclicInventory(bool on, quint32 time = 0);
    int readFromTag(const QByteArray &tagId, quint8 memBank, quint16 address, const QByteArray &password,
                    quint8 count, QByteArray &data);
    int writeToTag(const QByteArray &tagId, quint8 memBank, quint16 address, const QByteArray &password,
                   const QByteArray &data);
    int lockTag(const QByteArray &tagId, quint8 mode, quint8 memory, const QByteArray &password);
    int killTag(const QByteArray &tagId, quint8 rfu, quint8 recom, const QByteArray &password);
    int customTagCommand(quint8 commandId, const QByteArray &data, QByteArray &result);
    int readMultipleFromTag(const QByteArray &tagId, const QList<quint8> &memBanks,
                            const QList<quint16> &addresses, const QList<QByteArray> &passwords,
                            const QList<quint8> &counts, QList<QByteArray> &data);
    int applicationCommand(const QByteArray &payload, QByteArray &result);
    int applicationCommand(const QByteArray &payload);
    int activateNotification(quint8 id);
    int deactivateNotification(quint8 id);

signals:
    void heartBeat();
    void cyclicInventory(const QkwoGlobal::TagEvent &tagInfo);
    void stateChanged(int newState);
    void statusRegisterChanged(qulonglong statusRegister);
    void bootUpFinished(bool finished);
    void notification(uchar id, const QByteArray &data);
    void applicationInterrupt(const QByteArray &data);
    void gpioValuesChanged(ulong gpioValues);

public slots:
    void deviceWasRemoved() override;

private slots:
    void heartBeatISR(const QByteArray &payload);
    void cyclicInventoryISR(const QByteArray &payload);
    void stateChangedISR(const QByteArray &payload);
    void statusRegChangedISR(const QByteArray &payload);
    void bootUpFinishedISR(const QByteArray &payload);
    void notificationISR(const QByteArray &payload);
    void applicationISR(const QByteArray &payload);
    void operationResultISR(const QByteArray &payload);
    void gpioValuesChangedISR(const QByteArray &payload);

    void _q_emit_heartBeat();
    void _q_emit_cyclicInventory(const QkwoGlobal::TagEvent &tagInfo);
    void _q_emit_stateChanged(int newState);
    void _q_emit_statusRegisterChanged(qulonglong statusRegister);
    void _q_emit_bootUpFinished(bool finished);
    void _q_emit_notification(uchar id, const QByteArray &data);
    void _q_emit_applicationInterrupt(const QByteArray &data);
    void _q_emit_gpioValuesChanged(ulong gpioValues);

protected:
    void computeData(const QByteArray &data) override;
    void computeMessage(const QByteArray &frame) override;
    void announceLoss() override;
    bool mayRead() override;
    // Monotonic milliseconds for the overall deadline of a command answered
    // in several frames; a test moves it by hand.
    virtual qint64 monotonicMs() const;

private:
    // What a command expects of its answer.
    struct Reply
    {
        int size;         // minimum or exact size in bytes
        bool exact;       // size is exact rather than a minimum
        bool status;      // the first byte is the reader's status, 0 for success
        bool storeStatus; // a refusal leaves the first byte in lastReturnCode
    };
    // How the data of Read From Tag, Write To Tag and App Command is taken
    // from an answer or an operation result.
    enum class ResultShape { LengthPrefixed, None, AfterStatus };

    static bool fits(const QByteArray &response, const Reply &reply);
    // Trying trace, send and wait, check of the answer (with the refusal
    // warnings); the caller decodes and traces its OK text.
    int exchange(quint8 command1, quint8 command2, const QByteArray &payload, const QString &trying,
                 const QString &shortName, const QString &prefix, const Reply &reply, QByteArray &response,
                 int timeoutMs = -1);
    int refuse(const QString &nokText, const QByteArray &response, bool storeStatus);
    void warnSentReceived(const QByteArray &response);
    void warnSentReceived(const QByteArray &response, const QByteArray &pendingResult);
    int sendOnly(quint8 command1, quint8 command2, const QByteArray &payload, int traceLevel,
                 const QString &trying, const QString &shortName, bool errorTwice, bool sleepAfter);
    int getStateCode(quint8 command2, const QString &trying, const QString &shortName, const QString &prefix,
                     quint8 &code);
    int getU32(quint8 command1, quint8 command2, const QString &trying, const QString &shortName,
               const QString &prefix, bool atLeast, quint32 &value);
    int setText(quint8 command2, const QString &text, const QString &trying, const QString &shortName,
                const QString &prefix, const QString &tooLarge);
    int getText(quint8 command2, const QString &trying, const QString &shortName, const QString &prefix,
                const QString &okText, QString &text);
    int deferredCommand(quint8 command1, quint8 command2, const QByteArray &payload, int timeoutMs,
                        const QString &name, ResultShape shape, bool pendingViaEngine, QByteArray &data);
    bool takeResultData(const QByteArray &answer, ResultShape shape, QByteArray &data) const;
    int lockOrKill(quint8 command2, const QByteArray &payload, const QString &trying, const QString &name,
                   const QByteArray &password);

    // Interrupts go to the owner's thread through one ordered queue: a wake-up
    // of that thread's event loop per interrupt would cost more than the
    // whole decoding.
    // A tag report, the interrupt that comes by the thousand, is queued as
    // it is; every other interrupt as its emission.
    struct Forwarded
    {
        std::function<void()> emission; // empty for a tag report
        QkwoGlobal::TagEvent tag;
        bool essential = false; // the loss announcement: never dropped
    };
    void forward(std::function<void()> emission);
    void forwardTagReport(QkwoGlobal::TagEvent &&tag);
    void enqueue(Forwarded &&item);
    void flushForwarded();
    // Under m_forwardLock.
    void scheduleDrain();
    void drainForwarded();
    void emitForwarded(Forwarded &item);
    // Heartbeats pass the queue of tag reports: the supervision must not
    // take a reader for lost while its heartbeats wait behind a flood.
    void forwardHeartBeat();
    // Waiting for an answer while reading is paused would wait for bytes
    // that nobody reads.
    void beginWaiting();
    void endWaiting();
    void notePause(int queued);

    void handleParserError(QkwoFrameParser::State state, const QByteArray &buffer, quint8 command1,
                           quint8 command2);
    void dispatchInterrupt(quint8 code, const QByteArray &payload);

    // Remembers a password so that traces mask it; the all-zero default
    // password protects nothing and is not masked.
    void rememberSecret(const QByteArray &password);
    QVector<bool> secretBytes(const QByteArray &bytes) const;
    bool secretAnswerExpected() const { return m_secretAnswers.loadAcquire() > 0; }
    // An answer in trace text: while a secret answer is awaited only its
    // first byte (the status) is shown, the rest as "**".
    QString answerTraceHex(const QByteArray &bytes) const;

    mutable QMutex m_secretLock; // guards m_secrets; the worker thread reads them
    QList<QByteArray> m_secrets;
    QAtomicInt m_secretAnswers;

    QkwoMessageQueue m_pendingQueue;
    QkwoFrameParser m_parser;
    mutable QMutex m_sendLock; // guards m_lastSentFrame and m_lastFrames
    QByteArray m_lastSentFrame;
    QHash<int, QByteArray> m_lastFrames;
    std::vector<Forwarded> m_batch; // worker thread only: the chunk being parsed
    qint64 m_chunkArrivalUs = 0;    // worker thread only: when that chunk arrived
    QMutex m_forwardLock;           // guards m_forwarded and m_forwardScheduled
    std::deque<Forwarded> m_forwarded;
    bool m_forwardScheduled = false;
    int m_heartBeatsForwarded = 0;    // guarded by m_forwardLock
    std::deque<Forwarded> m_draining; // owner thread only: taken over, not yet emitted
    std::atomic<int> m_queuedCount{0};   // m_forwarded and m_draining together
    std::atomic<bool> m_readPaused{false};
    std::atomic<int> m_waitingCommands{0};
    std::atomic<quint64> m_readPauses{0};
    std::atomic<quint64> m_droppedInterrupts{0};
    qint64 m_lastPauseWarningMs = -1; // worker thread only
    int m_pendingResultTimeoutMs = 10000;
    quint8 m_lastReturnCode = 0;
    bool m_useCurrentRfFunctions = true;
};

#endif // QKWOPROTOCOLHANDLERKWO_H
