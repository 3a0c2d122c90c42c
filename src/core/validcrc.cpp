// SPDX-License-Identifier: BSD-2-Clause
#include "validcrc.h"

#include "crcfold.h"

namespace arc {

namespace {

// Slicing by eight: eight tables, so that the CRC takes eight bytes a step.
// The DOS programs, which check a file of a few KiB and have little room,
// keep to the first table and a byte a step.
#ifndef ARC_CRC_SLICES
#define ARC_CRC_SLICES 8
#endif
constexpr int slices = ARC_CRC_SLICES;
static_assert(slices == 1 || slices == 8, "the CRC takes one byte or eight a step");

struct CrcTable {
    unsigned entry[slices][256]; // 32 bits on every platform the program has
};

constexpr CrcTable crctable() {
    CrcTable t{};
    for (unsigned n = 0; n < 256; n++) {
        unsigned c = n;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        t.entry[0][n] = c;
    }
    for (int k = 1; k < slices; k++)
        for (unsigned n = 0; n < 256; n++)
            t.entry[k][n] = (t.entry[k - 1][n] >> 8) ^ t.entry[0][t.entry[k - 1][n] & 0xFF];
    return t;
}

constexpr CrcTable table = crctable();

unsigned word(const unsigned char* p) {
    return (unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24;
}

unsigned long slotword(unsigned long at) {
    unsigned long v = 0;
    for (int k = 3; k >= 0; k--) v = (v << 8) | virusdat[slotmarker + at + k];
    return v;
}

// The CRC of bytes, which lie at offset of the file, taking only what lies
// within the spans and the slot at where as zeros.
unsigned long addcovered(unsigned long crc, const unsigned char* bytes, unsigned long count,
                         unsigned long offset, const Spans& spans, unsigned long where) {
    static const unsigned char zeros[8] = {0};
    const unsigned long last = offset + count;
    for (int s = 0; s < spans.count; s++) {
        if (spans.end[s] <= offset || spans.start[s] >= last) continue;
        unsigned long from = spans.start[s] > offset ? spans.start[s] : offset;
        const unsigned long to = spans.end[s] < last ? spans.end[s] : last;
        while (from < to) {
            if (from >= where && from < where + 8) { // inside the slot
                const unsigned long n = (where + 8 < to ? where + 8 : to) - from;
                crc = crc32(crc, zeros, n);
                from += n;
                continue;
            }
            const unsigned long stop = from < where && where < to ? where : to;
            crc = crc32(crc, bytes + (from - offset), stop - from);
            from = stop;
        }
    }
    return crc;
}

enum class Self { valid, modified, other };

// Checks one file that may be the program: another file is one whose
// marker does not stand right before the slot's place.
Self checkfile(Platform& sys, int self, unsigned char* buffer, unsigned long size) {
    const unsigned long where = slotword(0);
    const unsigned long expected = slotword(4);
    Spans spans;
    const bool sound = sys.selfspans(self, spans);
    unsigned long crc = 0, offset = 0;
    unsigned long markerseen = 0; // bytes of the marker found in place
    bool readerror = false;
    for (;;) {
        long got = sys.read(self, buffer, size);
        if (got < 0) readerror = true;
        if (got <= 0) break;
        // Only the bytes of this block that fall where the marker belongs.
        const unsigned long end = offset + (unsigned long)got;
        const unsigned long from = where > slotmarker + offset ? where - slotmarker : offset;
        for (unsigned long at = from; at < where && at < end; at++)
            markerseen += buffer[at - offset] == virusdat[at + slotmarker - where];
        crc = addcovered(crc, buffer, (unsigned long)got, offset, spans, where);
        offset += got;
    }
    if (readerror) return Self::modified; // what cannot be read cannot be vouched for
    if (markerseen != slotmarker || where < slotmarker) return Self::other;
    if (!sound || offset < where + 8 || crc != expected) return Self::modified;
    return Self::valid;
}

} // namespace

unsigned long crc32(unsigned long start, const unsigned char* bytes, unsigned long count) {
    unsigned crc = ~(unsigned)start;
    if (slices == 8 && count >= 64) { // the hosts', not DOS's
        const unsigned long whole = count;
        crc = crcfold(crc, bytes, &count);
        bytes += whole - count;
    }
    if (slices == 8) {
        const auto& t = table.entry;
        for (; count >= 8; bytes += 8, count -= 8) {
            const unsigned low = crc ^ word(bytes), high = word(bytes + 4);
            crc = t[slices - 1][low & 0xFF] ^ t[slices - 2][(low >> 8) & 0xFF] ^
                  t[slices - 3][(low >> 16) & 0xFF] ^ t[slices - 4][low >> 24] ^
                  t[slices - 5][high & 0xFF] ^ t[slices - 6][(high >> 8) & 0xFF] ^
                  t[slices - 7][(high >> 16) & 0xFF] ^ t[0][high >> 24];
        }
    }
    while (count--) crc = (crc >> 8) ^ table.entry[0][(crc ^ *bytes++) & 0xFF];
    return ~crc & 0xFFFFFFFFul;
}

unsigned long spancrc(const unsigned char* image, unsigned long size, const Spans& spans,
                      unsigned long where) {
    return addcovered(0, image, size, 0, spans, where);
}

bool validcrc(Platform& sys, const char* argv0, unsigned char* buffer, unsigned long size) {
    if (slotword(0) == 0) return false; // never patched
    for (int attempt = 0; attempt < 4; attempt++) {
        const int self = sys.openself(argv0, attempt);
        if (self < 0) continue;
        const Self found = checkfile(sys, self, buffer, size);
        sys.close(self);
        if (found != Self::other) return found == Self::valid;
    }
    return false;
}

} // namespace arc
