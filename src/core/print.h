// SPDX-License-Identifier: BSD-2-Clause
// The program's one formatted printer.  It knows %s, %d (int), %u
// (unsigned), %lu (unsigned long) and %%; every line feed goes to the
// console as CR LF, as on the DOS console in text mode.
#ifndef ARCMEND_PRINT_H
#define ARCMEND_PRINT_H

#include "platform.h"

namespace arc {

void say(Platform& sys, const char* format, ...);

} // namespace arc

#endif
