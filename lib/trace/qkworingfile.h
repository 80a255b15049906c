/*
 * Declares a sequential device that takes writes through the QIODevice interface and passes them
 * to one inner QFile, which is pointed at the next numbered file when full.
 */
#ifndef QKWORINGFILE_H
#define QKWORINGFILE_H

#include <QIODevice>
#include <QMutex>
#include <QString>

class QFile;

// A write-only device that spreads a log-like stream over a ring of numbered
// files of bounded size ("<path>/<baseName><n>.<extension>").
class QkwoRingFile : public QIODevice
{
    Q_OBJECT
public:
    QkwoRingFile(const QString &path, const QString &baseName, const QString &extension,
                 int maxFiles, int maxSize, QObject *parent = nullptr);
    ~QkwoRingFile() override;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }

    bool setPath(const QString &path);
    QString path() const;
    void setContinueNumbering(bool on);
    void setDeleteOldFiles(bool on);

    int currentIndex() const;
    QString fileName(int index) const;

public slots:
    void writeAsciiString(const QString &str);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 length) override;

private:
    // Expects the caller to hold the lock, as do closeLocked(), highestIndex() and advance().
    bool openLocked(OpenMode mode);
    void closeLocked();
    int highestIndex() const;
    void advance();
    static OpenMode extraFlags(OpenMode mode);

    mutable QMutex lock;
    QFile *file;
    int m_currentIndex = 1;
    QString m_path;
    QString baseName;
    QString extension;
    // Read when a file is opened, so a change made while the ring is open waits for the next open
    // or path change.
    bool continueNumbering = true;
    bool deleteOldFiles = false;
    // The constructor raises 0 to 1, here and for maxSize.
    int maxFiles;
    int maxSize;
};

#endif // QKWORINGFILE_H
