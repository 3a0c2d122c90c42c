// SPDX-License-Identifier: BSD-2-Clause
// The listing's rewrite, and the counts it keeps.
#ifndef ARCMEND_REWRITE_H
#define ARCMEND_REWRITE_H

#include "platform.h"

namespace arc {

// The rewrite: copies from into to, every archive name after a dot replaced
// by target, in blocks the platform hands out (or in own, ownsize bytes).
// Returns 0, or 1 on a read error, 2 on a write error, 3 where the area's
// lock is lost meanwhile (the run is to write nothing more).  The platform scans
// the blocks as it writes them, and may still be at it when rewrite returns:
// the counts are whole once to is synced or closed.
// The counters pass 2^32 with a listing past 4 GiB, which a host may have:
// they have 64 bits there, and 32 on DOS, where no file is that large.
#ifdef ARC_COUNT32
using Count = unsigned long;
#else
using Count = unsigned long long;
#endif
struct AreaLock;
struct Counts {
    Count processed = 0;
    Count converted = 0;
    AreaLock* alive = nullptr;     // the area's lock, to show signs of life on as the rewrite goes
    unsigned long replacement = 0; // the target's bytes, for the scan
};
int rewrite(Platform& sys, int from, int to, const char* target, Counts& counts, unsigned char* own,
            unsigned long ownsize);

} // namespace arc

#endif
