#ifndef QKWOGEN2MANIPULATORINTERFACE_H
#define QKWOGEN2MANIPULATORINTERFACE_H

#include "qkwotagmanipulatorinterface.h"

// EPC Gen2 tag access beyond reading and writing: lock, kill, block writes,
// tag handles and the reader's custom tag commands. Passwords are exactly 4
// bytes and handles exactly 2; other sizes are answered NOK without traffic.
class QkwoGen2ManipulatorInterface : public QkwoTagManipulatorInterface
{
public:
    ~QkwoGen2ManipulatorInterface() override;

    virtual int lockTag(const QString &tagId, quint8 mode, quint8 memory, const QByteArray &password) = 0;
    virtual int killTag(const QString &tagId, const QByteArray &password) = 0;
    // The one operation that takes the tag id as bytes.
    virtual int blockCommand(const QByteArray &tagId, quint8 bank, quint16 address, const QByteArray &password,
                             quint8 blockSize, const QByteArray &data) = 0;
    virtual int getHandle(const QString &tagId, QByteArray &handle) = 0;
    virtual int readWithHandle(const QByteArray &handle, quint8 bank, quint16 address,
                               const QByteArray &password, quint8 count, QByteArray &data) = 0;
    virtual int writeWithHandle(const QByteArray &handle, quint8 bank, quint16 address,
                                const QByteArray &password, const QByteArray &data) = 0;
    virtual int blockCommandWithHandle(const QByteArray &handle, quint8 bank, quint16 address,
                                       const QByteArray &password, quint8 blockSize, const QByteArray &data) = 0;
    // data holds exactly bitCount / 8 bytes, rounded up.
    virtual int customCommandWithHandle(const QByteArray &command, const QByteArray &handle,
                                        const QByteArray &password, quint8 bitCount, const QByteArray &data,
                                        bool &flag, QByteArray &result) = 0;
    virtual int customCommand1(const QString &tagId, const QByteArray &data) = 0;
    virtual int customCommand2(const QString &tagId, const QByteArray &data) = 0;
    virtual int customCommand3(const QString &tagId, quint8 code, const QByteArray &data) = 0;
};

Q_DECLARE_INTERFACE(QkwoGen2ManipulatorInterface, "QkwoGen2ManipulatorInterface")

#endif // QKWOGEN2MANIPULATORINTERFACE_H
