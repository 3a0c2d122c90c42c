// SPDX-License-Identifier: BSD-2-Clause
// Which file or directory a path leads to, as Windows tells them apart.
#ifndef ARCMEND_WIN_IDENTITY_H
#define ARCMEND_WIN_IDENTITY_H

#include <windows.h>

namespace win {

struct Identity {
    unsigned long volume = 0, high = 0, low = 0;
    bool known = false;
};

// The file or directory open as h; not known where it cannot be told.
Identity identityof(HANDLE h);

// The file or directory at path (a link itself, not what it leads to); not
// known where it cannot be told.
Identity identify(const char* path);

inline bool same(const Identity& a, const Identity& b) {
    return a.known && b.known && a.volume == b.volume && a.high == b.high && a.low == b.low;
}

} // namespace win

#endif
