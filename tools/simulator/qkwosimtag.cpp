/*
 * Holds a tag's memory as four byte arrays and answers reads, writes, locks and kills with a
 * status. Each operation tests the killed state first and changes nothing until its checks have
 * passed. The id and the passwords are taken from the banks at each call, so a write to the EPC or
 * reserved bank counts from the next call on.
 */
#include "qkwosimtag.h"
#include "qkwosimframes.h"
#include "qkwosimstatus.h"

namespace {

constexpr int UserBankBytes = 64;

} // namespace

QkwoSimTag::QkwoSimTag(const QByteArray &tagId, quint32 serial)
{
    m_banks[Reserved] = QByteArray(8, '\0');
    // An odd last byte is dropped. A 12-byte id gives 6 words, PC 0x3000 and a 16-byte bank; 62
    // bytes are the 31 words that five bits can hold.
    const int words = tagId.size() / 2;
    // PC word: EPC length in words in bits 15..11.
    m_banks[Epc] = QByteArray(2, '\0') + QkwoSimFrames::be16(quint16(words << 11)) + tagId.left(2 * words);
    // Needs the PC word in place, since the length to cover is read from it.
    updateCrc();
    m_banks[Tid] = QByteArray::fromHex("e2801105") + QkwoSimFrames::be32(serial) + QByteArray(4, '\0');
    m_banks[User] = QByteArray(UserBankBytes, '\0');
    // The TID is written at the factory and never again.
    m_permaLocked = 1 << Tid;
    // Set beside the permanent bit because isLocked looks at this mask only.
    m_locked = 1 << Tid;
}

QByteArray QkwoSimTag::id() const
{
    // The length comes from the PC word, not the bank size: writing 0x2000 there cuts a 12-byte id
    // to its first 8 bytes.
    const int words = QkwoSimFrames::readBe16(m_banks[Epc], 2) >> 11;
    return m_banks[Epc].mid(4, 2 * words);
}

bool QkwoSimTag::isLocked(quint8 bank) const
{
    return bank <= User && (m_locked & (1 << bank));
}

QByteArray QkwoSimTag::bank(quint8 bank) const
{
    return bank <= User ? m_banks[bank] : QByteArray();
}

bool QkwoSimTag::passwordOpens(const QByteArray &password) const
{
    // A tag without access password is open to everyone.
    return accessPassword() == QByteArray(4, '\0') || password == accessPassword();
}

quint8 QkwoSimTag::read(quint8 bank, quint16 wordAddress, quint8 wordCount, const QByteArray &password,
                        QByteArray &data) const
{
    if (m_killed)
        return QkwoSimStatus::TagNotFound;
    if (bank > User)
        return QkwoSimStatus::TagMemoryOverrun;
    // Only the reserved bank is closed to reading by a lock; the others stay readable.
    if (bank == Reserved && isLocked(bank) && !passwordOpens(password))
        return QkwoSimStatus::TagMemoryLocked;
    const int size = m_banks[bank].size();
    const int start = 2 * wordAddress;
    // With count 0, address 30 of the 64-byte user bank gives start 60 and length 4.
    const int length = wordCount == 0 ? size - start : 2 * wordCount;
    if (start >= size || length <= 0 || start + length > size)
        return QkwoSimStatus::TagMemoryOverrun;
    data = m_banks[bank].mid(start, length);
    return QkwoSimStatus::Ok;
}

quint8 QkwoSimTag::write(quint8 bank, quint16 wordAddress, const QByteArray &password, const QByteArray &data)
{
    if (m_killed)
        return QkwoSimStatus::TagNotFound;
    if (bank > User)
        return QkwoSimStatus::TagMemoryOverrun;
    if (data.isEmpty() || data.size() % 2 != 0)
        return QkwoSimStatus::InvalidParameter;
    const int start = 2 * wordAddress;
    if (start + data.size() > m_banks[bank].size())
        return QkwoSimStatus::TagMemoryOverrun;
    // A permanent lock refuses even the right password; a plain one yields to it.
    if ((m_permaLocked & (1 << bank)) || (isLocked(bank) && !passwordOpens(password)))
        return QkwoSimStatus::TagMemoryLocked;
    m_banks[bank].replace(start, data.size(), data);
    // A write from word 0 brings its own CRC word, which is kept; one from word 1 or later has the
    // CRC recomputed.
    if (bank == Epc && start >= 2)
        updateCrc();
    return QkwoSimStatus::Ok;
}

quint8 QkwoSimTag::lock(quint8 mode, quint8 memory, const QByteArray &password)
{
    if (m_killed)
        return QkwoSimStatus::TagNotFound;
    if (memory > User || mode > PermaLock)
        return QkwoSimStatus::InvalidParameter;
    if (!passwordOpens(password))
        return QkwoSimStatus::TagAccessDenied;
    const quint8 bit = quint8(1 << memory);
    // Locking again succeeds without a change, and a plain Lock does not lift the permanent one.
    if (m_permaLocked & bit)
        return mode == Unlock ? QkwoSimStatus::TagMemoryLocked : QkwoSimStatus::Ok;
    if (mode == Unlock)
        m_locked &= quint8(~bit);
    else
        m_locked |= bit;
    if (mode == PermaLock)
        m_permaLocked |= bit;
    return QkwoSimStatus::Ok;
}

quint8 QkwoSimTag::kill(const QByteArray &password)
{
    if (m_killed)
        return QkwoSimStatus::TagNotFound;
    // A tag with a zero kill password cannot be killed.
    if (killPassword() == QByteArray(4, '\0') || password != killPassword())
        return QkwoSimStatus::TagAccessDenied;
    m_killed = true;
    return QkwoSimStatus::Ok;
}

quint16 QkwoSimTag::crc16(const QByteArray &bytes)
{
    // CRC-16/GENIBUS, the EPC memory's StoredCRC: polynomial 0x1021, preset
    // 0xFFFF, result inverted.
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= quint16(quint8(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return quint16(~crc);
}

void QkwoSimTag::updateCrc()
{
    const int words = QkwoSimFrames::readBe16(m_banks[Epc], 2) >> 11;
    // The PC word and the EPC, without the CRC itself: bytes 2 to 15 for six words.
    const QByteArray covered = m_banks[Epc].mid(2, 2 + 2 * words);
    m_banks[Epc].replace(0, 2, QkwoSimFrames::be16(crc16(covered)));
}
