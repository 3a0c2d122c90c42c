// SPDX-License-Identifier: BSD-2-Clause
#include "breaks.h"

#include "hostcalls.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace {

// Every signal whose default action ends the process and that a process
// may catch, but the faults of its own (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS, SIGABRT), which no run can hold back, and SIGPIPE and
// SIGXFSZ, which are ignored: a write that fails is reported as such.  The
// host's own (hostcalls.h) and the real-time signals are added to these.
const int breaksignals[] = {
    SIGINT,  SIGHUP,    SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2,
    SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL,
};

struct Doomed {
    int dir = -1;
    char name[256];
    ino_t inode; // the file's own: another of the name since is left alone
    bool directory;
    volatile sig_atomic_t armed = 0;
};
Doomed doomed[(int)Cleanup::count];
bool installed = false;

// fstatat and unlinkat only: async-signal-safe.
void unlinkarmed(Doomed& d) {
    struct stat st;
    if (d.armed && fstatat(d.dir, d.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (d.inode == 0 || st.st_ino == d.inode))
        unlinkat(d.dir, d.name, d.directory ? AT_REMOVEDIR : 0);
    d.armed = 0;
}

sigset_t breakset() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : breaksignals) sigaddset(&set, s);
    for (int k = 0; k < hostsignalcount; k++)
        if (hostsignals[k] > 0) sigaddset(&set, hostsignals[k]);
    for (int s = SIGRTMIN; s <= SIGRTMAX; s++) sigaddset(&set, s);
    return set;
}

// Only unlinkat and _exit here: both async-signal-safe.  The run ends as a
// failure before the swap does: status 2, nothing changed.
void onbreak(int) {
    for (Doomed& d : doomed) unlinkarmed(d);
    _exit(2);
}

void catchone(int s) {
    struct sigaction act, old;
    memset(&act, 0, sizeof act);
    act.sa_handler = onbreak;
    sigfillset(&act.sa_mask);
    // One ignored by whoever started the run (nohup) stays ignored.
    if (sigaction(s, &act, &old) == 0 && old.sa_handler == SIG_IGN) sigaction(s, &old, nullptr);
}

// With the signals waiting meanwhile, so that setting the handler and
// putting back one that was ignored cannot be told apart.
void install() {
    if (installed) return;
    installed = true;
    blockbreaks();
    for (int s : breaksignals) catchone(s);
    for (int k = 0; k < hostsignalcount; k++)
        if (hostsignals[k] > 0) catchone(hostsignals[k]);
    for (int s = SIGRTMIN; s <= SIGRTMAX; s++) catchone(s);
    unblockbreaks();
}

} // namespace

void blockbreaks() {
    const sigset_t set = breakset();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void unblockbreaks() {
    const sigset_t set = breakset();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

Deferral::Deferral() {
    const sigset_t set = breakset();
    sigprocmask(SIG_BLOCK, &set, &before_);
}

Deferral::~Deferral() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void catchbreaks() {
    install();
}

namespace {
int deferrals = 0;
sigset_t beforedeferral;
} // namespace

void deferbreaks() {
    const sigset_t set = breakset();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    if (deferrals++ == 0) beforedeferral = before;
}

void undeferbreaks() {
    if (deferrals > 0 && --deferrals == 0) sigprocmask(SIG_SETMASK, &beforedeferral, nullptr);
}

void removeonbreak(Cleanup what, int dir, const char* name, bool directory) {
    install();
    Doomed& d = doomed[(int)what];
    d.armed = 0;
    size_t n = strlen(name);
    if (n >= sizeof d.name) return; // cannot happen: host names have the same room
    memcpy(d.name, name, n + 1);
    d.dir = dir;
    d.directory = directory;
    struct stat st;
    d.inode = fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
    d.armed = 1;
}

void keeponbreak(Cleanup what) {
    doomed[(int)what].armed = 0;
}

} // namespace posix
