// SPDX-License-Identifier: BSD-2-Clause
#include "dirops.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

int unlinkhere(int dir, const char* name, int flags) {
    const int done = unlinkat(dir, name, flags);
    // Told only on success, so a failure leaves unlinkat's errno for the caller.
    if (done == 0) removed(dir, name);
    return done;
}

int createhere(int dir, const char* name, int flags, mode_t mode) {
    // O_EXCL fails on any name already there, even a dangling symbolic link, so made hears only of
    // new files.
    const int fd = openat(dir, name, flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) made(dir, name);
    return fd;
}

int mkdirhere(int dir, const char* name) {
    const int done = mkdirat(dir, name, 0755);
    if (done == 0) made(dir, name);
    return done;
}

bool syncdirectory(const Resolved& r) {
    // Without readable set, this returns true with no fsync tried.
    return !r.readable || fsync(r.dir) == 0;
}

} // namespace posix
