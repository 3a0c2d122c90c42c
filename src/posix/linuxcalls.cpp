// SPDX-License-Identifier: BSD-2-Clause
// The seam's Linux forms: renameat2, statx, fallocate, sync_file_range,
// getrandom, O_PATH descriptors and /proc; over glibc, or over musl
// (the static programs), which lacks some of the wrappers.
#define _GNU_SOURCE 1
#include "hostcalls.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace posix {

namespace {

// A C library without the wrappers (musl before 1.2.5): the system calls
// themselves, with the kernel's own numbers and layout.
#ifdef RENAME_NOREPLACE
int renameflags(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
    return renameat2(fromdir, from, todir, to, flags);
}
#else
constexpr unsigned RENAME_NOREPLACE = 1, RENAME_EXCHANGE = 2;
int renameflags(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
    return (int)syscall(SYS_renameat2, fromdir, from, todir, to, flags);
}
#endif

#ifdef STATX_BASIC_STATS
using Statx = struct statx;
int askfresh(int fd, Statx* sx) {
    return statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, sx);
}
#else
struct Stamp {
    int64_t tv_sec;
    uint32_t tv_nsec;
    int32_t reserved;
};
struct Statx {
    uint32_t stx_mask, stx_blksize;
    uint64_t stx_attributes;
    uint32_t stx_nlink, stx_uid, stx_gid;
    uint16_t stx_mode, spare;
    uint64_t stx_ino, stx_size, stx_blocks, stx_attributes_mask;
    Stamp stx_atime, stx_btime, stx_ctime, stx_mtime;
    uint32_t stx_rdev_major, stx_rdev_minor, stx_dev_major, stx_dev_minor;
    uint64_t more[14];
};
static_assert(sizeof(Statx) == 256, "the kernel's struct statx");
int askfresh(int fd, Statx* sx) {
    constexpr int forcesync = 0x2000; // AT_STATX_FORCE_SYNC
    constexpr unsigned basic = 0x7ff; // STATX_BASIC_STATS
    return (int)syscall(SYS_statx, fd, "", AT_EMPTY_PATH | forcesync, basic, sx);
}
#endif

} // namespace

int renamenoreplace(int fromdir, const char* from, int todir, const char* to) {
    return renameflags(fromdir, from, todir, to, RENAME_NOREPLACE);
}

int exchangenames(int adir, const char* a, int bdir, const char* b) {
    return renameflags(adir, a, bdir, b, RENAME_EXCHANGE);
}

int freshstat(int fd, struct stat* st) {
    Statx sx;
    if (askfresh(fd, &sx) == 0) {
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
    if (errno != ENOSYS) return -1;
    return fstat(fd, st);
}

void setaside(int fd, off_t size) {
    (void)!fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
}

void startwriteout(int fd, off_t from, off_t count) {
    sync_file_range(fd, from, count, SYNC_FILE_RANGE_WRITE);
}

int openrunning() {
    return open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

bool chance(void* bytes, size_t count) {
    return getrandom(bytes, count, GRND_NONBLOCK) == (ssize_t)count;
}

const int hostsignals[] = {
    SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
const int hostsignalcount = (int)(sizeof hostsignals / sizeof hostsignals[0]);

namespace {

constexpr int searching = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int givenup(Entry& e, int why) {
    letgo(e);
    errno = why;
    return -1;
}

} // namespace

int lookat(int dir, const char* name, Entry& e) {
    e.held = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (e.held < 0) return -1;
    if (fstat(e.held, &e.st) < 0) return givenup(e, errno);
    e.target[0] = 0;
    if (!S_ISLNK(e.st.st_mode)) return 0;
    const ssize_t n = readlinkat(e.held, "", e.target, sizeof e.target - 1);
    if (n <= 0) return givenup(e, ELOOP);
    e.target[n] = 0;
    return 0;
}

// A file is opened through /proc, which opens that very file; where /proc
// is not mounted (a static program alone in an empty root), through its
// handle, which the kernel opens for a process that may read any
// directory (root).
int openheld(Entry& e, int access, int dir) {
    if (e.held < 0) return errno = ENOENT, -1;
    constexpr int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", e.held);
    const int fd = open(self, access | flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    alignas(struct file_handle) unsigned char room[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    struct file_handle* handle = (struct file_handle*)room;
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount;
    if (name_to_handle_at(e.held, "", handle, &mount, AT_EMPTY_PATH) == 0) {
        // The handle is opened on its file system as a directory of it,
        // open for reading, names it.
        const int on = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int byhandle = on >= 0 ? open_by_handle_at(on, handle, access | flags) : -1;
        if (on >= 0) close(on);
        if (byhandle >= 0) return byhandle;
    }
    errno = ENOENT;
    return -1;
}

// A directory is searched from the descriptor that holds it.
int enterheld(Entry& e) {
    if (e.held < 0) return errno = ENOENT, -1;
    const int fd = e.held;
    e.held = -1;
    return fd;
}

void letgo(Entry& e) {
    if (e.held >= 0) close(e.held);
    e.held = -1;
}

int searchdir(int at, const char* name) {
    return openat(at, name, searching);
}

int openroot() {
    const int fd = open("/proc/self/root", searching & ~O_NOFOLLOW);
    return fd >= 0 ? fd : open("/", searching);
}

} // namespace posix
