// SPDX-License-Identifier: BSD-2-Clause
// The program's one formatted printer.  It knows %s, %d (int), %u
// (unsigned), %lu (unsigned long) and %%.  say writes to the console, where
// every line feed goes out as CR LF, as on the DOS console in text mode;
// note writes one line to standard error, with the host's own line ends.
#ifndef ARCMEND_PRINT_H
#define ARCMEND_PRINT_H

#include "platform.h"

namespace arc {

void say(Platform& sys, const char* format, ...);
void note(Platform& sys, const char* format, ...);

} // namespace arc

#endif
