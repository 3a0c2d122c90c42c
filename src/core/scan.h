// SPDX-License-Identifier: BSD-2-Clause
// The scan of a block of the listing for dots: every dot takes the three
// bytes after it as one unit, and a unit that is an archive name becomes
// the target's.  The replacement is a data move, never a branch.
#ifndef ARCMEND_SCAN_H
#define ARCMEND_SCAN_H

namespace arc {

struct Tally {
    unsigned long dots = 0;
    unsigned long names = 0;
};

// Scans buffer from pos to length.  Returns where the scan stopped: length,
// or the place of a dot whose three bytes are not all in the buffer (it
// waits, with them, for the next block).  At the end of the listing (last),
// such a dot is counted and left as it is.  replacement is the target's
// three bytes, packed.
unsigned long scan(unsigned char* buffer, unsigned long pos, unsigned long length, bool last,
                   unsigned long replacement, Tally& tally);

// The scans there are (for the tests, which set each in turn).  choosescan
// makes the named one the scan used, or with no name the best this
// processor has; false when the processor cannot run the named one.
extern const char* const scannames[];
bool choosescan(const char* name);

} // namespace arc

#endif
