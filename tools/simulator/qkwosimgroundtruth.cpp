/*
 * Writes the recorded passages to a text file and reads them back, one passage per line in the
 * form of toLine and fromLine. Both directions are all or nothing: save replaces the target file
 * only on commit, and load hands over its list only after the last line has parsed.
 */
#include "qkwosimgroundtruth.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

QString QkwoSimGroundTruth::headerLine()
{
    return QStringLiteral("# tag;time;date;run;first_ms;last_ms;reads");
}

bool QkwoSimGroundTruth::save(const QString &path, QString *error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out << headerLine() << '\n';
    for (const QkwoSimPassage &p : m_passages)
        out << p.toLine() << '\n';
    // The stream buffers text of its own, which must reach the file before commit closes it.
    out.flush();
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool QkwoSimGroundTruth::load(const QString &path, QVector<QkwoSimPassage> &passages, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QVector<QkwoSimPassage> read;
    int number = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Comments and blank lines count too, so the error message gives the line's position in
        // the file.
        ++number;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QkwoSimPassage p;
        if (!QkwoSimPassage::fromLine(line, p)) {
            if (error)
                *error = QStringLiteral("line %1 is not a passage").arg(number);
            return false;
        }
        read.append(p);
    }
    passages = read;
    return true;
}
