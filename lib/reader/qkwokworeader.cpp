/*
 * Turns the calls of the general reader interface into commands of the protocol handler, and the
 * handler's signals into cached values, trace lines and reader signals. Most operations just
 * forward their arguments and pass the handler's result through mapResult(). initDevice() comes
 * first: it reads the identity, and from it derives the family, tag type and antenna count that
 * later calls depend on. Interrupts take the other way: a slot traces the event, asks a filter
 * method whether it may go on, then updates the cache and emits. Tag commands use tagResult() and
 * tagAccess() instead, which keep the tag's own error codes apart from a plain NOK.
 */
#include "qkwokworeader.h"

#include "qkwodescriptivetables.h"
#include "qkwoglobal.h"
#include "qkwoprotocolhandlerkwo.h"

using namespace QkwoGlobal;

namespace {
// Software revisions from which a family's firmware takes the RF set
// commands in class 0x02; the top bit only marks test builds.
constexpr quint32 TovRfSwitchRevision = 0x108;
constexpr quint32 NuvRfSwitchRevision = 0x17;
// Keeps the low 15 bits, so a test build compares like its release: 0x8108 & 0x7FFF is 0x108 and
// meets the TOV limit. Anything above bit 15 is dropped as well.
constexpr quint32 RevisionMask = 0x7FFF;
constexpr quint32 SimulatorTopByte = 0xFF;

// Eight lower-case hex digits, padded with zeros: 0x1A2B becomes "00001a2b".
QString hex8(quint32 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}
} // namespace

// The handler is kept a second time under its concrete type, since the commands used here are
// called on that type. Connecting in the constructor means that interrupts arriving during
// initDevice() already reach the slots.
QkwoKwoReader::QkwoKwoReader(QkwoProtocolHandlerKWO *handler, QObject *parent)
    : QkwoReaderInterface(handler, parent), m_kwoHandler(handler)
{
    connectHandler();
}

// Parts of a derived reader are already destroyed here, so a virtual call made from setState()
// would end at this class or its bases.
QkwoKwoReader::~QkwoKwoReader()
{
    setState(Offline);
}

void QkwoKwoReader::connectHandler()
{
    using H = QkwoProtocolHandlerKWO;
    // The handler emits deviceClosed() in its worker thread when a socket
    // goes; the reader changes its state and emits its signals only in its
    // own thread, so this one connection decides per emission.
    connect(m_kwoHandler, &H::deviceClosed, this, &QkwoKwoReader::deviceClosed, Qt::AutoConnection);
    // Direct connections run the slot inside the handler's emit, in whichever thread emits.
    // Nothing is queued, so an event passed by reference is still alive in the slot, but the slot
    // also holds up the emitter until it returns.
    connect(m_kwoHandler, &H::heartBeat, this, &QkwoKwoReader::heartBeatSlot, Qt::DirectConnection);
    connect(m_kwoHandler, &H::cyclicInventory, this, &QkwoKwoReader::cyclicInventorySlot, Qt::DirectConnection);
    connect(m_kwoHandler, &H::stateChanged, this, &QkwoKwoReader::handleProtocolHandlerState,
            Qt::DirectConnection);
    connect(m_kwoHandler, &H::statusRegisterChanged, this, &QkwoKwoReader::statusRegisterChanged,
            Qt::DirectConnection);
    connect(m_kwoHandler, &H::bootUpFinished, this, &QkwoKwoReader::bootUpFinished, Qt::DirectConnection);
    connect(m_kwoHandler, &H::notification, this, &QkwoKwoReader::notificationSlot, Qt::DirectConnection);
    connect(m_kwoHandler, &H::applicationInterrupt, this, &QkwoKwoReader::applicationInterruptSlot,
            Qt::DirectConnection);
    connect(m_kwoHandler, &H::gpioValuesChanged, this, &QkwoKwoReader::gpioValuesChanged, Qt::DirectConnection);
}

// --- Identification ----------------------------------------------------------

