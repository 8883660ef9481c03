/*
 * Strips the smoke flag from argv in place, keeping argv[0] and the order of the other arguments.
 */
#include "bench/smoke_mode.h"

#include <cstring>

bool takeSmokeOption(int &argc, char **argv)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return found;
}
