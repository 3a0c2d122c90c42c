// SPDX-License-Identifier: BSD-2-Clause
// Ctrl-C, Ctrl-Break and closing the console.  Before the swap they end the
// run at once with status 2, first removing what the run would otherwise
// leave half made; from the swap on they wait, and the run ends with its
// own status.
#ifndef ARCMEND_WIN_BREAKS_H
#define ARCMEND_WIN_BREAKS_H

#include "../core/cleanup.h"

namespace win {

using arc::Cleanup;

// From now on a break that ends the run first removes the file (or the
// empty directory) at path; the path is copied.
void removeonbreak(Cleanup what, const char* path, bool directory = false);

// The file is no longer to be removed by a break.
void keeponbreak(Cleanup what);

// Breaks wait from hold until release, and are then taken as handled.
void holdbreaks();
void releasebreaks();

// A break that comes meanwhile waits for undefer, then acts as it would
// have: for the steps that make a file and note it for removal, or forget
// it and remove it.
void deferbreaks();
void undeferbreaks();

// The test build's stand-in for a console control event, which Wine never
// delivers: after the step that ARCMEND_BREAK_AFTER names ("rename:2", the
// second rename), the handler runs on a thread of its own, as Windows would
// run it; after the one ARCMEND_PAUSE_AFTER names ("locked:1:3000"), the
// run waits so many milliseconds.  Nothing in the programs that ship.
#ifdef ARCMEND_BREAK_SEAM
void breakafter(const char* step);
#else
inline void breakafter(const char*) {}
#endif

} // namespace win

#endif
