// libFuzzer target for the answer decoders of the commands: the input picks
// a command of QkwoProtocolHandlerKWO and writes the reader's side of the
// exchange. A reader in a thread of its own answers the command's frame with
// the input's blocks: answer frames under the command's own id, operation
// results, other interrupts, raw bytes. Every command must keep its
// out-parameters as they were unless it returns OK, and nothing may read
// outside an answer (ASan, UBSan and Qt's range checks are on).
//
// Input: byte 0 picks the command, bit 0 of byte 1 the deprecated RF
// commands; then blocks of [kind][length][bytes]: kind % 4 is 0 for an answer
// frame under the command's id, 1 for an operation result, 2 for the bytes as
// they are, 3 for a frame of the interrupt class with code kind / 4.
#include "qkwoframe.h"
#include "qkwoframeparser.h"
#include "qkwopipe.h"
#include "qkwoprotocolhandlerkwo.h"

#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSet>
#include <QThread>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Handler = QkwoProtocolHandlerKWO;
using QkwoGlobal::OK;

const quint8 InterruptClass = 0x90;
const quint8 OperationResult = 0x08;
// No command of the reader uses this id; it marks the end of an exchange.
const quint8 SyncCommand = 0xEE;
// Enough zero bytes to bring any parser state back to the first start byte.
const int ResetLength = 270;
// Short, so that an input that never answers costs little; the deferred
// commands wait a multiple of it.
const int ResponseTimeoutMs = 10;
const int PendingResultTimeoutMs = 10;

[[noreturn]] void fail()
{
    __builtin_trap();
}

void check(bool condition)
{
    if (!condition)
        fail();
}

struct Block
{
    quint8 kind;
    QByteArray bytes;
};

// The reader's end. The first command frame after arm() is answered with the
// armed blocks, each written on its own; a resend or a late frame gets no
// answer. A sync frame is answered with a run of zero bytes, which ends any
// frame the handler's parser is in, and then with itself.
class Reader : public QObject
{
public:
    explicit Reader(QkwoPipe *end) : m_end(end)
    {
        m_end->setParent(this);
        connect(m_end, &QIODevice::readyRead, this, [this] { onReadyRead(); });
    }

    void arm(const std::vector<Block> &blocks)
    {
        QMutexLocker locker(&m_mutex);
        m_blocks = blocks;
        m_armed = true;
        // An answer written after the last exchange gave up on it counts no more.
        answered.tryAcquire(answered.available());
    }
    void disarm()
    {
        QMutexLocker locker(&m_mutex);
        m_armed = false;
    }
    // Taken once per armed exchange, when the answer is written.
    QSemaphore answered;

private:
    void onReadyRead()
    {
        const QByteArray bytes = m_end->readAll();
        for (const char c : bytes) {
            if (m_parser.feed(quint8(c)) == QkwoFrameParser::FrameComplete)
                answer(m_parser.command1(), m_parser.command2());
        }
    }

    void answer(quint8 command1, quint8 command2)
    {
        if (command1 == SyncCommand && command2 == SyncCommand) {
            m_end->write(QByteArray(ResetLength, '\0'));
            m_end->write(QkwoFrame::build(SyncCommand, SyncCommand));
            return;
        }
        std::vector<Block> blocks;
        {
            QMutexLocker locker(&m_mutex);
            if (!m_armed)
                return;
            m_armed = false;
            blocks.swap(m_blocks);
        }
        for (const Block &block : blocks) {
            switch (block.kind % 4) {
            case 0: m_end->write(QkwoFrame::build(command1, command2, block.bytes)); break;
            case 1: m_end->write(QkwoFrame::build(InterruptClass, OperationResult, block.bytes)); break;
            case 2: m_end->write(block.bytes); break;
            case 3: m_end->write(QkwoFrame::build(InterruptClass, block.kind / 4, block.bytes)); break;
            }
        }
        answered.release();
    }

