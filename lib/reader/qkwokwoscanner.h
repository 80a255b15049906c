#ifndef QKWOKWOSCANNER_H
#define QKWOKWOSCANNER_H

#include "qkwokwotovreader.h"

// The Tov reader variant 4, a handheld scanner; it behaves as any Tov reader.
// A class of its own so that tools can tell the variant by its class name.
class QkwoKwoScanner : public QkwoKwoTovReader
{
    Q_OBJECT
public:
    explicit QkwoKwoScanner(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);
};

#endif // QKWOKWOSCANNER_H
