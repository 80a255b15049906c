/*
 * Contributes a constructor and inherits everything else from QkwoKwoTovReader.
 */
#include "qkwokwotovmelkreader.h"

QkwoKwoTovMelkReader::QkwoKwoTovMelkReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoTovReader(handler, parent)
{
}
