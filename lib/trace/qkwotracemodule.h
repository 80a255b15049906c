#ifndef QKWOTRACEMODULE_H
#define QKWOTRACEMODULE_H

#include <QByteArray>
#include <QObject>
#include <QString>

// Second base class of every traced class: gives it a module name and the
// trace operations, and builds the fixed line head
// "[hh:mm:ss.zzz] <module, 25 wide>|0x<thread id>| - ".
class QkwoTraceModule
{
public:
    explicit QkwoTraceModule(const QString &moduleName, int levelOffset = 0, int scopeLevel = 0);
    virtual ~QkwoTraceModule();

    virtual void warning(const QString &text);
    virtual void error(const QString &text);
    virtual void fatal(const QString &text);
    virtual void trace(int level, const QString &text);
    virtual void traceData(int level, const QString &message, const QByteArray &data,
                           const QString &byteFormat);

    void setModuleName(const QString &name);
    QString moduleName() const { return m_moduleName; }
    int levelOffset() const { return m_levelOffset; }
    int scopeLevel() const { return m_scopeLevel; }

    // Whether trace(level, ...) of this module would reach any sink; guard
    // expensive message building with it on hot paths.
    bool isTraced(int level) const;

    static QString paddedName(const QString &name);
    static QString lineHead(const QString &paddedModuleName);
    static quint64 currentThreadId();

private:
    QString m_moduleName;
    int m_levelOffset;
    int m_scopeLevel;
};

Q_DECLARE_INTERFACE(QkwoTraceModule, "QkwoTraceModule")

// For code without a module object: the same head from the given name, no offset.
namespace Qkwo {
void trace(const QString &moduleName, int level, const QString &text);
void warning(const QString &moduleName, const QString &text);
} // namespace Qkwo

#endif // QKWOTRACEMODULE_H
