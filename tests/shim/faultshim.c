/* SPDX-License-Identifier: BSD-2-Clause */
/* Fault injection into the real program, loaded with LD_PRELOAD.
 *
 *   FAULT_LOG=FILE       appends one line per file operation: its name
 *   FAULT_OP=NAME        the operation to make fail ...
 *   FAULT_AT=N[,M...]    ... at its Nth (and Mth ...) occurrence (from 1)
 *   FAULT_ERRNO=N        the error it fails with (default EIO)
 *   FAULT_PAUSE=NAME     sleeps FAULT_PAUSE_MS before each such operation
 *   FAULT_PAUSE_AT=N     ... or only before its Nth occurrence
 *
 * Operations: open (open and openat), read, write, fsync, dirsync (fsync of
 * a directory), datasync (fdatasync), close, unlink (unlink and unlinkat),
 * rename (renameat2), link (link and linkat), flock, ftruncate, lseek.  The program's threads share the counts.  Reads,
 * writes and closes of descriptors 0 to 2 are not counted: the console is
 * not a file operation.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int counts[16];
static const char* names[] = {"open",     "read",      "write",  "fsync",  "dirsync",
                              "datasync", "close",     "unlink", "rename", "link",
                              "flock",    "ftruncate", "lseek"};

static int index_of(const char* op) {
    for (int i = 0; i < (int)(sizeof names / sizeof names[0]); i++)
        if (strcmp(names[i], op) == 0) return i;
    return 15;
}

static void note(const char* op) {
    const char* log = getenv("FAULT_LOG");
    if (!log) return;
    int saved = errno;
    static int (*real_open)(const char*, int, ...);
    if (!real_open) real_open = dlsym(RTLD_NEXT, "open");
    int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        char line[32];
        int n = snprintf(line, sizeof line, "%s\n", op);
        ssize_t (*real_write)(int, const void*, size_t) = dlsym(RTLD_NEXT, "write");
        real_write(fd, line, n);
        int (*real_close)(int) = dlsym(RTLD_NEXT, "close");
        real_close(fd);
    }
    errno = saved;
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
    const char* which = getenv("FAULT_OP");
    const char* at = getenv("FAULT_AT");
    if (which && at && strcmp(which, op) == 0 && listed(at, n)) {
        errno = getenv("FAULT_ERRNO") ? atoi(getenv("FAULT_ERRNO")) : EIO;
        return 1;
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
    return real(dir, path, flags, mode);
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

ssize_t read(int fd, void* buf, size_t count) {
    REAL(read);
    if (fd > 2 && fault("read")) return -1;
    return real_read(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
    REAL(write);
    if (fd > 2 && fault("write")) return -1;
    return real_write(fd, buf, count);
}

int fsync(int fd) {
    REAL(fsync);
    struct stat st;
    int dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (fault(dir ? "dirsync" : "fsync")) return -1;
    return real_fsync(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    if (fault("datasync")) return -1;
    return real_fdatasync(fd);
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
    return real_unlinkat(dir, path, flags);
}

int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath, unsigned flags) {
    REAL(renameat2);
    if (fault("rename")) return -1;
    return real_renameat2(olddir, oldpath, newdir, newpath, flags);
}

int link(const char* oldpath, const char* newpath) {
    REAL(link);
    if (fault("link")) return -1;
    return real_link(oldpath, newpath);
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
    REAL(linkat);
    if (fault("link")) return -1;
    return real_linkat(olddir, oldpath, newdir, newpath, flags);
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
