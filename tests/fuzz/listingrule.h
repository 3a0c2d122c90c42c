// SPDX-License-Identifier: BSD-2-Clause
// The listing's rule, said as plainly as it can be, for the fuzzers to hold
// the program to: the same length; only the three bytes after a dot may
// change, and only into the target; the scan goes on after those three.
// Byte by byte: a library comparison would be traced as the program's.
#ifndef ARCMEND_FUZZ_LISTINGRULE_H
#define ARCMEND_FUZZ_LISTINGRULE_H

#include <algorithm>
#include <cstddef>
#include <string>

namespace rule {

constexpr char archives[10][4] = {"ARJ", "ZIP", "SDN", "LZH", "ARC",
                                  "PAK", "SQZ", "ICE", "ZOO", "LHA"};

// One of the archive names, in the three bytes at p (fewer where the
// listing ends before them).
inline bool isarchive(const char* p, size_t left) {
    if (left < 3) return false;
    for (const char* n : archives)
        if (p[0] == n[0] && p[1] == n[1] && p[2] == n[2]) return true;
    return false;
}

struct Converted {
    std::string text;
    unsigned long processed = 0; // dots
    unsigned long converted = 0; // archive names, the target's own among them
};

inline Converted convert(const std::string& in, const char* target) {
    Converted out;
    out.text = in;
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '.') continue;
        out.processed++;
        if (isarchive(in.data() + i + 1, in.size() - i - 1)) {
            out.converted++;
            out.text.replace(i + 1, 3, target);
        }
        i += std::min<size_t>(3, in.size() - i - 1);
    }
    return out;
}

} // namespace rule

#endif
