// SPDX-License-Identifier: BSD-2-Clause
// Where an area's listing is, in DOS's terms.
#ifndef ARCMEND_LOCATION_H
#define ARCMEND_LOCATION_H

#include "text.h"

namespace arc {

// Room for the paths: a file base directory of up to 255 bytes with the
// area directory and the listing's name after it.  DOS itself takes paths
// of 128 bytes at most: its build has less room.
#ifndef ARC_PATHCAP
#define ARC_PATHCAP 320ul
#endif
constexpr unsigned long pathcap = ARC_PATHCAP;

// True when s is at most longest bytes, each one DOS accepts in a name.
bool dosname(const char* s, unsigned long longest);

// The name of an area's listing (FILE007.BBS); lost when the area text
// cannot form a DOS 8.3 name.
void listingname(int areanumber, const char* areatext, Text<16>& filen);

// The area directory for the area, or a null pointer outside 1 to 400.
const char* areadirectory(int areanumber);

// Splits a DOS path into drive, directory (up to the last \ or /), name and
// extension.
struct PathParts {
    Text<4> drive;
    Text<pathcap> dir;
    Text<pathcap> file;
    Text<pathcap> ext;
};
void splitpath(const char* path, PathParts& parts);

} // namespace arc

#endif
