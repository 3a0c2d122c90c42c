#include "posixplatform.h"

#include "../core/arcmend.h"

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
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace {

// Ctrl-C, hang-up and the two terminations: what holdbreak keeps waiting.
sigset_t breaks() {
    sigset_t set;
    sigemptyset(&set);
    const int signals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};
    for (int s : signals) sigaddset(&set, s);
    return set;
}

bool writeAll(int fd, const void* buffer, size_t count) {
    const char* bytes = (const char*)buffer;
    while (count) {
        ssize_t done = ::write(fd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        count -= done;
    }
    return true;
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

    // Redirected or piped output stays the exact bytes; only a terminal
    // whose locale is UTF-8 gets the characters translated.
    if (isatty(1) && setlocale(LC_CTYPE, "")) unicode_ = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void PosixPlatform::console(const char* bytes, unsigned long count) {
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

const char* PosixPlatform::env(const char* name) {
    return getenv(name);
}

int PosixPlatform::openself(const char*) {
    // The running program itself, however it was started.
    return ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
}

int PosixPlatform::open(const char* path) {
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

int PosixPlatform::create(const char* path) {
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
    return fd;
}

long PosixPlatform::read(int handle, void* buffer, unsigned long count) {
    for (;;) {
        ssize_t got = ::read(handle, buffer, count);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : (long)got;
    }
}

namespace {

// Writes go to a thread of their own, one block at a time: while the kernel
// copies a block into the page cache, the program reads and scans the next.
// The thread also asks the disk to start on what has been written, so the
// sync before the swap has little left to wait for.
class Writer {
  public:
    // Hands over a copy of the block; false when an earlier block of the same
    // file could not be written.
    bool put(int fd, const void* bytes, size_t count) {
        if (!started_ && !start()) return writeAll(fd, bytes, count);
        pthread_mutex_lock(&lock_);
        while (pending_) pthread_cond_wait(&done_, &lock_);
        const bool ok = settle(fd);
        if (ok) {
            memcpy(block_, bytes, count);
            fd_ = fd;
            count_ = count;
            pending_ = true;
            pthread_cond_signal(&ready_);
        }
        pthread_mutex_unlock(&lock_);
        return ok;
    }

    // Waits until every block of fd is written; false when one failed.
    bool drain(int fd) {
        if (!started_) return true;
        pthread_mutex_lock(&lock_);
        while (pending_) pthread_cond_wait(&done_, &lock_);
        const bool ok = settle(fd);
        pthread_mutex_unlock(&lock_);
        return ok;
    }

    static constexpr size_t capacity = ARC_IOBUF;

  private:
    pthread_t thread_;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t ready_ = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done_ = PTHREAD_COND_INITIALIZER;
    bool started_ = false;
    bool pending_ = false;
    int fd_ = -1;
    size_t count_ = 0;
    int failedFd_ = -1; // the file whose last block failed
    unsigned long long written_ = 0, kicked_ = 0;
    char block_[capacity];

    // With the lock held: the failure of fd's last block, reported once.
    bool settle(int fd) {
        if (failedFd_ != fd) return true;
        failedFd_ = -1;
        return false;
    }

    bool start() {
        // The thread takes no signals: interruptions are the main thread's,
        // which holds them back during the swap.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        started_ = pthread_create(&thread_, nullptr, run, this) == 0;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (started_) pthread_detach(thread_);
        return started_;
    }

    static void* run(void* self) {
        Writer& w = *(Writer*)self;
        pthread_mutex_lock(&w.lock_);
        for (;;) {
            while (!w.pending_) pthread_cond_wait(&w.ready_, &w.lock_);
            const int fd = w.fd_;
            const size_t count = w.count_;
            pthread_mutex_unlock(&w.lock_);
            const bool ok = writeAll(fd, w.block_, count);
            if (ok) w.startWriteback(fd, count);
            pthread_mutex_lock(&w.lock_);
            if (!ok) w.failedFd_ = fd;
            w.pending_ = false;
            pthread_cond_broadcast(&w.done_);
        }
        return nullptr;
    }

    void startWriteback(int fd, size_t count) {
        written_ += count;
        const unsigned long long step = 4ull << 20;
        if (written_ - kicked_ < step) return;
        sync_file_range(fd, (off_t)kicked_, (off_t)(written_ - kicked_), SYNC_FILE_RANGE_WRITE);
        kicked_ = written_;
    }
};

Writer writer;

} // namespace

bool PosixPlatform::write(int handle, const void* buffer, unsigned long count) {
    if (count > Writer::capacity) return writer.drain(handle) && writeAll(handle, buffer, count);
    return writer.put(handle, buffer, count);
}

bool PosixPlatform::drain(int handle) {
    return writer.drain(handle);
}

bool PosixPlatform::seek(int handle, unsigned long offset) {
    return lseek(handle, (off_t)offset, SEEK_SET) >= 0;
}

// Both wait for the file's blocks still being written, and report their
// failure.
bool PosixPlatform::sync(int handle) {
    return drain(handle) && fsync(handle) == 0;
}

bool PosixPlatform::close(int handle) {
    const bool written = drain(handle);
    return ::close(handle) == 0 && written;
}

bool PosixPlatform::exists(const char* path) {
    Resolved r;
    return resolve(path, r) && r.present;
}

bool PosixPlatform::remove(const char* path) {
    Resolved r;
    struct stat st;
    if (!resolve(path, r) || lstat(r.path, &st) < 0) return false;
    if (S_ISDIR(st.st_mode) || readOnly(st)) return false; // as DOS: the attribute protects it
    return unlink(r.path) == 0;
}

bool PosixPlatform::rename(const char* from, const char* to) {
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

bool PosixPlatform::lock(const char* path) {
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

void PosixPlatform::holdbreak() {
    const sigset_t set = breaks();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void PosixPlatform::releasebreak() {
    const sigset_t set = breaks();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool PosixPlatform::desqview(unsigned char*, unsigned char*) {
    return false; // DESQview cannot run under a POSIX host
}

void PosixPlatform::exit(int status) {
    ::exit(status);
}

} // namespace posix
