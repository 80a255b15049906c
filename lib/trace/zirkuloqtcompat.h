#ifndef ZIRKULOQTCOMPAT_H
#define ZIRKULOQTCOMPAT_H

// What Qt 5.15 and Qt 6 spell differently, spelled once. The rest of the code
// uses the names here and checks no Qt version of its own.

#include <QProcess>
#include <QtGlobal>

#include <functional>
#include <utility>

// A process that runs a function of the caller's in the child, after the fork
// and before the program starts: Qt 5 calls a virtual there, Qt 6 a modifier
// that has to be set beforehand.
class ZirkuloChildSetupProcess : public QProcess
{
public:
    explicit ZirkuloChildSetupProcess(std::function<void()> setup, QObject *parent = nullptr)
        : QProcess(parent), m_setup(std::move(setup))
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        setChildProcessModifier(m_setup);
#endif
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override { m_setup(); }
#endif

private:
    std::function<void()> m_setup;
};

#endif // ZIRKULOQTCOMPAT_H
