// SPDX-License-Identifier: BSD-2-Clause
// The area's lock: a named mutex for the listing's directory, so that two
// runs on one area (or on two areas of one directory) take turns.
#include "winplatform.h"

#include "lockname.h"

#include <windows.h>

namespace win {

arc::Lock WinPlatform::hostlock(const char* path) {
    char name[MAX_PATH + 32];
    if (!lockname(path, name, sizeof name))
        return arc::Lock::unavailable; // nothing there to guard; opening will fail
    HANDLE m = CreateMutexA(nullptr, FALSE, name);
    if (!m) return fails("lock", path), arc::Lock::failed;
    // A run that holds the lock may be stopped or hung: give up after the
    // bound rather than wait forever.  Held until the process ends.
    const DWORD waited = WaitForSingleObject(m, (DWORD)arc::lockwaitseconds * 1000);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return arc::Lock::taken;
    if (waited == WAIT_FAILED) fails("lock", path);
    CloseHandle(m);
    return waited == WAIT_FAILED ? arc::Lock::failed : arc::Lock::busy;
}

} // namespace win
