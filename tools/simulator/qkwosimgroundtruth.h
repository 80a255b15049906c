#ifndef QKWOSIMGROUNDTRUTH_H
#define QKWOSIMGROUNDTRUTH_H

#include "qkwosimpassage.h"

#include <QVector>

class QIODevice;

// Every passage the simulated reader has played, in the order the passages
// ended, with the file form an end-to-end test reads back: a comment line
// naming the columns, then one QkwoSimPassage line each, LF-terminated.
class QkwoSimGroundTruth
{
public:
    void append(const QkwoSimPassage &passage) { m_passages.append(passage); }
    void clear() { m_passages.clear(); }
    const QVector<QkwoSimPassage> &passages() const { return m_passages; }

    bool save(const QString &path, QString *error = nullptr) const;
    static bool load(const QString &path, QVector<QkwoSimPassage> &passages, QString *error = nullptr);

    static QString headerLine();

private:
    QVector<QkwoSimPassage> m_passages;
};

#endif // QKWOSIMGROUNDTRUTH_H
