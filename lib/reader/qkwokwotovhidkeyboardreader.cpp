/*
 * Hands handler and parent on; QkwoKwoTovReader does the rest.
 */
#include "qkwokwotovhidkeyboardreader.h"

QkwoKwoTovHidKeyboardReader::QkwoKwoTovHidKeyboardReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoTovReader(handler, parent)
{
}