int QkwoKwoReader::initDevice()
{
    // The order matters: the family and software revision read here decide the RF switch below,
    // and the system string decides about the heartbeat.
    const int result = identify();
    if (result != OK)
        return result;
    readOptionalIdentification();
    // An exact, case-sensitive comparison; any other text, an empty one included, counts as system
    // 0 and gets no heartbeat from here.
    if (m_currentSystemString == QLatin1String("Firmware")) {
        m_currentSystem = 1;
        // The result is not checked: a reader that refuses the heartbeat still counts as
        // identified.
        setHeartBeat(true, 1000);
    } else {
        m_currentSystem = 0;
    }
    const quint32 revision = m_softwareRevision & RevisionMask;
    // Both limits are inclusive and belong to one family each: revision 0x17 is enough for a NUV
    // reader but far too low for a TOV reader. Below the limit the handler's setting is left as it
    // is.
    if ((m_readerFamily == FamilyTov && revision >= TovRfSwitchRevision)
        || (m_readerFamily == FamilyNuv && revision >= NuvRfSwitchRevision))
        m_kwoHandler->setUseCurrentRfFunctions(false);
    readParameterTexts();
    // Set before initFamilySettings(), so code run from there already sees an initialized reader.
    m_initialized = true;
    initFamilySettings();
    return OK;
}

// The mandatory part: any failure here ends the identification.
int QkwoKwoReader::identify()
{
    // Quiet the reader's heartbeat while identifying; the result does not
    // matter, the supervision is set up at the end.
    m_kwoHandler->setHeartBeat(0, 250);
    // Each answer is written straight into its member. When a later step fails, the members read
    // before it keep their new values while the rest stay as they were, so a failed identification
    // can leave a mixture.
    int result = mapResult(m_kwoHandler->getReaderID(m_readerId));
    if (result != OK)
        return result;
    result = mapResult(m_kwoHandler->getReaderType(m_readerType));
    if (result != OK)
        return result;
    // Must come before decodeReaderType(), which builds the signature from the serial number text.
    m_serialNumber = serialNumberText(m_readerId);
    setModuleName(QStringLiteral("ReaderIf-") + hex8(m_readerId));
    decodeReaderType();
    m_readerTypeString = serialNumberText(m_readerType);

    result = mapResult(m_kwoHandler->getHardwareRevision(m_hardwareRevision));
    if (result != OK)
        return result;
    result = mapResult(m_kwoHandler->getSoftwareRevision(m_softwareRevision));
    if (result != OK)
        return result;
    result = mapResult(m_kwoHandler->getBootloaderRevision(m_bootloaderRevision));
    if (result != OK)
        return result;
    m_hardwareRevisionString = hardwareRevisionText(m_hardwareRevision);
    m_softwareRevisionString = softwareRevisionText(m_softwareRevision);
    m_bootloaderRevisionString = bootloaderRevisionText(m_bootloaderRevision);
    return mapResult(m_kwoHandler->getCurrentSystem(m_currentSystemString));
}

