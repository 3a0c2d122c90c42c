// SPDX-License-Identifier: BSD-2-Clause
// The recovery's test of a leftover, against the listing's rule: a file
// left by a run cut short is a whole conversion of a listing when it is
// the listing itself, or the listing with every archive name made one
// target's.  Read through a buffer of random size, in reads of random
// sizes, from either side of a random cut.
//   input: [buffer size] [read size] [made: a target's conversion, changed
//   at one place, or bytes of its own] [place] [byte] listing... (made...)
#include "../../src/core/recovery.h"
#include "../unit/fakeplatform.h"
#include "listingrule.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const unsigned long bufsize = 2 + data[0] % 64;
    const unsigned long chunk = data[1] % 8;
    const unsigned form = data[2];
    const unsigned place = data[3];
    const char byte = (char)data[4];
    std::string old(reinterpret_cast<const char*>(data) + 5, size - 5);
    std::string made;
    if (form % 32 < 10) {
        made = rule::convert(old, rule::archives[form % 32]).text;
        if (form & 0x20 && !made.empty()) made[place % made.size()] = byte;
    } else {
        const size_t cut = old.size() / 2;
        made = old.substr(cut);
        old.resize(cut);
    }
    bool expected = made == old;
    for (const char* target : rule::archives)
        expected = expected || rule::convert(old, target).text == made;

    FakePlatform sys;
    sys.files["OLD"] = old;
    sys.files["MADE"] = made;
    sys.chunk = chunk;
    std::vector<unsigned char> buffer(bufsize);
    if (arc::wholeconversion(sys, "OLD", "MADE", buffer.data(), bufsize, nullptr) != expected)
        abort();
    if (sys.openfiles != 0) abort(); // both closed again
    return 0;
}
