#ifndef QKWOSIMFAULTLIST_H
#define QKWOSIMFAULTLIST_H

#include "qkwosimfault.h"

#include <QList>

// The faults armed on a simulated reader, in the order they were armed.
class QkwoSimFaultList
{
public:
    void arm(const QkwoSimFault &fault) { m_faults.append(fault); }
    void clear() { m_faults.clear(); }
    int armedCount() const { return int(m_faults.size()); }

    // Whether an outgoing frame is to be spoiled, and how. The first armed
    // fault that matches and has no frames left to skip wins; matching faults
    // before it count the frame as skipped. A fault is disarmed once it has
    // spoiled its count of frames.
    bool take(int messageId, bool isResponse, QkwoSimFault &fault);

private:
    QList<QkwoSimFault> m_faults;
};

#endif // QKWOSIMFAULTLIST_H
