// SPDX-License-Identifier: BSD-2-Clause
#include "report.h"

#include "arealock.h"
#include "print.h"
#include "variant.h"

namespace arc {

// Ends runs through the platform's exit and words failures as lines on standard error, each handed
// to note with the program's name first.
[[noreturn]] void quit(Platform& sys, int status) {
    sys.exit(status);
    __builtin_unreachable();
}

[[noreturn]] void quit(Platform& sys, AreaLock& lock, int status) {
    // Comes first because exit does not return: nothing after it could give the lock back.
    releaselock(lock);
    quit(sys, status);
}

void explain(Platform& sys, const Failure& failure, const char* path) {
    if (!diagnostics || !failure.step) return;
    Text<hostpathcap> own;
    if (!failure.path.n) sys.hostpath(path, own);
    const char* where = failure.path.n ? failure.path.s : own.s;
    // A reason already worded, as cutshort sets one, wins over the system's text for the code.
    const char* why = failure.reason ? failure.reason : sys.reason(failure.code);
    if (*why)
        note(sys, "%s: cannot %s %s: %s\n", variant::command, failure.step, where, why);
    else
        note(sys, "%s: cannot %s %s\n", variant::command, failure.step, where);
}

void explain(Platform& sys, const char* path) {
    explain(sys, sys.failure, path);
}

void noteabout(Platform& sys, const char* path, const char* what) {
    if (!diagnostics) return;
    Text<hostpathcap> where;
    sys.hostpath(path, where);
    // what is itself the format: its first %s takes the program's name, its second the path.
    note(sys, what, variant::command, where.s);
}

} // namespace arc
