// SPDX-License-Identifier: BSD-2-Clause
// The thread that keeps the area's lock alive: it runs the core's sign of
// life every interval, whatever the run's own thread is waiting for (a
// slow sync on a share, a long check), and never at the same time as a
// check the run makes itself.
#include "posixplatform.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

namespace posix {

namespace {

struct Keeper {
    pthread_mutex_t turn = PTHREAD_MUTEX_INITIALIZER; // the task runs under it
    pthread_mutex_t state = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake;
    pthread_t thread;
    bool running = false;
    bool stopping = false;
    arc::Task task;
    unsigned long interval = 0;
} keeper;

void later(struct timespec& t, unsigned long milliseconds) {
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += (time_t)(milliseconds / 1000);
    t.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) t.tv_sec++, t.tv_nsec -= 1000000000L;
}

void* keep(void*) {
    pthread_mutex_lock(&keeper.state);
    for (;;) {
        struct timespec due;
        later(due, keeper.interval);
        while (!keeper.stopping &&
               pthread_cond_timedwait(&keeper.wake, &keeper.state, &due) != ETIMEDOUT) {
        }
        if (keeper.stopping) break;
        pthread_mutex_unlock(&keeper.state);
        pthread_mutex_lock(&keeper.turn);
        const bool stopped = keeper.stopping; // told meanwhile: the task is no longer to run
        if (!stopped) keeper.task.run(keeper.task.with);
        pthread_mutex_unlock(&keeper.turn);
        pthread_mutex_lock(&keeper.state);
        if (stopped) break;
    }
    pthread_mutex_unlock(&keeper.state);
    return nullptr;
}

} // namespace

// The thread is told to stop, with the task's turn taken meanwhile, so
// that it runs the task no more; it is not waited for, which costs a run
// more than it does.
bool PosixPlatform::keepalive(const arc::Task* task, unsigned long interval) {
    if (!task) {
        if (!keeper.running) return false;
        pthread_mutex_lock(&keeper.turn);
        pthread_mutex_lock(&keeper.state);
        keeper.stopping = true;
        pthread_cond_signal(&keeper.wake);
        pthread_mutex_unlock(&keeper.state);
        pthread_mutex_unlock(&keeper.turn);
        keeper.running = false;
        return false;
    }
    if (keeper.running) return true;
    pthread_condattr_t clock;
    pthread_condattr_init(&clock);
    pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
    pthread_cond_init(&keeper.wake, &clock);
    pthread_condattr_destroy(&clock);
    keeper.task = *task;
    keeper.interval = interval;
    keeper.stopping = false;
    // Every signal is the run's own thread's to take: this one never
    // handles one.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 * 1024); // the task needs a few KiB
    keeper.running = pthread_create(&keeper.thread, &attr, keep, nullptr) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return keeper.running;
}

void PosixPlatform::exclusive(const arc::Task& task) {
    pthread_mutex_lock(&keeper.turn);
    task.run(task.with);
    pthread_mutex_unlock(&keeper.turn);
}

} // namespace posix
