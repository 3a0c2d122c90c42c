// SPDX-License-Identifier: BSD-2-Clause
// The host's own lock of the area: an exclusive flock on the listing's
// directory, so that two runs on this host on one area (or on two areas of
// one directory) take turns.
#include "posixplatform.h"

#include "dospath.h"
#include "hostcalls.h"

#include <cerrno>

namespace posix {

arc::Lock PosixPlatform::hostlock(const char* path) {
    Resolved r;
    // Nothing there to guard (opening will fail), or a directory that cannot
    // be read, and so cannot be locked.
    if (!resolve(path, r) || !r.readable) return arc::Lock::unavailable;
    // A run that holds the lock may be stopped or hung: give up after the
    // bound rather than wait forever.  Held on the run's own descriptor of
    // the directory until the process ends, when the kernel drops it.
    const unsigned long start = ticks();
    for (;;) {
        if (trylockhost(r.dir) == 0) {
            flockheld_ = true;
            return arc::Lock::taken;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            failed("lock", path, errno);
            return arc::Lock::failed;
        }
        if (ticks() - start >= (unsigned long)arc::lockwaitseconds * 1000) return arc::Lock::busy;
        pause(20);
    }
}

} // namespace posix
