// SPDX-License-Identifier: BSD-2-Clause
// The swap and its recovery, over the run record.
#ifndef ARCMEND_SWAP_H
#define ARCMEND_SWAP_H

#include "platform.h"
#include "run.h"

namespace arc {

// Before a step that changes a name in the area: the lock is still this
// run's (proved again where the run may have been stopped meanwhile, or
// always with now), else the run ends with status 2 having changed
// nothing.
void stillours(Platform& sys, Run& run, bool now = false);

// Makes the new listing, the stale one in its way removed once the lock is
// proved this run's: its handle, or -1.
int createnew(Platform& sys, Run& run);

// What a swap cut short left between its renames, finished under the lock
// before the listing is opened: the new listing renamed in, the old backup
// put back.
void completeswap(Platform& sys, Run& run);

// What a swap cut short after its exchange left: the old listing becomes
// the backup (or goes, under -NOBAK).
void keepinterrupted(Platform& sys, Run& run);

// Ends a run whose new listing is not whole, removing it, with status.
[[noreturn]] void dropnew(Platform& sys, Run& run, int status);

// The new listing into the old one's place, the old one the backup.
void swap(Platform& sys, Run& run);

} // namespace arc

#endif
