// SPDX-License-Identifier: BSD-2-Clause
// DOS paths on a POSIX disk.
//
// A DOS text (D:\BBS\FILES\AREA1\FILE001.BBS) becomes a host path only when
// it touches the disk:
//  - '\' and '/' both separate directories;
//  - a drive letter names the host directory in DOSDRIVE_<letter>; without
//    that variable the path cannot be used, as with an absent drive on DOS;
//  - a leading separator starts at the host's root, anything else at the
//    current directory;
//  - a name that does not exist as spelled is looked up as DOS reads it
//    (trailing dots and spaces dropped, the name cut to 8 characters and the
//    extension to 3), then matched ignoring ASCII case, when exactly one
//    entry matches;
//  - within one run a DOS path keeps the host spelling it first resolved to.
#ifndef ARCMEND_DOSPATH_H
#define ARCMEND_DOSPATH_H

#include <cstddef>

namespace posix {

struct Resolved {
    char path[4096];
    bool present; // some entry answers to the name, as spelled or in another case
};

// False when the DOS path cannot name a host file at all.
bool resolve(const char* dos, Resolved& out);

// True when the last part of the DOS path answers to more than one entry
// of its directory, ignoring case.
bool twins(const char* dos);

// The directory part of a host path ("." or "/" where it has none).
void directoryof(const char* path, char* dir, size_t cap);

// Forgets the spellings of this run (for tests that run several times in
// one process).
void forgetspellings();

} // namespace posix

#endif
