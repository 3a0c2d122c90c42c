// SPDX-License-Identifier: BSD-2-Clause
// The rewrite against a plain model of its rule, with every scan this
// processor has, the listing arriving in reads of random sizes through a
// buffer of random size, or through the platform's own ring of blocks whose
// scan and write it may do later.
//   input: [buffer size] [read size] [ring] listing...
#include "../../src/core/arcmend.h"
#include "../../src/core/scan.h"
#include "../unit/fakeplatform.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool isName(const std::string& three) {
    static const char* names[] = {"ARJ", "ZIP", "SDN", "LZH", "ARC",
                                  "PAK", "SQZ", "ICE", "ZOO", "LHA"};
    for (const char* n : names)
        if (three == n) return true;
    return false;
}

// Same length; only the three bytes after a dot may change, and only into
// the target; the counts as the rule gives them.
void check(const std::string& in, const std::string& out, const arc::Counts& counts) {
    if (out.size() != in.size()) abort();
    unsigned long dots = 0, names = 0;
    for (size_t i = 0; i < in.size(); i++) {
        if (out[i] != in[i]) abort(); // outside the units nothing changes
        if (in[i] != '.') continue;
        dots++;
        const std::string three = in.substr(i + 1, 3);
        const std::string got = out.substr(i + 1, 3);
        if (isName(three)) {
            names++;
            if (got != "LHA") abort();
        } else if (got != three) {
            abort();
        }
        i += three.size();
    }
    if (counts.processed != dots || counts.converted != names) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned long bufsize = 4 + data[0] % 252;
    const unsigned long chunk = data[1] % 16;
    const int ring = data[2] % 4;
    const std::string in(reinterpret_cast<const char*>(data) + 3, size - 3);

    for (const char* const* name = arc::scannames; *name; name++) {
        if (!arc::choosescan(*name)) continue; // this processor lacks it
        FakePlatform sys;
        sys.files["IN"] = in;
        sys.chunk = chunk;
        sys.ring = ring;
        sys.blocksize = bufsize;
        sys.defer = data[2] & 4;
        std::vector<unsigned char> buffer(bufsize);
        arc::Counts counts;
        const int to = sys.create("OUT");
        if (arc::rewrite(sys, sys.open("IN"), to, "LHA", counts, buffer.data(), bufsize) != 0)
            abort();
        sys.close(to);
        check(in, sys.files["OUT"], counts);
    }
    arc::choosescan(nullptr);
    return 0;
}
