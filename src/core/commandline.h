// SPDX-License-Identifier: BSD-2-Clause
// The command line as DOS read it, and the usage screen.
#ifndef ARCMEND_COMMANDLINE_H
#define ARCMEND_COMMANDLINE_H

#include "platform.h"
#include "text.h"

namespace arc {

// The order in which the usage screen shows the archive names (indexes
// into names).
extern const int shown[10];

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

} // namespace arc

#endif