    QkwoPipe *m_end;
    QkwoFrameParser m_parser;
    QMutex m_mutex;
    std::vector<Block> m_blocks;
    bool m_armed = false;
};

// --- The commands --------------------------------------------------------------------

template <typename T>
void keptUnlessOk(int result, const T &value, const T &before)
{
    if (result != OK)
        check(value == before);
}

const QByteArray tagId = QByteArray::fromHex("3008abcd");
const QByteArray password = QByteArray::fromHex("00000000");
const QByteArray sentinel = QByteArray("sentinel");

void getU32(int (Handler::*command)(quint32 &), Handler &h)
{
    quint32 v = 0xdeadbeef;
    keptUnlessOk((h.*command)(v), v, 0xdeadbeefu);
}

const std::vector<std::function<void(Handler &)>> &commands()
{
    static const std::vector<std::function<void(Handler &)>> table = {
        [](Handler &h) { getU32(&Handler::getReaderID, h); },
        [](Handler &h) { getU32(&Handler::getReaderType, h); },
        [](Handler &h) { getU32(&Handler::getHardwareRevision, h); },
        [](Handler &h) { getU32(&Handler::getSoftwareRevision, h); },
        [](Handler &h) { getU32(&Handler::getBootloaderRevision, h); },
        [](Handler &h) {
            QString v = QStringLiteral("sentinel");
            keptUnlessOk(h.getCurrentSystem(v), v, QStringLiteral("sentinel"));
        },
        [](Handler &h) {
            int v = -1;
            const int r = h.getCurrentState(v);
            keptUnlessOk(r, v, -1);
            check(r != OK || (v >= 0 && v <= 2));
        },
        [](Handler &h) {
            qulonglong v = 99;
            keptUnlessOk(h.getStatusRegister(v), v, qulonglong(99));
        },
        [](Handler &h) {
            quint8 v = 99;
            keptUnlessOk(h.getAntennaCount(v), v, quint8(99));
        },
        [](Handler &h) {
            quint16 max = 99, current = 99;
            const int r = h.getAttenuation(max, current);
            keptUnlessOk(r, max, quint16(99));
            keptUnlessOk(r, current, quint16(99));
        },
        [](Handler &h) {
            quint8 mode = 99, maxCount = 99;
            QList<quint32> frequencies{7};
            const int r = h.getFrequency(mode, maxCount, frequencies);
            keptUnlessOk(r, mode, quint8(99));
            keptUnlessOk(r, maxCount, quint8(99));
            keptUnlessOk(r, frequencies, QList<quint32>{7});
            for (const quint32 f : qAsConst(frequencies))
                check(f <= 0xFFFFFF || r != OK);
        },
        [](Handler &h) {
            qint16 max = 99, min = 99, current = 99;
            const int r = h.getSensitivity(max, min, current);
            keptUnlessOk(r, max, qint16(99));
            keptUnlessOk(r, min, qint16(99));
            keptUnlessOk(r, current, qint16(99));
        },
        [](Handler &h) {
            quint16 listen = 99, idle = 99, alloc = 99;
            qint16 threshold = 99;
            const int r = h.getLbtParams(listen, idle, alloc, threshold);
            keptUnlessOk(r, listen, quint16(99));
            keptUnlessOk(r, idle, quint16(99));
            keptUnlessOk(r, alloc, quint16(99));
            keptUnlessOk(r, threshold, qint16(99));
        },
        [](Handler &h) {
            qint16 actual = 99;
            keptUnlessOk(h.setSensitivity(-75, actual), actual, qint16(99));
        },
        [](Handler &h) { h.setAttenuation(10); },
        [](Handler &h) { h.setFrequency(1, {0x0d2c50u, 0x0d3e60u}); },
        [](Handler &h) { h.setLbtParams(5, 100, 200, -90); },
        [](Handler &h) { h.setHeartBeat(2, 1000); },
        [](Handler &h) { h.setAntennaPower(true); },
        [](Handler &h) { h.restoreSettings(); },
        [](Handler &h) { h.saveSettings(); },
        [](Handler &h) { h.setParam(0x0102, QByteArray::fromHex("aabb")); },
        [](Handler &h) {
            QByteArray v = sentinel;
            keptUnlessOk(h.getParam(0x0102, v), v, sentinel);
        },
        [](Handler &h) { h.setReaderName(QStringLiteral("Lab")); },
        [](Handler &h) {
            QString v = QStringLiteral("sentinel");
            const int r = h.getReaderName(v);
            keptUnlessOk(r, v, QStringLiteral("sentinel"));
            check(r != OK || v.size() < QkwoFrame::MaxPayload);
        },
        [](Handler &h) { h.setReaderLocation(QStringLiteral("Hall")); },
        [](Handler &h) {
            QString v = QStringLiteral("sentinel");
            keptUnlessOk(h.getReaderLocation(v), v, QStringLiteral("sentinel"));
        },
        [](Handler &h) { h.switchCommBaudrate(115200); },
        [](Handler &h) { h.switchCommInterface(2); },
        [](Handler &h) {
            QByteArray v = sentinel;
            keptUnlessOk(h.sendBootloaderMessage(QByteArray::fromHex("a1b2"), v), v, sentinel);
        },
        [](Handler &h) {
            quint32 mask = 9, output = 9, input = 9;
            const int r = h.getGpioCaps(mask, output, input);
            keptUnlessOk(r, mask, 9u);
            keptUnlessOk(r, output, 9u);
            keptUnlessOk(r, input, 9u);
        },
        [](Handler &h) { getU32(&Handler::getGpioDirection, h); },
        [](Handler &h) { h.setGpioDirection(0x0f); },
        [](Handler &h) { getU32(&Handler::getGpioValues, h); },
        [](Handler &h) { h.setGpioValues(3); },
        [](Handler &h) { h.clearGpioValues(3); },
        [](Handler &h) { h.setAntennaSequence({{1, 100}, {2, 200}}); },
        [](Handler &h) {
            // Emptied before anything is sent, whatever comes back.
            Handler::AntennaSequence sequence{{9, 9}};
            const int r = h.getAntennaSequence(sequence);
            check(r == OK || sequence.isEmpty());
            check(sequence.size() <= (QkwoFrame::MaxPayload - 2) / 5);
        },
        [](Handler &h) { h.setWorkingAntenna(2); },
        [](Handler &h) {
            quint8 v = 99;
            keptUnlessOk(h.getWorkingAntenna(v), v, quint8(99));
        },
        [](Handler &h) { h.acknowledgeStatusBit(3); },
        [](Handler &h) {
            // Keeps the tags of the frames that came when a later one is
            // missing; each one was decoded from a record of an answer.
            QList<QkwoGlobal::TagEvent> tags{QkwoGlobal::TagEvent()};
            h.doSingleInventory(tags);
            for (const QkwoGlobal::TagEvent &tag : qAsConst(tags))
                check(tag.tagId.size() < QkwoFrame::MaxPayload && tag.memData.size() < QkwoFrame::MaxPayload
                      && tag.applicationInfo.size() < QkwoFrame::MaxPayload);
        },
        [](Handler &h) { h.setCyclicInventory(true, 1000); },
        [](Handler &h) {
            QByteArray v = sentinel;
            const int r = h.readFromTag(tagId, 3, 2, password, 2, v);
            keptUnlessOk(r, v, sentinel);
            check(r != OK || v.size() <= QkwoFrame::MaxPayload - 2);
        },
        [](Handler &h) { h.writeToTag(tagId, 3, 2, password, QByteArray::fromHex("abcd")); },
        [](Handler &h) { h.lockTag(tagId, 1, 2, password); },
        [](Handler &h) { h.killTag(tagId, 0, 1, password); },
        [](Handler &h) {
            QByteArray v = sentinel;
            keptUnlessOk(h.customTagCommand(0x0a, QByteArray::fromHex("0102"), v), v, sentinel);
        },
        [](Handler &h) {
            QList<QByteArray> v{sentinel};
            const int r = h.readMultipleFromTag(tagId, {3, 1}, {0, 2}, {password, password}, {2, 4}, v);
            keptUnlessOk(r, v, QList<QByteArray>{sentinel});
            int bytes = 0;
            for (const QByteArray &item : qAsConst(v))
                bytes += item.size();
            check(r != OK || bytes < QkwoFrame::MaxPayload);
        },
        [](Handler &h) {
            QByteArray v = sentinel;
            keptUnlessOk(h.applicationCommand(QByteArray::fromHex("0102"), v), v, sentinel);
        },
        [](Handler &h) { h.activateNotification(4); },
        [](Handler &h) { h.deactivateNotification(4); },
    };
    return table;
}

