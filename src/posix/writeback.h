// SPDX-License-Identifier: BSD-2-Clause
// Writing the new listing: blocks go to the disk behind the program's back,
// and a failure surfaces at the next write, drain or sync of the same file.
#ifndef ARCMEND_WRITEBACK_H
#define ARCMEND_WRITEBACK_H

#include <cstddef>

namespace posix {

// Writes every byte, going on after interruptions; false on failure.
bool writeall(int fd, const void* bytes, size_t count);

// Hands the block on to be written (it may be reused at once); false when it
// or an earlier block of the same file could not be written.
bool writeback(int fd, const void* bytes, size_t count);

// Waits until every block handed on for fd is written; false when one failed.
bool drainwrites(int fd);

} // namespace posix

#endif
