// SPDX-License-Identifier: BSD-2-Clause
#include "writeall.h"

#include <cerrno>
#include <unistd.h>

namespace posix {

bool writeall(int fd, const void* buffer, size_t count) {
    const char* bytes = (const char*)buffer;
    while (count) {
        ssize_t done = ::write(fd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done == 0) errno = ENOSPC; // nothing written, and no reason given: the disk is full
        if (done <= 0) return false;
        bytes += done;
        count -= done;
    }
    return true;
}

} // namespace posix
