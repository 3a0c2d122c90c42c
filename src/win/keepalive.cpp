// SPDX-License-Identifier: BSD-2-Clause
// The thread that keeps the area's lock alive: it runs the core's sign of
// life every interval, whatever the run's own thread is waiting for, and
// never at the same time as a check the run makes itself.
#include "winplatform.h"

#include <windows.h>

namespace win {

namespace {

struct Keeper {
    CRITICAL_SECTION turn; // the task runs inside it
    bool ready = false;
    HANDLE stop = nullptr;
    HANDLE thread = nullptr;
    arc::Task task;
    DWORD interval = 0;
} keeper;

DWORD WINAPI keep(LPVOID) {
    while (WaitForSingleObject(keeper.stop, keeper.interval) == WAIT_TIMEOUT) {
        EnterCriticalSection(&keeper.turn);
        keeper.task.run(keeper.task.with);
        LeaveCriticalSection(&keeper.turn);
    }
    return 0;
}

void ready() {
    if (keeper.ready) return;
    InitializeCriticalSection(&keeper.turn);
    keeper.ready = true;
}

} // namespace

bool WinPlatform::keepalive(const arc::Task* task, unsigned long interval) {
    if (!task) {
        if (!keeper.thread) return false;
        SetEvent(keeper.stop);
        WaitForSingleObject(keeper.thread, INFINITE);
        CloseHandle(keeper.thread);
        CloseHandle(keeper.stop);
        keeper.thread = keeper.stop = nullptr;
        return false;
    }
    if (keeper.thread) return true;
    ready();
    keeper.task = *task;
    keeper.interval = (DWORD)interval;
    keeper.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!keeper.stop) return false;
    keeper.thread = CreateThread(nullptr, 0, keep, nullptr, 0, nullptr);
    if (!keeper.thread) {
        CloseHandle(keeper.stop);
        keeper.stop = nullptr;
    }
    return keeper.thread != nullptr;
}

void WinPlatform::exclusive(const arc::Task& task) {
    ready();
    EnterCriticalSection(&keeper.turn);
    task.run(task.with);
    LeaveCriticalSection(&keeper.turn);
}

} // namespace win
