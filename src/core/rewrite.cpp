// SPDX-License-Identifier: BSD-2-Clause
// The rewrite: the listing streamed through in blocks, each cut where no
// name runs across, scanned and written.
#include "rewrite.h"

#include "arealock.h"
#include "names.h"
#include "scan.h"

namespace arc {

namespace {

// The scan of a block, for the platform to do as it writes it.  A block
// ends where no unit runs out of it, so each is scanned as the end of the
// listing: a dot with fewer than three bytes after it can only be the
// listing's last.
void scanwork(unsigned char* bytes, unsigned long count, void* with) {
    Counts& counts = *(Counts*)with;
    Tally tally;
    scan(bytes, 0, count, true, counts.replacement, tally);
    counts.processed += tally.dots;
    counts.converted += tally.names;
}

bool dotfree(const unsigned char* three) {
    return three[0] != '.' && three[1] != '.' && three[2] != '.';
}

// Where the block's last whole unit ends: at the dot whose three bytes are
// not all in it (that dot waits, with them, for the next block), else at its
// end.  The block starts at a unit, and so does any place with no dot among
// the three bytes before it: only the dots after the last such place decide,
// and there is nearly always one among the last few bytes.
unsigned long wholeunits(const unsigned char* block, unsigned long length) {
    unsigned long at = length;
    while (at >= 3 && !dotfree(block + at - 3)) at--;
    if (at < 3) at = 0;
    for (; at < length; at++) {
        if (block[at] != '.') continue;
        if (at + 3 >= length) return at;
        at += 3;
    }
    return length;
}

} // namespace

int rewrite(Platform& sys, int from, int to, const char* target, Counts& counts, unsigned char* own,
            unsigned long ownsize) {
    counts.replacement = packed(target);
    unsigned char carry[3]; // a dot and the bytes after it that the last block ended with
    unsigned long carried = 0;
    for (;;) {
        // The platform may hand out blocks of its own, one after another,
        // that it scans and writes while the next is read; else the one
        // buffer serves.
        unsigned long size = 0;
        unsigned char* block = sys.block(to, &size);
        if (!block || size < 4) block = own, size = ownsize;
        for (unsigned long k = 0; k < carried; k++) block[k] = carry[k];
        unsigned long length = carried;
        bool last = false;
        while (length < size) {
            const long got = sys.read(from, block + length, size - length);
            if (got <= 0) {
                if (got < 0) return 1;
                last = true;
                break;
            }
            length += (unsigned long)got;
        }
        // Everything before ready is final; a dot whose three bytes are not
        // all in yet goes on, with them, to the next block.
        const unsigned long ready = last ? length : wholeunits(block, length);
        carried = length - ready;
        for (unsigned long k = 0; k < carried; k++) carry[k] = block[ready + k];
        const Work work = {scanwork, &counts};
        if (ready && !sys.write(to, block, ready, work)) return 2;
        if (counts.alive && !alive(*counts.alive)) return 3;
        if (last) return 0;
    }
}

} // namespace arc
