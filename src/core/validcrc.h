// SPDX-License-Identifier: BSD-2-Clause
// The integrity self-check of the first build: a CRC-32 over what the
// program's own executable loads and runs, compared with the value a
// post-link step stored in it.
#ifndef ARCMEND_VALIDCRC_H
#define ARCMEND_VALIDCRC_H

#include "platform.h"

namespace arc {

// CRC-32 (the common reflected polynomial 0xEDB88320) of count bytes,
// continuing from crc; start with 0.
unsigned long crc32(unsigned long crc, const unsigned char* bytes, unsigned long count);

// The stored value: a marker the patch step finds, then the file offset of
// the value and the value itself, both 32-bit little-endian.  The value
// covers the executable's spans (below), with these eight bytes as zeros.
constexpr unsigned long slotmarker = 16;
constexpr unsigned long slotsize = slotmarker + 8;
extern const volatile unsigned char virusdat[slotsize];

// The CRC of the bytes of the spans of image (size bytes), in order, with
// the slot's eight bytes at where counted as zeros.  For the patch step,
// which has the whole file at hand.
unsigned long spancrc(const unsigned char* image, unsigned long size, const Spans& spans,
                      unsigned long where);

// True when the executable is unmodified.  Uses buffer (size bytes) for
// reading.
bool validcrc(Platform& sys, const char* argv0, unsigned char* buffer, unsigned long size);

} // namespace arc

#endif
