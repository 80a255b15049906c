#ifndef QKWOKWOTOVREADER_H
#define QKWOKWOTOVREADER_H

#include "qkwogen2manipulatorinterface.h"
#include "qkwokworeader.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The readers for EPC Gen2 passive tags: their settings, RSSI format,
// notifications and status bits, and Gen2 tag access. Tag accesses that a
// tag may refuse transiently are repeated (see accessWithRetry).
class QkwoKwoTovReader : public QkwoKwoReader, public QkwoGen2ManipulatorInterface
{
    Q_OBJECT
    Q_INTERFACES(QkwoTagManipulatorInterface QkwoGen2ManipulatorInterface)
public:
    explicit QkwoKwoTovReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);
    // Leaves a connected reader quiet: inventory off, RF off.
    ~QkwoKwoTovReader() override;

    // The RSSI channels of the family, in the order of the RSSI bytes.
    static QStringList rssiChannelNames();

    int initFamilySettings() override;
    QkwoTagManipulatorInterface *getTagManipulator() override;
    int getRssiChildren(QStringList &names, QList<int> &minimums, QList<int> &maximums,
                        QStringList &units) override;
    QString notificationName(uchar id) override;
    int applicationDataInfo(const QByteArray &data, QkwoReaderInterface::DataInfo &info) override;
    QStringList readerInfoStrings() override;

    int readMultipleFromTag(const QString &tagId, const QList<quint8> &banks, const QList<quint16> &addresses,
                            const QList<QByteArray> &passwords, const QList<quint8> &counts,
                            QList<QByteArray> &results);

    // Tag manipulation.
    int readFromTag(const QString &tagId, quint8 bank, quint16 address, const QByteArray &password, quint8 count,
                    QByteArray &data) override;
    int writeToTag(const QString &tagId, quint8 bank, quint16 address, const QByteArray &password,
                   const QByteArray &data) override;
    QkwoReaderInterface *reader() override;
    int lockTag(const QString &tagId, quint8 mode, quint8 memory, const QByteArray &password) override;
    int killTag(const QString &tagId, const QByteArray &password) override;
    int blockCommand(const QByteArray &tagId, quint8 bank, quint16 address, const QByteArray &password,
                     quint8 blockSize, const QByteArray &data) override;
    int getHandle(const QString &tagId, QByteArray &handle) override;
    int readWithHandle(const QByteArray &handle, quint8 bank, quint16 address, const QByteArray &password,
                       quint8 count, QByteArray &data) override;
    int writeWithHandle(const QByteArray &handle, quint8 bank, quint16 address, const QByteArray &password,
                        const QByteArray &data) override;
    int blockCommandWithHandle(const QByteArray &handle, quint8 bank, quint16 address, const QByteArray &password,
                               quint8 blockSize, const QByteArray &data) override;
    int customCommandWithHandle(const QByteArray &command, const QByteArray &handle, const QByteArray &password,
                                quint8 bitCount, const QByteArray &data, bool &flag, QByteArray &result) override;
    int customCommand1(const QString &tagId, const QByteArray &data) override;
    int customCommand2(const QString &tagId, const QByteArray &data) override;
    int customCommand3(const QString &tagId, quint8 code, const QByteArray &data) override;

    int as3993ResetCount() const { return m_as3993ResetCount; }
    bool cachedParam12Valid() const { return m_cachedParam12Valid; }
    quint8 cachedParam12() const { return m_cachedParam12; }

public slots:
    void notificationSlot(uchar id, const QByteArray &data) override;

private slots:
    void acknowledgeAS399xStatusBit();

protected:
    QByteArray convertRssi(const QByteArray &tagId, const QByteArray &rssi) override;
    QString triggerName(const QByteArray &tagId, int code) override;
    QString stateName(const QByteArray &tagId, quint16 code) override;

private:
    // Repeats the attempt while the tag result is one a later attempt may
    // change, three attempts at most; the state follows the last attempt.
    int accessWithRetry(const std::function<int()> &attempt);
    int customCommand(quint8 commandId, const QByteArray &request, QByteArray &result);
    // Appends a tag password to a custom command's request; the protocol
    // object's traces show it masked.
    void appendPassword(QByteArray &request, const QByteArray &password);
    void readFrequencyReporting();
    int readParam12();

    int m_as3993ResetCount = 0;
    bool m_cachedParam12Valid = false;
    quint8 m_cachedParam12 = 0;
};

#endif // QKWOKWOTOVREADER_H
