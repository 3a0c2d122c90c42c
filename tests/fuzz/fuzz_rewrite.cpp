// SPDX-License-Identifier: BSD-2-Clause
// The rewrite against a plain model of its rule, with every scan this
// processor has, the listing arriving in reads of random sizes through a
// buffer of random size, or through the platform's own ring of blocks whose
// scan and write it may do later.
//   input: [buffer size] [read size] [ring] listing...
#include "../../src/core/arcmend.h"
#include "../../src/core/scan.h"
#include "../unit/fakeplatform.h"
#include "listingrule.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned long bufsize = 4 + data[0] % 252;
    const unsigned long chunk = data[1] % 16;
    const int ring = data[2] % 4;
    const std::string in(reinterpret_cast<const char*>(data) + 3, size - 3);
    const rule::Converted expected = rule::convert(in, "LHA");
    const std::string& out = expected.text;

    // One platform for every scan: each starts as the first did, with the
    // ring at its first block and no file open, and only the new listing
    // made again.
    std::vector<unsigned char> buffer(bufsize);
    FakePlatform sys;
    sys.files["IN"] = in;
    sys.chunk = chunk;
    sys.ring = ring;
    sys.blocksize = bufsize;
    sys.defer = data[2] & 4;
    for (const char* const* name = arc::scannames; *name; name++) {
        if (!arc::choosescan(*name)) continue; // this processor lacks it
        sys.again();
        arc::Counts counts;
        sys.files.erase("OUT"); // the last scan's: create makes a new file only where none is
        const int to = sys.create("OUT");
        sys.files["OUT"].reserve(in.size()); // grown once, not write by write
        if (arc::rewrite(sys, sys.open("IN"), to, "LHA", counts, buffer.data(), bufsize) != 0)
            abort();
        sys.close(to);
        if (sys.files["OUT"] != out || counts.processed != expected.processed ||
            counts.converted != expected.converted)
            abort();
    }
    arc::choosescan(nullptr);
    return 0;
}
