// SPDX-License-Identifier: BSD-2-Clause
// The safe walk of host directories: one part at a time from a directory
// held open, so that nothing can be slipped in between two lookups, and a
// symbolic link followed only when it belongs to root, to the user running
// the program, or to the owner of the directory it leads to.  Each call
// that fails returns -1 with errno saying why.
#ifndef ARCMEND_HOSTWALK_H
#define ARCMEND_HOSTWALK_H

#include "hostcalls.h"

#include <fcntl.h>

namespace posix {

constexpr int listable = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// True when the directory at holds an entry of the name (a link itself).
bool entry(int dir, const char* name);

// Opens what lookat found as name in dir (e): a regular file for access
// (O_RDONLY or O_RDWR), or with access -1 a directory for searching.  It
// opens what e holds, or where the host cannot, the entry of the name
// again, kept only where it is still that very file.  Lets e go.
int openlooked(int dir, const char* name, Entry& e, int access);

// Why the last openlooked refused a file (EPERM), or a null pointer: a run
// as root on a host that cannot open what it holds opens nothing by name
// in a directory another user may change.
const char* openrefusal();

// Opens the directory name in the directory at, for searching only,
// following a link there by its text, part by part; links counts the links
// followed, which end at 40.
int enter(int at, const char* name, int* links);

// Takes fd, open for searching only, and gives back the one to keep: open
// for reading where the user may read it (*readable), else fd itself.
int listedhere(int fd, bool* readable);

// Opens the directory name in at as the one the run works in: a plain
// directory at once, a link or one the user may only pass through as enter
// does.
int enterlisted(int at, const char* name, int* links, bool* readable);

// What openfile gives for a file it has seen but not opened.
constexpr int notopened = -2;

// Opens the file name in the directory dir for reading, where it is a
// regular file, with what it is in *st; anything else (a directory, a FIFO,
// a device) is never opened (notopened), for the caller to see what it is
// and refuse it.  A symbolic link there is followed as enter follows one to
// a directory: its text part by part, and only when it belongs to root, to
// the running user, or to the owner of the file it leads to; a link refused
// fails as a missing file does (ENOENT), so nothing is learnt from the
// difference.  With pathonly, even a regular file is only seen.
int openfile(int dir, const char* name, int* links, struct stat* st, bool pathonly = false);

// Opens the file a host path names, text (parts separated by '/'), from at
// or, for a text that starts with '/', from the root: its directories as
// hostwalk walks them, its last part as openfile opens it.  The text is
// left as it was.
int openpath(int at, char* text, int* links, struct stat* st, bool pathonly = false);

// Opens the directory a host path names (parts separated by '/', used as
// they are), from at or, for a path that starts with '/', from the root.
int hostwalk(int at, const char* path, int* links);

} // namespace posix

#endif
