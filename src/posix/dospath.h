// SPDX-License-Identifier: BSD-2-Clause
// DOS paths on a POSIX disk.
//
// A DOS text (D:\BBS\FILES\AREA1\FILE001.BBS) becomes a place on the host
// only when it touches the disk:
//  - '\' and '/' both separate directories;
//  - a drive letter names the host directory in DOSDRIVE_<letter>; without
//    that variable the path cannot be used, as with an absent drive on DOS;
//  - a leading separator starts at the host's root, anything else at the
//    current directory;
//  - a name that does not exist as spelled is looked up as DOS reads it
//    (trailing dots and spaces dropped, the name cut to 8 characters and the
//    extension to 3), then matched ignoring ASCII case, when exactly one
//    entry matches;
//  - a symbolic link to a directory is followed only when it belongs to
//    root, to the user running the program, or to the owner of the
//    directory it leads to.
//
// The directory that holds a path's last part is opened once in a run, when
// the first path in it is resolved, and kept open: every later use of a
// path in it works on that descriptor, so a directory swapped for another
// (or for a link to one) in the middle of a run cannot move what the run
// does.  Within one run a DOS path also keeps the host spelling it first
// resolved to.
#ifndef ARCMEND_DOSPATH_H
#define ARCMEND_DOSPATH_H

#include <cstddef>

namespace posix {

struct Resolved {
    int dir;          // the directory holding the last part; open for the whole run
    const char* host; // the host path the directory was opened by
    bool readable;    // open for reading: it can be listed, locked and synced
    char name[256];   // the last part in it, as the host spells it
    bool present;     // some entry answers to the name, as spelled or in another case:
                      // known where the path is first resolved, or presence is asked
};

// False when the DOS path cannot name a host file at all: no drive mapping,
// a directory on the way that cannot be opened, a last part that is empty
// or too long.
// errno says why, and unresolvedreason() in words that name the host
// directory that failed (or the drive that has none).
bool resolve(const char* dos, Resolved& out, bool presence = false);
const char* unresolvedreason();

// The host path the DOS text names, as far as its text says, with nothing
// looked up: its drive's directory, then its parts as written, separated by
// '/'.  False, with the text itself in out, where its drive has no host
// directory.
bool hostspelling(const char* dos, char* out, size_t room);

// True when the last part of the DOS path answers to more than one entry
// of its directory, ignoring case.
bool twins(const char* dos);

// What the run itself names anew (made, renamed to) or removes (removed,
// renamed from) in one of its directories, open as dir: so that what a
// listing found stays true without listing it again.
void made(int dir, const char* name);
void removed(int dir, const char* name);

// Closes the directories and forgets the spellings of this run (for tests
// that resolve many paths in one process).
void forgetspellings();

} // namespace posix

#endif
