/*
 * Checks a simulated RFID tag as a memory of four banks with passwords and locks: its layout and
 * checksum, reads and writes within and beyond a bank, what each lock forbids, how a write changes
 * the id, and killing. Addresses and counts are in words of two bytes, while bank() returns bytes,
 * so offsets are doubled between the two. Most failures are asserted by status code, together with
 * the state that must stay unchanged.
 */
#include "qkwosimstatus.h"
#include "qkwosimtag.h"

#include <QtTest>

namespace {

const QByteArray Id = QByteArray::fromHex("e2003412aabbccdd00112233");
const QByteArray NoPassword(4, '\0');
const QByteArray Access = QByteArray::fromHex("11223344");
const QByteArray Kill = QByteArray::fromHex("0badf00d");

QkwoSimTag protectedTag()
{
    QkwoSimTag tag(Id, 9);
    // The kill password fills words 0 and 1 of the reserved bank and the access password words 2
    // and 3. From here on, lock and kill ask for them.
    tag.write(QkwoSimTag::Reserved, 0, NoPassword, Kill + Access);
    return tag;
}

} // namespace

class tst_QkwoSimTag : public QObject
{
    Q_OBJECT

private slots:
    void layout();
    void crc16();
    void read_data();
    void read();
    void write_data();
    void write();
    void lockRules();
    void epcWriteRenamesTag();
    void kill();
};

void tst_QkwoSimTag::layout()
{
    const QkwoSimTag tag(Id, 0x01020304);
    QCOMPARE(tag.id(), Id);
    // The bank begins with two bytes of checksum and the two-byte PC word, whose top five bits
    // give the id's length in words: 0x3000 >> 11 is 6. With the 12-byte id that makes the 16
    // bytes below.
    QCOMPARE(tag.bank(QkwoSimTag::Epc).mid(2, 2), QByteArray::fromHex("3000")); // 6 words
    QCOMPARE(tag.bank(QkwoSimTag::Epc).size(), 16);
    // The serial given to the constructor follows the first four bytes, high byte first.
    QCOMPARE(tag.bank(QkwoSimTag::Tid), QByteArray::fromHex("e280110501020304" "00000000"));
    QCOMPARE(tag.bank(QkwoSimTag::Reserved), QByteArray(8, '\0'));
    QCOMPARE(tag.bank(QkwoSimTag::User).size(), 64);
    QVERIFY(tag.isLocked(QkwoSimTag::Tid));
    QVERIFY(!tag.isLocked(QkwoSimTag::User));
    QVERIFY(!tag.isKilled());
}

void tst_QkwoSimTag::crc16()
{
    // 0xD64E is the well-known check value of this CRC-16 form, preset to 0xFFFF and inverted at
    // the end, over the digits 1 to 9.
    QCOMPARE(QkwoSimTag::crc16("123456789"), quint16(0xD64E));
    const QkwoSimTag tag(Id);
    const QByteArray epc = tag.bank(QkwoSimTag::Epc);
    // The stored checksum is high byte first and covers everything after itself, the PC word
    // included.
    QCOMPARE(quint16((quint8(epc.at(0)) << 8) | quint8(epc.at(1))), QkwoSimTag::crc16(epc.mid(2)));
}

void tst_QkwoSimTag::read_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("epc id") << 1 << 2 << 6 << NoPassword << 0 << Id;
    // Word 5 is byte 10 of the bank. Four of those bytes are checksum and PC word, so the data
    // begins at byte 6 of the id.
    QTest::newRow("count 0 reads to the end") << 1 << 5 << 0 << NoPassword << 0 << Id.mid(6);
    QTest::newRow("tid first word") << 2 << 0 << 1 << NoPassword << 0 << QByteArray::fromHex("e280");
    // The user bank's 64 bytes are 32 words, so 31 is the last address.
    QTest::newRow("last user word") << 3 << 31 << 1 << NoPassword << 0 << QByteArray(2, '\0');
    QTest::newRow("past the user bank") << 3 << 31 << 2 << NoPassword << int(QkwoSimStatus::TagMemoryOverrun)
                                        << QByteArray();
    // A count of 0 means "to the end", but a start beyond the last word is still an overrun and
    // not an empty success.
    QTest::newRow("start past the end") << 3 << 32 << 0 << NoPassword << int(QkwoSimStatus::TagMemoryOverrun)
                                        << QByteArray();
    QTest::newRow("bank 4") << 4 << 0 << 1 << NoPassword << int(QkwoSimStatus::TagMemoryOverrun) << QByteArray();
    QTest::newRow("reserved, open") << 0 << 0 << 4 << NoPassword << 0 << Kill + Access;
}

