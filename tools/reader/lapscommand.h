#ifndef LAPSCOMMAND_H
#define LAPSCOMMAND_H

#include "devicecommand.h"
#include "lapsentries.h"
#include "lapsmqtt.h"
#include "racepointmap.h"
#include "racesession.h"
#include "racetimingpoint.h"
#include "runloop.h"
#include "serveaddress.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class ReaderConnection;
class ReaderRetry;

// zirkulo-reader laps DEVICE: the application's race session without its
// window. The options become the session's settings, and what the session
// reports is printed: every lap of the lap table (which goes to the export
// file in the application's line format), and trouble with the files, the
// journal and the broker. --resume goes on with a journalled race, --serve
// shows the race to browsers, read-only.
class LapsCommand : public DeviceCommand
{
public:
    LapsCommand();
    ~LapsCommand() override;

    QString name() const override { return QStringLiteral("laps"); }
    QString summary() const override;

protected:
    QString morePositionalSyntax() const override { return QStringLiteral("[DEVICE...]"); }
    QString description() const override;
    void addCommandOptions(QCommandLineParser &parser) override;
    bool takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                              QString *error) override;
    int prepare() override;
    int runWith(QkwoReaderInterface &reader) override;
    bool worksWithoutDevice(const QCommandLineParser &parser) const override;
    // The results machine: other machines' passings from the broker.
    int runWithoutDevice() override;

private:
    bool takeRaceArguments(const QCommandLineParser &parser, QString *error);
    bool takePoints(const QCommandLineParser &parser, QString *error);
    // Whether the results and splits files could be written; the exit code.
    int checkOutputs() const;
    // What the session reports, said on the console.
    void connectSession();
    // Starts the live results server of --serve; says where it listens.
    int serveLiveResults();
    int openJournal();
    int resumeJournal();
    // Where each reader stands: its --point, and every --antenna-point.
    RacePointMap placed(RacePointMap map, const QStringList &signatures) const;
    // Starts the run; the exit code.
    int start();
    // Opens the readers after the first; the failure's exit code, or ExitOk.
    int openMoreReaders();
    // "DEVICE: STEP: RESULT" for the reader at index in m_readers.
    int readerFailureAt(int index, const QString &step, int result) const;
    // Ends the run and writes the results and splits files; false, with a
    // message, when something could not be written.
    bool finishRace(bool journalStop);
    // The passings still waiting go to the broker; the link closes.
    bool finishMqtt();
    // A broker that refused the link for good ends the run (loop.abort()).
    void endOnBrokerRefusal(RunLoop &loop);
    // The run after such a refusal: the journal left to resume; exit code 1.
    int finishRefused();
    // Stops the inventory, takes in the reads still queued, closes the file.
    int finish(RunLoop::Outcome outcome);
    // One last try for the laps kept back; false, with a message, when
    // some stay unwritten.
    bool writeRemainingLaps();
    // A network link that drops does not end the run for an llrp: reader:
    // it is tried again by the session floor's rule while the others count
    // on, or the race waits for it.
    bool isRetried(int index) const;
    void watchForLoss(QkwoReaderInterface *reader, int index);
    void readerLost(QkwoReaderInterface *reader, int index);
    bool reconnect(int index);
    void stopRetries();
    QString lapText(const QByteArray &tagId, const QDateTime &detectionTime) const;

    double m_seconds = 0;
    bool m_setAttenuation = false;
    quint16 m_attenuation = 0;
    QString m_exportPath;
    // This run made the export file: a start that fails takes it away again.
    bool m_exportCreated = false;
    bool m_raceStarted = false;
    RaceSession m_session;
    QList<RaceTimingPoint> m_points; // --point, one per DEVICE in order
    QMap<int, RaceTimingPoint> m_antennaPoints; // --antenna-point, on every DEVICE
    QString m_splitsPath;
    LapsMqtt m_mqtt;
    QString m_brokerRefusal;
    QString m_startListPath;
    QString m_journalDir;
    bool m_resume = false;
    bool m_skipDamaged = false;
    bool m_journalWritten = true;
    QString m_journalProblem;
    QString m_resultsPath;
    // Every reader counts, the first (DEVICE) and those after it, on one line.
    QList<DeviceAddress> m_moreDevices;
    std::vector<std::unique_ptr<ReaderConnection>> m_moreConnections;
    QList<QkwoReaderInterface *> m_readers;
    QList<QString> m_readerTexts;
    // The address of each of m_readers, DEVICE first.
    QList<DeviceAddress> m_devices;
    // Per reader: the round of attempts at it while it is lost, and the
    // connection of the latest attempt that brought it back (it holds the
    // reader that counts now).
    std::vector<std::unique_ptr<ReaderRetry>> m_retries;
    std::vector<std::unique_ptr<ReaderConnection>> m_retryConnections;
    std::optional<ServeAddress> m_serve;
    // The operator's typed bibs and times, once the race runs.
    std::unique_ptr<LapsEntries> m_entries;
};

#endif // LAPSCOMMAND_H
