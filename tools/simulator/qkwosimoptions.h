#ifndef QKWOSIMOPTIONS_H
#define QKWOSIMOPTIONS_H

#include "qkworeadersimulator.h"
#include "qkwosimfault.h"
#include "qkwosimpopulation.h"
#include "qkwosimreadersettings.h"

#include <QHostAddress>
#include <QList>
#include <QStringList>

// The command line of zirkulo-sim, parsed and checked without side effects
// so that every refusal can be tested in-process.
class QkwoSimOptions
{
public:
    enum Link { NoLink, TcpLink, PtyLink };
    enum Protocol { KwoProtocol, LlrpProtocol };

    Link link = NoLink;
    Protocol protocol = KwoProtocol;
    QHostAddress listenAddress;
    quint16 listenPort = 0;

    QkwoSimReaderSettings settings;
    QkwoSimPopulationConfig population;
    QString groundTruthPath;
    QList<QkwoSimFault> faults;
    QkwoReaderSimulator::TagAccessMode tagAccess = QkwoReaderSimulator::AnswerImmediately;
    int pendingDelayMs = 50;
    int recordsPerFrame = 2;
    bool stateInterrupts = true;
    quint8 tagErrorStatus = 0;
    int tagErrorCount = 0;
    int traceLevel = 0;

    bool helpRequested = false;
    bool versionRequested = false;
    QString helpText;

    // arguments includes the program name first, as QCoreApplication gives
    // it. False with a one-line reason in *error.
    static bool parse(const QStringList &arguments, QkwoSimOptions &options, QString *error);
};

#endif // QKWOSIMOPTIONS_H
