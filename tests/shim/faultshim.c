/* SPDX-License-Identifier: BSD-2-Clause */
/* Fault injection into the real program, loaded with LD_PRELOAD.
 *
 *   FAULT_LOG=FILE       appends one line per file operation: its name
 *   FAULT_OP=NAME        the operation to make fail ...
 *   FAULT_AT=N[,M...]    ... at its Nth (and Mth ...) occurrence (from 1)
 *   FAULT_ERRNO=N        the error it fails with (default EIO)
 *   FAULT_OP2, FAULT_AT2, FAULT_ERRNO2, and FAULT_OP3, ...
 *                        a second and a third operation to make fail, the
 *                        same way
 *   FAULT_MAIN_THREAD=1  counts, logs and fails the main thread's calls
 *                        only: the counts of a run are then the same from
 *                        run to run, however the lock's keepalive thread,
 *                        which beats by the clock, happens to fall
 *   FAULT_PAUSE=NAME     sleeps FAULT_PAUSE_MS before each such operation
 *   FAULT_PAUSE_AT=N     ... or only before its Nth occurrence
 *   FAULT_STATVFS=BLOCKS:FREE:AVAIL
 *                        what fstatvfs reports of every file system: its
 *                        blocks, those free, and those free to users
 *   FAULT_CLOCK_WRAP_MS=N
 *                        shifts CLOCK_MONOTONIC, as the program's main
 *                        thread reads it, so that a count of milliseconds
 *                        in an unsigned long wraps N ms after its first
 *                        reading (other threads see the real clock)
 *   FAULT_TRACE=FILE     appends one line per change the run makes to the
 *                        disk, by inode numbers, for the crash-state tests:
 *     create DIR NAME INODE        a file made (openat with O_CREAT)
 *     write INODE OFFSET COUNT     bytes written
 *     syncstart INODE, syncdone INODE
 *                                  an fsync or fdatasync (of a file or a
 *                                  directory) begun, and completed
 *     unlink DIR NAME INODE, rename DIR FROM TO INODE, link DIR FROM TO INODE
 *     exchange DIR A B INODE-A INODE-B
 *                                  two names swapped (renameat2's exchange)
 *     mkdir DIR NAME INODE         a directory made (mkdirat: the area's lock)
 *  Only what succeeded is traced, each line once it has happened.
 *
 * Operations: open (open and openat, and their fortified forms), read, write (write and pwrite), fsync,
 * dirsync (fsync of a directory), datasync (fdatasync), close, unlink
 * (unlink and unlinkat), rename (renameat2, its exchange too), link (link
 * and linkat), flock, ftruncate, lseek, mkdir (mkdirat).  The
 * program's threads share the counts.  Reads, writes and closes of
 * descriptors 0 to 2 are not counted: the console is not a file operation.
 */
/* The library names each call as the C library does; a program built with
 * 64-bit file offsets on a 32-bit host calls the 64-bit ones (open64,
 * lseek64), which are defined here beside the others. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int counts[16];
static const char* names[] = {"open",     "read",      "write",  "fsync",  "dirsync",
                              "datasync", "close",     "unlink", "rename", "link",
                              "flock",    "ftruncate", "lseek",  "mkdir"};

static int index_of(const char* op) {
    for (int i = 0; i < (int)(sizeof names / sizeof names[0]); i++)
        if (strcmp(names[i], op) == 0) return i;
    return 15;
}

/* Appends a line to the file named by the environment variable, with the
 * real calls; one write with O_APPEND, so the threads' lines never mix. */
static void append(const char* variable, const char* line) {
    const char* log = getenv(variable);
    if (!log) return;
    int saved = errno;
    static int (*real_open)(const char*, int, ...);
    static ssize_t (*real_write)(int, const void*, size_t);
    static int (*real_close)(int);
    if (!real_open) real_open = dlsym(RTLD_NEXT, "open");
    if (!real_write) real_write = dlsym(RTLD_NEXT, "write");
    if (!real_close) real_close = dlsym(RTLD_NEXT, "close");
    int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        real_write(fd, line, strlen(line));
        real_close(fd);
    }
    errno = saved;
}

