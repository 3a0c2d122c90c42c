// SPDX-License-Identifier: BSD-2-Clause
// The area's lock: a named mutex for the listing's directory, so that two
// runs on one area (or on two areas of one directory) take turns.
#include "winplatform.h"

#include "lockname.h"

#include <windows.h>

namespace win {

bool WinPlatform::lock(const char* path) {
    char name[MAX_PATH + 32];
    if (!lockname(path, name, sizeof name))
        return true; // nothing there to guard; opening will fail
    HANDLE m = CreateMutexA(nullptr, FALSE, name);
    if (!m) return false;
    // A run that holds the lock may be stopped or hung: give up after the
    // bound rather than wait forever.  Held until the process ends.
    const DWORD waited = WaitForSingleObject(m, lockwaitmilliseconds);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
    CloseHandle(m);
    return false;
}

} // namespace win
