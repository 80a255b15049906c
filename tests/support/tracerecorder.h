#ifndef TRACERECORDER_H
#define TRACERECORDER_H

#include "qkwotrace.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>

#include <memory>

// Keeps the trace lines emitted while it lives, from any thread.
//
// A QSignalSpy on the trace hub is not enough where a device's worker thread
// traces: the spy appends from that thread while the test reads, and a line
// emitted as the spy goes out of scope lands in freed memory. Here the lines
// sit behind a mutex in storage the connection itself shares, so a late line
// finds it alive even after the recorder is gone.
class TraceRecorder
{
public:
    TraceRecorder() : m_sink(std::make_shared<Sink>())
    {
        std::shared_ptr<Sink> sink = m_sink;
        m_connection = QObject::connect(QkwoTrace::instance(), &QkwoTrace::traceSignal, [sink](const QString &line) {
            QMutexLocker locker(&sink->mutex);
            sink->lines << line;
        });
    }
    ~TraceRecorder() { QObject::disconnect(m_connection); }
    TraceRecorder(const TraceRecorder &) = delete;
    TraceRecorder &operator=(const TraceRecorder &) = delete;

    // Whole lines, time stamp and module included.
    QStringList lines() const
    {
        QMutexLocker locker(&m_sink->mutex);
        return m_sink->lines;
    }
    // The lines' text after the "| - " that ends their prefix.
    QStringList texts() const
    {
        QStringList texts;
        for (const QString &line : lines())
            texts << line.mid(line.indexOf(QLatin1String("| - ")) + 4);
        return texts;
    }
    int count() const
    {
        QMutexLocker locker(&m_sink->mutex);
        return m_sink->lines.size();
    }
    QStringList containing(const QString &part) const { return lines().filter(part); }
    void clear()
    {
        QMutexLocker locker(&m_sink->mutex);
        m_sink->lines.clear();
    }

private:
    struct Sink
    {
        QMutex mutex;
        QStringList lines;
    };
    std::shared_ptr<Sink> m_sink;
    QMetaObject::Connection m_connection;
};

#endif // TRACERECORDER_H
