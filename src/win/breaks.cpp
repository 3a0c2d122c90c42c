// SPDX-License-Identifier: BSD-2-Clause
#include "breaks.h"

#include <windows.h>

namespace win {

namespace {

char doomed[1024];
volatile LONG armed = 0;
volatile LONG holding = 0;
HANDLE released; // set whenever no swap is under way
bool installed = false;

// Runs on a thread of its own that Windows starts for the event.  Returning
// FALSE hands the event on to the default handler, which ends the process
// as a break always does (status C000013Ah).
BOOL WINAPI onbreak(DWORD) {
    if (InterlockedCompareExchange(&armed, 0, 0)) DeleteFileA(doomed);
    if (InterlockedCompareExchange(&holding, 0, 0)) WaitForSingleObject(released, INFINITE);
    return FALSE;
}

void install() {
    if (installed) return;
    installed = true;
    released = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    SetConsoleCtrlHandler(onbreak, TRUE);
}

} // namespace

void removeonbreak(const char* path) {
    install();
    InterlockedExchange(&armed, 0);
    unsigned n = 0;
    while (path[n] && n + 1 < sizeof doomed) n++;
    if (path[n]) return; // too long to note: cannot happen, paths have less room
    for (unsigned k = 0; k <= n; k++) doomed[k] = path[k];
    InterlockedExchange(&armed, 1);
}

void keeponbreak() {
    InterlockedExchange(&armed, 0);
}

const char* fileremovedonbreak() {
    return InterlockedCompareExchange(&armed, 0, 0) ? doomed : "";
}

void holdbreaks() {
    install();
    if (released) ResetEvent(released);
    InterlockedExchange(&holding, 1);
}

void releasebreaks() {
    InterlockedExchange(&holding, 0);
    if (released) SetEvent(released);
}

} // namespace win
