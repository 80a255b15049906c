/*
 * Declares the reader of the Nuv family, filling in what QkwoKwoReader leaves to the families. One
 * object serves both as reader and as tag manipulator, and getTagManipulator() and reader() lead
 * from one interface to the other. initDevice() of the base must run first: it decodes the family
 * and tag type and then calls initFamilySettings().
 */
#ifndef QKWOKWONUVREADER_H
#define QKWOKWONUVREADER_H

#include "qkwokworeader.h"
#include "qkwotagmanipulatorinterface.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The readers of active tags: their settings, RSSI format, the names of the
// tags' trigger and state codes, status bits, and plain tag access (one
// attempt each).
class QkwoKwoNuvReader : public QkwoKwoReader, public QkwoTagManipulatorInterface
{
    Q_OBJECT
    Q_INTERFACES(QkwoTagManipulatorInterface)
public:
    explicit QkwoKwoNuvReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);
    ~QkwoKwoNuvReader() override;

    static QStringList rssiChannelNames();

    // Called at the end of initDevice(), when identity and revisions are already known;
    // initDevice() answers OK whatever this returns.
    int initFamilySettings() override;
    QkwoTagManipulatorInterface *getTagManipulator() override;
    int getRssiChildren(QStringList &names, QList<int> &minimums, QList<int> &maximums,
                        QStringList &units) override;
    QString notificationName(uchar id) override;
    int applicationDataInfo(const QByteArray &data, QkwoReaderInterface::DataInfo &info) override;

    int customCommand1(const QByteArray &tagId);

    // Tag manipulation.
    int readFromTag(const QString &tagId, quint8 bank, quint16 address, const QByteArray &password, quint8 count,
                    QByteArray &data) override;
    int writeToTag(const QString &tagId, quint8 bank, quint16 address, const QByteArray &password,
                   const QByteArray &data) override;
    QkwoReaderInterface *reader() override;

protected:
    // These three are called from toTagReadEvent() while a tag report is being converted, so slow
    // work here delays a running inventory.
    QByteArray convertRssi(const QByteArray &tagId, const QByteArray &rssi) override;
    QString triggerName(const QByteArray &tagId, int code) override;
    QString stateName(const QByteArray &tagId, quint16 code) override;
};

#endif // QKWOKWONUVREADER_H
