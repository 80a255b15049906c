/*
 * Follows one tag through its states by giving it reads and evaluations at chosen times. A first
 * read makes it Present, silence makes it Lost and then Away, and only a read while Away completes
 * a lap. No real clock is involved: update and evaluate are handed the time in milliseconds, so
 * the tests run at once and give the same result each time. Both return whether something changed.
 */
#include "tag.h"

#include <QtTest>

namespace {
// Local time, but the tests only use offsets from it, so the time zone does not matter.
const qint64 t0 = QDateTime(QDate(2026, 12, 13), QTime(14, 0, 0)).toMSecsSinceEpoch();

QkwoGlobal::TagReadEvent read(const QByteArray &id)
{
    QkwoGlobal::TagReadEvent tag;
    tag.tagId = id;
    return tag;
}

qint64 at(double seconds)
{
    // Turns seconds after the first read into milliseconds: at(130.25) is t0 + 130250.
    return t0 + qint64(seconds * 1000);
}

QDateTime dateTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}
} // namespace

class tst_Tag : public QObject
{
    Q_OBJECT

private slots:
    void firstReadStartsLapZero();
    void readOfAnotherIdChangesNothing();
    void stateFollowsSilence_data();
    void stateFollowsSilence();
    void lostIgnoresReads();
    void awayReadCompletesLap();
    void runningTimesFollowEvaluation();
    void copyDropsEvaluation();
    void equalityByIdBytes();
};

void tst_Tag::firstReadStartsLapZero()
{
    Tag tag(read("\xE2\x00"), t0);
    QCOMPARE(tag.state(), int(Tag::Present));
    QCOMPARE(tag.lapCount(), 0);
    QCOMPARE(tag.lastLapTime(), 0.0);
    QCOMPARE(tag.currentLapTime(), 0.0);
    QCOMPARE(tag.overallTime(), 0.0);
    QCOMPARE(tag.lastSeen(), dateTime(t0));
    QCOMPARE(tag.lapStart(), dateTime(t0));
}

void tst_Tag::readOfAnotherIdChangesNothing()
{
    Tag tag(read("\x01"), t0);
    QVERIFY(!tag.update(read("\x02"), at(5)));
    QCOMPARE(tag.lastSeen(), dateTime(t0));
}

// Elapsed time counts in whole seconds and must exceed the limit.
void tst_Tag::stateFollowsSilence_data()
{
    QTest::addColumn<int>("lostTime");
    QTest::addColumn<int>("ignoreTime");
    QTest::addColumn<double>("silence");
    QTest::addColumn<int>("state");
    // 5.9 s counts as 5, which does not exceed 5, so the tag stays Present; 6 s does. Away needs
    // more than both times together, 5 + 20 = 25: 25.9 s counts as 25 and is still Lost, 26 s is
    // Away.
    QTest::newRow("5/20 at 5.9 s") << 5 << 20 << 5.9 << int(Tag::Present);
    QTest::newRow("5/20 at 6 s") << 5 << 20 << 6.0 << int(Tag::Lost);
    QTest::newRow("5/20 at 25.9 s") << 5 << 20 << 25.9 << int(Tag::Lost);
    QTest::newRow("5/20 at 26 s") << 5 << 20 << 26.0 << int(Tag::Away);
    QTest::newRow("1/1 at 1.9 s") << 1 << 1 << 1.9 << int(Tag::Present);
    QTest::newRow("1/1 at 2 s") << 1 << 1 << 2.0 << int(Tag::Lost);
    QTest::newRow("1/1 at 2.9 s") << 1 << 1 << 2.9 << int(Tag::Lost);
    QTest::newRow("1/1 at 3 s") << 1 << 1 << 3.0 << int(Tag::Away);
}

void tst_Tag::stateFollowsSilence()
{
    QFETCH(int, lostTime);
    QFETCH(int, ignoreTime);
    QFETCH(double, silence);
    QFETCH(int, state);
    Tag tag(read("\x01"), t0);
    // Ticks every half second, as the refresh timer would give them.
    for (double t = 0.5; t <= silence + 1e-9; t += 0.5)
        tag.evaluate(at(t), lostTime, ignoreTime);
    // A silence such as 5.9 s falls between ticks, where the loop stops at 5.5, so the exact
    // moment is evaluated here.
    tag.evaluate(at(silence), lostTime, ignoreTime);
    QCOMPARE(tag.state(), state);
}

