// SPDX-License-Identifier: BSD-2-Clause
// The rewrite against a plain model of its rule, with every scan this
// processor has, the listing arriving in reads of random sizes through a
// buffer of random size, or through the platform's own ring of blocks whose
// scan and write it may do later.
//   input: [buffer size] [read size] [ring] listing...
#include "../../src/core/arcmend.h"
#include "../../src/core/scan.h"
#include "../unit/fakeplatform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One of the archive names, in the three bytes at p (fewer where the
// listing ends before them).  Byte by byte: a library comparison would be
// traced as the program's.
bool isName(const char* p, size_t left) {
    static const char names[][4] = {"ARJ", "ZIP", "SDN", "LZH", "ARC",
                                    "PAK", "SQZ", "ICE", "ZOO", "LHA"};
    if (left < 3) return false;
    for (const char* n : names)
        if (p[0] == n[0] && p[1] == n[1] && p[2] == n[2]) return true;
    return false;
}

// The listing as the rule has it: the same length; only the three bytes
// after a dot may change, and only into the target; and the counts.
std::string model(const std::string& in, arc::Counts& counts) {
    std::string out = in;
    counts = arc::Counts();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '.') continue;
        counts.processed++;
        if (isName(in.data() + i + 1, in.size() - i - 1)) {
            counts.converted++;
            out.replace(i + 1, 3, "LHA");
        }
        i += std::min<size_t>(3, in.size() - i - 1);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned long bufsize = 4 + data[0] % 252;
    const unsigned long chunk = data[1] % 16;
    const int ring = data[2] % 4;
    const std::string in(reinterpret_cast<const char*>(data) + 3, size - 3);
    arc::Counts expected;
    const std::string out = model(in, expected);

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
