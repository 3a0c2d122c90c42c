// SPDX-License-Identifier: BSD-2-Clause
#include "writeback.h"

#include "../core/arcmend.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace posix {

bool writeall(int fd, const void* buffer, size_t count) {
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
        if (!started_ && !start()) return writeall(fd, bytes, count);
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
            const bool ok = writeall(fd, w.block_, count);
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

bool writeback(int fd, const void* bytes, size_t count) {
    if (count > Writer::capacity) return writer.drain(fd) && writeall(fd, bytes, count);
    return writer.put(fd, bytes, count);
}

bool drainwrites(int fd) {
    return writer.drain(fd);
}

} // namespace posix