void tst_Tag::lostIgnoresReads()
{
    Tag tag(read("\x01"), t0);
    QVERIFY(tag.evaluate(at(6), 5, 20));
    QCOMPARE(tag.state(), int(Tag::Lost));
    // A read while Lost is dropped entirely. lastSeen stays at the first read, so such reads do
    // not prolong the silence that leads to Away.
    QVERIFY(!tag.update(read("\x01"), at(10)));
    QCOMPARE(tag.state(), int(Tag::Lost));
    QCOMPARE(tag.lastSeen(), dateTime(t0));
    QCOMPARE(tag.lapCount(), 0);
}

void tst_Tag::awayReadCompletesLap()
{
    Tag tag(read("\x01"), t0);
    tag.evaluate(at(6), 5, 20);
    QVERIFY(tag.evaluate(at(26), 5, 20));
    // Already Away, so there is no change to report.
    QVERIFY(!tag.evaluate(at(100), 5, 20));
    QCOMPARE(tag.state(), int(Tag::Away));
    // The lap is measured from the start of the previous one, t0, to this read: 130.25 s. The same
    // read starts the next lap.
    QVERIFY(tag.update(read("\x01"), at(130.25)));
    QCOMPARE(tag.state(), int(Tag::Present));
    QCOMPARE(tag.lapCount(), 1);
    QCOMPARE(tag.lastLapTime(), 130.25);
    QCOMPARE(tag.lapStart(), dateTime(at(130.25)));
    QCOMPARE(tag.lastSeen(), dateTime(at(130.25)));
    // The tag is Present again, so a read less than a second later does not count another lap.
    QVERIFY(!tag.update(read("\x01"), at(131)));
    QCOMPARE(tag.lapCount(), 1);
}

void tst_Tag::runningTimesFollowEvaluation()
{
    Tag tag(read("\x01"), t0);
    tag.evaluate(at(3.5), 5, 20);
    QCOMPARE(tag.currentLapTime(), 3.5);
    QCOMPARE(tag.overallTime(), 3.5);
    tag.evaluate(at(40), 5, 20);
    // Evaluated twice at the same time so that the tag can go from Present through Lost to Away
    // even if a call moves it one state at most. Only from Away does the next read start a lap.
    tag.evaluate(at(40), 5, 20);
    tag.update(read("\x01"), at(41));
    // The new lap starts after the last evaluation: never negative.
    QCOMPARE(tag.currentLapTime(), 0.0);
    // Counted up to the last evaluation at 40 s; the read at 41 s does not move it.
    QCOMPARE(tag.overallTime(), 40.0);
    tag.evaluate(at(42.5), 5, 20);
    // 42.5 - 41: the running lap counts from the read that started it.
    QCOMPARE(tag.currentLapTime(), 1.5);
}

void tst_Tag::copyDropsEvaluation()
{
    Tag tag(read("\x01"), t0);
    tag.evaluate(at(6), 5, 20);
    Tag copy(tag);
    QCOMPARE(copy.state(), int(Tag::Lost));
    QCOMPARE(copy.lastSeen(), dateTime(t0));
    // The copy keeps state and last read but not the time of the last evaluation, so its running
    // times are 0 until it is evaluated itself.
    QCOMPARE(copy.overallTime(), 0.0);
    Tag assigned(read("\x02"), t0);
    // Gives the target an evaluation of its own, which the assignment has to clear as well.
    assigned.evaluate(at(2), 5, 20);
    assigned = tag;
    QCOMPARE(assigned.id(), QByteArray("\x01"));
    QCOMPARE(assigned.overallTime(), 0.0);
}

void tst_Tag::equalityByIdBytes()
{
    // The length is given because a QByteArray made from a plain literal ends at the first zero
    // byte, which here would leave it empty.
    QkwoGlobal::TagReadEvent withAntenna = read(QByteArray("\x00\x01", 2));
    withAntenna.hasAntenna = true;
    withAntenna.antennaId = 3;
    // Antenna and time of the read play no part in equality.
    QVERIFY(Tag(withAntenna, t0) == Tag(read(QByteArray("\x00\x01", 2)), at(5)));
    // Ids of different length differ even when one is the beginning of the other.
    QVERIFY(Tag(read(QByteArray("\x00\x01", 2)), t0) != Tag(read(QByteArray("\x00", 1)), t0));
    QVERIFY(Tag(read(QByteArray()), t0) == Tag(read(QByteArray()), t0));
}

QTEST_GUILESS_MAIN(tst_Tag)
#include "tst_tag.moc"
