// SPDX-License-Identifier: BSD-2-Clause
// The walk of another user's symbolic link with that user's own rights,
// for a run as root: in a process of its own, with the user's uid, primary
// group and supplementary groups, which the run always ends.  The walks of
// one run share a few seconds between them, whatever the user does to its
// own processes meanwhile (stops them, say).
#ifndef ARCMEND_ASOWNER_H
#define ARCMEND_ASOWNER_H

#include <sys/stat.h>

namespace posix {

enum class Walked {
    theirs,  // the text led to something of the link's owner: *reached
    refused, // anything else: nothing there, another's, no answer in time
    unwalked // no process could be made to walk it (walkreason says why)
};

// Walks the text of the link (its stat link, found in the directory at) as
// the link's owner: to a directory, or with file to a file seen, not
// opened.
Walked walkasowner(int at, char* target, const struct stat& link, bool file, struct stat* reached);

// Why the last walk could not be made, in words.
const char* walkreason();

} // namespace posix

#endif