void QkwoKwoReader::decodeReaderType()
{
    // The top byte selects model and family, the low byte the variant. For example 0x02000005
    // gives top byte 0x02 and variant 5, hence model 4 with TAG_NUV_DUNOX, while 0x02000003 gives
    // TAG_NUV.
    const quint32 topByte = m_readerType >> 24;
    const quint32 variant = m_readerType & 0xFF;
    QString modelText;
    switch (topByte) {
    case 0x01:
        m_readerModel = 3;
        m_readerFamily = FamilyNuv;
        // The variant plays no part for this top byte; 0x01000005 is still TAG_NUV.
        m_tagType = TAG_NUV;
        break;
    case 0x02:
        m_readerModel = 4;
        m_readerFamily = FamilyNuv;
        m_tagType = variant == 5 ? TAG_NUV_DUNOX : TAG_NUV;
        break;
    case 0x80:
    case 0x81:
        m_readerModel = 0;
        m_readerFamily = FamilyTov;
        m_tagType = TAG_GEN2;
        break;
    case 0x82:
        m_readerModel = 1;
        m_readerFamily = FamilyTov;
        m_tagType = TAG_GEN2;
        break;
    case 0x83:
        m_readerModel = 2;
        m_readerFamily = FamilyTov;
        m_tagType = TAG_GEN2;
        break;
    case SimulatorTopByte:
        m_readerModel = 0;
        m_readerFamily = FamilyTov;
        m_tagType = TAG_GEN2;
        modelText = QStringLiteral("TOV KX1 Simulator");
        break;
    default:
        // An unknown type sets only the family. Model and tag type keep the values they had, and
        // the signature below is built from that model.
        m_readerFamily = FamilyTov;
        break;
    }
    const QString deviceName = m_kwoHandler->deviceName();
    if (topByte == SimulatorTopByte) {
        // A simulator has no serial number worth showing.
        m_signature = modelText + QStringLiteral(" @ ") + deviceName;
        return;
    }
    modelText = readerModelName(m_readerModel);
    m_signature = modelText + QStringLiteral(" - ") + m_serialNumber + QStringLiteral(" @ ") + deviceName;
}

// What a reader may fail to tell without failing the identification; each
// item falls back to a neutral value.
void QkwoKwoReader::readOptionalIdentification()
{
    // The current state goes through the same method as the stateChanged signal, because a state
    // reached before the signals were connected would otherwise go unnoticed.
    int protocolState = 0;
    if (m_kwoHandler->getCurrentState(protocolState) == OK)
        handleProtocolHandlerState(protocolState);
    qulonglong statusRegister = 0;
    // Read into a local first, so that a failed command gives 0 whatever it left in its output
    // argument. The items below follow the same pattern.
    m_statusRegister = mapResult(m_kwoHandler->getStatusRegister(statusRegister)) == OK ? statusRegister : 0;
    quint32 gpio = 0;
    m_gpioValues = mapResult(m_kwoHandler->getGpioValues(gpio)) == OK ? gpio : 0;
    quint8 antennas = 0;
    // The fallback is 1, not 0: with one antenna the antenna methods below answer OK without
    // sending anything.
    m_antennaCount = mapResult(m_kwoHandler->getAntennaCount(antennas)) == OK ? antennas : 1;
    QString text;
    m_readerName = mapResult(m_kwoHandler->getReaderName(text)) == OK ? text : QString();
    text.clear();
    m_readerLocation = mapResult(m_kwoHandler->getReaderLocation(text)) == OK ? text : QString();
}

void QkwoKwoReader::readParameterTexts()
{
    // The position in this array fixes the address: the first text is read from 0xFFF0, the second
    // from 0xFFF1, the third from 0xFFF2. Reordering the entries would swap the texts.
    QString *const texts[] = {&m_parameterTextFFF0, &m_parameterTextFFF1, &m_parameterTextFFF2};
    quint16 address = 0xFFF0;
    for (QString *text : texts) {
        QByteArray value;
        // A failed read leaves the earlier text in place and the loop goes on; the address
        // advances either way, so the later texts still match theirs.
        if (mapResult(m_kwoHandler->getParam(address, value)) == OK)
            *text = QString::fromLatin1(value);
        ++address;
    }
}

// --- Pass-through operations -------------------------------------------------

int QkwoKwoReader::setReaderName(const QString &name)
{
    const int result = mapResult(m_kwoHandler->setReaderName(name));
    // The cached name changes only once the reader has accepted it, and before the signal, so a
    // slot that runs at once already finds the new name.
    if (result == OK) {
        m_readerName = name;
        emit changedReaderName(name);
    }
    return result;
}

int QkwoKwoReader::setReaderLocation(const QString &location)
{
    const int result = mapResult(m_kwoHandler->setReaderLocation(location));
    if (result == OK) {
        m_readerLocation = location;
        emit changedReaderLocation(location);
    }
    return result;
}

