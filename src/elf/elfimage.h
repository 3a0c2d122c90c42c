// SPDX-License-Identifier: BSD-2-Clause
// What of an ELF executable is loaded and run: the file bytes of its
// PT_LOAD segments.  Stripping a program removes only what is never loaded,
// so these stay as they were built.
#ifndef ARCMEND_ELFIMAGE_H
#define ARCMEND_ELFIMAGE_H

#include "../core/platform.h"

namespace elf {

// Reads count bytes at offset of the file into buffer; false when they are
// not all there.
using ReadAt = bool (*)(void* file, unsigned long offset, void* buffer, unsigned long count);

// The loaded spans of an ELF file (32 or 64 bits, either byte order) of
// length bytes.
// False when it is no such file, or when bytes follow its end: the end of
// the section header table, or of the last section or segment when they
// reach further (or there is no table).
bool elfspans(ReadAt read, void* file, unsigned long length, arc::Spans& spans);

// True when the first bytes (at least 4) are an ELF file's.
bool iself(const unsigned char* start);

} // namespace elf

#endif
