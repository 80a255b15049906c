#ifndef LAPSCOMMAND_H
#define LAPSCOMMAND_H

#include "devicecommand.h"
#include "lapexportfile.h"
#include "lapsmqtt.h"
#include "qkwotagreadevent.h"
#include "race.h"
#include "racecourse.h"
#include "racetimingpoint.h"
#include "raceclockwatch.h"
#include "racejournal.h"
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

class LiveResultsHub;
class ReaderConnection;
class LiveResultsServer;
class QTimer;
class TagTableModel;

// zirkulo-reader laps DEVICE: the application's lap counting without its
// window. The same lap model decides, refreshed on a timer like the
// application's table, and every lap goes to the export file in the
// application's line format, line by line, and to standard output. A file
// that refuses laps does not stop the count: they are kept and written when
// it takes them again.
//
// Beside the lap model, every read goes to a Race with the same lost and
// ignore times (and the lap checks given), for the results file, and with
// --journal to the race's journal; --resume rebuilds the Race from its
// journal and goes on with it. The export and the printed laps stay the lap
// model's. --serve shows that race's results to browsers, read-only.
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
    void connectLapCounting(QkwoReaderInterface &reader, TagTableModel &model, QTimer &refresh, RunLoop &loop);
    int start(QkwoReaderInterface &reader, TagTableModel &model, QTimer &refresh);
    bool takeRaceArguments(const QCommandLineParser &parser, QString *error);
    bool takePoints(const QCommandLineParser &parser, QString *error);
    int openJournal();
    // Starts the live results server of --serve; says where it listens.
    int serveLiveResults();
    void publishLiveResults(qint64 nowMs);
    int resumeJournal();
    // Gives each reader its --point, and journals the map.
    void placeReaders();
    // Connects to the broker once the race runs; the exit code.
    int startMqtt();
    // The passings still waiting go to the broker; the link closes.
    bool finishMqtt();
    void takeRead(TagTableModel &model, const QkwoGlobal::TagReadEvent &tag, const QString &readerSignature);
    // Opens the readers after the first; the failure's exit code, or ExitOk.
    int openMoreReaders();
    // "DEVICE: STEP: RESULT" for the reader at index in m_readers.
    int readerFailureAt(int index, const QString &step, int result) const;
    // Journals a step of the time of day, which the race's times do not follow.
    void noteClockStep(qint64 raceNowMs);
    // Stops the race and its journal; false, with a message, when the
    // journal or the results file could not be written.
    bool finishRace(qint64 atMs, bool journalStop);
    // Stops the inventory, takes in the reads still queued, closes the file.
    int finish(QkwoReaderInterface &reader, TagTableModel &model, RunLoop::Outcome outcome, QTimer &refresh);
    // One last try for the laps kept back; false, with a message, when
    // some stay unwritten.
    bool writeRemainingLaps();
    void recordLap(const TagTableModel &model, const QByteArray &tagId, const QDateTime &detectionTime);
    static QString lapText(const TagTableModel &model, const QByteArray &tagId, const QDateTime &detectionTime);

    int m_lostSeconds = 0;
    int m_ignoreSeconds = 0;
    int m_refreshMs = 500;
    double m_seconds = 0;
    bool m_setAttenuation = false;
    quint16 m_attenuation = 0;
    QString m_exportPath;
    LapExportFile m_export;

    Race m_race;
    // The race's timing points: the finish reads go to m_race, the splits
    // to races of their own.
    RaceCourse m_course{&m_race};
    QList<RaceTimingPoint> m_points; // --point, one per DEVICE in order
    QMap<int, RaceTimingPoint> m_antennaPoints; // --antenna-point, on every DEVICE
    QString m_splitsPath;
    LapsMqtt m_mqtt;
    RaceSettings m_settings;
    QString m_startListPath;
    QList<RaceRider> m_riders;
    QString m_journalDir;
    bool m_resume = false;
    RaceJournal m_journal;
    RaceClockWatch m_clockWatch;
    QString m_resultsPath;
    // Every reader counts, the first (DEVICE) and those after it, on one line.
    QList<DeviceAddress> m_moreDevices;
    std::vector<std::unique_ptr<ReaderConnection>> m_moreConnections;
    QList<QkwoReaderInterface *> m_readers;
    QList<QString> m_readerTexts;
    std::optional<ServeAddress> m_serve;
    std::unique_ptr<LiveResultsHub> m_liveHub;
    std::unique_ptr<LiveResultsServer> m_liveServer;
};

#endif // LAPSCOMMAND_H
