// SPDX-License-Identifier: BSD-2-Clause
// The files of the run on a POSIX host, with the results DOS gives them.
#include "posixplatform.h"

#include "../elf/elfimage.h"
#include "asowner.h"
#include "breaks.h"
#include "dirops.h"
#include "dospath.h"
#include "hostcalls.h"
#include "hostwalk.h"
#include "writeall.h"
#include "writeback.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace posix {

namespace {

bool readonly(const struct stat& st) {
    return !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR);
}

const char* const readonlyreason = "the file is read-only (chmod u+w makes it writable)";

// What makenew gives where a stale file is in the way.
constexpr int stale = -2;

// Makes a new file of the name in dir, for reading and writing, that no one
// but its owner can open until inherit gives it the listing's owner and
// mode, where the name is free.  A plain file of the name is stale: the
// core removes it once its lock is proved.  What DOS would refuse stays
// refused: a read-only file, a directory, a symbolic link.
int makenew(int dir, const char* name, bool& protectedfile) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EACCES : EEXIST;
        protectedfile = S_ISREG(st.st_mode) && readonly(st);
        return S_ISREG(st.st_mode) && !protectedfile ? stale : -1;
    }
    if (errno != ENOENT) return -1;
    return createhere(dir, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

bool enoughdescriptors(unsigned long* hard) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) < 0) return true;
    *hard = limit.rlim_max == RLIM_INFINITY ? ~0ul : (unsigned long)limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= (rlim_t)descriptorsneeded) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < (rlim_t)descriptorsneeded) return false;
    limit.rlim_cur = descriptorsneeded;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

PosixPlatform::PosixPlatform() : unicode_(false) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                ::close(null);
            }
        }
    }
    signal(SIGPIPE, SIG_IGN); // a console whose reader has gone must not end the run
    signal(SIGXFSZ, SIG_IGN); // a file-size limit is a failed write, reported as such
    catchbreaks();
    unicode_ = utf8terminal();
}

const char* PosixPlatform::env(const char* name) {
    return getenv(name);
}

