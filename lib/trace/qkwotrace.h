#ifndef QKWOTRACE_H
#define QKWOTRACE_H

#include <QObject>
#include <QString>

class QkwoRingFile;

// The process-wide trace hub. Lines are filtered by level per sink and handed
// to standard output, the ring file and two signals; the hub and its state
// exist from static initialisation until the process ends.
class QkwoTrace : public QObject
{
    Q_OBJECT
public:
    enum Sink { StdOut = 1, File = 2, Signal = 4, HtmlSignal = 8 };

    static QkwoTrace *instance();

    static void init(int level, int sinks);
    static void trace(int level, const QString &line);
    static void error(const QString &line);
    static void warning(const QString &line);

    static QString toHtml(const QString &line);

    // True when at least one sink level is above 0.
    static bool isEnabled();
    // Cheap pre-check for hot paths: could a line of this level reach any
    // sink? Lets callers skip building text that would be thrown away.
    static bool isTraced(int level);
    static int sinkLevel(Sink sink);
    static QkwoRingFile *traceFile();

signals:
    void traceSignal(QString str);
    void traceSignalHTML(QString str);
    void warningSignal(QString str);
    void errorSignal(QString str);

private:
    QkwoTrace() = default;
    friend struct QkwoTraceHub;
};

#endif // QKWOTRACE_H