int QkwoKwoReader::getMaxAttenuation(quint16 &max)
{
    // The handler reports both values in one command, so the single-value getters fetch the pair
    // and drop the one not asked for. Callers that need both save a round trip with
    // getAttenuation().
    quint16 current = 0;
    return getAttenuation(max, current);
}

int QkwoKwoReader::getCurrentAttenuation(quint16 &current)
{
    quint16 max = 0;
    return getAttenuation(max, current);
}

int QkwoKwoReader::getMaxSensitivity(qint16 &max)
{
    // As with the attenuation, one command brings all three values and two are discarded.
    qint16 min = 0;
    qint16 current = 0;
    return getSensitivity(max, min, current);
}

int QkwoKwoReader::getMinSensitivity(qint16 &min)
{
    qint16 max = 0;
    qint16 current = 0;
    return getSensitivity(max, min, current);
}

int QkwoKwoReader::getCurrentSensitivity(qint16 &current)
{
    qint16 max = 0;
    qint16 min = 0;
    return getSensitivity(max, min, current);
}

int QkwoKwoReader::getFrequency(quint8 &mode, quint8 &maxCount, QList<quint32> &frequencies)
{
    return mapResult(m_kwoHandler->getFrequency(mode, maxCount, frequencies));
}

int QkwoKwoReader::reboot()
{
    // The reader goes away at once; there is no answer to judge it by.
    m_kwoHandler->reboot();
    return OK;
}

int QkwoKwoReader::setHeartBeat(bool on, quint16 interval)
{
    const int result = mapResult(m_kwoHandler->setHeartBeat(2, interval));
    // Done before the result is looked at, so heartbeats are answered even when the command
    // failed. The supervision below changes only after a success.
    setAnswerHeartBeats(true);
    if (result != OK)
        return result;
    superviseHeartBeat(on, interval);
    return OK;
}

int QkwoKwoReader::setAntennaPower(bool on)
{
    return mapResult(m_kwoHandler->setAntennaPower(on));
}

int QkwoKwoReader::setAttenuation(quint16 value)
{
    return mapResult(m_kwoHandler->setAttenuation(value));
}

int QkwoKwoReader::setSensitivity(qint16 target, qint16 &actual)
{
    return mapResult(m_kwoHandler->setSensitivity(target, actual));
}

int QkwoKwoReader::switchSystem()
{
    // OK says only that the command was handed to the handler, not that the reader has changed its
    // system.
    m_kwoHandler->switchSystem();
    return OK;
}

int QkwoKwoReader::setFrequency(quint8 mode, const QList<quint32> &frequencies)
{
    return mapResult(m_kwoHandler->setFrequency(mode, frequencies));
}

int QkwoKwoReader::getParam(quint16 address, QByteArray &value)
{
    return mapResult(m_kwoHandler->getParam(address, value));
}

int QkwoKwoReader::setParam(quint16 address, const QByteArray &value)
{
    return mapResult(m_kwoHandler->setParam(address, value));
}

// A reader with a single antenna has no antenna settings to speak of.
int QkwoKwoReader::setAntennaSequence(const AntennaSequence &sequence)
{
    if (m_antennaCount == 1)
        return OK;
    return mapResult(m_kwoHandler->setAntennaSequence(sequence));
}

int QkwoKwoReader::getAntennaSequence(AntennaSequence &sequence)
{
    // OK without traffic, and sequence stays as the caller passed it in, so it should be
    // initialized beforehand. The same holds for antenna in getWorkingAntenna(). The count is also
    // 1 when the reader could not tell it.
    if (m_antennaCount == 1)
        return OK;
    return mapResult(m_kwoHandler->getAntennaSequence(sequence));
}

int QkwoKwoReader::setWorkingAntenna(quint8 antenna)
{
    if (m_antennaCount == 1)
        return OK;
    return mapResult(m_kwoHandler->setWorkingAntenna(antenna));
}

