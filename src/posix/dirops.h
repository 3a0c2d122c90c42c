// SPDX-License-Identifier: BSD-2-Clause
// The calls that name anew or remove in one of the run's directories,
// telling the run's record of the directory's names what they did (see
// made and removed in dospath.h).  Each returns what its system call does.
// A rename tells the record itself, once it is done (renames.cpp).
#ifndef ARCMEND_DIROPS_H
#define ARCMEND_DIROPS_H

#include "dospath.h"

#include <sys/types.h>

namespace posix {

int unlinkhere(int dir, const char* name, int flags);
int createhere(int dir, const char* name, int flags, mode_t mode); // O_CREAT | O_EXCL
int mkdirhere(int dir, const char* name);

// Makes the directory's changes last through a power loss.  A directory
// the user may only pass through, not read, cannot be synced: as before
// such a run goes on without.
bool syncdirectory(const Resolved& r);

} // namespace posix

#endif
