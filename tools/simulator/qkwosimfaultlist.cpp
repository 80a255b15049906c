/*
 * Chooses the fault for an outgoing frame, spending skips and counts on the way.
 */
#include "qkwosimfaultlist.h"

bool QkwoSimFaultList::take(int messageId, bool isResponse, QkwoSimFault &fault)
{
    for (int i = 0; i < m_faults.size(); ++i) {
        QkwoSimFault &f = m_faults[i];
        if (!f.matches(messageId, isResponse))
            continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        // Copied out first, since removeAt ends the reference f.
        fault = f;
        if (f.count > 0 && --f.count == 0)
            m_faults.removeAt(i);
        return true;
    }
    return false;
}