int QkwoKwoReader::getWorkingAntenna(quint8 &antenna)
{
    if (m_antennaCount == 1)
        return OK;
    return mapResult(m_kwoHandler->getWorkingAntenna(antenna));
}

int QkwoKwoReader::unsupportedOperation(int)
{
    // The argument is ignored; the answer is the same for every operation.
    return NotAvailable;
}

int QkwoKwoReader::doSingleInventory(QList<TagReadEvent> &tags)
{
    // Cleared before the command, so a failure leaves the caller with an empty list rather than
    // the tags of an earlier call.
    tags.clear();
    QList<TagEvent> events;
    const int result = mapResult(m_kwoHandler->doSingleInventory(events));
    if (result != OK)
        return result;
    for (const TagEvent &event : qAsConst(events)) {
        TagReadEvent tag = toTagReadEvent(event);
        // Application info is stripped from single inventory results; reads from a cyclic
        // inventory keep whatever the conversion put there.
        tag.hasApplicationInfo = false;
        tag.applicationInfo.clear();
        tags.append(tag);
    }
    return OK;
}

int QkwoKwoReader::startCyclicInventory(quint32 time)
{
    // The action follows the reader's answer: a refused start leaves it as it was, and a refused
    // stop below does not report idle.
    const int result = mapResult(m_kwoHandler->setCyclicInventory(true, time));
    if (result == OK)
        setAction(ActionInventory);
    return result;
}

int QkwoKwoReader::stopCyclicInventory()
{
    const int result = mapResult(m_kwoHandler->setCyclicInventory(false));
    if (result == OK)
        setAction(ActionIdle);
    return result;
}

int QkwoKwoReader::getAttenuation(quint16 &max, quint16 &current)
{
    return mapResult(m_kwoHandler->getAttenuation(max, current));
}

int QkwoKwoReader::getSensitivity(qint16 &max, qint16 &min, qint16 &current)
{
    return mapResult(m_kwoHandler->getSensitivity(max, min, current));
}

int QkwoKwoReader::getLbtParams(quint16 &listenTime, quint16 &idleTime, quint16 &maxAllocTime,
                                qint16 &rssiThreshold)
{
    return mapResult(m_kwoHandler->getLbtParams(listenTime, idleTime, maxAllocTime, rssiThreshold));
}

int QkwoKwoReader::setLbtParams(quint16 listenTime, quint16 idleTime, quint16 maxAllocTime, qint16 rssiThreshold)
{
    return mapResult(m_kwoHandler->setLbtParams(listenTime, idleTime, maxAllocTime, rssiThreshold));
}

int QkwoKwoReader::switchCommBaudrate(quint32 baudrate)
{
    return mapResult(m_kwoHandler->switchCommBaudrate(baudrate));
}

int QkwoKwoReader::switchCommInterface(quint8 commInterface)
{
    return mapResult(m_kwoHandler->switchCommInterface(commInterface));
}

int QkwoKwoReader::sendBootloaderMessage(const QByteArray &data)
{
    return mapResult(m_kwoHandler->sendBootloaderMessage(data));
}

int QkwoKwoReader::sendBootloaderMessage(const QByteArray &data, QByteArray &response)
{
    return mapResult(m_kwoHandler->sendBootloaderMessage(data, response));
}

int QkwoKwoReader::saveSettings()
{
    return mapResult(m_kwoHandler->saveSettings());
}

int QkwoKwoReader::restoreSettings()
{
    const int result = mapResult(m_kwoHandler->restoreSettings());
    // Sets the heartbeat up again after the restore, with the interval initDevice() uses. Its
    // result is dropped, so a restore that worked is still reported as OK.
    if (result == OK)
        setHeartBeat(true, 1000);
    return result;
}

int QkwoKwoReader::getGpioCaps(quint32 &mask, quint32 &output, quint32 &input)
{
    return mapResult(m_kwoHandler->getGpioCaps(mask, output, input));
}

int QkwoKwoReader::getGpioDirection(quint32 &direction)
{
    return mapResult(m_kwoHandler->getGpioDirection(direction));
}

