// SPDX-License-Identifier: BSD-2-Clause
// Start-up of the host programs.
#include "../core/arcmend.h"
#include "../core/variant.h"
#include "posixplatform.h"

#include <cstdio>

int main(int argc, char** argv) {
    // A run that could not open what it needs would fail part way, with a
    // message that blames something else: it stops before it begins.
    unsigned long hard = 0;
    if (!posix::enoughdescriptors(&hard)) {
        fprintf(stderr,
                "%s: a run needs %d file descriptors, and their hard limit is %lu (ulimit -Hn)\n",
                arc::variant::command, posix::descriptorsneeded, hard);
        return 2;
    }
    posix::PosixPlatform platform;
    return arc::main(platform, platform, argc, argv);
}
