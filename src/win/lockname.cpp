// SPDX-License-Identifier: BSD-2-Clause
#include "lockname.h"

#include <windows.h>

namespace win {

namespace {

// FNV-1a, 64 bits: two directories that shared a name would only take
// turns needlessly.
unsigned long long hash(const wchar_t* text, unsigned n) {
    unsigned long long h = 14695981039346656037ull;
    for (unsigned i = 0; i < n; i++) {
        h ^= (unsigned short)text[i];
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

bool lockname(const char* path, char* name, unsigned cap) {
    // A mutex name may hold MAX_PATH characters and no '\' after its
    // namespace, and a directory's full name may be longer: it goes in as a
    // hash.  Wide calls, which know paths of any length.
    static wchar_t wide[2048], full[4096], upper[4096];
    const char prefix[] = "Local\\arcmend ";
    if (cap < sizeof prefix + 16) return false;
    if (MultiByteToWideChar(CP_OEMCP, 0, path, -1, wide, sizeof wide / sizeof wide[0]) <= 0)
        return false;
    wchar_t* file = nullptr;
    const DWORD n = GetFullPathNameW(wide, sizeof full / sizeof full[0], full, &file);
    if (n == 0 || n >= sizeof full / sizeof full[0]) return false;
    const int dir = file ? (int)(file - full) : (int)n; // with its last '\'
    if (dir == 0 || LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, full, dir, upper, dir) != dir)
        return false;
    const unsigned long long h = hash(upper, (unsigned)dir);
    unsigned at = 0;
    for (const char* p = prefix; *p; p++) name[at++] = *p;
    for (int shift = 60; shift >= 0; shift -= 4) name[at++] = "0123456789ABCDEF"[(h >> shift) & 15];
    name[at] = 0;
    return true;
}

} // namespace win
