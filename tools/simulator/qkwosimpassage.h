#ifndef QKWOSIMPASSAGE_H
#define QKWOSIMPASSAGE_H

#include <QByteArray>
#include <QDateTime>
#include <QString>

// One simulated passage of a tag at the antenna: a burst of reads that
// starts at firstReadMs (milliseconds of the simulator's clock) and ends at
// lastReadMs. run counts the cyclic inventories, from 1; a host starts its lap
// table afresh with each.
struct QkwoSimPassage
{
    int run = 0;
    QByteArray tagId;
    qint64 firstReadMs = 0;
    qint64 lastReadMs = 0;
    int reads = 0;
    QDateTime time; // local date-time of the first read
    // The moment the tag crossed the line, on the clock of firstReadMs, when
    // it came through the read zone; -1 for a burst, which has none.
    qint64 crossingMs = -1;

    // "E2-00-34-12;14:03:27.512;13.12.2026;1;1200;1500;3": the first three
    // fields as a host writes its lap export lines, then run, first and last
    // read in milliseconds and the number of reads; a crossing of the read
    // zone adds the crossing in milliseconds as an eighth field.
    QString toLine() const;
    static bool fromLine(const QString &line, QkwoSimPassage &passage);

    bool operator==(const QkwoSimPassage &o) const;
};

#endif // QKWOSIMPASSAGE_H
