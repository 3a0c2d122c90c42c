// SPDX-License-Identifier: BSD-2-Clause
// What an interruption that ends the run removes first, in this order: the
// new listing until it is whole, then the area lock's record, then the
// lock's directory, empty by then.  Each platform keeps one entry for each;
// the core arms an entry once the step that makes its file is done, and
// disarms it before the step that gives the file up, each within a
// deferral of the interruptions, so that none comes between the making
// and the arming (platform.h).  The DOS start-up's list, in assembly, is
// sized by the count alone.
#ifndef ARCMEND_CLEANUP_H
#define ARCMEND_CLEANUP_H

#define ARC_CLEANUPS 3

#ifndef __ASSEMBLER__
namespace arc {

enum class Cleanup {
    temporary, // the new listing, until it is whole
    holder,    // the area lock's record
    lock,      // the area's lock: a directory
    count
};
static_assert((int)Cleanup::count == ARC_CLEANUPS, "one entry of the DOS start-up's list each");

} // namespace arc
#endif

#endif
