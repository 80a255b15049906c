#ifndef QKWOREADERFACTORY_H
#define QKWOREADERFACTORY_H

#include "qkwoglobal.h"

class QIODevice;
class QObject;
class QkwoReaderInterface;

// Turns an opened byte device into the reader object that matches the
// reader's type: builds the protocol handler on the device, asks the
// reader for its type and picks the class by family and variant.
namespace QkwoReaderFactory {

// Null when the reader does not tell its type or the type belongs to no
// known family. The handler built on the device owns it from the start, so
// the device is closed and deleted with the handler then: the caller must
// not touch it after a null result. The new reader is not yet identified:
// the caller runs initDevice().
QkwoReaderInterface *createReader(QIODevice *device, QkwoGlobal::DeviceType deviceType, QObject *parent);

} // namespace QkwoReaderFactory

#endif // QKWOREADERFACTORY_H
