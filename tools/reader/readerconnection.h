#ifndef READERCONNECTION_H
#define READERCONNECTION_H

#include "deviceaddress.h"

#include "qkworeadermanager.h"

#include <QString>

#include <memory>

class LlrpReader;
class QSerialPortInfo;
class QkwoReaderInterface;

// Opens the device a DEVICE argument names and has the reader manager attach
// and identify the reader on it. The failures name the step that failed, so
// the user can tell a wrong address from a reader that does not answer.
class ReaderConnection
{
public:
    ReaderConnection();
    ~ReaderConnection();

    // The identified reader, owned by the manager; null with the failed step
    // in *error (without the device name).
    QkwoReaderInterface *open(const DeviceAddress &address, QString *error);
    // Between the keepalives an LLRP reader opened from now on sends.
    void setLlrpKeepaliveIntervalMs(quint32 ms) { m_keepaliveMs = ms; }

    static bool hasReaderIdentity(const QSerialPortInfo &port);
    // System location of the first port with the reader's USB identity, or
    // an empty text.
    static QString firstReaderPort();

private:
    QkwoReaderInterface *openTcp(const DeviceAddress &address, QString *error);
    QkwoReaderInterface *openSerial(const QString &path, QString *error);
    QkwoReaderInterface *openLlrp(const DeviceAddress &address, QString *error);
    QkwoReaderInterface *attached(QkwoReaderManager::Result result, QString *error);

    QkwoReaderManager m_manager;
    // An LLRP reader is not built on a byte device by the factory: the
    // connection keeps it itself.
    std::unique_ptr<LlrpReader> m_llrp;
    quint32 m_keepaliveMs;
};

#endif // READERCONNECTION_H
