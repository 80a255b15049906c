#ifndef QKWOKWOTOVHIDKEYBOARDREADER_H
#define QKWOKWOTOVHIDKEYBOARDREADER_H

#include "qkwokwotovreader.h"

// The Tov reader variant 20, the HID keyboard reader; towards the host it
// behaves as any Tov reader.
// A class of its own so that tools can tell the variant by its class name.
class QkwoKwoTovHidKeyboardReader : public QkwoKwoTovReader
{
    Q_OBJECT
public:
    explicit QkwoKwoTovHidKeyboardReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);
};

#endif // QKWOKWOTOVHIDKEYBOARDREADER_H
