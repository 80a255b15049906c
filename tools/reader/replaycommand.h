#ifndef REPLAYCOMMAND_H
#define REPLAYCOMMAND_H

#include "racerebuild.h"
#include "readercommand.h"

#include <QString>

class Race;
class RaceCourse;

// zirkulo-reader replay DIR: a journalled race computed anew, with its own
// settings or others, without a reader. Prints the results table; writes
// the export lines and the results file where asked.
class ReplayCommand : public ReaderCommand
{
public:
    QString name() const override { return QStringLiteral("replay"); }
    QString summary() const override;

protected:
    QString positionalSyntax() const override { return QStringLiteral("DIR"); }
    QString description() const override;
    void addOptions(QCommandLineParser &parser) override;
    bool takeArguments(const QCommandLineParser &parser, QString *error) override;
    int run() override;

private:
    bool takeTime(const QCommandLineParser &parser, const QString &option, bool *set, qint64 *ms, QString *error);
    static void printResults(const Race &race, const RaceCourse &course);

    QString m_journalPath;
    RaceRebuild::Overrides m_overrides;
    QString m_exportPath;
    QString m_startListPath;
    QString m_resultsPath;
    QString m_title;
    QString m_organiser;
    bool m_skipDamaged = false;
};

#endif // REPLAYCOMMAND_H
