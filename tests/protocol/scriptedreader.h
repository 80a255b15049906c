#ifndef SCRIPTEDREADER_H
#define SCRIPTEDREADER_H

#include "qkwoframe.h"
#include "qkwoframeparser.h"
#include "qkwopipe.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>
#include <QtTest>

// Plays the reader at the far end of a pipe, in a thread of its own so that
// a command may block the test thread meanwhile. Every complete frame it
// receives is recorded and answered with the next scripted reply (a list of
// byte blocks written one after the other; an empty reply stays silent).
class ScriptedReaderSide : public QObject
{
    Q_OBJECT
public:
    explicit ScriptedReaderSide(QkwoPipe *end) : m_end(end)
    {
        m_end->setParent(this);
        connect(m_end, &QIODevice::readyRead, this, &ScriptedReaderSide::onReadyRead);
    }

    void expect(const QList<QByteArray> &reply)
    {
        QMutexLocker locker(&m_mutex);
        m_replies.append(reply);
    }
    QList<QByteArray> frames() const
    {
        QMutexLocker locker(&m_mutex);
        return m_frames;
    }
    void clearFrames()
    {
        QMutexLocker locker(&m_mutex);
        m_frames.clear();
    }
    // Writes from the reader's thread, as the reader would.
    void inject(const QByteArray &bytes)
    {
        QMetaObject::invokeMethod(this, [this, bytes] { m_end->write(bytes); }, Qt::QueuedConnection);
    }

private slots:
    void onReadyRead()
    {
        const QByteArray data = m_end->readAll();
        for (const char c : data) {
            if (m_parser.feed(quint8(c)) != QkwoFrameParser::FrameComplete)
                continue;
            QByteArray frame = m_parser.frame();
            frame.append(char(QkwoFrame::checksum(frame)));
            QList<QByteArray> reply;
            {
                QMutexLocker locker(&m_mutex);
                m_frames.append(frame);
                if (!m_replies.isEmpty())
                    reply = m_replies.takeFirst();
            }
            for (const QByteArray &block : qAsConst(reply))
                m_end->write(block);
        }
    }

private:
    QkwoPipe *m_end;
    QkwoFrameParser m_parser;
    mutable QMutex m_mutex;
    QList<QList<QByteArray>> m_replies;
    QList<QByteArray> m_frames;
};

class ScriptedReader
{
public:
    ScriptedReader()
    {
        m_host = new QkwoPipe(QStringLiteral("reader-link"));
        auto *end = new QkwoPipe(QStringLiteral("reader-side"));
        QkwoPipe::link(m_host, end);
        m_host->open(QIODevice::ReadWrite);
        end->open(QIODevice::ReadWrite);
        m_side = new ScriptedReaderSide(end);
        m_side->moveToThread(&m_thread);
        m_thread.start();
    }
    ~ScriptedReader()
    {
        m_thread.quit();
        m_thread.wait();
        delete m_side;
        delete m_host; // only when nobody took it
    }

    // The host's end, open; whoever takes it owns it from then on.
    QkwoPipe *takeHostEnd()
    {
        QkwoPipe *host = m_host;
        m_host = nullptr;
        return host;
    }

    void expect(const QList<QByteArray> &reply) { m_side->expect(reply); }
    void inject(const QByteArray &bytes) { m_side->inject(bytes); }
    QList<QByteArray> frames() const { return m_side->frames(); }
    void clearFrames() { m_side->clearFrames(); }
    bool waitForFrames(int count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return m_side->frames().size() >= count; }, timeoutMs);
    }

private:
    QThread m_thread;
    QkwoPipe *m_host;
    ScriptedReaderSide *m_side;
};

inline QByteArray answerFrame(quint8 command1, quint8 command2, const char *payloadHex)
{
    return QkwoFrame::build(command1, command2, QByteArray::fromHex(payloadHex));
}

#endif // SCRIPTEDREADER_H
