// SPDX-License-Identifier: BSD-2-Clause
#include "breaks.h"

#include "identity.h"

#include <windows.h>

namespace win {

namespace {

struct Doomed {
    char path[1024];
    bool directory;
    Identity id; // the file's own: another of the name since is left alone
    volatile LONG armed;
};
Doomed doomed[(int)Cleanup::count];
volatile LONG holding = 0;
HANDLE released;          // set whenever no swap is under way
CRITICAL_SECTION cleanup; // held while the list changes in step with the disk
bool installed = false;

void deletearmed(Doomed& d) {
    if (!InterlockedExchange(&d.armed, 0) || (d.id.known && !same(identify(d.path), d.id))) return;
    if (d.directory)
        RemoveDirectoryA(d.path);
    else
        DeleteFileA(d.path);
}

// Runs on a thread of its own that Windows starts for the event.  Before
// the swap the run ends with status 2, as a failure before the swap does;
// from the swap on the break waits for its end and is then taken as
// handled, so the run ends with its own status.
#ifdef ARCMEND_BREAK_SEAM
HANDLE waiting; // set once a break waits for the swap's end
#endif

BOOL WINAPI onbreak(DWORD) {
    if (InterlockedCompareExchange(&holding, 0, 0)) {
#ifdef ARCMEND_BREAK_SEAM
        SetEvent(waiting);
#endif
        WaitForSingleObject(released, INFINITE);
        return TRUE;
    }
    EnterCriticalSection(&cleanup);
    for (Doomed& d : doomed) deletearmed(d);
    ExitProcess(2);
}

void install() {
    if (installed) return;
    installed = true;
    InitializeCriticalSection(&cleanup);
    released = CreateEventA(nullptr, TRUE, TRUE, nullptr);
#ifdef ARCMEND_BREAK_SEAM
    waiting = CreateEventA(nullptr, TRUE, FALSE, nullptr);
#endif
    SetConsoleCtrlHandler(onbreak, TRUE);
}

#ifdef ARCMEND_BREAK_SEAM
DWORD WINAPI breakthread(void*) {
    if (!installed) ExitProcess(STATUS_CONTROL_C_EXIT); // no handler yet: Windows ends the process
    onbreak(CTRL_BREAK_EVENT);
    return 0;
}
#endif

} // namespace

void removeonbreak(Cleanup what, const char* path, bool directory) {
    install();
    Doomed& d = doomed[(int)what];
    InterlockedExchange(&d.armed, 0);
    d.directory = directory;
    unsigned n = 0;
    while (path[n] && n + 1 < sizeof d.path) n++;
    if (path[n]) return; // too long to note: cannot happen, paths have less room
    for (unsigned k = 0; k <= n; k++) d.path[k] = path[k];
    d.id = identify(path);
    InterlockedExchange(&d.armed, 1);
}

void keeponbreak(Cleanup what) {
    InterlockedExchange(&doomed[(int)what].armed, 0);
}

void holdbreaks() {
    install();
    if (released) ResetEvent(released);
    InterlockedExchange(&holding, 1);
}

namespace {
int deferrals = 0; // on the run's own thread alone
#ifdef ARCMEND_BREAK_SEAM
HANDLE deferredbreak; // a break the test build raised while deferred
#endif
} // namespace

void deferbreaks() {
    install();
    EnterCriticalSection(&cleanup);
    deferrals++;
}

void undeferbreaks() {
    deferrals--;
    LeaveCriticalSection(&cleanup);
#ifdef ARCMEND_BREAK_SEAM
    // The break that waited acts now, as one from Windows would.
    if (deferrals == 0 && deferredbreak) {
        HANDLE both[2] = {deferredbreak, waiting};
        deferredbreak = nullptr;
        WaitForMultipleObjects(2, both, FALSE, 10000);
    }
#endif
}

#ifdef ARCMEND_BREAK_SEAM
namespace {

// A step as a setting names it, "rename:2" (the second rename), with a
// number after another colon where it has one ("rename:1:3000").
struct Named {
    char step[32];
    long at = -1, seen = 0;
    unsigned long more = 0;

    void read(const char* variable) {
        char value[48];
        const DWORD n = GetEnvironmentVariableA(variable, value, sizeof value);
        at = 0;
        if (n == 0 || n >= sizeof value) return;
        DWORD k = 0;
        for (; k < n && value[k] != ':' && k + 1 < sizeof step; k++) step[k] = value[k];
        step[k] = 0;
        for (k++; k < n && value[k] >= '0' && value[k] <= '9'; k++) at = at * 10 + (value[k] - '0');
        for (k++; k < n && value[k] >= '0' && value[k] <= '9'; k++)
            more = more * 10 + (value[k] - '0');
    }

    // True the once this step is the one named.
    bool now(const char* name, const char* variable) {
        if (at < 0) read(variable);
        return at != 0 && lstrcmpA(name, step) == 0 && ++seen == at;
    }
};

} // namespace

void breakafter(const char* step) {
    // ARCMEND_PAUSE_AFTER=step:n:ms: the run waits there, as a run stopped
    // just then would, for a test to stop it for good.
    static Named pause;
    if (pause.now(step, "ARCMEND_PAUSE_AFTER")) Sleep(pause.more);
    static Named named;
    if (!named.now(step, "ARCMEND_BREAK_AFTER")) return;
    HANDLE thread = CreateThread(nullptr, 0, breakthread, nullptr, 0, nullptr);
    if (deferrals > 0) { // it waits for the deferral's end
        deferredbreak = thread;
        return;
    }
    // The run goes on once the break has ended it or waits for the swap.
    HANDLE both[2] = {thread, waiting};
    WaitForMultipleObjects(installed ? 2 : 1, both, FALSE, 10000);
}
#endif

void releasebreaks() {
    if (released) SetEvent(released); // holding stays set: the run ends at once now
}

} // namespace win
