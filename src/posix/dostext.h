// SPDX-License-Identifier: BSD-2-Clause
// The DOS text rules of a path on a POSIX host: what DOS makes of a name
// (8.3, trailing dots and spaces), '\\' and '/' as separators, "." and ".."
// taken out before anything is looked up, and the drive letters mapped to
// host directories through DOSDRIVE_<letter>.  Nothing here opens a file:
// only the drive mapping asks the process's environment and its current
// directory.
#ifndef ARCMEND_DOSTEXT_H
#define ARCMEND_DOSTEXT_H

#include <cstddef>

namespace posix {

// Room for a DOS text: a TRV of 1023 bytes with \CONFIG. and a node, or a
// file base of 255 with the area directory and the listing's name.
constexpr size_t doscap = 1100;

bool separator(char c);
bool hasdrive(const char* dos);

// The variable that maps the drive letter to a host directory
// (DOSDRIVE_D); the text is reused by the next call.
const char* drivevariable(char letter);

// The DOS text (n bytes of it) as a key: upper case, one kind of separator.
// False when it does not fit doscap.
bool doskey(const char* dos, size_t n, char* key);

// a (n bytes) and the whole text b are the same, ignoring ASCII case.
bool sameIgnoringCase(const char* a, const char* b, size_t n);

// The part (n bytes) as DOS reads it: the name before its first dot and
// the extension after it, each without trailing spaces, cut to 8 and 3
// characters (CONFIG. is CONFIG, TARVELBBSLONG is TARVELBB).  form has room
// for 13 bytes; its length is returned, or 0 for a part DOS refuses: no
// name before the dot, or a dot in the extension (FB.., FB.X.).
size_t dosform(const char* part, size_t n, char* form);

// Where the last part of the DOS text starts.
const char* lastpart(const char* dos);

// One part of a route: a DOS name, looked up as DOS reads it, or a host
// name (of the current directory), used as it is.
struct Part {
    const char* text;
    size_t n;
    bool host;
};

// Where a DOS text leads once "." and ".." are taken out of it, as DOS
// takes them out, before anything is looked up: so X\.. is nothing, whether
// or not X exists, and ".." at a drive's root stays there.
struct Route {
    const char* start; // the host directory it starts from
    int climbs;        // ".." to go up from there first: only a path in the current directory
    Part parts[600];   // a text of doscap bytes has fewer
    int count;
};

// The route of the DOS text's first n bytes.  A text without a drive is on
// the current drive, as on DOS: where the current directory lies under no
// drive's directory, it starts there and ".." may climb above it.  False
// for a drive with no host directory, or a text of more parts than a route
// holds.
bool route(const char* dos, size_t n, Route& r);

} // namespace posix

#endif
