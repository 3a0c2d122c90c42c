// SPDX-License-Identifier: BSD-2-Clause
#include "lockname.h"

#include <windows.h>

namespace win {

bool lockname(const char* path, char* name, unsigned cap) {
    char full[MAX_PATH];
    char* file = nullptr;
    const DWORD n = GetFullPathNameA(path, sizeof full, full, &file);
    if (n == 0 || n >= sizeof full || cap < 16) return false;
    if (file) *file = 0; // the directory, with its last '\'
    // Upper case, and no '\', which a mutex name may not hold.
    const char prefix[] = "Local\\arcmend ";
    unsigned at = 0;
    for (const char* p = prefix; *p; p++) name[at++] = *p;
    for (const char* p = full; *p && at + 1 < cap; p++)
        name[at++] = *p == '\\' ? '/' : (*p >= 'a' && *p <= 'z' ? (char)(*p - 32) : *p);
    name[at] = 0;
    return true;
}

} // namespace win
