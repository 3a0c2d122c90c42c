// SPDX-License-Identifier: BSD-2-Clause
// The ten archive names, and the test made at every dot of the listing.
#ifndef ARCMEND_NAMES_H
#define ARCMEND_NAMES_H

namespace arc {

// The archive names in the order they are checked.
constexpr char names[10][4] = {"ARJ", "ZIP", "SDN", "LZH", "ARC",
                               "PAK", "SQZ", "ICE", "ZOO", "LHA"};

// Three bytes as one number, the first in the low byte (as a little-endian
// load of them gives it).
template <typename Byte> constexpr unsigned long packed(const Byte* p) {
    return (unsigned long)(unsigned char)p[0] | (unsigned long)(unsigned char)p[1] << 8 |
           (unsigned long)(unsigned char)p[2] << 16;
}

// The names by a hash of their three bytes, so that the test made at every
// dot of the listing is one load and one compare, without branches that the
// processor would mispredict.  The multiplier gives each name its own slot.
constexpr unsigned long hashfactor = 523;
constexpr unsigned slotof(unsigned long v) {
    return (unsigned)(((v * hashfactor) & 0xFFFFFFFFul) >> 26);
}
struct NameSlots {
    unsigned long slot[64];
};
constexpr NameSlots nameslots() {
    NameSlots t{};
    for (unsigned long& s : t.slot) s = 0xFFFFFFFFul; // no three bytes pack to this
    for (const char* name : names) t.slot[slotof(packed(name))] = packed(name);
    return t;
}
constexpr NameSlots slots = nameslots();
constexpr bool everynamefound() {
    for (const char* name : names)
        if (slots.slot[slotof(packed(name))] != packed(name)) return false;
    return true;
}
static_assert(everynamefound(), "two archive names share a slot: choose another hashfactor");

// 1 when the packed three bytes are one of the archive names, else 0.
inline unsigned arcname(unsigned long v) {
    return slots.slot[slotof(v)] == v;
}

} // namespace arc

#endif
