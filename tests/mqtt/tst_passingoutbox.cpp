/*
 * Drives a PassingOutbox against a fake transport that records what it is handed, so the order,
 * number and repetition of publishes can be read back. Messages go in through enqueue(), the
 * outbox hands them over while the link is up, and the tests confirm them by the id found in the
 * transport's record. The link is switched by hand with bringUp() and drop(), and results are
 * compared right after each call, without waiting for an event loop. Each test builds its own
 * transport before the outbox that points to it, so the transport is destroyed last and no state
 * passes between tests.
 */
#include "passingoutbox.h"

#include "fakemqtttransport.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

const QByteArray topic("zirkulo/R/Finish/passings");

// Numbered payloads, such as "m7" for 7, make every message distinct, so comparing lists shows
// loss, repetition and reordering alike.
QByteArray message(int i)
{
    return QByteArray("m") + QByteArray::number(i);
}

// The range is half open: messages(2, 5) gives m2, m3, m4, and equal bounds give an empty list.
QByteArrayList messages(int from, int to)
{
    QByteArrayList out;
    for (int i = from; i < to; ++i)
        out << message(i);
    return out;
}

void enqueue(PassingOutbox &outbox, int from, int to)
{
    for (int i = from; i < to; ++i)
        outbox.enqueue(topic, message(i));
}

// What the transport was handed from the `from`th publish on.
QByteArrayList handedSince(const FakeMqttTransport &transport, int from)
{
    // mid() yields an empty list when nothing was published since, so a missing publish shows up
    // as a mismatch, not as an index out of range.
    return transport.payloads().mid(from);
}

} // namespace

class tst_PassingOutbox : public QObject
{
    Q_OBJECT

private slots:
    void handsOverInOrder();
    void boundedInFlight();
    void nothingWhileDisconnected_data();
    void nothingWhileDisconnected();
    void reconnectHandsAgainFromTheStart_data();
    void reconnectHandsAgainFromTheStart();
    void acknowledgementsRemoveAndDrain();
    void unknownIdIgnored();
    void refusedPublishLosesNothing();
};

void tst_PassingOutbox::handsOverInOrder()
{
    FakeMqttTransport transport;
    transport.bringUp();
    PassingOutbox outbox(&transport);
    enqueue(outbox, 0, 5);
    QCOMPARE(transport.payloads(), messages(0, 5));
    for (const FakeMqttTransport::Published &p : qAsConst(transport.published)) {
        QCOMPARE(p.topic, topic);
        QVERIFY(!p.retain);
    }
    QCOMPARE(outbox.inFlight(), 5);
    QCOMPARE(outbox.backlog(), 5);

    // Acknowledgements out of order change nothing of the order that follows.
    transport.acknowledge(transport.published.at(2).messageId);
    // One of five was confirmed, so four are in flight and two more make six. The payload checks
    // need MaxInFlight to be at least that.
    enqueue(outbox, 5, 7);
    QCOMPARE(transport.payloads(), messages(0, 7));
    QCOMPARE(outbox.backlog(), 6);
    QCOMPARE(outbox.acknowledgedTotal(), qint64(1));
}

void tst_PassingOutbox::boundedInFlight()
{
    const int max = PassingOutbox::MaxInFlight;
    FakeMqttTransport transport;
    transport.bringUp();
    PassingOutbox outbox(&transport);
    // The three messages beyond the limit count in the backlog but have not reached the transport.
    enqueue(outbox, 0, max + 3);
    QCOMPARE(transport.published.size(), max);
    QCOMPARE(outbox.inFlight(), max);
    QCOMPARE(outbox.backlog(), max + 3);

    // Each acknowledgement lets the next one out, in order, whichever it was.
    transport.acknowledge(transport.published.at(0).messageId);
    QCOMPARE(transport.published.size(), max + 1);
    // The record only grows here, so an index keeps naming the same publish after later ones are
    // added.
    transport.acknowledge(transport.published.at(max / 2).messageId);
    QCOMPARE(transport.published.size(), max + 2);
    QCOMPARE(outbox.inFlight(), max);
    QCOMPARE(transport.payloads(), messages(0, max + 2));

    // At this point max messages are in flight and one still waits. Confirming the first of them
    // lets that last one out during the call, and it has to be confirmed too for the backlog to
    // reach 0.
    transport.acknowledgeAll();
    QCOMPARE(transport.payloads(), messages(0, max + 3));
    QCOMPARE(outbox.backlog(), 0);
    QCOMPARE(outbox.inFlight(), 0);
    QCOMPARE(outbox.acknowledgedTotal(), qint64(max + 3));
}

