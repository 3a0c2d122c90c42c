// SPDX-License-Identifier: BSD-2-Clause
// The swap and its recovery, over the run record.
#ifndef ARCMEND_SWAP_H
#define ARCMEND_SWAP_H

#include "platform.h"
#include "run.h"

namespace arc {

// Before a step that acts on the area's names: the lock is still this
// run's, else the run ends with status 2 having changed nothing.
void stillours(Platform& sys, Run& run);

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
