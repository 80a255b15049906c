/*
 * Adds only the constructor; all behaviour comes from QkwoKwoTovReader.
 */
#include "qkwokwoscanner.h"

QkwoKwoScanner::QkwoKwoScanner(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoTovReader(handler, parent)
{
}
