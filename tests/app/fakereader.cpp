/*
 * Plays a reader in memory: raw tag bytes become the tag event that listeners receive, and
 * commands are answered with results the test has put in public fields. A command is recorded
 * before its result is chosen, so one told to fail still shows up in the records. Attenuation,
 * antenna and power calls share one list, which keeps their order relative to each other. The
 * remaining commands answer NotAvailable and leave their output arguments as they were.
 */
#include "fakereader.h"

// The signature belongs to the base class, so it is assigned here and not in the initialiser list.
// Nothing can be connected to the object yet: a test must read the state, not wait for a change to
// Online.
FakeReader::FakeReader(const QString &signature, QObject *parent)
    : QkwoReaderInterface(nullptr, parent)
{
    m_signature = signature;
    setState(Online);
}

void FakeReader::deliver(const QByteArray &tagId, qint64 arrivalUs, int rssi)
{
    QkwoGlobal::TagReadEvent tag;
    tag.tagId = tagId;
    tag.tagIdString = QkwoGlobal::bytesToString(tagId);
    tag.arrivalUs = arrivalUs;
    // 0 is a real reading, so only negative values mean none; hasRSSI and rssi then keep the
    // event's defaults.
    if (rssi >= 0) {
        tag.hasRSSI = true;
        // One unsigned byte: 200 is stored as 0xC8, and anything above 255 would lose its upper
        // bits, 256 becoming 0.
        tag.rssi = QByteArray(1, char(quint8(rssi)));
    }
    emitTagRead(tag);
}

// Takes the whole quint8 range, so there is no value for "no reading", and leaves the event's
// arrival time at its default.
void FakeReader::deliverWithRssi(const QByteArray &tagId, quint8 rssi)
{
    QkwoGlobal::TagReadEvent tag;
    tag.tagId = tagId;
    tag.tagIdString = QkwoGlobal::bytesToString(tagId);
    tag.hasRSSI = true;
    tag.rssi = QByteArray(1, char(rssi));
    emitTagRead(tag);
}

int FakeReader::setAttenuation(quint16 value)
{
    attenuations << value;
    radioCalls << QStringLiteral("attenuation %1").arg(value);
    // As a real reader: an unanswered command leaves it "not responding"
    // until one gets through.
    return mapResult(attenuationResult);
}

int FakeReader::startCyclicInventory(quint32 time)
{
    // The time is only noted; no timer runs, and tags still come solely from the deliver calls.
    startTimes << time;
    return mapResult(startResult);
}

int FakeReader::stopCyclicInventory()
{
    ++stopCalls;
    // Handed back directly, without the mapResult step that the other recorded commands go
    // through.
    return stopResult;
}

// Nothing below is used by the window.
int FakeReader::initDevice() { return QkwoGlobal::NotAvailable; }
int FakeReader::initFamilySettings() { return QkwoGlobal::NotAvailable; }
int FakeReader::setReaderName(const QString &) { return QkwoGlobal::NotAvailable; }
int FakeReader::setReaderLocation(const QString &) { return QkwoGlobal::NotAvailable; }
int FakeReader::getMaxAttenuation(quint16 &) { return QkwoGlobal::NotAvailable; }
int FakeReader::getCurrentAttenuation(quint16 &) { return QkwoGlobal::NotAvailable; }
int FakeReader::getMaxSensitivity(qint16 &) { return QkwoGlobal::NotAvailable; }
int FakeReader::getMinSensitivity(qint16 &) { return QkwoGlobal::NotAvailable; }
int FakeReader::getCurrentSensitivity(qint16 &) { return QkwoGlobal::NotAvailable; }
int FakeReader::getFrequency(quint8 &, quint8 &, QList<quint32> &) { return QkwoGlobal::NotAvailable; }
int FakeReader::reboot() { return QkwoGlobal::NotAvailable; }
int FakeReader::setHeartBeat(bool, quint16) { return QkwoGlobal::NotAvailable; }
int FakeReader::setAntennaPower(bool) { return QkwoGlobal::NotAvailable; }
int FakeReader::setSensitivity(qint16, qint16 &) { return QkwoGlobal::NotAvailable; }
int FakeReader::switchSystem() { return QkwoGlobal::NotAvailable; }
int FakeReader::setFrequency(quint8, const QList<quint32> &) { return QkwoGlobal::NotAvailable; }
int FakeReader::getParam(quint16, QByteArray &) { return QkwoGlobal::NotAvailable; }
int FakeReader::setParam(quint16, const QByteArray &) { return QkwoGlobal::NotAvailable; }
int FakeReader::setAntennaSequence(const AntennaSequence &sequence)
{
    QStringList antennas;
    // Only the first part of each step is written down, so two sequences that differ in the rest
    // leave the same text.
    for (const auto &step : sequence)
        antennas << QString::number(step.first);
    radioCalls << QStringLiteral("antennas %1").arg(antennas.join(QLatin1Char(',')));
    return mapResult(antennaResult);
}

// The list gets the requested power, while actual gets the whole dBm: 2750 is recorded as 2750 and
// answered as 2700. actual is written even when powerResult is a failure.
int FakeReader::setTransmitPower(quint16 antenna, qint16 centiDbm, qint16 &actual)
{
    radioCalls << QStringLiteral("power %1 %2").arg(antenna).arg(centiDbm);
    // As a table of whole dBm: the entry below.
    actual = qint16(centiDbm - centiDbm % 100);
    return mapResult(powerResult);
}
// A sequence that was set survives only as text in radioCalls, so it cannot be read back here.
int FakeReader::getAntennaSequence(AntennaSequence &) { return QkwoGlobal::NotAvailable; }
int FakeReader::setWorkingAntenna(quint8) { return QkwoGlobal::NotAvailable; }
int FakeReader::getWorkingAntenna(quint8 &) { return QkwoGlobal::NotAvailable; }
int FakeReader::unsupportedOperation(int) { return QkwoGlobal::NotAvailable; }
int FakeReader::doSingleInventory(QList<QkwoGlobal::TagReadEvent> &) { return QkwoGlobal::NotAvailable; }
int FakeReader::getRssiChildren(QStringList &, QList<int> &, QList<int> &, QStringList &)
{
    return QkwoGlobal::NotAvailable;
}
QString FakeReader::notificationName(uchar) { return QString(); }
int FakeReader::applicationDataInfo(const QByteArray &, DataInfo &) { return QkwoGlobal::NotAvailable; }
