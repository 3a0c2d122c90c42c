// SPDX-License-Identifier: BSD-2-Clause
// The files of the area's lock on a POSIX disk: its directory and, beside
// it, its record, which the run makes, rewrites in place and removes only
// while each name still leads to the very file it made.
#include "posixplatform.h"

#include "breaks.h"
#include "dirops.h"
#include "dospath.h"
#include "hostcalls.h"
#include "hostwalk.h"
#include "writeall.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace {

// The 64-bit mix of splitmix64: every bit of its input reaches every bit
// of its output.
unsigned long long mix(unsigned long long v) {
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
    v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
    return v ^ (v >> 31);
}

constexpr int reading = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

} // namespace

unsigned long long runtoken() {
    struct timespec wall, mono;
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    unsigned long long chance = 0;
    if (!posix::chance(&chance, sizeof chance)) chance = 0;
    unsigned long long v =
        mix((unsigned long long)wall.tv_sec * 1000000000ull + (unsigned long long)wall.tv_nsec);
    v = mix(v ^ (unsigned long long)getpid());
    v = mix(v ^
            ((unsigned long long)mono.tv_sec * 1000000000ull + (unsigned long long)mono.tv_nsec));
    return mix(v ^ chance);
}

bool PosixPlatform::note(Mine& m, int dir, const char* name, int fd) {
    struct stat st;
    if (fd >= 0 ? fstat(fd, &st) < 0 : fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) < 0)
        return false;
    m.dir = dir;
    strcpy(m.name, name); // both have room for 256 bytes
    m.dev = (unsigned long long)st.st_dev;
    m.ino = (unsigned long long)st.st_ino;
    return true;
}

bool PosixPlatform::stillthere(const Mine& m) {
    struct stat st;
    return m.there && fstatat(m.dir, m.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           (unsigned long long)st.st_dev == m.dev && (unsigned long long)st.st_ino == m.ino;
}

// The directory and then the record (the core defers the signals until
// both are armed).  A stale record, or a link planted in its place, is
// removed, never written through.
arc::Made PosixPlatform::makelock(const char* dir, const char* record, const char* bytes,
                                  unsigned long count) {
    Resolved d, r;
    if (!resolve(dir, d)) return unresolvable("make", dir), arc::Made::refused;
    if (!resolve(record, r)) return unresolvable("write", record), arc::Made::refused;
    if (strlen(record) >= sizeof recordpath_) return arc::Made::refused; // cannot happen: same room
    if (mkdirhere(d.dir, d.name) < 0) {
        const bool there = errno == EEXIST;
        fails("make", dir);
        return there ? arc::Made::there : arc::Made::refused;
    }
    lockdir_.there = note(lockdir_, d.dir, d.name, -1);
    int fd = -1;
    if (unlinkhere(r.dir, r.name, 0) == 0 || errno == ENOENT)
        fd = createhere(r.dir, r.name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) record_.there = note(record_, r.dir, r.name, fd);
    const bool written = fd >= 0 && writeall(fd, bytes, count);
    const int why = errno;
    if (fd >= 0) ::close(fd);
    if (written) {
        strcpy(recordpath_, record);
        arealockheld_ = true;
        return arc::Made::made;
    }
    // A lock that no other run could see alive is no lock.
    if (fd >= 0) unlinkhere(r.dir, r.name, 0);
    unlinkhere(d.dir, d.name, AT_REMOVEDIR);
    forget(record_);
    forget(lockdir_);
    errno = why;
    fails("write", record);
    return arc::Made::unwritten;
}

// The run's own record is read through the place makelock noted, so that
// the keepalive thread never looks a path up; any other through the path.
long PosixPlatform::getfile(const char* path, char* bytes, unsigned long cap) {
    int dir;
    char name[256];
    if (record_.there && strcmp(path, recordpath_) == 0) {
        dir = record_.dir;
        strcpy(name, record_.name);
    } else {
        Resolved r;
        if (!resolve(path, r)) return -1;
        dir = r.dir;
        strcpy(name, r.name);
    }
    const int fd = openat(dir, name, reading);
    if (fd < 0) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? -1 : -2;
    struct stat st;
    long got = -1;
    if (freshstat(fd, &st) < 0) {
        got = -2;
    } else if (S_ISREG(st.st_mode)) {
        got = 0;
        while ((unsigned long)got < cap) {
            const ssize_t n = pread(fd, bytes + got, cap - (unsigned long)got, got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) got = -2;
            if (n <= 0) break;
            got += n;
        }
    }
    ::close(fd);
    return got;
}

// The compare and the write on one opening of the record, which is the
// file the run made (its inode, and, as an inode's number may be given to
// another file once this one is gone, what it holds).  A record's count
// only grows, so the new one covers the old, and nothing needs cutting
// (smbnetfs cannot cut an open file).
long PosixPlatform::renew(const char* path, const char* was, unsigned long wascount,
                          const char* bytes, unsigned long count) {
    if (!record_.there || strcmp(path, recordpath_) != 0) return 0;
    const int fd =
        openat(record_.dir, record_.name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? 0 : -1;
    struct stat st;
    char now[512];
    long done = freshstat(fd, &st) == 0 ? 1 : -1;
    if (done > 0 && ((unsigned long long)st.st_dev != record_.dev ||
                     (unsigned long long)st.st_ino != record_.ino || !S_ISREG(st.st_mode) ||
                     (unsigned long)st.st_size != wascount || wascount > sizeof now))
        done = 0;
    if (done > 0) {
        const ssize_t got = pread(fd, now, wascount, 0);
        done = got < 0 ? -1 : (unsigned long)got == wascount && memcmp(now, was, wascount) == 0;
    }
    for (unsigned long at = 0; done > 0 && at < count;) {
        const ssize_t n = pwrite(fd, bytes + at, count - at, (off_t)at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) done = -1;
        if (n > 0) at += (unsigned long)n;
    }
    ::close(fd);
    return done;
}

// The files are removed only while each is still the one made: the
// record, read back just before, then the directory where no other run's
// record stands beside it.
void PosixPlatform::droplock(const char* dir, const char* record, bool sure) {
    arealockheld_ = false;
    if (dir && record && sure) {
        if (stillthere(record_)) unlinkhere(record_.dir, record_.name, 0);
        if (stillthere(lockdir_) && !entry(record_.dir, record_.name))
            unlinkhere(lockdir_.dir, lockdir_.name, AT_REMOVEDIR);
    }
    forget(record_);
    forget(lockdir_);
}

} // namespace posix