void tst_QkwoSimTag::read()
{
    QFETCH(int, bank);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(QByteArray, password);
    QFETCH(int, status);
    QFETCH(QByteArray, data);
    const QkwoSimTag tag = protectedTag();
    QByteArray got;
    QCOMPARE(int(tag.read(quint8(bank), quint16(address), quint8(count), password, got)), status);
    // Compared for failures as well: a refused read must leave the output empty.
    QCOMPARE(got.toHex(), data.toHex());
}

void tst_QkwoSimTag::write_data()
{
    QTest::addColumn<int>("bank");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("status");

    QTest::newRow("user") << 3 << 0 << QByteArray::fromHex("abcd") << 0;
    // Only whole words can be written; three bytes are a word and a half.
    QTest::newRow("odd length") << 3 << 0 << QByteArray::fromHex("abcdef") << int(QkwoSimStatus::InvalidParameter);
    QTest::newRow("nothing") << 3 << 0 << QByteArray() << int(QkwoSimStatus::InvalidParameter);
    // The first of the two words would still fit, yet the whole write is refused and word 31 keeps
    // its content.
    QTest::newRow("across the end") << 3 << 31 << QByteArray::fromHex("abcd0102")
                                    << int(QkwoSimStatus::TagMemoryOverrun);
    QTest::newRow("tid is permanent") << 2 << 0 << QByteArray::fromHex("abcd") << int(QkwoSimStatus::TagMemoryLocked);
    QTest::newRow("bank 7") << 7 << 0 << QByteArray::fromHex("abcd") << int(QkwoSimStatus::TagMemoryOverrun);
}

void tst_QkwoSimTag::write()
{
    QFETCH(int, bank);
    QFETCH(int, address);
    QFETCH(QByteArray, data);
    QFETCH(int, status);
    QkwoSimTag tag = protectedTag();
    const QByteArray before = tag.bank(quint8(bank));
    // The right access password is given in every row, so a refusal comes from the row's own rule
    // and not from a missing password.
    QCOMPARE(int(tag.write(quint8(bank), quint16(address), Access, data)), status);
    if (status == 0)
        QCOMPARE(tag.bank(quint8(bank)).mid(2 * address, data.size()), data);
    else
        QCOMPARE(tag.bank(quint8(bank)), before);
}

