#ifndef QKWOPIPE_H
#define QKWOPIPE_H

#include <QIODevice>
#include <QSharedPointer>
#include <QString>

struct QkwoPipeLink;

// One end of an in-process byte link. Two linked pipes behave like the two
// ends of a socket: what one writes, the other reads; opening one end opens
// the other (connected()), closing or destroying one end closes the other
// (disconnected()). Either end may live in any thread and be moved to
// another; writes, reads and notifications are thread-safe, and every signal
// of an end is emitted in that end's thread.
class QkwoPipe : public QIODevice
{
    Q_OBJECT
public:
    explicit QkwoPipe(const QString &name, QObject *parent = nullptr);
    ~QkwoPipe() override;

    // Links a and b as the two ends of one link (both must be unlinked and
    // closed). Bytes written by an end while it has no peer are refused.
    static void link(QkwoPipe *a, QkwoPipe *b);

    QString name() const { return m_name; }
    bool hasPeer() const;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

signals:
    void connected();
    void disconnected();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private slots:
    void remoteConnect();
    void remoteDisconnect();
    void _q_emitReadyRead();

private:
    void notifyPeer(const char *slot);

    QString m_name;
    QSharedPointer<QkwoPipeLink> m_link;
    int m_side = 0;
};

#endif // QKWOPIPE_H
