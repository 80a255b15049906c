/*
 * Writes an entry line on construction and a matching exit line on destruction through the given
 * module, which must outlive the scope object; a null module makes both silent.
 */
#include "qkwotracescope.h"
#include "qkwotracemodule.h"

QkwoTraceScope::QkwoTraceScope(QkwoTraceModule *module, const QString &functionName,
                               const QStringList &arguments)
    : module(module), functionName(functionName)
{
    if (module && module->isTraced(module->scopeLevel()))
        module->trace(module->scopeLevel(), QLatin1String(">>>>[ ") + functionName + QLatin1String(" ( ")
                                                + arguments.join(QLatin1String(", ")) + QLatin1String(" ) ]"));
}

QkwoTraceScope::~QkwoTraceScope()
{
    // The level is checked anew, so changing it in between can leave an entry without its exit
    // line, or the reverse.
    if (module && module->isTraced(module->scopeLevel()))
        module->trace(module->scopeLevel(), QLatin1String("<<<<[ ") + functionName + QLatin1String(" ]"));
}
