// SPDX-License-Identifier: BSD-2-Clause
// The program: one run from the banner to the exit status.  The host and
// DOS start-ups call arc::main with their platform; the headers it takes
// in give the small steps that the unit tests call.
#ifndef ARCMEND_ARCMEND_H
#define ARCMEND_ARCMEND_H

#include "commandline.h"
#include "location.h"
#include "lockfiles.h"
#include "platform.h"
#include "rewrite.h"
#include "text.h"

namespace arc {

// Size of the one buffer the listing streams through (the platform build
// may choose another).
#ifndef ARC_IOBUF
#define ARC_IOBUF (64ul * 1024ul)
#endif

// Room for a TRV value of up to 1023 bytes with \CONFIG. and a node after
// it (the paths' room is in location.h).
#ifndef ARC_CONFCAP
#define ARC_CONFCAP 1040ul
#endif
constexpr unsigned long confcap = ARC_CONFCAP;

// The run: banner, multitasker probe, self-check, command line,
// configuration, the listing's location, the area's lock, the listing,
// the target, the conversion, the swap and the summary, in that order.
// files are the platform's steps of the area's lock.
int main(Platform& sys, LockFiles& files, int argc, char** argv);

} // namespace arc

#endif
