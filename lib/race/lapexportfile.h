#ifndef LAPEXPORTFILE_H
#define LAPEXPORTFILE_H

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>

class QFile;
class QTimer;

// The lap export file as the window and zirkulo-reader laps append to it.
// A line reaches the file whole or not at all, so that a full disk never
// leaves half a tag id for the next run to continue. Lines the file does not
// take are kept in order and written as soon as it takes them again: with
// the next lap, and on a retry timer in between. Counting never waits for
// the file.
class LapExportFile : public QObject
{
    Q_OBJECT
public:
    // Writes like write(2): the number of bytes taken, or -1 with errno set.
    // Tests put a disk here that fills up after so many bytes.
    using WriteFunction = std::function<qint64(int fd, const char *data, qint64 size)>;

    static constexpr int DefaultRetryIntervalMs = 1000;

    explicit LapExportFile(QObject *parent = nullptr);
    ~LapExportFile() override;

    void setWriteFunction(WriteFunction function);
    // How often kept lines are tried again while the file refuses them.
    void setRetryInterval(int ms);
    int retryInterval() const;

    // Opens for appending, creating the file. A last line that an earlier
    // run left without its line end is ended with CR LF first, so that the
    // next line starts on a line of its own. False when the file cannot be
    // opened; errorString() says why.
    bool open(const QString &path);
    // Whatever is still kept is dropped: callers try writePending() first
    // and report what is left.
    void close();
    bool isOpen() const;
    QString fileName() const;

    // Appends one lap (and whatever was kept before it); false when the
    // line is kept back for now.
    bool append(const QByteArray &tagId, const QDateTime &detectionTime);
    // Writes what is kept, in order; true when nothing is left.
    bool writePending();

    // The file refused a line and not everything kept has been written since.
    bool isFailing() const { return m_failing; }
    // Laps kept back, not yet in the file.
    int pendingLaps() const { return m_pending.size(); }
    // Why the file last refused to open or to take a line, as the system
    // puts it.
    QString errorString() const { return m_error; }

signals:
    // The file refused a line after taking everything before; not repeated
    // while it goes on refusing.
    void writeFailed(const QString &reason);
    // Everything kept back since writeFailed() is in the file now.
    void caughtUp();

private:
    bool endsInTornLine(const QString &path) const;
    // One write of the bytes, repeated over short writes; on failure the
    // file is cut back to where it ended before.
    bool writeWhole(const QByteArray &bytes);

    QString m_path;
    QFile *m_file;
    QTimer *m_retryTimer;
    WriteFunction m_write;
    QQueue<QByteArray> m_pending;
    // The file ends in part of a line that must be ended before the next.
    bool m_lineEndPending = false;
    bool m_failing = false;
    QString m_error;
};

#endif // LAPEXPORTFILE_H
