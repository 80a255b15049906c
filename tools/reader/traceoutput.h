#ifndef TRACEOUTPUT_H
#define TRACEOUTPUT_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// The library's trace lines on standard error for --trace, with every
// secret (tag passwords) masked. The library writes its error lines straight
// to standard error besides its sinks, raw frames included; while tracing,
// the original standard error is therefore moved aside and only the masked
// copies that pass through here reach it. Without tracing the library is
// silent and nothing is redirected.
class TraceOutput : public QObject
{
    Q_OBJECT
public:
    // level 0: no tracing at all.
    TraceOutput(int level, const QList<QByteArray> &secrets, QObject *parent = nullptr);
    ~TraceOutput() override;

    // The line with each secret, in the forms the library prints bytes in,
    // replaced by asterisks.
    static QString masked(const QString &line, const QList<QByteArray> &secrets);

private:
    void write(const QString &line) const;

    QList<QByteArray> m_secrets;
    int m_savedStderr = -1;
};

#endif // TRACEOUTPUT_H
