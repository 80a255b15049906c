#ifndef QKWOTRACESCOPE_H
#define QKWOTRACESCOPE_H

#include <QString>
#include <QStringList>

class QkwoTraceModule;

// Traces ">>>>[ name ( args ) ]" when created and "<<<<[ name ]" when it goes
// out of scope, at the module's scope level.
class QkwoTraceScope
{
public:
    QkwoTraceScope(QkwoTraceModule *module, const QString &functionName,
                   const QStringList &arguments = QStringList());
    ~QkwoTraceScope();

    QkwoTraceScope(const QkwoTraceScope &) = delete;
    QkwoTraceScope &operator=(const QkwoTraceScope &) = delete;

private:
    QkwoTraceModule *module;
    QString functionName;
};

#endif // QKWOTRACESCOPE_H
