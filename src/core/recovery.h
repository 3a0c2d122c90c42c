// SPDX-License-Identifier: BSD-2-Clause
// The check behind finishing a swap that a power loss or a kill cut short:
// whether one file is a whole conversion of another.
#ifndef ARCMEND_RECOVERY_H
#define ARCMEND_RECOVERY_H

#include "arealock.h"

namespace arc {

// True when the file made is a whole conversion of the file old: the same
// length, the same bytes but inside the units after dots, and every unit
// that differs an archive name in old changed to one and the same target
// (which no name left as it was contradicts).  The two files stream
// through buffer, size bytes, in two halves, with signs of life on the
// area's lock as they go.
bool wholeconversion(Platform& sys, const char* old, const char* made, unsigned char* buffer,
                     unsigned long size, AreaLock* lock);

} // namespace arc

#endif
