#ifndef LAPSCOMMAND_H
#define LAPSCOMMAND_H

#include "devicecommand.h"
#include "lapexportfile.h"
#include "runloop.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class QTimer;
class TagTableModel;

// zirkulo-reader laps DEVICE: the application's lap counting without its
// window. The same lap model decides, refreshed on a timer like the
// application's table, and every lap goes to the export file in the
// application's line format, line by line, and to standard output. A file
// that refuses laps does not stop the count: they are kept and written when
// it takes them again.
class LapsCommand : public DeviceCommand
{
public:
    QString name() const override { return QStringLiteral("laps"); }
    QString summary() const override;

protected:
    QString description() const override;
    void addCommandOptions(QCommandLineParser &parser) override;
    bool takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                              QString *error) override;
    int prepare() override;
    int runWith(QkwoReaderInterface &reader) override;

private:
    void connectLapCounting(QkwoReaderInterface &reader, TagTableModel &model, QTimer &refresh, RunLoop &loop);
    int start(QkwoReaderInterface &reader, QTimer &refresh);
    // Stops the inventory, takes in the reads still queued, closes the file.
    int finish(QkwoReaderInterface &reader, RunLoop::Outcome outcome, QTimer &refresh);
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
};

#endif // LAPSCOMMAND_H
