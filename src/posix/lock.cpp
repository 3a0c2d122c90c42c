// SPDX-License-Identifier: BSD-2-Clause
// The area's lock: an exclusive flock on the listing's directory, so that
// two runs on one area (or on two areas of one directory) take turns.
#include "posixplatform.h"

#include "dospath.h"

#include <cerrno>
#include <ctime>
#include <sys/file.h>
#include <unistd.h>

namespace posix {

namespace {

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void pause(long milliseconds) {
    struct timespec t = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) < 0 && errno == EINTR) {
    }
}

} // namespace

bool PosixPlatform::lock(const char* path) {
    Resolved r;
    if (!resolve(path, r)) return true; // nothing there to guard; opening will fail
    if (!r.readable) return true;       // a directory that cannot be read cannot be locked
    // A run that holds the lock may be stopped or hung: give up after the
    // bound rather than wait forever.  Held on the run's own descriptor of
    // the directory until the process ends, when the kernel drops it.
    const double deadline = now() + lockwaitseconds;
    for (;;) {
        if (flock(r.dir, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || now() >= deadline) return false;
        pause(20);
    }
}

} // namespace posix