int QkwoKwoReader::setGpioDirection(quint32 direction)
{
    return mapResult(m_kwoHandler->setGpioDirection(direction));
}

int QkwoKwoReader::getGpioValues(quint32 &values)
{
    // Asks the reader and leaves m_gpioValues alone; that cache is filled during identification
    // and by gpioValuesChanged().
    return mapResult(m_kwoHandler->getGpioValues(values));
}

int QkwoKwoReader::setGpioValues(quint32 mask)
{
    return mapResult(m_kwoHandler->setGpioValues(mask));
}

int QkwoKwoReader::clearGpioValues(quint32 mask)
{
    return mapResult(m_kwoHandler->clearGpioValues(mask));
}

int QkwoKwoReader::activateNotification(quint8 id)
{
    return mapResult(m_kwoHandler->activateNotification(id));
}

int QkwoKwoReader::deactivateNotification(quint8 id)
{
    return mapResult(m_kwoHandler->deactivateNotification(id));
}

int QkwoKwoReader::applicationCommand(const QByteArray &payload, QByteArray &result)
{
    return mapResult(m_kwoHandler->applicationCommand(payload, result));
}

int QkwoKwoReader::applicationCommand(const QByteArray &payload)
{
    return mapResult(m_kwoHandler->applicationCommand(payload));
}

// --- Interrupts --------------------------------------------------------------

void QkwoKwoReader::deviceClosed()
{
    setState(Offline);
}

void QkwoKwoReader::heartBeatSlot()
{
    // Noted first and for every heartbeat, traced or not, since this call also yields the time
    // since the previous one.
    const qint64 sincePrevious = noteHeartBeat();
    if (isTraced(4))
        trace(4, QStringLiteral("[E] Heartbeat - after ") + QString::number(sincePrevious) + QStringLiteral("ms"));
    // The answer goes out before the filter is asked, so a filter can hide the signal but never
    // keep the reader from getting its reply.
    if (answerHeartBeats())
        m_kwoHandler->sendHeartBeat();
    if (filterHeartBeat())
        emit heartBeat();
}

void QkwoKwoReader::cyclicInventorySlot(const TagEvent &event)
{
    // The hot path of a running inventory: build trace text only when a
    // sink wants it.
    if (isTraced(3))
        trace(3, QStringLiteral("[E] CyclicInventory ") + event.toString());
    // A rejected event ends here, before the cost of the conversion; it has been traced already.
    if (!filterCyclicInventory(event))
        return;
    emitTagRead(toTagReadEvent(event));
}