static void note(const char* op) {
    char line[32];
    snprintf(line, sizeof line, "%s\n", op);
    append("FAULT_LOG", line);
}

static void trace(const char* format, ...) {
    if (!getenv("FAULT_TRACE")) return;
    char line[1200];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    strcat(line, "\n");
    append("FAULT_TRACE", line);
}

static unsigned long inode_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? (unsigned long)st.st_ino : 0;
}

static unsigned long inode_at(int dir, const char* name) {
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? (unsigned long)st.st_ino : 0;
}

/* True when n is one of the comma-separated numbers in list. */
static int listed(const char* list, int n) {
    for (const char* p = list; *p;) {
        char* end;
        long v = strtol(p, &end, 10);
        if (end == p) return 0;
        if (v == n) return 1;
        p = *end == ',' ? end + 1 : end;
    }
    return 0;
}

/* True when this occurrence of op is to fail (errno is set then). */
static int fault(const char* op) {
    if (getenv("FAULT_MAIN_THREAD") && syscall(SYS_gettid) != getpid()) return 0;
    int n = __atomic_add_fetch(&counts[index_of(op)], 1, __ATOMIC_SEQ_CST);
    note(op); /* before any pause, so a test can see where the run waits */
    const char* pause = getenv("FAULT_PAUSE");
    const char* pause_at = getenv("FAULT_PAUSE_AT");
    if (pause && strcmp(pause, op) == 0 && (!pause_at || atoi(pause_at) == n)) {
        long ms = atol(getenv("FAULT_PAUSE_MS") ? getenv("FAULT_PAUSE_MS") : "500");
        struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) < 0 && errno == EINTR) {
        }
    }
    static const char* const settings[3][3] = {{"FAULT_OP", "FAULT_AT", "FAULT_ERRNO"},
                                               {"FAULT_OP2", "FAULT_AT2", "FAULT_ERRNO2"},
                                               {"FAULT_OP3", "FAULT_AT3", "FAULT_ERRNO3"}};
    for (int k = 0; k < 3; k++) {
        const char* which = getenv(settings[k][0]);
        const char* at = getenv(settings[k][1]);
        if (which && at && strcmp(which, op) == 0 && listed(at, n)) {
            errno = getenv(settings[k][2]) ? atoi(getenv(settings[k][2])) : EIO;
            return 1;
        }
    }
    return 0;
}

#define REAL(name)                                                                                 \
    static __typeof__(name)* real_##name;                                                          \
    if (!real_##name) real_##name = dlsym(RTLD_NEXT, #name)

typedef int (*open_fn)(const char*, int, ...);

static int faulty_open(const char* name, const char* path, int flags, va_list ap) {
    open_fn real = (open_fn)dlsym(RTLD_NEXT, name);
    mode_t mode = (flags & O_CREAT) ? va_arg(ap, mode_t) : 0;
    if (fault("open")) return -1;
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int fd = faulty_open("open", path, flags, ap);
    va_end(ap);
    return fd;
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int fd = faulty_open("open64", path, flags, ap);
    va_end(ap);
    return fd;
}

typedef int (*openat_fn)(int, const char*, int, ...);

static int faulty_openat(const char* name, int dir, const char* path, int flags, va_list ap) {
    openat_fn real = (openat_fn)dlsym(RTLD_NEXT, name);
    mode_t mode = (flags & O_CREAT) ? va_arg(ap, mode_t) : 0;
    if (fault("open")) return -1;
    int fd = real(dir, path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT)) trace("create %lu %s %lu", inode_of(dir), path, inode_of(fd));
    return fd;
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int fd = faulty_openat("openat", dir, path, flags, ap);
    va_end(ap);
    return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int fd = faulty_openat("openat64", dir, path, flags, ap);
    va_end(ap);
    return fd;
}

/* The forms that _FORTIFY_SOURCE calls where the flags are not a constant:
 * no mode, for they never create. */
typedef int (*open2_fn)(const char*, int);
typedef int (*openat2_fn)(int, const char*, int);

static int faulty_open2(const char* name, const char* path, int flags) {
    open2_fn real = (open2_fn)dlsym(RTLD_NEXT, name);
    if (fault("open")) return -1;
    return real(path, flags);
}

