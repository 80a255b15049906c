/*
 * Passes its arguments on to the base reader and adds no behaviour of its own.
 */
#include "qkwokwonuvdunoxreader.h"

QkwoKwoNuvDunoxReader::QkwoKwoNuvDunoxReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoNuvReader(handler, parent)
{
}
