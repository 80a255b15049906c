#ifndef QKWOKWOTOVPELGROREADER_H
#define QKWOKWOTOVPELGROREADER_H

#include "qkwokwotovreader.h"

// The Tov reader variant 21; it behaves as any Tov reader.
// A class of its own so that tools can tell the variant by its class name.
class QkwoKwoTovPelgroReader : public QkwoKwoTovReader
{
    Q_OBJECT
public:
    explicit QkwoKwoTovPelgroReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);
};

#endif // QKWOKWOTOVPELGROREADER_H
