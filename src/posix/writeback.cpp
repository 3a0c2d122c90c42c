// SPDX-License-Identifier: BSD-2-Clause
#include "writeback.h"

#include "hostcalls.h"
#include "writeall.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace posix {

namespace {

constexpr size_t blocksize = 1u << 20;
constexpr int ringsize = 4;
constexpr unsigned long long kickstep = 8ull << 20;  // ask the disk to start every 8 MiB
constexpr unsigned long long flushstep = 8ull << 20; // and to make it durable as often

// Only the pages a run fills are ever touched: a small listing costs no
// more memory than its size.
alignas(64) unsigned char ring[ringsize][blocksize];

// A block of the ring goes from the program to the scanner, which does its
// work, then to the writer; each takes the blocks in turn.
class Writer {
  public:
    unsigned char* next(unsigned long* size) {
        const int slot = handed_ % ringsize;
        pthread_mutex_lock(&lock_);
        while (queued_[slot]) pthread_cond_wait(&done_, &lock_);
        pthread_mutex_unlock(&lock_);
        *size = blocksize;
        return ring[slot];
    }

    bool put(int fd, unsigned char* bytes, size_t count, const arc::Work& work) {
        const int slot = handed_ % ringsize;
        if (bytes != ring[slot]) {
            if (!drain(fd)) return false;
            work.run(bytes, count, work.with);
            return writeall(fd, bytes, count);
        }
        handed_++;
        // The first block goes out at once: a listing that fits in one
        // block needs no other thread.
        if (!started_ && (handed_ == 1 || nothread_ || !start())) {
            work.run(bytes, count, work.with);
            return direct(fd, bytes, count);
        }
        if (!scanner_) work.run(bytes, count, work.with);
        pthread_mutex_lock(&lock_);
        const bool ok = settle(fd);
        if (ok) {
            fd_[slot] = fd;
            count_[slot] = count;
            work_[slot] = work;
            worked_[slot] = !scanner_;
            queued_[slot] = true;
            pthread_cond_broadcast(&ready_);
        }
        pthread_mutex_unlock(&lock_);
        return ok;
    }

    bool drain(int fd) {
        if (!started_) return settle(fd);
        pthread_mutex_lock(&lock_);
        for (int k = 0; k < ringsize; k++)
            while (queued_[k]) pthread_cond_wait(&done_, &lock_);
        while (flushing_) pthread_cond_wait(&done_, &lock_);
        const bool ok = settle(fd);
        pthread_mutex_unlock(&lock_);
        return ok;
    }

  private:
    pthread_t thread_, flusher_thread_, scanner_thread_;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t ready_ = PTHREAD_COND_INITIALIZER; // a block is queued, or worked on
    pthread_cond_t done_ = PTHREAD_COND_INITIALIZER;
    pthread_cond_t flush_ = PTHREAD_COND_INITIALIZER;
    bool started_ = false;
    bool nothread_ = false;    // the writer could not be started: every block goes out at once
    bool scanner_ = false;     // the scanner runs; without it the program does the work
    unsigned long handed_ = 0; // blocks handed to put, which the threads take in turn
    bool queued_[ringsize] = {};
    bool worked_[ringsize] = {};
    arc::Work work_[ringsize] = {};
    int fd_[ringsize] = {};
    size_t count_[ringsize] = {};
    int failedfd_ = -1;   // the file a block of which could not be written
    int failederrno_ = 0; // and why
    unsigned long long written_ = 0, kicked_ = 0;
    bool flusher_ = false, flushing_ = false; // the flusher runs; it is at work
    int flushfd_ = -1;
    unsigned long long flushto_ = 0, flushed_ = 0; // how far its work goes; went

    // With the lock held (or no thread): the failure of a block of fd,
    // reported once, with its errno.
    bool settle(int fd) {
        if (failedfd_ != fd) return true;
        failedfd_ = -1;
        errno = failederrno_;
        return false;
    }

    void lose(int fd) {
        failedfd_ = fd;
        failederrno_ = errno;
    }

    bool direct(int fd, const void* bytes, size_t count) {
        if (!settle(fd)) return false;
        const bool ok = writeall(fd, bytes, count);
        if (ok) kick(fd, count);
        return ok;
    }

