// SPDX-License-Identifier: BSD-2-Clause
// The run record: what one step of the run hands to the next, from the
// command line to the swap.
#ifndef ARCMEND_RUN_H
#define ARCMEND_RUN_H

#include "arcmend.h"
#include "arealock.h"

namespace arc {

// The listing and the self-check stream through this.
extern unsigned char iobuf[ARC_IOBUF];

struct Run {
    Options o;
    int nobak = 0;
    Text<confcap> conf, conf1;
    int config = -1;
    int b = 0;
    char base[256];
    bool cut = false; // the configuration ends before its file base directory does
    Text<pathcap> filename;
    Text<16> filen;
    const char* areadir = nullptr;
    PathParts parts;
    Text<pathcap> filbak, tmp;
    Text<pathcap> aside; // the old backup, while it gives way
    int from = -1, to = -1;
    Text<16> archive; // the target format
    Counts counts;
    const char* configname = nullptr; // the configuration that was read
    AreaLock area;
};

} // namespace arc

#endif
