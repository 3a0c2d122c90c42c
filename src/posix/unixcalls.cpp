// SPDX-License-Identifier: BSD-2-Clause
// The seam's calls that every Unix has and POSIX does not name, so that a
// C library declares them only beyond plain POSIX.
#define _DEFAULT_SOURCE 1
#include "hostcalls.h"

#include <climits>
#include <cstdlib>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

namespace posix {

int trylockhost(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB);
}

bool becomeuser(uid_t uid, gid_t gid) {
    return setgroups(1, &gid) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

bool resolvedpath(const char* path, char* out) {
    static_assert(PATH_MAX <= 4096, "a resolved path fits the caller's 4096 bytes");
    return realpath(path, out) != nullptr;
}

} // namespace posix
