// SPDX-License-Identifier: BSD-2-Clause
// The 64-bit mix of splitmix64, for the hosts' tokens: every bit of its
// input reaches every bit of its output.
#ifndef ARCMEND_MIX_H
#define ARCMEND_MIX_H

namespace arc {

inline unsigned long long mix64(unsigned long long v) {
    v = (v ^ (v >> 30)) * 0xbf58476d1ce4e5b9ull;
    v = (v ^ (v >> 27)) * 0x94d049bb133111ebull;
    return v ^ (v >> 31);
}

} // namespace arc

#endif