void tst_PassingOutbox::nothingWhileDisconnected_data()
{
    QTest::addColumn<bool>("wasConnected");
    QTest::newRow("never connected") << false;
    QTest::newRow("link dropped") << true;
}

void tst_PassingOutbox::nothingWhileDisconnected()
{
    QFETCH(bool, wasConnected);
    FakeMqttTransport transport;
    // The outbox is created while the link is down, so it has to learn of bringUp() from the
    // transport and cannot rely on the state it found at construction.
    PassingOutbox outbox(&transport);
    if (wasConnected) {
        transport.bringUp();
        enqueue(outbox, 0, 2);
        transport.acknowledgeAll();
        transport.drop();
    }
    // In the dropped case m0 and m1 were confirmed before the drop, so before is 2 and the
    // reconnect must bring m2 to m4 without repeating them.
    const int before = transport.published.size();
    const int from = wasConnected ? 2 : 0;
    enqueue(outbox, from, from + 3);
    QCOMPARE(transport.published.size(), before);
    QCOMPARE(outbox.backlog(), 3);
    QCOMPARE(outbox.inFlight(), 0);

    transport.bringUp();
    QCOMPARE(handedSince(transport, before), messages(from, from + 3));
    QCOMPARE(outbox.inFlight(), 3);
}

void tst_PassingOutbox::reconnectHandsAgainFromTheStart_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("a few") << 5;
    QTest::newRow("more than may be in flight") << PassingOutbox::MaxInFlight + 10;
}

void tst_PassingOutbox::reconnectHandsAgainFromTheStart()
{
    QFETCH(int, count);
    const int max = PassingOutbox::MaxInFlight;
    FakeMqttTransport transport;
    transport.bringUp();
    PassingOutbox outbox(&transport);
    enqueue(outbox, 0, count);
    // The broker confirmed the second one only.
    const int oldFirst = transport.published.at(0).messageId;
    // With more messages than the limit, this confirmation also lets one more out, so max + 1
    // publishes precede the drop. That is why the later checks count from before and not from a
    // fixed index.
    transport.acknowledge(transport.published.at(1).messageId);
    transport.drop();
    enqueue(outbox, count, count + 1);

    const int before = transport.published.size();
    transport.bringUp();
    // With count 5, m1 is confirmed and m5 is added while the link is down, leaving m0, m2, m3,
    // m4, m5. That is five messages, equal to count.
    QByteArrayList expected{message(0)};
    expected += messages(2, count + 1);
    // mid(0, max) cuts the list to what may be in flight at once and leaves a shorter list whole.
    QCOMPARE(handedSince(transport, before), expected.mid(0, max));
    QCOMPARE(outbox.backlog(), count);
    QCOMPARE(outbox.inFlight(), qMin(count, max));

    // A confirmation of a copy handed before the link went counts for nothing.
    QSignalSpy drained(&outbox, &PassingOutbox::drained);
    transport.acknowledge(oldFirst);
    QCOMPARE(outbox.backlog(), count);
    QCOMPARE(outbox.acknowledgedTotal(), qint64(1));

    // In the larger case the rest goes out as places free up during this call, yet drained comes
    // once, when the last message is confirmed.
    transport.acknowledgeAll();
    QCOMPARE(handedSince(transport, before), expected);
    QCOMPARE(outbox.backlog(), 0);
    QCOMPARE(outbox.acknowledgedTotal(), qint64(count + 1));
    QCOMPARE(drained.count(), 1);
}

