// SPDX-License-Identifier: BSD-2-Clause
#include "freshstat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sysmacros.h>

namespace posix {

// Asks statx with a forced sync and copies the answer into a struct stat, or falls back on fstatat
// where statx is missing.
int freshstat(int dir, const char* name, int flags, struct stat* st) {
    static_assert(AT_EMPTY_PATH == 0x1000, "the header's AT_EMPTY_PATH");
#ifdef STATX_BASIC_STATS
    struct statx sx;
    if (statx(dir, name, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) == 0) {
        // Fields not copied below, such as st_atim, st_rdev and st_blksize, stay zero here, though
        // fstatat would fill them.
        memset(st, 0, sizeof *st);
        st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        st->st_ino = (ino_t)sx.stx_ino;
        st->st_mode = sx.stx_mode;
        st->st_nlink = sx.stx_nlink;
        st->st_uid = sx.stx_uid;
        st->st_gid = sx.stx_gid;
        st->st_size = (off_t)sx.stx_size;
        st->st_blocks = (blkcnt_t)sx.stx_blocks;
        st->st_mtim.tv_sec = sx.stx_mtime.tv_sec;
        st->st_mtim.tv_nsec = sx.stx_mtime.tv_nsec;
        st->st_ctim.tv_sec = sx.stx_ctime.tv_sec;
        st->st_ctim.tv_nsec = sx.stx_ctime.tv_nsec;
        return 0;
    }
    // Any other error, ENOENT say, is the answer itself; only a kernel without statx goes on to
    // fstatat.
    if (errno != ENOSYS) return -1;
#endif
    return fstatat(dir, name, st, flags);
}

} // namespace posix
