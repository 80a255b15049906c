#ifndef DEVICECOMMAND_H
#define DEVICECOMMAND_H

#include "deviceaddress.h"
#include "readercommand.h"

#include <QByteArray>
#include <QList>

class QkwoReaderInterface;

// A command that works on one reader: DEVICE as first argument, --trace,
// and the opening and identification of the reader before the command's
// own work. Failures name the device and the step that failed.
class DeviceCommand : public ReaderCommand
{
protected:
    QString positionalSyntax() const final;
    // What follows DEVICE in the usage line.
    virtual QString morePositionalSyntax() const { return QString(); }
    void addOptions(QCommandLineParser &parser) final;
    virtual void addCommandOptions(QCommandLineParser &parser) = 0;
    bool takeArguments(const QCommandLineParser &parser, QString *error) final;
    // positionals: the arguments after DEVICE.
    virtual bool takeCommandArguments(const QCommandLineParser &parser, const QStringList &positionals,
                                      QString *error) = 0;
    int run() final;

    // A command that can also work with no reader at all (from other
    // machines' data, say) says so for these options; runWithoutDevice()
    // then runs in place of runWith().
    virtual bool worksWithoutDevice(const QCommandLineParser &parser) const
    {
        Q_UNUSED(parser)
        return false;
    }
    virtual int runWithoutDevice() { return ExitFailure; }
    bool hasDevice() const { return m_hasDevice; }

    // Work that can fail without a reader (opening a file, say) is done
    // here, so a mistake shows before the device is touched.
    virtual int prepare() { return ExitOk; }
    virtual int runWith(QkwoReaderInterface &reader) = 0;

    const DeviceAddress &device() const { return m_device; }
    // --keepalive: what every connection to an llrp: reader asks for.
    quint32 llrpKeepaliveIntervalMs() const;
    // "zirkulo-reader: DEVICE: STEP" and exit code 1.
    int deviceFailure(const QString &step) const;
    // The same with the result code of a reader operation explained.
    int readerFailure(const QString &step, int result) const;
    static QString resultText(int result);

    // Bytes that must never show, not even in a trace.
    void hideInTraces(const QByteArray &secret) { m_secrets.append(secret); }

private:
    DeviceAddress m_device;
    bool m_hasDevice = true;
    int m_traceLevel = 0;
    quint32 m_keepaliveMs = 0; // not given
    QList<QByteArray> m_secrets;
};

#endif // DEVICECOMMAND_H
