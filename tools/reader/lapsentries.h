#ifndef LAPSENTRIES_H
#define LAPSENTRIES_H

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;
class RaceSession;

// What the operator types at the line while `laps` counts, one entry per
// line on standard input, each journalled and undoable like a correction:
//   BIB               a passage of that rider now (a chip not read)
//   t                 a time now, whose bib comes later
//   t BIB             the latest time without a bib given to BIB
//   wave NAME         sends a wave off now
//   dns|dnf|dsq BIB [REASON]   the officials' decision; "racing BIB" takes it back
//   undo, redo
// Each entry is answered on standard error: what it did, or why not.
class LapsEntries : public QObject
{
    Q_OBJECT

public:
    LapsEntries(RaceSession *session, int fd, QObject *parent = nullptr);
    ~LapsEntries() override;

    // One line as typed, without its line end; the answer for the operator.
    QString take(const QString &line);

private:
    void readAvailable();

    RaceSession *m_session;
    int m_fd;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
    int m_line = 0;
};

#endif // LAPSENTRIES_H
