/*
 * Links two pipe ends and checks that writing to, opening, closing or destroying one of them shows
 * at the other. Effects on the far end are awaited with a signal spy or a retrying compare, since
 * both run the event loop that has to carry them across. The last case moves one end to another
 * thread and echoes through it.
 */
#include "qkwopipe.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

class tst_QkwoPipe : public QObject
{
    Q_OBJECT

private slots:
    void whatOneEndWritesTheOtherReads();
    void openingOneEndOpensTheOther();
    void closingOneEndDisconnectsTheOther();
    void destroyingOneEndDisconnectsTheOther();
    void writeWithoutPeerFails();
    void endsWorkAcrossThreads();
};

namespace {
struct Pair
{
    // link() runs before either end is opened, so a case that opens just one end can watch the
    // other follow.
    Pair() : a(new QkwoPipe("a")), b(new QkwoPipe("b")) { QkwoPipe::link(a.get(), b.get()); }
    std::unique_ptr<QkwoPipe> a, b;
};
} // namespace

void tst_QkwoPipe::whatOneEndWritesTheOtherReads()
{
    Pair p;
    p.a->open(QIODevice::ReadWrite);
    p.b->open(QIODevice::ReadWrite);
    QSignalSpy ready(p.b.get(), &QIODevice::readyRead);
    QCOMPARE(p.a->write("hello "), qint64(6));
    QCOMPARE(p.a->write("world"), qint64(5));
    // What an end writes is not readable at that same end, so its own count stays 0.
    QCOMPARE(p.a->bytesAvailable(), qint64(0));
    QVERIFY(ready.wait(5000));
    // The writes of 6 and 5 bytes come out as one stream of 11, without a boundary between them.
    QCOMPARE(p.b->readAll(), QByteArray("hello world"));
    p.b->write("back");
    QTRY_COMPARE(p.a->bytesAvailable(), qint64(4));
    QCOMPARE(p.a->readAll(), QByteArray("back"));
    QCOMPARE(p.a->name(), QStringLiteral("a"));
    QVERIFY(p.a->hasPeer());
}

void tst_QkwoPipe::openingOneEndOpensTheOther()
{
    Pair p;
    QSignalSpy connected(p.b.get(), &QkwoPipe::connected);
    QVERIFY(p.a->open(QIODevice::ReadWrite));
    QVERIFY(connected.wait(5000));
    QVERIFY(p.b->isOpen());
    QCOMPARE(connected.count(), 1);
}

void tst_QkwoPipe::closingOneEndDisconnectsTheOther()
{
    Pair p;
    p.a->open(QIODevice::ReadWrite);
    p.b->open(QIODevice::ReadWrite);
    QSignalSpy disconnected(p.b.get(), &QkwoPipe::disconnected);
    QSignalSpy ownDisconnected(p.a.get(), &QkwoPipe::disconnected);
    p.a->close();
    QVERIFY(disconnected.wait(5000));
    QVERIFY(!p.b->isOpen());
    QCOMPARE(disconnected.count(), 1);
    // The end that calls close() does not report a disconnection itself.
    QCOMPARE(ownDisconnected.count(), 0);
}

void tst_QkwoPipe::destroyingOneEndDisconnectsTheOther()
{
    Pair p;
    p.a->open(QIODevice::ReadWrite);
    p.b->open(QIODevice::ReadWrite);
    QSignalSpy disconnected(p.b.get(), &QkwoPipe::disconnected);
    // From here on p.a is null and p.b has lost its peer, so even a reopened p.b returns -1 from
    // write().
    p.a.reset();
    QVERIFY(disconnected.wait(5000));
    QVERIFY(!p.b->hasPeer());
    p.b->open(QIODevice::ReadWrite);
    QCOMPARE(p.b->write("x"), qint64(-1));
}

void tst_QkwoPipe::writeWithoutPeerFails()
{
    QkwoPipe alone("alone");
    alone.open(QIODevice::ReadWrite);
    QCOMPARE(alone.write("x"), qint64(-1));
    QVERIFY(!alone.hasPeer());
}

void tst_QkwoPipe::endsWorkAcrossThreads()
{
    // A bare pointer, because this end has to be deleted in its own thread and not when the case
    // returns.
    auto *far = new QkwoPipe("far");
    QkwoPipe near("near");
    QkwoPipe::link(&near, far);
    near.open(QIODevice::ReadWrite);
    far->open(QIODevice::ReadWrite);

    // The far end echoes in a thread of its own.
    QThread thread;
    QThread *readIn = nullptr;
    connect(far, &QIODevice::readyRead, far, [&] {
        readIn = QThread::currentThread();
        far->write(far->readAll());
    });
    far->moveToThread(&thread);
    thread.start();

    QByteArray echoed;
    connect(&near, &QIODevice::readyRead, this, [&] { echoed += near.readAll(); });
    QByteArray sent;
    for (int i = 0; i < 200; ++i) {
        const QByteArray chunk = QByteArray::number(i) + ',';
        near.write(chunk);
        sent += chunk;
    }
    // The 200 chunks "0," to "199," add up to 690 bytes, which must come back complete and in
    // order.
    QTRY_COMPARE(echoed, sent);
    QCOMPARE(readIn, &thread);

    QSignalSpy disconnected(&near, &QkwoPipe::disconnected);
    // The deletion is queued so that it runs in the thread the object lives in. The thread is told
    // to quit after the disconnection has been seen, so the queued call is not left undone.
    QMetaObject::invokeMethod(far, [far] { delete far; }, Qt::QueuedConnection);
    QVERIFY(disconnected.wait(5000));
    thread.quit();
    thread.wait();
}

QTEST_GUILESS_MAIN(tst_QkwoPipe)
#include "tst_qkwopipe.moc"