// --- The bed -------------------------------------------------------------------------

// A handler and its reader. Replaced now and then so that what a run leaves
// behind (operation results nobody took, frames kept for a resend) cannot
// pile up.
class Bed
{
public:
    Bed()
    {
        auto *host = new QkwoPipe(QStringLiteral("fuzz-host"));
        auto *end = new QkwoPipe(QStringLiteral("fuzz-reader"));
        QkwoPipe::link(host, end);
        host->open(QIODevice::ReadWrite);
        end->open(QIODevice::ReadWrite);
        reader = new Reader(end);
        reader->moveToThread(&m_thread);
        m_thread.start();
        handler = new Handler(host, QkwoGlobal::PipeDevice);
        handler->setResponseTimeout(ResponseTimeoutMs);
        handler->setPendingResultTimeout(PendingResultTimeoutMs);
    }
    ~Bed()
    {
        delete handler;
        m_thread.quit();
        m_thread.wait();
        delete reader;
    }

    Handler *handler;
    Reader *reader;
    int runs = 0;

private:
    QThread m_thread;
};

Bed *bed = nullptr;
const int RunsPerBed = 1000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_answers";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives as long as the process
    std::atexit([] {
        delete bed;
        bed = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    if (!bed || bed->runs >= RunsPerBed) {
        delete bed;
        bed = new Bed;
    }
    ++bed->runs;
    Handler &handler = *bed->handler;

    const auto &table = commands();
    const auto &command = table.at(data[0] % table.size());
    const bool deprecatedRf = data[1] & 1;
    std::vector<Block> blocks;
    QSet<quint8> operations;
    for (size_t at = 2; at + 2 <= size;) {
        const quint8 kind = data[at];
        const size_t length = qMin(size_t(data[at + 1]), size - at - 2);
        const QByteArray bytes(reinterpret_cast<const char *>(data + at + 2), int(length));
        if (kind % 4 == 1 && bytes.size() >= 2)
            operations.insert(quint8(bytes.at(0)));
        blocks.push_back({kind, bytes});
        at += 2 + length;
    }

    handler.setUseCurrentRfFunctions(!deprecatedRf);
    bed->reader->arm(blocks);
    command(handler);
    // Every command of the table sends; wait until its answer is written.
    if (!bed->reader->answered.tryAcquire(1, 1000))
        bed->reader->disarm();

    // The sync answer comes after every byte of this exchange, so once it is
    // here the handler has parsed them all and its parser waits for a frame.
    QByteArray echo;
    handler.sendAndWaitForResponse(SyncCommand, SyncCommand, QByteArray(), 1000, QString(), echo);
    // Operation results the command did not take would answer a later input.
    for (const quint8 id : qAsConst(operations)) {
        QByteArray left;
        while (handler.waitForPendingResult(id, 0, QString(), left) == OK) {
        }
    }
    // Interrupts among the answers are announced in this thread.
    QCoreApplication::sendPostedEvents();
    handler.setUseCurrentRfFunctions(true);
    return 0;
}
