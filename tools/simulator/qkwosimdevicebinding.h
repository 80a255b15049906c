#ifndef QKWOSIMDEVICEBINDING_H
#define QKWOSIMDEVICEBINDING_H

#include <QObject>
#include <QPointer>

class QIODevice;
class QkwoReaderSimulator;

// Puts a simulated reader on an open QIODevice: what the device reads goes
// to the simulator, what the simulator sends is written to the device. When
// the simulator drops the link the device is closed; when the device closes
// or its socket disconnects, the simulator hears that its host is gone.
// Destroying the binding detaches the two and leaves the device open.
class QkwoSimDeviceBinding : public QObject
{
    Q_OBJECT
public:
    QkwoSimDeviceBinding(QkwoReaderSimulator *simulator, QIODevice *device, QObject *parent = nullptr);

    QIODevice *device() const { return m_device; }

signals:
    // The link is gone, from either side.
    void closed();

private:
    void readAvailable();
    void write(const QByteArray &bytes);
    void closeDevice();
    void deviceGone();

    QkwoReaderSimulator *m_simulator;
    QPointer<QIODevice> m_device;
    bool m_closed = false;
};

#endif // QKWOSIMDEVICEBINDING_H
