#ifndef LAPSCOMMAND_H
#define LAPSCOMMAND_H

#include "devicecommand.h"
#include "runloop.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

class QTimer;
class TagTableModel;

// zirkulo-reader laps DEVICE: the application's lap counting without its
// window. The same lap model decides, refreshed on a timer like the
// application's table, and every lap goes to the export file in the
// application's line format, flushed line by line, and to standard output.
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
    // false when the lap could not be written to the export file.
    bool recordLap(const TagTableModel &model, const QByteArray &tagId, const QDateTime &detectionTime);
    static QString lapText(const TagTableModel &model, const QByteArray &tagId, const QDateTime &detectionTime);

    int m_lostSeconds = 0;
    int m_ignoreSeconds = 0;
    int m_refreshMs = 500;
    double m_seconds = 0;
    bool m_setAttenuation = false;
    quint16 m_attenuation = 0;
    QFile m_export;
    bool m_exportFailed = false;
};

#endif // LAPSCOMMAND_H
