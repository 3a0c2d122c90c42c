// SPDX-License-Identifier: BSD-2-Clause
#include "asowner.h"

#include "hostcalls.h"
#include "hostwalk.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace posix {

namespace {

// What a walk reached, as the owner's process saw it.
struct Reached {
    int theirs; // the text led to something of the link's owner
    struct stat st;
};

// The time all the walks of one run may take: a user who stops every
// process of theirs costs the run this much, and no more.
constexpr long budgetmilliseconds = 5000;
long spent = 0;

const char* reason = "";

long milliseconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The owner's process: it becomes the owner, walks, answers, and ends.
[[noreturn]] void walk(int answer, const Credentials& owner, int at, char* target, bool file) {
    // None of the run's handlers, which would remove the run's files.
    for (int s = 1; s <= SIGRTMAX; s++) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    Reached r = {};
    if (becomeowner(owner)) {
        int links = 0;
        const int fd =
            file ? openpath(at, target, &links, &r.st, true) : hostwalk(at, target, &links);
        r.theirs =
            (file ? fd == notopened : fd >= 0 && fstat(fd, &r.st) == 0) && r.st.st_uid == owner.uid;
    }
    (void)!write(answer, &r, sizeof r);
    _exit(0);
}

} // namespace

const char* walkreason() {
    return reason;
}

// Nothing the link names is looked at with the run's rights first: a
// refusal tells the user nothing they could not learn by themselves, a
// device it names is never opened (the walk opens for searching only), and
// a mount that never answers holds up only the owner's process.
Walked walkasowner(int at, char* target, const struct stat& link, bool file, struct stat* reached) {
    const long left = budgetmilliseconds - spent;
    if (left <= 0) return Walked::refused; // the run's walks have had their time
    // Looked up before the fork: the lookup may take locks that another of
    // the run's threads holds, which a child would wait for for ever.
    Credentials owner;
    ownercredentials(link.st_uid, owner);
    int fds[2];
    if (pipe(fds) < 0) {
        reason = "the link, another user's, could not be followed as that user: no pipe";
        return Walked::unwalked;
    }
    // Only this thread starts processes: the descriptors cannot leak into
    // another's before they are marked.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const long start = milliseconds();
    const pid_t pid = fork();
    const int forked = errno;
    if (pid == 0) walk(fds[1], owner, at, target, file);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(fds[1]);
    Reached r = {};
    bool got = false;
    if (pid > 0) {
        struct pollfd p = {fds[0], POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, (int)(left - (milliseconds() - start)))) < 0 &&
               errno == EINTR) {
        }
        got = ready > 0 && read(fds[0], &r, sizeof r) == (ssize_t)sizeof r;
        // Ended whatever it answered: the user may have stopped it anywhere.
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    spent += milliseconds() - start;
    if (pid < 0) {
        static char why[160];
        snprintf(why, sizeof why,
                 "the link, another user's, could not be followed as that user: %s",
                 strerror(forked));
        reason = why;
        return Walked::unwalked;
    }
    if (!got || !r.theirs) return Walked::refused;
    *reached = r.st;
    return Walked::theirs;
}

} // namespace posix
