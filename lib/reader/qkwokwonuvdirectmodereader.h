#ifndef QKWOKWONUVDIRECTMODEREADER_H
#define QKWOKWONUVDIRECTMODEREADER_H

#include "nuv_direct_cc110x_message.h"
#include "nuv_direct_mac_message.h"
#include "qkwokwonuvreader.h"

// The Nuv reader variant 3, which forwards the radio traffic it hears in
// application interrupts; they are decoded into messages here instead of
// being passed on.
class QkwoKwoNuvDirectModeReader : public QkwoKwoNuvReader
{
    Q_OBJECT
public:
    explicit QkwoKwoNuvDirectModeReader(QkwoProtocolHandlerKWO *handler, QObject *parent = nullptr);

signals:
    void newCC110XMessage(NUV_DIRECT_CC110X_MESSAGE msg);
    void newMacMessage(NUV_DIRECT_MAC_MESSAGE msg);

protected:
    bool filterApplicationInterrupt(const QByteArray &data) override;
};

#endif // QKWOKWONUVDIRECTMODEREADER_H
