/*
 * Offers the application data of a tag as one display entry under key 1, a temperature when four
 * bytes are present.
 */
#include "qkwokwotovtarnelreader.h"

#include "qkwoglobal.h"

QkwoKwoTovTarnelReader::QkwoKwoTovTarnelReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoKwoTovReader(handler, parent)
{
}

int QkwoKwoTovTarnelReader::applicationDataInfo(const QByteArray &data, DataInfo &info)
{
    // Bytes 2 and 3 are read below, so shorter data is shown as hex instead.
    if (data.size() < 4) {
        info.insert(1, qMakePair(QStringLiteral("TARNEL-Data"), QkwoGlobal::toHex(data)));
        return QkwoGlobal::OK;
    }
    // A 10-bit sensor reading in bytes 2 and 3, 0.18 degrees per step from
    // -89.3 degrees.
    const int raw = ((quint8(data.at(2)) & 0x03) * 256) + quint8(data.at(3));
    // Bytes 0x02 0x26 give raw 550, so 99 - 89.3 = 9.7 degrees.
    const double temperature = raw * 0.18 - 89.3;
    info.insert(1, qMakePair(QStringLiteral("Temperature"), QString::number(temperature, 'g', 6)));
    return QkwoGlobal::OK;
}