void tst_PassingOutbox::acknowledgementsRemoveAndDrain()
{
    FakeMqttTransport transport;
    transport.bringUp();
    PassingOutbox outbox(&transport);
    QSignalSpy backlog(&outbox, &PassingOutbox::backlogChanged);
    QSignalSpy drained(&outbox, &PassingOutbox::drained);
    enqueue(outbox, 0, 3);
    // One signal per enqueue, carrying the new backlog: 1, 2, 3. The index 2 picks the third.
    QCOMPARE(backlog.count(), 3);
    QCOMPARE(backlog.at(2).at(0).toInt(), 3);

    transport.acknowledge(transport.published.at(1).messageId);
    QCOMPARE(outbox.backlog(), 2);
    QCOMPARE(backlog.constLast().at(0).toInt(), 2);
    transport.acknowledge(transport.published.at(0).messageId);
    // m2 is still unconfirmed, so an empty backlog, not the confirmation of the oldest message, is
    // what triggers drained.
    QCOMPARE(drained.count(), 0);
    transport.acknowledge(transport.published.at(2).messageId);
    QCOMPARE(outbox.backlog(), 0);
    QCOMPARE(outbox.inFlight(), 0);
    QCOMPARE(backlog.constLast().at(0).toInt(), 0);
    QCOMPARE(drained.count(), 1);
    QCOMPARE(outbox.acknowledgedTotal(), qint64(3));

    // Drained again each time it empties.
    enqueue(outbox, 3, 4);
    QCOMPARE(drained.count(), 1);
    transport.acknowledgeAll();
    QCOMPARE(drained.count(), 2);
}

void tst_PassingOutbox::unknownIdIgnored()
{
    FakeMqttTransport transport;
    transport.bringUp();
    PassingOutbox outbox(&transport);
    enqueue(outbox, 0, 2);
    // The spies start after the two enqueues, so their counts cover the confirmations alone.
    QSignalSpy backlog(&outbox, &PassingOutbox::backlogChanged);
    QSignalSpy drained(&outbox, &PassingOutbox::drained);

    transport.acknowledge(9999);
    QCOMPARE(outbox.backlog(), 2);
    QCOMPARE(outbox.inFlight(), 2);
    QCOMPARE(outbox.acknowledgedTotal(), qint64(0));
    QCOMPARE(backlog.count(), 0);

    // The same confirmation twice counts once.
    const int first = transport.published.at(0).messageId;
    transport.acknowledge(first);
    transport.acknowledge(first);
    QCOMPARE(outbox.backlog(), 1);
    QCOMPARE(outbox.acknowledgedTotal(), qint64(1));
    QCOMPARE(backlog.count(), 1);
    QCOMPARE(drained.count(), 0);
    QCOMPARE(transport.payloads(), messages(0, 2));
}

void tst_PassingOutbox::refusedPublishLosesNothing()
{
    FakeMqttTransport transport;
    transport.bringUp();
    PassingOutbox outbox(&transport);
    enqueue(outbox, 0, 2);
    // The link goes while the outbox still thinks it is up.
    transport.refusePublishes = true;
    // A refused message is neither recorded by the transport nor counted as in flight. It stays in
    // the backlog: two in flight plus two refused make four.
    enqueue(outbox, 2, 4);
    QCOMPARE(transport.payloads(), messages(0, 2));
    QCOMPARE(outbox.inFlight(), 2);
    QCOMPARE(outbox.backlog(), 4);

    // Publishing must be allowed again before bringUp(), because the outbox hands its backlog over
    // during that call.
    transport.refusePublishes = false;
    transport.drop();
    transport.bringUp();
    // None of the four was confirmed, so m0 and m1 are handed over a second time, ahead of m2 and
    // m3.
    QCOMPARE(handedSince(transport, 2), messages(0, 4));
    transport.acknowledgeAll();
    QCOMPARE(outbox.backlog(), 0);
    QCOMPARE(outbox.acknowledgedTotal(), qint64(4));
}

// The class is declared in a source file, so its moc output has to be included after this line for
// the Q_OBJECT code to be built.
QTEST_GUILESS_MAIN(tst_PassingOutbox)
#include "tst_passingoutbox.moc"