void QkwoKwoReader::statusRegisterChanged(qulonglong value)
{
    if (isTraced(3))
        trace(3, QStringLiteral("[E] StatusRegisterChanged ") + QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0')));
    // A rejected value changes neither the cache nor the listeners' view, so m_statusRegister
    // matches the last value announced or read during identification.
    if (!filterStatusRegister(value))
        return;
    m_statusRegister = value;
    emit changedStatusRegister(value);
}

void QkwoKwoReader::bootUpFinished(bool finished)
{
    if (isTraced(3))
        trace(3, QStringLiteral("[E] bootUp ") + (finished ? QStringLiteral("Finished") : QStringLiteral("Started")));
}

void QkwoKwoReader::notificationSlot(uchar id, const QByteArray &data)
{
    if (isTraced(3))
        trace(3, QStringLiteral("[E] Notification ") + QStringLiteral("[%1]").arg(id, 2, 16, QLatin1Char('0'))
                     + QLatin1Char(' ') + toHex(data));
}

void QkwoKwoReader::applicationInterruptSlot(const QByteArray &data)
{
    if (isTraced(3))
        trace(3, QStringLiteral("[E] Application Interrupt ") + toHex(data));
    // The raw data leave this class only through this call, and its return value is not used. An
    // override such as the one in QkwoKwoNuvDirectModeReader therefore has to do its work inside
    // the call.
    filterApplicationInterrupt(data);
}

void QkwoKwoReader::gpioValuesChanged(ulong values)
{
    if (isTraced(3))
        trace(3, QStringLiteral("[E] GpioValuesChanged ") + hex8(quint32(values)));
    if (!filterGpioValues(values))
        return;
    // ulong has 64 bits on some platforms. The cache and the trace keep the low 32, while the
    // signal carries the value as it came.
    m_gpioValues = quint32(values);
    emit changedGpioValues(values);
}

// The filter defaults let everything through. For a heartbeat, false suppresses only the
// heartBeat() signal.
bool QkwoKwoReader::filterHeartBeat()
{
    return true;
}

// Called for every tag report of a running inventory, in the emitting thread, so an override has
// to be quick.
bool QkwoKwoReader::filterCyclicInventory(const TagEvent &)
{
    return true;
}

bool QkwoKwoReader::filterStatusRegister(qulonglong)
{
    return true;
}

bool QkwoKwoReader::filterBootUp(bool)
{
    return true;
}

bool QkwoKwoReader::filterNotification(uchar, const QByteArray &)
{
    return true;
}

bool QkwoKwoReader::filterApplicationInterrupt(const QByteArray &)
{
    return true;
}

// Returning false drops the change completely: no cache update and no signal, only the trace line
// remains.
bool QkwoKwoReader::filterGpioValues(ulong)
{
    return true;
}

// --- Conversion and tag access -------------------------------------------------

TagReadEvent QkwoKwoReader::toTagReadEvent(const TagEvent &event)
{
    // Small captures: the std::function objects keep them inline, so the
    // per-event cost stays at a few pointer copies.
    TagReadConversion conversion;
    // The conversion passes the RSSI first and the tag id second, convertRssi() takes them the
    // other way round. Both are byte arrays, so the compiler would not notice a mix-up.
    conversion.rssi = [this](const QByteArray &rssi, const QByteArray &tagId) { return convertRssi(tagId, rssi); };
    // event is captured by reference, so conversion must not be kept beyond this call.
    conversion.triggerName = [this, &event](int code) { return triggerName(event.tagId, code); };
    conversion.stateName = [this, &event](quint16 code) { return stateName(event.tagId, code); };
    // The qualification is needed: inside the class the plain name finds this member function and
    // hides the one in the namespace. m_tagType comes from decodeReaderType(), so reads converted
    // before the identification carry the type set until then.
    return QkwoGlobal::toTagReadEvent(event, m_tagType, conversion);
}

// Sorts the result of a tag command: OK, DeviceReleased and NoResponse pass unchanged, NOK is
// refined by the reader's return code, and any other value becomes NOK.
int QkwoKwoReader::tagResult(int protocolResult) const
{
    switch (protocolResult) {
    case OK:
    case DeviceReleased:
    case NoResponse:
        return protocolResult;
    case NOK:
        // The detail is not in the result but in the handler's last return code, so this has to
        // run before another command is sent. NOK with code 0xA2 becomes TagErrorA2; NOK with 0xA5
        // stays NOK.
        switch (m_kwoHandler->lastReturnCode()) {
        case 0xA0:
            return TagErrorA0;
        case 0xA1:
            return TagErrorA1;
        case 0xA2:
            return TagErrorA2;
        case 0xA3:
            return TagErrorA3;
        case 0xA4:
            return TagErrorA4;
        default:
            return NOK;
        }
    default:
        return NOK;
    }
}

int QkwoKwoReader::tagAccess(int protocolResult)
{
    // Worked out before mapResult() runs, while the handler's return code still belongs to this
    // command.
    const int result = tagResult(protocolResult);
    // Called for its effect alone: its return value is dropped because it would not tell the tag
    // errors apart.
    mapResult(protocolResult);
    return result;
}

int QkwoKwoReader::reportsInFlight() const
{
    // Without a handler nothing can be waiting, so the answer is 0.
    return m_kwoHandler ? m_kwoHandler->forwardedQueueSize() : 0;
}
