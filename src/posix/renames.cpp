// SPDX-License-Identifier: BSD-2-Clause
// The run's renames on a POSIX host: a rename that never replaces, by the
// best way the host and its file system have, and two names swapped.
#include "posixplatform.h"

#include "dirops.h"
#include "dospath.h"
#include "hostcalls.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

// The last way, for a file system with neither a no-replace rename nor
// hard links (FAT through FUSE): a plain rename to a name that is absent.
// It could replace a file made in between, so it is used only under a lock
// that keeps the other runs out: the area's own, which every run of these
// programs takes on every host, or, for the steps that take that one over
// from a dead holder, the host's flock (which may fail on a share).
bool PosixPlatform::plainrename(const Resolved& src, const Resolved& dst, const char* from,
                                const char* to) {
    struct stat st;
    if (!arealockheld_ && !flockheld_) return fails("rename", from);
    if (fstatat(dst.dir, dst.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return fails("rename to", to);
    }
    if (renameat(src.dir, src.name, dst.dir, dst.name) == 0) return true;
    if (errno == EBUSY && letgocreated(src))
        return renameat(src.dir, src.name, dst.dir, dst.name) == 0 || fails("rename", from);
    return fails("rename", from);
}

// Renames src to dst without replacing, by the first way the host and its
// file system allow.
bool PosixPlatform::ladder(const Resolved& src, const Resolved& dst, const char* from,
                           const char* to) {
    if (renamenoreplace(src.dir, src.name, dst.dir, dst.name) == 0) return true;
    // A share (SMB) will not rename a file that is open: the new listing,
    // which the run holds open to know it by, is let go first, just as it
    // is renamed, once its identity has been checked.
    if (errno == EBUSY && letgocreated(src)) return ladder(src, dst, from, to);
    if (errno != EINVAL && errno != ENOSYS) return fails("rename", from);
    // A file system without the no-replace rename: a link cannot replace
    // either.  The new name must be on the disk before the old one goes,
    // or a power loss between them could leave neither.
    if (linkat(src.dir, src.name, dst.dir, dst.name, 0) < 0) {
        if (errno != EPERM && errno != EOPNOTSUPP) return fails("rename", from);
        return plainrename(src, dst, from, to);
    }
    if (!syncdirectory(dst) || unlinkat(src.dir, src.name, 0) < 0) {
        const int why = errno;
        unlinkat(dst.dir, dst.name, 0);
        errno = why;
        return fails("rename", from);
    }
    return true;
}

// Renames without replacing, leaving dst's directory to be synced; the
// run's record of the directories' names is told once what the rename
// made and removed.
bool PosixPlatform::move(const char* from, const char* to, Resolved& dst) {
    Resolved src;
    if (!resolve(from, src)) return unresolvable("rename", from);
    if (!resolve(to, dst, true)) return unresolvable("rename", to);
    if (dst.present) { // never replace, not even a name in another case
        errno = EEXIST;
        return fails("rename to", to);
    }
    if (!ladder(src, dst, from, to)) return false;
    removed(src.dir, src.name);
    made(dst.dir, dst.name);
    return true;
}

bool PosixPlatform::rename(const char* from, const char* to, Sync sync) {
    Resolved dst;
    if (!move(from, to, dst)) return false;
    // The rename itself has happened; the sync only makes it last through a
    // power loss, so a failure here changes nothing the run reports.
    if (sync == Sync::now) syncdirectory(dst);
    return true;
}

arc::Exchange PosixPlatform::exchange(const char* a, const char* b) {
    Resolved ra, rb;
    if (!resolve(a, ra)) return unresolvable("rename", a), arc::Exchange::failed;
    if (!resolve(b, rb)) return unresolvable("rename", b), arc::Exchange::failed;
    if (exchangenames(ra.dir, ra.name, rb.dir, rb.name) == 0) return arc::Exchange::done;
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return arc::Exchange::unsupported;
    fails("rename", a);
    return arc::Exchange::failed;
}

} // namespace posix
