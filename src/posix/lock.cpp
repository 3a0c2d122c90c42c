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

arc::Lock PosixPlatform::lock(const char* path) {
    Resolved r;
    // Nothing there to guard (opening will fail), or a directory that cannot
    // be read, and so cannot be locked.
    if (!resolve(path, r) || !r.readable) return arc::Lock::unavailable;
    // A run that holds the lock may be stopped or hung: give up after the
    // bound rather than wait forever.  Held on the run's own descriptor of
    // the directory until the process ends, when the kernel drops it.
    const double deadline = now() + arc::lockwaitseconds;
    for (;;) {
        if (flock(r.dir, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return arc::Lock::taken;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            failed("lock", path, errno);
            return arc::Lock::failed;
        }
        if (now() >= deadline) return arc::Lock::busy;
        pause(20);
    }
}

} // namespace posix