    bool start() {
        // The threads take no signals: interruptions are the main thread's,
        // which holds them back during the swap.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        // The flusher and the scanner first, so the writer finds them
        // settled.  Without the flusher the sync before the swap does all of
        // its work; without the scanner the program does the scan itself.
        flusher_ = pthread_create(&flusher_thread_, nullptr, flush, this) == 0;
        if (flusher_) pthread_detach(flusher_thread_);
        scanner_ = pthread_create(&scanner_thread_, nullptr, scan, this) == 0;
        if (scanner_) pthread_detach(scanner_thread_);
        started_ = pthread_create(&thread_, nullptr, run, this) == 0;
        if (started_) pthread_detach(thread_);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        nothread_ = !started_;           // one started later would wait for a block already written
        if (!started_) scanner_ = false; // a scanner alone would wait for blocks never queued
        return started_;
    }

    // Does the work on each block as it is queued, while the program reads
    // the next and the writer writes the one before.
    static void* scan(void* self) {
        Writer& w = *(Writer*)self;
        for (unsigned long taken = 1;; taken++) {
            const int slot = (int)(taken % ringsize);
            pthread_mutex_lock(&w.lock_);
            while (!w.queued_[slot] || w.worked_[slot]) pthread_cond_wait(&w.ready_, &w.lock_);
            const arc::Work work = w.work_[slot];
            const size_t count = w.count_[slot];
            pthread_mutex_unlock(&w.lock_);
            work.run(ring[slot], count, work.with);
            pthread_mutex_lock(&w.lock_);
            w.worked_[slot] = true;
            pthread_cond_broadcast(&w.ready_);
            pthread_mutex_unlock(&w.lock_);
        }
        return nullptr;
    }

    static void* run(void* self) {
        Writer& w = *(Writer*)self;
        // The first block was written at once; the thread starts with the
        // second.
        for (unsigned long taken = 1;; taken++) {
            const int slot = (int)(taken % ringsize);
            pthread_mutex_lock(&w.lock_);
            while (!w.queued_[slot] || !w.worked_[slot]) pthread_cond_wait(&w.ready_, &w.lock_);
            const int fd = w.fd_[slot];
            const bool skip = w.failedfd_ == fd; // the file is lost already
            pthread_mutex_unlock(&w.lock_);
            const bool ok = skip || writeall(fd, ring[slot], w.count_[slot]);
            const int why = errno;
            if (ok && !skip) w.kick(fd, w.count_[slot]);
            pthread_mutex_lock(&w.lock_);
            errno = why;
            if (!ok) w.lose(fd);
            w.queued_[slot] = false;
            if (ok && !skip) w.wantflush(fd);
            pthread_cond_broadcast(&w.done_);
            pthread_mutex_unlock(&w.lock_);
        }
        return nullptr;
    }

    // With the lock held: wakes the flusher once fd has gone flushstep past
    // what it last made durable, unless it is still at work.
    void wantflush(int fd) {
        if (!flusher_ || flushing_ || written_ - flushed_ < flushstep) return;
        flushfd_ = fd;
        flushto_ = written_;
        flushing_ = true;
        pthread_cond_signal(&flush_);
    }

    // Makes the file durable as far as it is written, while the writer goes
    // on: a disk or host that holds writes in a cache of its own starts on
    // them now, not at the sync before the swap.  Its failure is the file's,
    // reported as a failed block is; the sync before the swap would not see
    // it again.
    static void* flush(void* self) {
        Writer& w = *(Writer*)self;
        pthread_mutex_lock(&w.lock_);
        for (;;) {
            while (!w.flushing_) pthread_cond_wait(&w.flush_, &w.lock_);
            const int fd = w.flushfd_;
            pthread_mutex_unlock(&w.lock_);
            const bool ok = fdatasync(fd) == 0;
            const int why = errno;
            pthread_mutex_lock(&w.lock_);
            errno = why;
            if (!ok) w.lose(fd);
            w.flushed_ = w.flushto_;
            w.flushing_ = false;
            pthread_cond_broadcast(&w.done_);
        }
        return nullptr;
    }

    void kick(int fd, size_t count) {
        written_ += count;
        if (written_ - kicked_ < kickstep) return;
        startwriteout(fd, (off_t)kicked_, (off_t)(written_ - kicked_));
        kicked_ = written_;
    }
};

Writer writer;

} // namespace

unsigned char* writeblock(int fd, unsigned long* size) {
    (void)fd;
    return writer.next(size);
}

bool writeback(int fd, unsigned char* bytes, size_t count, const arc::Work& work) {
    return writer.put(fd, bytes, count, work);
}

bool drainwrites(int fd) {
    return writer.drain(fd);
}

} // namespace posix
