/*
 * Checks that a map keyed by binary tag ids compares whole ids, length included, and gives a null
 * pointer for an id it does not hold. The first test runs once per pair of similar ids, each time
 * on a new map. The others cover overwriting, clearing and a large number of entries.
 */
#include "tagidmap.h"

#include <QtTest>

class tst_TagIdMap : public QObject
{
    Q_OBJECT

private slots:
    void keepsIdsApart_data();
    void keepsIdsApart();
    void insertReplacesAndClearForgets();
    void manyTagsAllFound();
};

// Tag ids are binary: a zero byte is part of the id, and one id may be the
// start of another.
void tst_TagIdMap::keepsIdsApart_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");

    QTest::newRow("last byte differs") << QByteArray::fromHex("e2801170000002") << QByteArray::fromHex("e2801170000003");
    QTest::newRow("after a zero byte") << QByteArray::fromHex("e200000001") << QByteArray::fromHex("e200000002");
    QTest::newRow("one the start of the other") << QByteArray::fromHex("e28011") << QByteArray::fromHex("e2801100");
    QTest::newRow("empty and zero") << QByteArray() << QByteArray::fromHex("00");
}

void tst_TagIdMap::keepsIdsApart()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);

    TagIdMap<int> map;
    map.insert(first, 1);
    // Looked up while only its neighbour is stored, so a comparison that stops at a zero byte or
    // at the shorter length would show here.
    QVERIFY(!map.find(second));
    map.insert(second, 2);
    QCOMPARE(*map.find(first), 1);
    QCOMPARE(*map.find(second), 2);
    // A copy of the id, not the inserted array itself, finds it.
    QCOMPARE(*map.find(QByteArray(first.constData(), first.size())), 1);
}

void tst_TagIdMap::insertReplacesAndClearForgets()
{
    TagIdMap<int> map;
    QVERIFY(map.isEmpty());
    const QByteArray id = QByteArray::fromHex("e2003412b802011530000001");
    QCOMPARE(map.insert(id, 1), 1);
    int &slot = map.insert(id, 7);
    QCOMPARE(slot, 7);
    ++slot; // the reference is the stored value
    QCOMPARE(*map.find(id), 8);
    map.clear();
    QVERIFY(map.isEmpty());
    QVERIFY(!map.find(id));
}

void tst_TagIdMap::manyTagsAllFound()
{
    TagIdMap<int> map;
    QByteArray id = QByteArray::fromHex("e2003412b802011530000000");
    // The counter goes into the last two of the twelve bytes, high byte first, so 300 becomes 01
    // 2c. Two bytes can tell 65536 ids apart, so these 20000 are all different.
    for (int i = 0; i < 20000; ++i) {
        id[10] = char(i >> 8);
        id[11] = char(i);
        map.insert(id, i);
    }
    // A second pass, so that each id is looked up with the map at its full size.
    for (int i = 0; i < 20000; ++i) {
        id[10] = char(i >> 8);
        id[11] = char(i);
        const int *found = map.find(id);
        QVERIFY2(found && *found == i, qPrintable(QString::number(i)));
    }
}

QTEST_APPLESS_MAIN(tst_TagIdMap)
#include "tst_tagidmap.moc"
