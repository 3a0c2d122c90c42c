// SPDX-License-Identifier: BSD-2-Clause
// Writing a whole buffer to a descriptor: the console, standard error and
// the new listing all go through this.
#ifndef ARCMEND_WRITEALL_H
#define ARCMEND_WRITEALL_H

#include <cstddef>

namespace posix {

// Writes every byte, going on after interruptions; false on failure, with
// errno saying why (ENOSPC for a write that wrote nothing).
bool writeall(int fd, const void* bytes, size_t count);

} // namespace posix

#endif
