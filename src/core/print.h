// SPDX-License-Identifier: BSD-2-Clause
// The program's one formatted printer.  It knows %s, %d (int), %u
// (unsigned), %lu (unsigned long) and %%.  say writes to the console, where
// every line feed goes out as CR LF, as on the DOS console in text mode;
// note writes one line to standard error, with the host's own line ends.
#ifndef ARCMEND_PRINT_H
#define ARCMEND_PRINT_H

#include "platform.h"

namespace arc {

// Whether the program runs on a host (Linux, Windows), with a standard
// error that someone reads and the options a host's tools take (--help,
// --version): not on DOS, whose build leaves them out.
#ifndef ARC_HOST
#define ARC_HOST 1
#endif
constexpr bool diagnostics = ARC_HOST;

void say(Platform& sys, const char* format, ...);
void writenote(Platform& sys, const char* format, ...);

template <class... Args> void note(Platform& sys, const char* format, Args... args) {
    if (diagnostics) writenote(sys, format, args...);
}

} // namespace arc

#endif
