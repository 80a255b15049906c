#ifndef QKWOKWOTOVTARNELREADER_H
#define QKWOKWOTOVTARNELREADER_H

#include "qkwokwotovreader.h"

// The Tov reader variant 17, whose application data carry a temperature.
class QkwoKwoTovTarnelReader : public QkwoKwoTovReader
{
    Q_OBJECT
public:
    explicit QkwoKwoTovTarnelReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);

    int applicationDataInfo(const QByteArray &data, QkwoReaderInterface::DataInfo &info) override;
};

#endif // QKWOKWOTOVTARNELREADER_H
