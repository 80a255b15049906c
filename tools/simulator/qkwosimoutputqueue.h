#ifndef QKWOSIMOUTPUTQUEUE_H
#define QKWOSIMOUTPUTQUEUE_H

#include <QByteArray>
#include <QList>
#include <QObject>

class QkwoSimScheduler;

// The reader's one outgoing byte stream. Whatever is handed in goes out in
// that order, so a frame that is being sent byte by byte with pauses is never
// cut into by a heartbeat or a tag report that comes up meanwhile.
class QkwoSimOutputQueue : public QObject
{
    Q_OBJECT
public:
    explicit QkwoSimOutputQueue(QkwoSimScheduler *scheduler, QObject *parent = nullptr);

    // One write, at once when nothing is waiting.
    void send(const QByteArray &bytes);
    // One write per byte, gapMs apart (0: all at once, still one per byte).
    void sendBytewise(const QByteArray &bytes, int gapMs);
    // Forgets everything not yet written (the link is gone).
    void clear();

    bool isIdle() const { return m_queue.isEmpty(); }

signals:
    void transmit(const QByteArray &bytes);

private:
    struct Chunk
    {
        qint64 notBefore;
        QByteArray bytes;
    };

    void drain();
    qint64 lastNotBefore() const;

    QkwoSimScheduler *m_scheduler;
    QList<Chunk> m_queue;
    quint64 m_drainTask = 0;
};

#endif // QKWOSIMOUTPUTQUEUE_H
