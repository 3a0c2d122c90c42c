// SPDX-License-Identifier: BSD-2-Clause
// The CRC-32 of long runs of bytes at the speed of memory, where the
// processor can multiply without carries (x86's PCLMULQDQ): 64 bytes a
// step, folded four ways, as in Intel's "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction".
#ifndef ARCMEND_CRCFOLD_H
#define ARCMEND_CRCFOLD_H

namespace arc {

// Takes the register of the reflected CRC-32 (0xEDB88320, already
// inverted) and the bytes; consumes a whole number of 16-byte blocks from
// their start and returns the register after them, with *count (at least
// 64 to start with) lowered by what was consumed.  Where the processor
// cannot, consumes nothing and returns crc as it was.
unsigned crcfold(unsigned crc, const unsigned char* bytes, unsigned long* count);

} // namespace arc

#endif
