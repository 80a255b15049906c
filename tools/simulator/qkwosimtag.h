#ifndef QKWOSIMTAG_H
#define QKWOSIMTAG_H

#include <QByteArray>

// One simulated Gen2-like tag with its four memory banks. Addresses and
// counts are in 16-bit words, as on the tag; the tag id is the EPC held in
// the EPC bank behind its CRC and PC words, so a write there renames the tag.
// Every operation answers a status byte of QkwoSimStatus.
class QkwoSimTag
{
public:
    enum Bank : quint8 { Reserved = 0, Epc = 1, Tid = 2, User = 3 };
    enum LockMode : quint8 { Unlock = 0, Lock = 1, PermaLock = 2 };

    // tagId must have an even number of bytes (whole words), at most 62.
    explicit QkwoSimTag(const QByteArray &tagId = QByteArray(), quint32 serial = 0);

    QByteArray id() const;
    bool isKilled() const { return m_killed; }
    bool isLocked(quint8 bank) const;
    QByteArray bank(quint8 bank) const;

    QByteArray accessPassword() const { return m_banks[Reserved].mid(4, 4); }
    QByteArray killPassword() const { return m_banks[Reserved].left(4); }

    // count 0 reads from the address to the end of the bank.
    quint8 read(quint8 bank, quint16 wordAddress, quint8 wordCount, const QByteArray &password,
                QByteArray &data) const;
    quint8 write(quint8 bank, quint16 wordAddress, const QByteArray &password, const QByteArray &data);
    // memory is the bank the lock applies to; mode a LockMode.
    quint8 lock(quint8 mode, quint8 memory, const QByteArray &password);
    quint8 kill(const QByteArray &password);

    static quint16 crc16(const QByteArray &bytes);

private:
    bool passwordOpens(const QByteArray &password) const;
    void updateCrc();

    QByteArray m_banks[4];
    quint8 m_locked = 0;     // bit per bank
    quint8 m_permaLocked = 0; // bit per bank
    bool m_killed = false;
};

#endif // QKWOSIMTAG_H