namespace {

// How far each file the program reads has been read, by its descriptor:
// counted here, so that no read costs a call to ask the kernel.
constexpr int counted = 64;
off_t readto[counted];

off_t* place(int fd) {
    return fd >= 0 && fd < counted ? &readto[fd] : nullptr;
}

// A file opened to be read is counted from its start.
int counting(int fd) {
    if (off_t* p = place(fd)) *p = 0;
    return fd;
}

// What each file opened to be read was when it was opened, by descriptor.
struct stat openedas[counted];

bool samefile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sametimes(const struct stat& a, const struct stat& b) {
    return a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

int PosixPlatform::openself(const char* argv0, int attempt) {
    // The running program itself, however it was started; where /proc is
    // not mounted, or names the loader (ld.so ./arcmend), the path it was
    // started by, looked up on PATH as the shell did when it has no slash.
    if (attempt == 0) return counting(openrunning());
    if (attempt != 1 || !*argv0) return -1;
    if (strchr(argv0, '/')) return counting(::open(argv0, O_RDONLY | O_CLOEXEC));
    const char* dirs = getenv("PATH");
    if (!dirs) dirs = "/bin:/usr/bin";
    for (const char* d = dirs;; d++) {
        const char* colon = strchr(d, ':');
        const size_t n = colon ? (size_t)(colon - d) : strlen(d);
        char candidate[4096];
        if (snprintf(candidate, sizeof candidate, "%.*s%s%s", (int)n, d, n ? "/" : "", argv0) <
                (int)sizeof candidate &&
            access(candidate, X_OK) == 0) {
            int fd = ::open(candidate, O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return counting(fd);
            if (fd >= 0) ::close(fd);
        }
        if (!colon) return -1;
        d = colon;
    }
}

namespace {

bool readat(void* file, unsigned long offset, void* buffer, unsigned long count) {
    return pread(*(int*)file, buffer, count, (off_t)offset) == (ssize_t)count;
}

} // namespace

bool PosixPlatform::selfspans(int handle, arc::Spans& spans) {
    struct stat st;
    if (fstat(handle, &st) < 0) return false;
    return elf::elfspans(readat, &handle, (unsigned long)st.st_size, spans);
}

// A path that leads nowhere on the host: why, in the failure's record.
// Another user's link that could not be walked as that user says so.
bool PosixPlatform::unresolvable(const char* step, const char* path) {
    const int why = errno;
    failed(step, path, why, why == ENOENT || why == ENOTDIR,
           why == EAGAIN ? walkreason() : unresolvedreason());
    return false;
}

bool PosixPlatform::fails(const char* step, const char* path) {
    const int why = errno;
    failed(step, path, why, why == ENOENT || why == ENOTDIR,
           why == EAGAIN  ? walkreason()
           : why == EPERM ? openrefusal()
                          : nullptr);
    return false;
}

namespace {

// What a file that is not a regular one is, for the failure's record.
const char* kindof(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "it is a character device, not a regular file";
    if (S_ISBLK(mode)) return "it is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
    return "it is not a regular file";
}

} // namespace

// Only a regular file is read: a FIFO or a device could hold the run for
// ever, or feed it without end.  Such a file fails as a missing one does,
// with what it is in the failure's record.
int PosixPlatform::open(const char* path) {
    Resolved r;
    if (!resolve(path, r)) return unresolvable("open", path), -1;
    int links = 0;
    struct stat st;
    const int fd = openfile(r.dir, r.name, &links, &st);
    if (fd == notopened) return failed("open", path, 0, false, kindof(st.st_mode)), -1;
    if (fd < 0) return fails("open", path), -1;
    if (freshstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        if (S_ISREG(st.st_mode))
            fails("open", path);
        else
            failed("open", path, 0, false, kindof(st.st_mode));
        ::close(fd);
        return -1;
    }
    if (fd < counted) openedas[fd] = st;
    return counting(fd);
}

int PosixPlatform::create(const char* path) {
    Resolved r;
    if (!resolve(path, r)) return unresolvable("create", path), -1;
    bool protectedfile = false;
    const int fd = makenew(r.dir, r.name, protectedfile);
    if (fd == stale) return stale;
    if (fd < 0 && protectedfile)
        failed("create", path, EACCES, false, readonlyreason);
    else if (fd < 0)
        fails("create", path);
    if (fd < 0) return -1;
    // Held open until the run ends, so that no file made after this one is
    // gone can have its number and be taken for it.
    if (createdfd_ >= 0) ::close(createdfd_);
    createdfd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    created_.there = createdfd_ >= 0 && note(created_, r.dir, r.name, fd);
    return fd;
}

bool PosixPlatform::letgocreated(const Resolved& src) {
    if (createdfd_ < 0 || !created_.there || src.dir != created_.dir ||
        strcmp(src.name, created_.name) != 0)
        return false;
    ::close(createdfd_);
    createdfd_ = -1;
    return true;
}

// The name against the file held open, which still has a name: then it is
// that very file, under this name.
bool PosixPlatform::ownfile(const char* path) {
    Resolved r;
    if (!created_.there || !resolve(path, r)) return false;
    // A look that fails once (a share's hiccup) is tried again.
    for (int attempt = 0; attempt < 3; attempt++) {
        struct stat st, held;
        if (fstat(createdfd_, &held) < 0 || fstatat(r.dir, r.name, &st, AT_SYMLINK_NOFOLLOW) < 0) {
            if (errno == ENOENT || errno == EBADF) return false;
            continue;
        }
        return held.st_nlink > 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino;
    }
    return false;
}

bool PosixPlatform::kindred(const char* path, const char* like) {
    Resolved a, b;
    struct stat st, ls;
    return resolve(path, a) && resolve(like, b) &&
           fstatat(a.dir, a.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(b.dir, b.name, &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_nlink == 1 && st.st_uid == ls.st_uid;
}

bool PosixPlatform::room(int from, const char* path) {
    Resolved r;
    struct stat st;
    struct statvfs fs;
    // A file system that reports no blocks at all (smbnetfs) has told
    // nothing: as where no figure is known, the run goes on.
    if (!resolve(path, r) || fstat(from, &st) < 0 || fstatvfs(r.dir, &fs) < 0 || fs.f_blocks == 0)
        return true;
    const unsigned long long needed = (unsigned long long)st.st_size;
    const unsigned long long free = (unsigned long long)fs.f_bavail * fs.f_frsize;
    if (needed <= free) return true;
    static char why[128];
    snprintf(why, sizeof why, "the new listing needs %llu bytes, and %llu are free to users",
             needed, free);
    failed("create", path, ENOSPC, false, why);
    return false;
}

arc::Kept PosixPlatform::unchanged(int handle, const char* path) {
    Resolved r;
    struct stat now, named;
    if (handle < 0 || handle >= counted || freshstat(handle, &now) < 0) return arc::Kept::same;
    const struct stat& was = openedas[handle];
    if (!samefile(now, was) || now.st_size != was.st_size || !resolve(path, r))
        return arc::Kept::changed;
    // The name is walked again as open walked it: a link put there since is
    // vetted as that one was, never followed with the run's rights.
    int links = 0;
    if (openfile(r.dir, r.name, &links, &named, true) != notopened || !samefile(named, now))
        return arc::Kept::changed;
    return sametimes(now, was) ? arc::Kept::same : arc::Kept::unsure;
}

void PosixPlatform::inherit(int to, int from) {
    struct stat st;
    if (fstat(from, &st) < 0 || !S_ISREG(st.st_mode)) return;
    // Only root can give a file away; a member of the group can still keep
    // the group.  Neither is a failure, nor is a file system that keeps no
    // owners or modes (a FAT file base).
    if (fchown(to, st.st_uid, st.st_gid) < 0) (void)!fchown(to, (uid_t)-1, st.st_gid);
    (void)!fchmod(to, (st.st_mode & 0777) | S_IWUSR);
    // The new listing has the old one's length: its blocks are set aside at
    // once, which on ext4 spares the writer most of its work per page.  The
    // size still grows only as the bytes are written, and a file system that
    // cannot, or a disk too full, just goes without.
    if (st.st_size > (off_t)(1 << 20)) setaside(to, st.st_size);
}

// The file create made, in the directory it made it in (the DOS text may
// by now resolve to another spelling), where its name still leads to it.
// It is closed first: a share (SMB) will not remove an open file.
void PosixPlatform::discard() {
    struct stat st, held;
    const bool own = created_.there && fstat(createdfd_, &held) == 0 &&
                     fstatat(created_.dir, created_.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     st.st_dev == held.st_dev && st.st_ino == held.st_ino;
    keeponbreak(Cleanup::temporary);
    if (createdfd_ >= 0) ::close(createdfd_);
    createdfd_ = -1;
    if (own) unlinkhere(created_.dir, created_.name, 0);
    forget(created_);
}

// A listing is read once, front to back, and never again: what has been
// read is dropped from the host's cache every 8 MiB, so that a run holds
// one listing there, not two, and the old one costs less to remove.
// Smaller files are left alone.
namespace {

void givebackread(int fd, ssize_t got) {
    constexpr off_t step = 8 << 20;
    off_t* p = place(fd);
    const off_t at = p ? (*p += got) : lseek(fd, 0, SEEK_CUR);
    if (at >= step && at % step < got)
        (void)posix_fadvise(fd, 0, at - at % step, POSIX_FADV_DONTNEED);
}

} // namespace

long PosixPlatform::read(int handle, void* buffer, unsigned long count) {
    for (;;) {
        ssize_t got = ::read(handle, buffer, count);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) givebackread(handle, got);
        if (got < 0) fails("read", nullptr);
        return got < 0 ? -1 : (long)got;
    }
}

unsigned char* PosixPlatform::block(int handle, unsigned long* size) {
    return writeblock(handle, size);
}

bool PosixPlatform::write(int handle, unsigned char* buffer, unsigned long count,
                          const arc::Work& work) {
    return writeback(handle, buffer, count, work) || fails("write", nullptr);
}

bool PosixPlatform::seek(int handle, unsigned long offset) {
    if (lseek(handle, (off_t)offset, SEEK_SET) < 0) return fails("seek", nullptr);
    if (off_t* p = place(handle)) *p = (off_t)offset;
    return true;
}

// Both wait for the file's blocks still being written, and report their
// failure.  The file made by create is on the disk only with its name: its
// directory is synced too, before anything else in it is changed.
bool PosixPlatform::sync(int handle) {
    if (!drainwrites(handle)) return fails("write", nullptr);
    return fsync(handle) == 0 || fails("sync", nullptr);
}

bool PosixPlatform::syncnames(const char* path) {
    Resolved r;
    if (!resolve(path, r)) return unresolvable("sync", path);
    return syncdirectory(r) || fails("sync", path);
}

bool PosixPlatform::close(int handle) {
    if (!drainwrites(handle)) {
        const int why = errno;
        ::close(handle);
        errno = why;
        return fails("write", nullptr);
    }
    return ::close(handle) == 0 || fails("close", nullptr);
}

bool PosixPlatform::exists(const char* path) {
    Resolved r;
    return resolve(path, r, true) && r.present;
}

bool PosixPlatform::twins(const char* path) {
    return posix::twins(path);
}

bool PosixPlatform::unlinkfile(const char* path, Resolved& r, bool probe) {
    struct stat st;
    if (!resolve(path, r)) return unresolvable("remove", path);
    if (fstatat(r.dir, r.name, &st, AT_SYMLINK_NOFOLLOW) < 0) return fails("remove", path);
    if (S_ISDIR(st.st_mode) || readonly(st)) { // as DOS: the attribute protects it
        errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        failed("remove", path, errno, false, S_ISDIR(st.st_mode) ? nullptr : readonlyreason);
        return false;
    }
    return probe || unlinkhere(r.dir, r.name, 0) == 0 || fails("remove", path);
}

bool PosixPlatform::removable(const char* path) {
    Resolved r;
    return unlinkfile(path, r, true);
}

bool PosixPlatform::remove(const char* path, Sync sync) {
    Resolved r;
    if (!unlinkfile(path, r)) return false;
    // So that a run that reports the file gone has it gone after a power
    // loss too.  The file is gone either way: a failure here is not the
    // deletion's.
    if (sync == Sync::now) syncdirectory(r);
    return true;
}

// From here the temporary listing is whole: a signal waits for the swap,
// and whatever ends the run now leaves the new listing where it is.
void PosixPlatform::holdbreak() {
    blockbreaks();
}

// The directory the path resolves to is kept open for the run: the entry
// names the file there, whatever the DOS text resolves to later.
void PosixPlatform::arm(arc::Cleanup what, const char* path) {
    Resolved r;
    if (resolve(path, r)) removeonbreak(what, r.dir, r.name, what == arc::Cleanup::lock);
}

void PosixPlatform::disarm(arc::Cleanup what) {
    keeponbreak(what);
}

void PosixPlatform::deferbreak() {
    deferbreaks();
}

void PosixPlatform::undeferbreak() {
    undeferbreaks();
}

// The swap is over and the run ends at once: a signal that waited, or comes
// now, waits on, and the run ends with its own status.
void PosixPlatform::releasebreak() {}

void PosixPlatform::diagnostic(const char* bytes, unsigned long count) {
    writeall(2, bytes, count);
}

const char* PosixPlatform::reason(long code) {
    return code ? strerror((int)code) : "";
}

void PosixPlatform::hostpath(const char* path, arc::Text<arc::hostpathcap>& out) {
    Resolved r;
    const int why = errno;
    out.clear();
    if (!path) return;
    if (resolve(path, r)) {
        out.set(r.host);
        if (out.n && out.s[out.n - 1] != '/') out.add("/");
        out.add(r.name);
    } else {
        char host[4096];
        posix::hostspelling(path, host, sizeof host);
        out.set(host);
    }
    errno = why;
}

bool PosixPlatform::hostspelling(const char* path, arc::Text<arc::hostpathcap>& out) {
    char host[4096];
    const bool mapped = posix::hostspelling(path, host, sizeof host);
    out.set(host);
    return mapped;
}

unsigned long PosixPlatform::ticks() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (unsigned long)t.tv_sec * 1000ul + (unsigned long)(t.tv_nsec / 1000000);
}

void PosixPlatform::pause(unsigned long milliseconds) {
    struct timespec t = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&t, &t) < 0 && errno == EINTR) {
    }
}

bool PosixPlatform::desqview(unsigned char*, unsigned char*) {
    return false; // DESQview cannot run under a POSIX host
}

void PosixPlatform::exit(int status) {
    keepalive(nullptr, 0); // no sign of life from a run that ends
    ::exit(status);
}

} // namespace posix
