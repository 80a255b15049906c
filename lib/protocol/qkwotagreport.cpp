#include "qkwotagreport.h"

#include <QtEndian>

namespace QkwoTagReport {

namespace {

// Reads the fields of one report; the validity check is left to decode().
class Decoder
{
public:
    Decoder(const char *data, int size, QkwoGlobal::TagEvent &event)
        : m_data(reinterpret_cast<const uchar *>(data)), m_size(size), m_event(event)
    {
    }

    bool run()
    {
        while (m_pos < m_size) {
            if (!field(m_data[m_pos++]))
                break;
        }
        return m_idCollected == m_idAnnounced;
    }

private:
    int left() const { return m_size - m_pos; }
    const uchar *at() const { return m_data + m_pos; }

    // False when the decoding ends with this field.
    bool field(uchar tag)
    {
        QkwoGlobal::TagEvent &e = m_event;
        switch (tag) {
        case TagIdField: return tagId();
        case MemoryField: return memory();
        case ApplicationInfoField: return applicationInfo();
        case RssiField:
            if (!fixed(e.hasRSSI, 2))
                return false;
            e.rssi = QByteArray(reinterpret_cast<const char *>(at()), 2);
            return advance(2);
        case TriggerField:
            if (!fixed(e.hasTrigger, 1))
                return false;
            e.trigger = *at();
            return advance(1);
        case AntennaField:
            if (!fixed(e.hasAntenna, 1))
                return false;
            e.antennaId = *at();
            return advance(1);
        case FrequencyField:
            if (!fixed(e.hasFrequency, 3))
                return false;
            e.frequency = quint32(at()[0]) << 16 | quint32(at()[1]) << 8 | at()[2];
            return advance(3);
        case HandleField:
            if (!fixed(e.hasHandle, 2))
                return false;
            e.handle = QByteArray(reinterpret_cast<const char *>(at()), 2);
            return advance(2);
        case StateField:
            if (!fixed(e.hasState, 2))
                return false;
            e.state = qFromBigEndian<quint16>(at());
            return advance(2);
        case BatteryField:
            if (!fixed(e.hasBattery, 1))
                return false;
            e.battery = *at();
            return advance(1);
        case PcField:
            if (!fixed(e.hasPC, 2))
                return false;
            e.pc = QByteArray(reinterpret_cast<const char *>(at()), 2);
            return advance(2);
        case MessageIdField:
            if (!fixed(e.hasMessageId, 1))
                return false;
            e.messageId = *at();
            return advance(1);
        default:
            return true; // not a field tag: skipped
        }
    }

    // A fixed-size field may go on when it has not been seen yet and all its
    // bytes are there; it sets its flag here, the caller stores the value.
    bool fixed(bool &flag, int size)
    {
        if (flag || left() < size)
            return false;
        flag = true;
        return true;
    }

    bool advance(int n)
    {
        m_pos += n;
        return true;
    }

    bool tagId()
    {
        if (left() < 1)
            return false;
        m_idAnnounced = *at();
        advance(1);
        const int n = qMin(m_idAnnounced, left());
        // The first part is taken as it is: one allocation of the exact size.
        if (m_event.tagId.isEmpty() && n > 0)
            m_event.tagId = QByteArray(reinterpret_cast<const char *>(at()), n);
        else
            m_event.tagId.append(reinterpret_cast<const char *>(at()), n);
        m_idCollected += n;
        return advance(n) && n == m_idAnnounced;
    }

    bool memory()
    {
        if (left() < 4)
            return false;
        const uchar *p = at();
        const int length = p[3];
        if (left() - 4 < length)
            return false;
        m_event.memBank = p[0];
        m_event.memAddr = qFromBigEndian<quint16>(p + 1);
        m_event.memData.append(reinterpret_cast<const char *>(p + 4), length);
        m_event.hasMemory = true;
        return advance(4 + length);
    }

    // Everything after the length byte belongs to it, whatever the length says.
    bool applicationInfo()
    {
        if (left() < 1)
            return false;
        m_event.hasApplicationInfo = true;
        m_event.applicationInfo = QByteArray(reinterpret_cast<const char *>(at() + 1), left() - 1);
        return false;
    }

    const uchar *m_data;
    int m_size;
    int m_pos = 0;
    int m_idAnnounced = 0;
    int m_idCollected = 0;
    QkwoGlobal::TagEvent &m_event;
};

} // namespace

bool decode(const char *data, int size, QkwoGlobal::TagEvent &event)
{
    if (!data || size <= 0)
        return true; // no tag id announced, none collected
    return Decoder(data, size, event).run();
}

} // namespace QkwoTagReport
