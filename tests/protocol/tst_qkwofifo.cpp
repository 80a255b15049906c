/*
 * Exercises a QIODevice that buffers written bytes for a later read, alone and with writers in
 * other threads. Each test builds its own fifo, so nothing carries over from one to the next. The
 * threaded tests join their writers before they look at the buffer, which leaves the test thread
 * as sole user of the device at that point.
 */
#include "qkwofifo.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

class tst_QkwoFifo : public QObject
{
    Q_OBJECT

private slots:
    void bytesComeOutInOrder();
    void resetEmptiesTheBuffer();
    void readyReadComesInTheFifoThread();
    void writesOfTwoThreadsStayWhole();
};

void tst_QkwoFifo::bytesComeOutInOrder()
{
    QkwoFifo fifo;
    QVERIFY(fifo.open(QIODevice::ReadWrite));
    QVERIFY(fifo.openMode() & QIODevice::Unbuffered);
    QCOMPARE(fifo.write("abc"), qint64(3));
    QCOMPARE(fifo.write("de"), qint64(2));
    QCOMPARE(fifo.bytesAvailable(), qint64(5));
    QCOMPARE(fifo.read(2), QByteArray("ab"));
    QCOMPARE(fifo.readAll(), QByteArray("cde"));
    QCOMPARE(fifo.bytesAvailable(), qint64(0));
}

void tst_QkwoFifo::resetEmptiesTheBuffer()
{
    QkwoFifo fifo;
    fifo.open(QIODevice::ReadWrite);
    fifo.write("abc");
    QVERIFY(fifo.reset());
    QCOMPARE(fifo.bytesAvailable(), qint64(0));
}

void tst_QkwoFifo::readyReadComesInTheFifoThread()
{
    QkwoFifo fifo;
    fifo.open(QIODevice::ReadWrite);
    QThread *emitter = nullptr;
    // A direct connection runs the lambda in the thread that emits, so the recorded pointer names
    // the emitter. An automatic one would queue the call to this thread and hide an emission from
    // the writer.
    connect(&fifo, &QIODevice::readyRead, this, [&] { emitter = QThread::currentThread(); }, Qt::DirectConnection);
    QThread *writer = QThread::create([&] { fifo.write("x"); });
    writer->start();
    writer->wait();
    delete writer;
    QVERIFY(!emitter); // not in the writer's thread, and not before our loop runs
    QTRY_COMPARE(emitter, QThread::currentThread());
}

void tst_QkwoFifo::writesOfTwoThreadsStayWhole()
{
    QkwoFifo fifo;
    fifo.open(QIODevice::ReadWrite);
    const int count = 500;
    auto writer = [&](char tag) {
        return QThread::create([&fifo, tag] {
            // One write per record, such as "a0042;", so a record torn apart by the other thread
            // shows in its length or number.
            for (int i = 0; i < count; ++i)
                fifo.write(QByteArray(1, tag) + QByteArray::number(i).rightJustified(4, '0') + ';');
        });
    };
    QThread *a = writer('a'), *b = writer('b');
    a->start();
    b->start();
    a->wait();
    b->wait();
    delete a;
    delete b;
    const QList<QByteArray> records = fifo.readAll().split(';');
    // Each of the 1000 records ends in ';', so the split yields 1001 pieces, the last one empty.
    QCOMPARE(records.size(), 2 * count + 1);
    int next[2] = {0, 0};
    for (const QByteArray &r : records) {
        if (r.isEmpty())
            continue;
        QCOMPARE(r.size(), 5);
        const int w = r.at(0) == 'a' ? 0 : 1;
        // Order is checked per writer only; how the two interleave is left open.
        QCOMPARE(r.mid(1).toInt(), next[w]++);
    }
    QCOMPARE(next[0], count);
    QCOMPARE(next[1], count);
}

QTEST_GUILESS_MAIN(tst_QkwoFifo)
#include "tst_qkwofifo.moc"
