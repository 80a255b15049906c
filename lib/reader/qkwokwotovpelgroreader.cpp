/*
 * Constructs the QkwoKwoTovReader base; there is no further logic here.
 */
#include "qkwokwotovpelgroreader.h"

QkwoKwoTovPelgroReader::QkwoKwoTovPelgroReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoTovReader(handler, parent)
{
}