static int faulty_openat2(const char* name, int dir, const char* path, int flags) {
    openat2_fn real = (openat2_fn)dlsym(RTLD_NEXT, name);
    if (fault("open")) return -1;
    return real(dir, path, flags);
}

int __open_2(const char* path, int flags) {
    return faulty_open2("__open_2", path, flags);
}

int __open64_2(const char* path, int flags) {
    return faulty_open2("__open64_2", path, flags);
}

int __openat_2(int dir, const char* path, int flags) {
    return faulty_openat2("__openat_2", dir, path, flags);
}

int __openat64_2(int dir, const char* path, int flags) {
    return faulty_openat2("__openat64_2", dir, path, flags);
}

ssize_t read(int fd, void* buf, size_t count) {
    REAL(read);
    if (fd > 2 && fault("read")) return -1;
    return real_read(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
    REAL(write);
    REAL(lseek);
    if (fd <= 2) return real_write(fd, buf, count);
    if (fault("write")) return -1;
    off_t at = real_lseek(fd, 0, SEEK_CUR);
    ssize_t done = real_write(fd, buf, count);
    if (done > 0) trace("write %lu %lld %lld", inode_of(fd), (long long)at, (long long)done);
    return done;
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t at) {
    REAL(pwrite);
    if (fault("write")) return -1;
    ssize_t done = real_pwrite(fd, buf, count, at);
    if (done > 0) trace("write %lu %lld %lld", inode_of(fd), (long long)at, (long long)done);
    return done;
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t at) {
    REAL(pwrite64);
    if (fault("write")) return -1;
    ssize_t done = real_pwrite64(fd, buf, count, at);
    if (done > 0) trace("write %lu %lld %lld", inode_of(fd), (long long)at, (long long)done);
    return done;
}

/* A sync covers what happened before it began; its line comes once it has
 * completed. */
static int traced_sync(int (*real)(int), int fd) {
    trace("syncstart %lu", inode_of(fd));
    int done = real(fd);
    if (done == 0) trace("syncdone %lu", inode_of(fd));
    return done;
}

int fsync(int fd) {
    REAL(fsync);
    struct stat st;
    int dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (fault(dir ? "dirsync" : "fsync")) return -1;
    return traced_sync(real_fsync, fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    if (fault("datasync")) return -1;
    return traced_sync(real_fdatasync, fd);
}

int close(int fd) {
    REAL(close);
    if (fd > 2 && fault("close")) {
        real_close(fd); /* the descriptor is gone even when close reports an error */
        return -1;
    }
    return real_close(fd);
}

int unlink(const char* path) {
    REAL(unlink);
    if (fault("unlink")) return -1;
    return real_unlink(path);
}

int unlinkat(int dir, const char* path, int flags) {
    REAL(unlinkat);
    if (fault("unlink")) return -1;
    unsigned long inode = inode_at(dir, path);
    int done = real_unlinkat(dir, path, flags);
    if (done == 0) trace("unlink %lu %s %lu", inode_of(dir), path, inode);
    return done;
}

/* The area lock's directory: traced for the crash-state tests. */
int mkdirat(int dir, const char* path, mode_t mode) {
    REAL(mkdirat);
    if (fault("mkdir")) return -1;
    int done = real_mkdirat(dir, path, mode);
    if (done == 0) trace("mkdir %lu %s %lu", inode_of(dir), path, inode_at(dir, path));
    return done;
}

/* The crash-state tests take both names to be in one directory, as the
 * program's are. */
int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath, unsigned flags) {
    REAL(renameat2);
    if (fault("rename")) return -1;
    unsigned long inode = inode_at(olddir, oldpath), other = inode_at(newdir, newpath);
    int done = real_renameat2(olddir, oldpath, newdir, newpath, flags);
    if (done == 0 && (flags & RENAME_EXCHANGE))
        trace("exchange %lu %s %s %lu %lu", inode_of(newdir), oldpath, newpath, inode, other);
    else if (done == 0)
        trace("rename %lu %s %s %lu", inode_of(newdir), oldpath, newpath, inode);
    return done;
}

int link(const char* oldpath, const char* newpath) {
    REAL(link);
    if (fault("link")) return -1;
    return real_link(oldpath, newpath);
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
    REAL(linkat);
    if (fault("link")) return -1;
    int done = real_linkat(olddir, oldpath, newdir, newpath, flags);
    if (done == 0)
        trace("link %lu %s %s %lu", inode_of(newdir), oldpath, newpath, inode_at(newdir, newpath));
    return done;
}

int flock(int fd, int op) {
    REAL(flock);
    if (fault("flock")) return -1;
    return real_flock(fd, op);
}

int ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    if (fault("ftruncate")) return -1;
    return real_ftruncate(fd, length);
}

