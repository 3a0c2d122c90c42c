// SPDX-License-Identifier: BSD-2-Clause
// The program's one formatted printer.  It knows %s, %d (int), %u
// (unsigned), %lu (unsigned long) and %%.  say writes to the console, where
// every line feed goes out as CR LF, as on the DOS console in text mode;
// note writes one line to standard error, with the host's own line ends.
#ifndef ARCMEND_PRINT_H
#define ARCMEND_PRINT_H

#include "platform.h"

namespace arc {

// Whether the platform has a standard error that someone reads: not on
// DOS, whose build leaves the lines and their texts out.
#ifndef ARC_DIAGNOSTICS
#define ARC_DIAGNOSTICS 1
#endif
constexpr bool diagnostics = ARC_DIAGNOSTICS;

void say(Platform& sys, const char* format, ...);
void writenote(Platform& sys, const char* format, ...);

template <class... Args> void note(Platform& sys, const char* format, Args... args) {
    if (diagnostics) writenote(sys, format, args...);
}

} // namespace arc

#endif
