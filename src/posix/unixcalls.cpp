// SPDX-License-Identifier: BSD-2-Clause
// The seam's calls that every Unix has and POSIX does not name, so that a
// C library declares them only beyond plain POSIX.
#define _DEFAULT_SOURCE 1
#include "hostcalls.h"

#include <climits>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace posix {

int trylockhost(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB);
}

void ownercredentials(uid_t uid, Credentials& owner) {
    owner.uid = uid;
    owner.gid = 65534;
    owner.count = 0;
    struct passwd entry, *found = nullptr;
    char room[4096];
    if (getpwuid_r(uid, &entry, room, sizeof room, &found) != 0 || !found) return;
    owner.gid = entry.pw_gid;
    int count = (int)(sizeof owner.groups / sizeof owner.groups[0]);
    // A user in more groups than there is room for gets the primary alone:
    // fewer rights, never more.
    owner.count = getgrouplist(entry.pw_name, entry.pw_gid, owner.groups, &count) < 0 ? 0 : count;
}

bool becomeowner(const Credentials& owner) {
    const gid_t* groups = owner.count ? owner.groups : &owner.gid;
    return setgroups(owner.count ? (size_t)owner.count : 1, groups) == 0 &&
           setgid(owner.gid) == 0 && setuid(owner.uid) == 0;
}

bool resolvedpath(const char* path, char* out) {
    static_assert(PATH_MAX <= 4096, "a resolved path fits the caller's 4096 bytes");
    return realpath(path, out) != nullptr;
}

} // namespace posix