off_t lseek(int fd, off_t offset, int whence) {
    REAL(lseek);
    if (fd > 2 && fault("lseek")) return -1;
    return real_lseek(fd, offset, whence);
}

int ftruncate64(int fd, off64_t length) {
    REAL(ftruncate64);
    if (fault("ftruncate")) return -1;
    return real_ftruncate64(fd, length);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    REAL(lseek64);
    if (fd > 2 && fault("lseek")) return -1;
    return real_lseek64(fd, offset, whence);
}

/* The clock's shift, worked out at the main thread's first reading: whole
 * seconds and the milliseconds left over, modulo what an unsigned long
 * holds. */
static void shifted(long long* sec, long* nsec) {
    const char* wrap = getenv("FAULT_CLOCK_WRAP_MS");
    if (!wrap || gettid() != getpid()) return;
    static int known;
    static unsigned long seconds, rest;
    if (!known) {
        unsigned long now = (unsigned long)*sec * 1000ul + (unsigned long)(*nsec / 1000000);
        unsigned long shift = 0ul - strtoul(wrap, NULL, 10) - now;
        seconds = shift / 1000ul;
        rest = shift % 1000ul;
        known = 1;
    }
    *sec += (long long)seconds;
    *nsec += (long)rest * 1000000L;
    if (*nsec >= 1000000000L) ++*sec, *nsec -= 1000000000L;
}

int clock_gettime(clockid_t id, struct timespec* t) {
    REAL(clock_gettime);
    int done = real_clock_gettime(id, t);
    if (done == 0 && id == CLOCK_MONOTONIC) {
        long long sec = t->tv_sec;
        long nsec = t->tv_nsec;
        shifted(&sec, &nsec);
        t->tv_sec = (time_t)sec;
        t->tv_nsec = nsec;
    }
    return done;
}

#if defined(__i386__) || defined(__arm__)
/* A 32-bit program built with 64-bit times calls this one. */
struct timespec64 {
    long long tv_sec;
    long tv_nsec;
    long padding;
};

int __clock_gettime64(clockid_t id, struct timespec64* t) {
    static int (*real)(clockid_t, struct timespec64*);
    if (!real) real = (int (*)(clockid_t, struct timespec64*))dlsym(RTLD_NEXT, "__clock_gettime64");
    int done = real(id, t);
    if (done == 0 && id == CLOCK_MONOTONIC) shifted(&t->tv_sec, &t->tv_nsec);
    return done;
}
#endif

static void faked_statvfs(unsigned long long* blocks, unsigned long long* bfree,
                          unsigned long long* bavail) {
    const char* fake = getenv("FAULT_STATVFS");
    if (fake) sscanf(fake, "%llu:%llu:%llu", blocks, bfree, bavail);
}

int fstatvfs(int fd, struct statvfs* st) {
    REAL(fstatvfs);
    int done = real_fstatvfs(fd, st);
    if (done == 0) {
        unsigned long long blocks = st->f_blocks, bfree = st->f_bfree, bavail = st->f_bavail;
        faked_statvfs(&blocks, &bfree, &bavail);
        st->f_blocks = blocks, st->f_bfree = bfree, st->f_bavail = bavail;
    }
    return done;
}

int fstatvfs64(int fd, struct statvfs64* st) {
    REAL(fstatvfs64);
    int done = real_fstatvfs64(fd, st);
    if (done == 0) {
        unsigned long long blocks = st->f_blocks, bfree = st->f_bfree, bavail = st->f_bavail;
        faked_statvfs(&blocks, &bfree, &bavail);
        st->f_blocks = blocks, st->f_bfree = bfree, st->f_bavail = bavail;
    }
    return done;
}
