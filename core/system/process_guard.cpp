#include "core/system/process_guard.h"

#include <sys/prctl.h>

void keepMemoryPrivate()
{
    // Not dumpable: no core file, and /proc/<pid>/mem, environ and the like
    // belong to root. Failing leaves the process as it was, which is no reason
    // not to run.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
