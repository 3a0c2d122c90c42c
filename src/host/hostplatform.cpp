#include "hostplatform.h"

#include "cp437.h"
#include "dospath.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

const int breaks[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

void writeAll(int fd, const char* bytes, size_t count) {
    while (count) {
        ssize_t done = ::write(fd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return; // a console that cannot be written is left unwritten
        bytes += done;
        count -= done;
    }
}

// The directory part of a host path, for syncing it and for the lock.
void directoryOf(const char* path, char* dir, size_t cap) {
    const char* slash = strrchr(path, '/');
    if (!slash) {
        snprintf(dir, cap, ".");
    } else if (slash == path) {
        snprintf(dir, cap, "/");
    } else {
        snprintf(dir, cap, "%.*s", (int)(slash - path), path);
    }
}

void syncDirectoryOf(const char* path) {
    char dir[4096];
    directoryOf(path, dir, sizeof dir);
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename itself has happened; the sync only makes it last through a
    // power loss, so a failure here changes nothing the run reports.
    fsync(fd);
    ::close(fd);
}

bool readOnly(const struct stat& st) {
    return !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR);
}

} // namespace

HostPlatform::HostPlatform() : unicode_(false) {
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

    // Redirected or piped output stays the exact bytes; only a terminal
    // whose locale is UTF-8 gets the characters translated.
    if (isatty(1) && setlocale(LC_CTYPE, "")) unicode_ = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void HostPlatform::console(const char* bytes, unsigned long count) {
    if (!unicode_) {
        writeAll(1, bytes, count);
        return;
    }
    char out[768]; // three UTF-8 bytes at most for each byte in
    size_t n = 0;
    for (unsigned long i = 0; i < count; i++) {
        const unsigned char c = (unsigned char)bytes[i];
        if (c < 0x80) {
            out[n++] = (char)c;
        } else {
            const unsigned cp = cp437upper[c - 0x80];
            if (cp < 0x800) {
                out[n++] = (char)(0xC0 | cp >> 6);
            } else {
                out[n++] = (char)(0xE0 | cp >> 12);
                out[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
            }
            out[n++] = (char)(0x80 | (cp & 0x3F));
        }
        if (n + 3 > sizeof out) {
            writeAll(1, out, n);
            n = 0;
        }
    }
    writeAll(1, out, n);
}

const char* HostPlatform::env(const char* name) {
    return getenv(name);
}

int HostPlatform::openself(const char*) {
    // The running program itself, however it was started.
    return ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

int HostPlatform::open(const char* path) {
    Resolved r;
    if (!resolve(path, r)) return -1;
    int fd = ::open(r.path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) < 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int HostPlatform::create(const char* path) {
    Resolved r;
    if (!resolve(path, r)) return -1;
    // No O_TRUNC here: a read-only file must fail before it is emptied.  A
    // symbolic link planted in the name is refused, never followed.
    int fd = ::open(r.path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || readOnly(st) || ftruncate(fd, 0) < 0) {
        ::close(fd);
        return -1;
    }
    if (fd < 64) written_[fd] = Written();
    return fd;
}

long HostPlatform::read(int handle, void* buffer, unsigned long count) {
    for (;;) {
        ssize_t got = ::read(handle, buffer, count);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : (long)got;
    }
}

// The disk starts on what has been written while the program goes on, so
// the sync before the swap has little left to wait for.  Only a hint: the
// sync itself is what makes the listing safe.
void HostPlatform::startWriteback(int handle, unsigned long count) {
    if (handle < 0 || handle >= 64) return;
    Written& w = written_[handle];
    w.total += count;
    const unsigned long long step = 4ull << 20;
    if (w.total - w.started < step) return;
    sync_file_range(handle, (off_t)w.started, (off_t)(w.total - w.started), SYNC_FILE_RANGE_WRITE);
    w.started = w.total;
}

bool HostPlatform::write(int handle, const void* buffer, unsigned long count) {
    startWriteback(handle, count);
    const char* bytes = (const char*)buffer;
    while (count) {
        ssize_t done = ::write(handle, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        count -= done;
    }
    return true;
}

bool HostPlatform::seek(int handle, unsigned long offset) {
    return lseek(handle, (off_t)offset, SEEK_SET) >= 0;
}

bool HostPlatform::sync(int handle) {
    return fsync(handle) == 0;
}

bool HostPlatform::close(int handle) {
    return ::close(handle) == 0;
}

bool HostPlatform::exists(const char* path) {
    Resolved r;
    return resolve(path, r) && r.present;
}

bool HostPlatform::remove(const char* path) {
    Resolved r;
    struct stat st;
    if (!resolve(path, r) || lstat(r.path, &st) < 0) return false;
    if (S_ISDIR(st.st_mode) || readOnly(st)) return false; // as DOS: the attribute protects it
    return unlink(r.path) == 0;
}

bool HostPlatform::rename(const char* from, const char* to) {
    Resolved src, dst;
    if (!resolve(from, src) || !resolve(to, dst)) return false;
    if (dst.present) return false; // never replace, not even a name in another case
    if (renameat2(AT_FDCWD, src.path, AT_FDCWD, dst.path, RENAME_NOREPLACE) < 0) {
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system without the no-replace rename: a link cannot replace
        // either.
        if (link(src.path, dst.path) < 0) return false;
        if (unlink(src.path) < 0) {
            unlink(dst.path);
            return false;
        }
    }
    syncDirectoryOf(dst.path);
    return true;
}

bool HostPlatform::lock(const char* path) {
    Resolved r;
    if (!resolve(path, r)) return true; // nothing there to guard; opening will fail
    char dir[4096];
    directoryOf(r.path, dir, sizeof dir);
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    // Held until the process ends, when the kernel drops it.
    while (flock(fd, LOCK_EX) < 0) {
        if (errno != EINTR) {
            ::close(fd);
            return false;
        }
    }
    return true;
}

void HostPlatform::holdbreak() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : breaks) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void HostPlatform::releasebreak() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : breaks) sigaddset(&set, s);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool HostPlatform::desqview(unsigned char*, unsigned char*) {
    return false; // DESQview cannot run under a POSIX host
}

void HostPlatform::exit(int status) {
    ::exit(status);
}

} // namespace host
