#ifndef QKWOKWOTOVQUARNDIAGREADER_H
#define QKWOKWOTOVQUARNDIAGREADER_H

#include "qkwokwotovreader.h"

// The Tov reader variant 16, a diagnosis reader; it behaves as any Tov reader.
// A class of its own so that tools can tell the variant by its class name.
class QkwoKwoTovQuarnDiagReader : public QkwoKwoTovReader
{
    Q_OBJECT
public:
    explicit QkwoKwoTovQuarnDiagReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);
};

#endif // QKWOKWOTOVQUARNDIAGREADER_H
