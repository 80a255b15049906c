#ifndef QKWOKWONUVDUNOXREADER_H
#define QKWOKWONUVDUNOXREADER_H

#include "qkwokwonuvreader.h"

// The Nuv reader variant 5. Its tag type comes from the identification; a
// class of its own so that tools can tell the variant by its class name.
class QkwoKwoNuvDunoxReader : public QkwoKwoNuvReader
{
    Q_OBJECT
public:
    explicit QkwoKwoNuvDunoxReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);
};

#endif // QKWOKWONUVDUNOXREADER_H
