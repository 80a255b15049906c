#ifndef QKWOTAGMANIPULATORINTERFACE_H
#define QKWOTAGMANIPULATORINTERFACE_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QkwoReaderInterface;

// Tag memory access offered by a reader object (getTagManipulator()). A
// plain interface, so that a reader can offer it next to its QObject base;
// tools reach it by qobject_cast on the reader or by the interface name.
//
// Tag ids travel as text in the form of QkwoGlobal::bytesToString; a text
// that does not convert is answered NOK without any traffic. The results
// are QkwoGlobal::Result codes, including the tag errors 5 to 9.
class QkwoTagManipulatorInterface
{
public:
    virtual ~QkwoTagManipulatorInterface();

    virtual int readFromTag(const QString &tagId, quint8 bank, quint16 address, const QByteArray &password,
                            quint8 count, QByteArray &data) = 0;
    virtual int writeToTag(const QString &tagId, quint8 bank, quint16 address, const QByteArray &password,
                           const QByteArray &data) = 0;
    // The reader object that owns this interface.
    virtual QkwoReaderInterface *reader() = 0;
};

Q_DECLARE_INTERFACE(QkwoTagManipulatorInterface, "QkwoTagManipulatorInterface")

#endif // QKWOTAGMANIPULATORINTERFACE_H
