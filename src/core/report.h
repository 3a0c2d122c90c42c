// SPDX-License-Identifier: BSD-2-Clause
// How a run ends and says why: the exit with the area's lock given back,
// and the line on standard error beside each console message.
#ifndef ARCMEND_REPORT_H
#define ARCMEND_REPORT_H

#include "platform.h"
#include "text.h"

namespace arc {

struct AreaLock;

// Ends the run with status, the area's lock given back where the run holds
// it; the platform's exit does not return.  The first form is for the steps
// before the lock is asked for.
[[noreturn]] void quit(Platform& sys, int status);
[[noreturn]] void quit(Platform& sys, AreaLock& lock, int status);

// The line on standard error beside a console message: what failed, on
// which host path (the file's own, path, where the record has none), and
// the system's reason; the second form tells the platform's last failure.
void explain(Platform& sys, const Failure& failure, const char* path);
void explain(Platform& sys, const char* path);

// A line on standard error about the file at the DOS path: what, a format
// for the program's name and the file's host path.
void noteabout(Platform& sys, const char* path, const char* what);

// A path cut short names no file: it is never handed to the disk, and the
// failure's record says why.
template <unsigned long N>
void cutshort(Platform& sys, const char* step, const Text<N>& path,
              const char* reason = "the path is too long") {
    sys.failure = Failure();
    sys.failure.step = step;
    sys.hostspelling(path.s, sys.failure.path);
    sys.failure.reason = reason;
    sys.failure.missing = true;
}

template <unsigned long N>
int openpath(Platform& sys, const Text<N>& path, const char* reason = "the path is too long") {
    if (!path.lost) return sys.open(path.s);
    cutshort(sys, "open", path, reason);
    return -1;
}

} // namespace arc

#endif