void tst_QkwoSimTag::lockRules()
{
    QkwoSimTag tag = protectedTag();
    const QByteArray word = QByteArray::fromHex("beef");
    // Changing a lock needs the access password even while the bank itself is open.
    QCOMPARE(tag.lock(QkwoSimTag::Lock, QkwoSimTag::User, NoPassword), quint8(QkwoSimStatus::TagAccessDenied));
    QCOMPARE(tag.lock(QkwoSimTag::Lock, QkwoSimTag::User, Access), quint8(QkwoSimStatus::Ok));
    // A plain lock stops writes without the password and lets them through with it.
    QCOMPARE(tag.write(QkwoSimTag::User, 0, NoPassword, word), quint8(QkwoSimStatus::TagMemoryLocked));
    QCOMPARE(tag.write(QkwoSimTag::User, 0, Access, word), quint8(QkwoSimStatus::Ok));
    QByteArray data;
    QCOMPARE(tag.read(QkwoSimTag::User, 0, 1, NoPassword, data), quint8(QkwoSimStatus::Ok)); // reads stay open

    // The reserved bank holds the passwords, so its lock covers reading too, unlike that of the
    // user bank.
    QCOMPARE(tag.lock(QkwoSimTag::Lock, QkwoSimTag::Reserved, Access), quint8(QkwoSimStatus::Ok));
    QCOMPARE(tag.read(QkwoSimTag::Reserved, 0, 2, NoPassword, data), quint8(QkwoSimStatus::TagMemoryLocked));
    QCOMPARE(tag.read(QkwoSimTag::Reserved, 0, 2, Access, data), quint8(QkwoSimStatus::Ok));

    // A permanent lock beats the password: neither a write nor an unlock gets through any more.
    QCOMPARE(tag.lock(QkwoSimTag::PermaLock, QkwoSimTag::User, Access), quint8(QkwoSimStatus::Ok));
    QCOMPARE(tag.write(QkwoSimTag::User, 0, Access, word), quint8(QkwoSimStatus::TagMemoryLocked));
    QCOMPARE(tag.lock(QkwoSimTag::Unlock, QkwoSimTag::User, Access), quint8(QkwoSimStatus::TagMemoryLocked));
    // The user bank is permanently locked by now, yet an unknown action gives InvalidParameter:
    // the arguments are checked before the lock.
    QCOMPARE(tag.lock(3, QkwoSimTag::User, Access), quint8(QkwoSimStatus::InvalidParameter));
    QCOMPARE(tag.lock(QkwoSimTag::Lock, 4, Access), quint8(QkwoSimStatus::InvalidParameter));
}

void tst_QkwoSimTag::epcWriteRenamesTag()
{
    QkwoSimTag tag(Id);
    // Word 2 is the first word of the id. The tag must also renew its checksum, which the
    // comparison below proves.
    QCOMPARE(tag.write(QkwoSimTag::Epc, 2, NoPassword, QByteArray::fromHex("cafe")), quint8(QkwoSimStatus::Ok));
    QCOMPARE(tag.id(), QByteArray::fromHex("cafe") + Id.mid(2));
    const QByteArray epc = tag.bank(QkwoSimTag::Epc);
    QCOMPARE(quint16((quint8(epc.at(0)) << 8) | quint8(epc.at(1))), QkwoSimTag::crc16(epc.mid(2)));
    // A shorter length in the PC word shortens the id.
    QCOMPARE(tag.write(QkwoSimTag::Epc, 1, NoPassword, QByteArray::fromHex("1000")), quint8(QkwoSimStatus::Ok));
    // 0x1000 >> 11 is 2 words, so the id is now four bytes: the new word and the next two bytes of
    // the old id.
    QCOMPARE(tag.id(), QByteArray::fromHex("cafe") + Id.mid(2, 2));
}

void tst_QkwoSimTag::kill()
{
    // This tag never had a kill password written, and without one it cannot be killed.
    QkwoSimTag open(Id);
    QCOMPARE(open.kill(NoPassword), quint8(QkwoSimStatus::TagAccessDenied));
    QkwoSimTag tag = protectedTag();
    QCOMPARE(tag.kill(Access), quint8(QkwoSimStatus::TagAccessDenied));
    QVERIFY(!tag.isKilled());
    QCOMPARE(tag.kill(Kill), quint8(QkwoSimStatus::Ok));
    QVERIFY(tag.isKilled());
    QByteArray data;
    // A killed tag behaves as if it were gone: every operation, a second kill with the right
    // password included, reports TagNotFound.
    QCOMPARE(tag.read(QkwoSimTag::User, 0, 1, NoPassword, data), quint8(QkwoSimStatus::TagNotFound));
    QCOMPARE(tag.write(QkwoSimTag::User, 0, NoPassword, QByteArray(2, 'x')), quint8(QkwoSimStatus::TagNotFound));
    QCOMPARE(tag.lock(QkwoSimTag::Lock, QkwoSimTag::User, Access), quint8(QkwoSimStatus::TagNotFound));
    QCOMPARE(tag.kill(Kill), quint8(QkwoSimStatus::TagNotFound));
}

QTEST_GUILESS_MAIN(tst_QkwoSimTag)
#include "tst_qkwosimtag.moc"
