/*
 * Forwards its arguments to QkwoKwoTovReader, whose behaviour stays unchanged.
 */
#include "qkwokwotovquarndiagreader.h"

QkwoKwoTovQuarnDiagReader::QkwoKwoTovQuarnDiagReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoTovReader(handler, parent)
{
}
