// SPDX-License-Identifier: BSD-2-Clause
// Writing the new listing: a ring of a few large blocks, allocated once.
// The program reads a block in place; a thread of its own scans it (the
// work handed on with it), another writes that very block to the disk and
// asks the disk to start on what it has written as it goes, while the
// program goes on with the next; a fourth makes it durable every few MiB
// meanwhile, so the sync before the swap has little left to wait for.  A
// failure of any block, or of making it durable, surfaces at the next
// write, drain or sync of the same file.
#ifndef ARCMEND_WRITEBACK_H
#define ARCMEND_WRITEBACK_H

#include "../core/platform.h"

#include <cstddef>

namespace posix {

// The next block of the ring to fill for fd, waiting until the thread has
// written what it last held; its size in *size.
unsigned char* writeblock(int fd, unsigned long* size);

// Hands the bytes on to be worked on and written: a block of the ring as it
// is, in turn, any other buffer at once.  False when they, or an earlier
// block of fd, could not be written.
bool writeback(int fd, unsigned char* bytes, size_t count, const arc::Work& work);

// Waits until every block handed on for fd is worked on and written; false
// when one failed.
bool drainwrites(int fd);

} // namespace posix

#endif
