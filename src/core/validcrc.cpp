#include "validcrc.h"

namespace arc {

unsigned long crc32(unsigned long crc, const unsigned char* bytes, unsigned long count) {
    crc = ~crc & 0xFFFFFFFFul;
    while (count--) {
        crc ^= *bytes++;
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
    }
    return ~crc & 0xFFFFFFFFul;
}

namespace {

unsigned long slotword(unsigned long at) {
    unsigned long v = 0;
    for (int k = 3; k >= 0; k--) v = (v << 8) | virusdat[slotmarker + at + k];
    return v;
}

} // namespace

bool validcrc(Platform& sys, const char* argv0, unsigned char* buffer, unsigned long size) {
    const unsigned long where = slotword(0);
    const unsigned long expected = slotword(4);
    if (where == 0) return false; // never patched

    int self = sys.openself(argv0);
    if (self < 0) return false;
    unsigned long crc = 0, offset = 0;
    bool sound = true;
    for (;;) {
        long got = sys.read(self, buffer, size);
        if (got < 0) sound = false;
        if (got <= 0) break;
        // The eight bytes of the stored value count as zeros.
        for (long k = 0; k < got; k++)
            if (offset + k >= where && offset + k < where + 8) buffer[k] = 0;
        crc = crc32(crc, buffer, got);
        offset += got;
    }
    sys.close(self);
    return sound && offset >= where + 8 && crc == expected;
}

} // namespace arc
