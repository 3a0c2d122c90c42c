// SPDX-License-Identifier: BSD-2-Clause
// The slot that holds the executable's expected checksum.  The patch step
// (tools/crcpatch) finds the marker and fills in the eight bytes after it;
// an executable that was never patched carries zeros and fails its check.
#include "validcrc.h"

namespace arc {

extern const volatile unsigned char virusdat[slotsize] = {'A', 'R', 'C', 'M', 'E', 'N', 'D', '-',
                                                          'C', 'R', 'C', '-', 'S', 'L', 'O', 'T',
                                                          0,   0,   0,   0,   0,   0,   0,   0};

} // namespace arc
