#include "writablepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

bool WritablePath::check(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        *reason = QStringLiteral("it is a folder");
        return false;
    }
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists()) {
        *reason = QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder.filePath()));
        return false;
    }
    if (!folder.isDir()) {
        *reason = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder.filePath()));
        return false;
    }
    if (info.exists()) {
        // Opened for appending and closed again: the file keeps its content.
        QFile existing(path);
        if (!existing.open(QIODevice::WriteOnly | QIODevice::Append)) {
            *reason = existing.errorString();
            return false;
        }
    }
    // The writers replace the file through a new one beside it: the folder
    // must take that one too. Never committed, it is removed again.
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly)) {
        *reason = probe.errorString();
        return false;
    }
    probe.cancelWriting();
    return true;
}
