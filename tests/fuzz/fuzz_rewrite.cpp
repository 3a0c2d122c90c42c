// SPDX-License-Identifier: BSD-2-Clause
// The rewrite against a plain model of its rule, with the listing arriving
// in reads of random sizes through a buffer of random size.
//   input: [buffer size] [read size] listing...
#include "../../src/core/arcmend.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned long bufsize = 4 + data[0] % 252;
    const unsigned long chunk = data[1] % 16;
    const std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);

    FakePlatform sys;
    sys.files["IN"] = in;
    sys.chunk = chunk;
    std::vector<unsigned char> buffer(bufsize);
    arc::Counts counts;
    if (arc::rewrite(sys, sys.open("IN"), sys.create("OUT"), "LHA", counts, buffer.data(),
                     bufsize) != 0)
        abort();
    const std::string& out = sys.files["OUT"];

    // Same length; only the three bytes after a dot may change, and only into
    // the target.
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
    return 0;
}
