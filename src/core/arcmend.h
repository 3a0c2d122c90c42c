// SPDX-License-Identifier: BSD-2-Clause
// The program: one run from the banner to the exit status.  The host and
// DOS start-ups call arc::main with their platform; the small steps below
// are exposed for the unit tests.
#ifndef ARCMEND_ARCMEND_H
#define ARCMEND_ARCMEND_H

#include "platform.h"
#include "text.h"

namespace arc {

// Size of the one buffer the listing streams through (the platform build
// may choose another).
#ifndef ARC_IOBUF
#define ARC_IOBUF (64ul * 1024ul)
#endif

// Room for the paths: a file base directory of up to 255 bytes with the
// area directory and the listing's name after it, and a TRV value of up to
// 1023 bytes with \CONFIG. and a node after it.
// DOS itself takes paths of 128 bytes at most: its build has less room.
#ifndef ARC_PATHCAP
#define ARC_PATHCAP 320ul
#endif
#ifndef ARC_CONFCAP
#define ARC_CONFCAP 1040ul
#endif
constexpr unsigned long pathcap = ARC_PATHCAP;
constexpr unsigned long confcap = ARC_CONFCAP;

// The run: banner, multitasker probe, self-check, command line,
// configuration, the listing's location, the area's lock, the listing,
// the target, the conversion, the swap and the summary, in that order.
int main(Platform& sys, int argc, char** argv);

// Prints the usage screen.
void usage(Platform& sys);

// Prints the usage screen and ends the run with errorlevel.
[[noreturn]] void error(Platform& sys, int errorlevel);

// Number of archive names equal to the whole text str (0 or 1).
int arccheck(const unsigned char* str);

// The area and node scan over argv[1] .. argv[argc-2]: the first non-zero
// value of each wins, its text kept as typed.
struct Options {
    int areanumber = 0;
    int nodenumber = 0;
    Text<16> node;
    Text<16> area;                // the area's number as typed
    int areaarg = 0, nodearg = 0; // the arguments they came from, 0 for none
};
void scanoptions(int argc, char** argv, Options& o);

// Upper-cases every argument in place.
void foldargs(int argc, char** argv);

// 1 when some argument reads NOBAK from its second character on.
int findnobak(int argc, char** argv);

// Index of the target archive name (the last argument, else the second to
// last), or 0 when neither is one.
int findtarget(int argc, char** argv);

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

// The rewrite: copies from into to, every archive name after a dot replaced
// by target, in blocks the platform hands out (or in own, ownsize bytes).
// Returns 0, or 1 on a read error, 2 on a write error.  The platform scans
// the blocks as it writes them, and may still be at it when rewrite returns:
// the counts are whole once to is synced or closed.
// The counters pass 2^32 with a listing past 4 GiB, which a host may have:
// they have 64 bits there, and 32 on DOS, where no file is that large.
#ifdef ARC_COUNT32
using Count = unsigned long;
#else
using Count = unsigned long long;
#endif
struct AreaLock;
struct Counts {
    Count processed = 0;
    Count converted = 0;
    AreaLock* alive = nullptr;     // the area's lock, to show signs of life on as the rewrite goes
    unsigned long replacement = 0; // the target's bytes, for the scan
};
int rewrite(Platform& sys, int from, int to, const char* target, Counts& counts, unsigned char* own,
            unsigned long ownsize);

} // namespace arc

#endif
