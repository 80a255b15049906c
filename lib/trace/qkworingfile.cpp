/*
 * Spreads written bytes over numbered files, moving on once the current one has reached its size
 * limit. QIODevice::write() leads to writeData(), which may close the inner QFile, advance the
 * index and open the next file while the ring itself stays open. One non-recursive mutex guards
 * the state: open(), close() and the setters take it, and the Locked helpers expect it to be held
 * already.
 */
#include "qkworingfile.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>

QkwoRingFile::QkwoRingFile(const QString &path, const QString &baseName, const QString &extension,
                           int maxFiles, int maxSize, QObject *parent)
    : QIODevice(parent),
      file(new QFile(this)),
      m_path(path),
      baseName(baseName),
      extension(extension),
      maxFiles(maxFiles == 0 ? 1 : maxFiles),
      maxSize(maxSize == 0 ? 1 : maxSize)
{
}

QkwoRingFile::~QkwoRingFile()
{
    {
        QMutexLocker locker(&lock);
        if (isOpen())
            closeLocked();
    }
    delete file;
}

// Only the flags above the access bits (text, unbuffered, ...) are taken from
// the caller: the ring decides itself whether it appends or truncates.
QIODevice::OpenMode QkwoRingFile::extraFlags(OpenMode mode)
{
    return mode & ~(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Truncate);
}

bool QkwoRingFile::open(OpenMode mode)
{
    QMutexLocker locker(&lock);
    return openLocked(mode);
}

bool QkwoRingFile::openLocked(OpenMode mode)
{
    OpenMode fileMode = extraFlags(mode) | QIODevice::WriteOnly;
    // Continuing appends to the highest numbered file found, so earlier output is kept; otherwise
    // numbering restarts at 1 and that file is emptied.
    if (continueNumbering) {
        m_currentIndex = highestIndex();
        fileMode |= QIODevice::Append;
    } else {
        m_currentIndex = 1;
        fileMode |= QIODevice::Truncate;
    }
    file->setFileName(fileName(m_currentIndex));
    // The inner file opens first, so that a failure here does not mark the ring itself as open.
    if (!file->open(fileMode))
        return false;
    return QIODevice::open(fileMode);
}

void QkwoRingFile::close()
{
    QMutexLocker locker(&lock);
    closeLocked();
}

void QkwoRingFile::closeLocked()
{
    file->close();
    QIODevice::close();
}

QString QkwoRingFile::fileName(int index) const
{
    // The three-argument arg() fills its places in one pass, so a percent sign followed by a digit
    // in the path is not taken for a place.
    return QString::fromLatin1("%1%2%3").arg(m_path, QDir::separator(), baseName)
           + QString::fromLatin1("%1.%2").arg(index).arg(extension);
}

int QkwoRingFile::highestIndex() const
{
    const QStringList entries = QDir(m_path).entryList(
        QStringList() << QString::fromLatin1("%1*.%2").arg(baseName, extension), QDir::Files);
    uint highest = 0;
    // Numbers are compared, not names: files 2 and 10 give 10. A name whose remainder is not a
    // number is skipped.
    for (QString name : entries) {
        name.remove(baseName, Qt::CaseSensitive);
        name.remove(QLatin1Char('.') + extension, Qt::CaseSensitive);
        bool ok = false;
        const uint n = name.toUInt(&ok);
        if (ok && n > highest)
            highest = n;
    }
    return highest == 0 ? 1 : int(highest);
}

void QkwoRingFile::advance()
{
    ++m_currentIndex;
    // With maxFiles 4, stepping from 4 to 5 deletes file 1 and leaves 2 to 5; without deletion the
    // index returns to 1 and writeData() then truncates that file.
    if (deleteOldFiles) {
        const QString old = fileName(m_currentIndex - maxFiles);
        if (QFile::exists(old))
            QFile::remove(old);
    } else if (m_currentIndex > maxFiles) {
        m_currentIndex = 1;
    }
}

qint64 QkwoRingFile::readData(char *, qint64)
{
    return -1;
}

// The size check comes before the write, so a write is never split across
// two files; a file may overshoot maxSize by its last write.
qint64 QkwoRingFile::writeData(const char *data, qint64 length)
{
    QMutexLocker locker(&lock);
    if (file->size() >= maxSize) {
        file->close();
        advance();
        file->setFileName(fileName(m_currentIndex));
        // The ring's own mode may carry Append from open(); extraFlags() strips it, so a reused
        // file starts empty.
        file->open(extraFlags(openMode()) | QIODevice::WriteOnly | QIODevice::Truncate);
    }
    return file->write(data, length);
}

void QkwoRingFile::writeAsciiString(const QString &str)
{
    write(str.toLatin1());
}

bool QkwoRingFile::setPath(const QString &path)
{
    QMutexLocker locker(&lock);
    if (path == m_path)
        return true;
    if (!QDir(path).exists())
        return false;
    // The mutex is already held here, so calling the public open() or close() would deadlock.
    if (isOpen()) {
        closeLocked();
        m_path = path;
        return openLocked(QIODevice::WriteOnly);
    }
    m_path = path;
    return true;
}

QString QkwoRingFile::path() const
{
    QMutexLocker locker(&lock);
    return m_path;
}

void QkwoRingFile::setContinueNumbering(bool on)
{
    QMutexLocker locker(&lock);
    continueNumbering = on;
}

void QkwoRingFile::setDeleteOldFiles(bool on)
{
    QMutexLocker locker(&lock);
    deleteOldFiles = on;
}

int QkwoRingFile::currentIndex() const
{
    QMutexLocker locker(&lock);
    return m_currentIndex;
}
