// SPDX-License-Identifier: BSD-2-Clause
// The files of the area's lock on a POSIX disk: its directory, held open
// for the run so that its identity means something, and beside it its
// record, which is only ever opened where it is a regular file of one name.
// The record is not held open: a share (SMB) will not let another host
// remove a file that is open, and a run that was stopped must not keep its
// taker from removing its record.  The keepalive thread reaches both by the
// places makelock noted, never by looking a path up.
#include "posixplatform.h"

#include "../core/mix.h"
#include "dirops.h"
#include "dospath.h"
#include "hostcalls.h"
#include "hostwalk.h"
#include "writeall.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace {

// What openrecord gives where the name holds no record.
constexpr int norecord = -2;

// Opens name in dir as a lock's record, for access: only a regular file of
// one name (what it is, in *st), never a FIFO, a device or a link, nor
// another name of someone's file.  norecord where nothing of the kind is
// there, -1 with errno where it cannot be told or opened.
int openrecord(int dir, const char* name, int access, struct stat* st) {
    Entry e;
    if (lookat(dir, name, e) < 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? norecord : -1;
    *st = e.st;
    if (!S_ISREG(e.st.st_mode) || e.st.st_nlink != 1) {
        letgo(e);
        return norecord;
    }
    const int fd = openlooked(dir, name, e, access);
    return fd < 0 && errno == ENOENT ? norecord : fd;
}

// Reads up to cap bytes of the file from its start: the count, or -1.
long readfrom(int fd, char* bytes, unsigned long cap) {
    unsigned long got = 0;
    while (got < cap) {
        const ssize_t n = pread(fd, bytes + got, cap - got, (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += (unsigned long)n;
    }
    return (long)got;
}

// How deep clear goes into a directory at the lock's names, and how many
// entries of each it removes: anyone may have made what stands there.
constexpr int cleardepth = 8;
constexpr int clearentries = 1000;

bool clearentry(int dir, const char* name, int depth);

// Removes what is in the directory name in dir.
bool emptydir(int dir, const char* name, int depth) {
    const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool emptied = true;
    for (int entries = 0; emptied;) {
        errno = 0;
        const struct dirent* d = readdir(listing);
        if (!d) {
            emptied = errno == 0;
            break;
        }
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
        emptied = ++entries <= clearentries && clearentry(dirfd(listing), d->d_name, depth - 1);
    }
    closedir(listing);
    return emptied;
}

// Removes whatever stands at name in dir, a directory with what is in it,
// never following a link.  A directory is listed again where it is still
// not empty (removing while listing may skip an entry).
bool clearentry(int dir, const char* name, int depth) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) < 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkhere(dir, name, 0) == 0 || errno == ENOENT;
    for (int pass = 0; pass < 3; pass++) {
        if (unlinkhere(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
        if ((errno != ENOTEMPTY && errno != EEXIST) || depth == 0) return false;
        if (!emptydir(dir, name, depth)) return false;
    }
    return false;
}

} // namespace

unsigned long long runtoken() {
    struct timespec wall, mono;
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    unsigned long long chance = 0;
    if (!posix::chance(&chance, sizeof chance)) chance = 0;
    unsigned long long v = arc::mix64((unsigned long long)wall.tv_sec * 1000000000ull +
                                      (unsigned long long)wall.tv_nsec);
    v = arc::mix64(v ^ (unsigned long long)getpid());
    v = arc::mix64(
        v ^ ((unsigned long long)mono.tv_sec * 1000000000ull + (unsigned long long)mono.tv_nsec));
    return arc::mix64(v ^ chance);
}

// A look that fails once (a share's hiccup) is tried again.
bool PosixPlatform::note(Mine& m, int dir, const char* name, int fd) {
    struct stat st;
    int looked = -1;
    for (int attempt = 0; looked < 0 && attempt < 3; attempt++)
        looked = fd >= 0 ? fstat(fd, &st) : fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW);
    if (looked < 0) return false;
    m.dir = dir;
    strcpy(m.name, name); // both have room for 256 bytes
    m.dev = (unsigned long long)st.st_dev;
    m.ino = (unsigned long long)st.st_ino;
    return true;
}

// The directory, held open, and then the record (the core defers the
// signals until both are armed).  Whatever stood at the record's name (a
// stale record, a link, a FIFO, a directory someone made) is removed, never
// opened or written through.
arc::Made PosixPlatform::makelock(const char* dir, const char* record, const char* bytes,
                                  unsigned long count) {
    Resolved d, r;
    if (!resolve(dir, d)) return unresolvable("make", dir), arc::Made::refused;
    if (!resolve(record, r)) return unresolvable("write", record), arc::Made::refused;
    if (strlen(record) >= sizeof recordpath_ || strlen(dir) >= sizeof lockpath_)
        return arc::Made::refused; // cannot happen: the same room
    if (mkdirhere(d.dir, d.name) < 0) {
        const bool there = errno == EEXIST;
        fails("make", dir);
        return there ? arc::Made::there : arc::Made::refused;
    }
    lockfd_ = openat(d.dir, d.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    lockdir_.there = note(lockdir_, d.dir, d.name, lockfd_);
    int fd = -1;
    if (clearentry(r.dir, r.name, cleardepth))
        fd = createhere(r.dir, r.name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) record_.there = note(record_, r.dir, r.name, fd);
    const bool written = fd >= 0 && writeall(fd, bytes, count);
    const int why = errno;
    if (fd >= 0) ::close(fd);
    if (written && lockdir_.there && record_.there) {
        strcpy(recordpath_, record);
        strcpy(lockpath_, dir);
        arealockheld_ = true;
        return arc::Made::made;
    }
    // A lock that no other run could see alive is no lock.
    if (fd >= 0) unlinkhere(r.dir, r.name, 0);
    unlinkhere(d.dir, d.name, AT_REMOVEDIR);
    letgolock();
    errno = why;
    fails("write", record);
    return arc::Made::unwritten;
}

void PosixPlatform::letgolock() {
    if (lockfd_ >= 0) ::close(lockfd_);
    lockfd_ = -1;
    forget(record_);
    forget(lockdir_);
    recordpath_[0] = lockpath_[0] = 0;
}

// The run's own record, and the run's own directory for the owner a
// record must have, are reached through the places makelock noted, so
// that the keepalive thread never looks a path up; any other through the
// path.
long PosixPlatform::readrecord(const char* dir, const char* path, char* bytes, unsigned long cap) {
    int in, lockin;
    char name[256], lockname[256];
    Resolved r, d;
    if (record_.there && strcmp(path, recordpath_) == 0) {
        in = record_.dir;
        strcpy(name, record_.name);
    } else if (resolve(path, r)) {
        in = r.dir;
        strcpy(name, r.name);
    } else {
        return -1;
    }
    if (lockdir_.there && strcmp(dir, lockpath_) == 0) {
        lockin = lockdir_.dir;
        strcpy(lockname, lockdir_.name);
    } else if (resolve(dir, d)) {
        lockin = d.dir;
        strcpy(lockname, d.name);
    } else {
        return -1;
    }
    struct stat st, owner;
    const int fd = openrecord(in, name, O_RDONLY, &st);
    if (fd == norecord) return -1;
    if (fd < 0) return -2;
    long got = -1;
    // A record is its lock's: a file of anyone else's beside the lock is
    // no record, whatever it holds.
    if (fstatat(lockin, lockname, &owner, AT_SYMLINK_NOFOLLOW) < 0) {
        got = errno == ENOENT ? -1 : -2;
    } else if (owner.st_uid == st.st_uid) {
        struct stat now; // asked afresh: a share's cache may show an older size
        got = freshstat(fd, &now) < 0 ? -2 : readfrom(fd, bytes, cap);
        if (got < 0) got = -2;
    }
    ::close(fd);
    return got;
}

// The compare and the write on one opening of the record: the record the
// run made, by its noted place, and only where it is still a regular file
// of one name (what stands there now may be anything).  A record's count
// only grows, so the new one covers the old, and nothing needs cutting
// (smbnetfs cannot cut an open file).
arc::Renewed PosixPlatform::renew(const char* path, const char* was, unsigned long wascount,
                                  const char* bytes, unsigned long count) {
    if (!record_.there || strcmp(path, recordpath_) != 0) return arc::Renewed::other;
    struct stat st;
    const int fd = openrecord(record_.dir, record_.name, O_RDWR, &st);
    if (fd == norecord) return arc::Renewed::other;
    if (fd < 0) return arc::Renewed::unread;
    char now[512];
    arc::Renewed done = arc::Renewed::done;
    if (freshstat(fd, &st) < 0) {
        done = arc::Renewed::unread;
    } else if ((unsigned long)st.st_size != wascount || wascount > sizeof now) {
        done = arc::Renewed::other;
    } else {
        const long got = readfrom(fd, now, wascount);
        done = got < 0                                                        ? arc::Renewed::unread
               : (unsigned long)got != wascount || memcmp(now, was, wascount) ? arc::Renewed::other
                                                                              : arc::Renewed::done;
    }
    for (unsigned long at = 0; done == arc::Renewed::done && at < count;) {
        const ssize_t n = pwrite(fd, bytes + at, count - at, (off_t)at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) done = arc::Renewed::unwritten;
        if (n > 0) at += (unsigned long)n;
    }
    ::close(fd);
    return done;
}

// The name against the directory held open: another made since cannot
// have its number.
arc::Owned PosixPlatform::ownsdir(const char*) {
    struct stat st;
    if (!lockdir_.there) return arc::Owned::no;
    if (fstatat(lockdir_.dir, lockdir_.name, &st, AT_SYMLINK_NOFOLLOW) < 0)
        return arc::Owned::unknown;
    return (unsigned long long)st.st_dev == lockdir_.dev &&
                   (unsigned long long)st.st_ino == lockdir_.ino
               ? arc::Owned::yes
               : arc::Owned::no;
}

// The record, just read back as the run's, then the directory where it is
// still the one made (with whatever a file browser put in it).  What is
// gone already counts as given back.
bool PosixPlatform::droplock(const char* dir, const char*) {
    if (!record_.there || !lockdir_.there) return true;
    if (unlinkhere(record_.dir, record_.name, 0) < 0 && errno != ENOENT) return false;
    const arc::Owned own = ownsdir(dir);
    if (own == arc::Owned::unknown) return false;
    if (own == arc::Owned::yes && !clearentry(lockdir_.dir, lockdir_.name, cleardepth))
        return false;
    arealockheld_ = false;
    letgolock();
    return true;
}

bool PosixPlatform::clear(const char* path) {
    Resolved r;
    return resolve(path, r) && clearentry(r.dir, r.name, cleardepth);
}

const char* PosixPlatform::whoami() {
    static char who[64];
    if (!who[0]) snprintf(who, sizeof who, "posix pid %ld run %016llx", (long)getpid(), runtoken());
    return who;
}

} // namespace posix
