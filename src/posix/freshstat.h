// SPDX-License-Identifier: BSD-2-Clause
// A file's attributes as the file system holds them now, not as this
// host's cache last saw them.  A network file system mounted through FUSE
// (sshfs, smbnetfs) or NFS keeps a file's size for a while: a listing that
// another host has just written may seem shorter here, and reads stop at
// the size the cache has.  Asking afresh also sets the cache right, so
// that reads that follow see the whole file.
#ifndef ARCMEND_FRESHSTAT_H
#define ARCMEND_FRESHSTAT_H

#include <sys/stat.h>

namespace posix {

// As fstatat (flags AT_SYMLINK_NOFOLLOW, or AT_EMPTY_PATH with an empty
// name for dir itself), from the file system itself where it can be asked.
int freshstat(int dir, const char* name, int flags, struct stat* st);

inline int freshstat(int fd, struct stat* st) {
    return freshstat(fd, "", 0x1000 /* AT_EMPTY_PATH */, st);
}

} // namespace posix

#endif
