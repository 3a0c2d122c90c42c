// SPDX-License-Identifier: BSD-2-Clause
#include "breaks.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace posix {

namespace {

const int breaksignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

struct Doomed {
    int dir = -1;
    char name[256];
    volatile sig_atomic_t armed = 0;
};
Doomed doomed[(int)Cleanup::count];
bool installed = false;

void unlinkarmed(Doomed& d) {
    if (d.armed) unlinkat(d.dir, d.name, 0);
    d.armed = 0;
}

sigset_t breakset() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : breaksignals) sigaddset(&set, s);
    return set;
}

// Only unlinkat and the signal calls here: all async-signal-safe.  The
// disposition is back to the default on entry (SA_RESETHAND), so the signal
// raised again ends the process as the caller expects once this returns.
void onbreak(int sig) {
    for (Doomed& d : doomed) unlinkarmed(d);
    raise(sig);
}

// Called with the signals waiting (removeonbreak is), so that setting the
// handler and putting back one that was ignored cannot be told apart.
void install() {
    if (installed) return;
    installed = true;
    for (int s : breaksignals) {
        struct sigaction act, old;
        memset(&act, 0, sizeof act);
        act.sa_handler = onbreak;
        act.sa_flags = SA_RESETHAND;
        sigfillset(&act.sa_mask);
        // One ignored by whoever started the run (nohup) stays ignored.
        if (sigaction(s, &act, &old) == 0 && old.sa_handler == SIG_IGN) sigaction(s, &old, nullptr);
    }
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

void removeonbreak(Cleanup what, int dir, const char* name) {
    install();
    Doomed& d = doomed[(int)what];
    d.armed = 0;
    size_t n = strlen(name);
    if (n >= sizeof d.name) return; // cannot happen: host names have the same room
    memcpy(d.name, name, n + 1);
    d.dir = dir;
    d.armed = 1;
}

void keeponbreak(Cleanup what) {
    doomed[(int)what].armed = 0;
}

void removenow(Cleanup what) {
    unlinkarmed(doomed[(int)what]);
}

} // namespace posix
