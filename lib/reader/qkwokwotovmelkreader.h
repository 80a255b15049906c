#ifndef QKWOKWOTOVMELKREADER_H
#define QKWOKWOTOVMELKREADER_H

#include "qkwokwotovreader.h"

// The Tov reader variant 22; it behaves as any Tov reader.
// A class of its own so that tools can tell the variant by its class name.
class QkwoKwoTovMelkReader : public QkwoKwoTovReader
{
    Q_OBJECT
public:
    explicit QkwoKwoTovMelkReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);
};

#endif // QKWOKWOTOVMELKREADER_H
