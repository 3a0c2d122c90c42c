// SPDX-License-Identifier: BSD-2-Clause
#include "elfimage.h"

namespace elf {

namespace {

// The parts of the ELF format used here, as the System V ABI lays them out
// for 32-bit and 64-bit files, in the file's own byte order: each field is
// decoded from its bytes, so that the reading holds on a host of either
// order and for a program of any ELF class.  The patch step runs on hosts
// that have no <elf.h>.
constexpr int EI_CLASS = 4, EI_DATA = 5;
constexpr unsigned char ELFCLASS32 = 1, ELFCLASS64 = 2, ELFDATA2LSB = 1, ELFDATA2MSB = 2;
constexpr unsigned long PT_LOAD = 1, SHT_NOBITS = 8;

// Where a class puts the fields read here, and how wide they are.
struct Layout {
    unsigned long ehsize;             // the file header
    unsigned long phoff, shoff, word; // e_phoff, e_shoff, and their width (an address's)
    unsigned long phentsize;          // where e_phentsize is; e_phnum etc. follow it
    unsigned long phsize, p_offset, p_filesz;
    unsigned long shsize, sh_type, sh_offset, sh_size;
};
constexpr Layout elf32 = {52, 28, 32, 4, 42, 32, 4, 16, 40, 4, 16, 20};
constexpr Layout elf64 = {64, 32, 40, 8, 54, 56, 8, 32, 64, 4, 24, 32};

// A field of width bytes at at, in the file's byte order.
unsigned long long field(const unsigned char* bytes, unsigned long at, unsigned long width,
                         bool big) {
    unsigned long long v = 0;
    for (unsigned long k = 0; k < width; k++)
        v |= (unsigned long long)bytes[at + k] << (8 * (big ? width - 1 - k : k));
    return v;
}

// A field that must fit an unsigned long: a 32-bit host cannot check a
// 64-bit program of 4 GiB, nor need to.
bool fitting(unsigned long long v, unsigned long* out) {
    *out = (unsigned long)v;
    return *out == v;
}

// Adds a stretch to the sorted spans, merging it with any it touches.
bool addspan(arc::Spans& spans, unsigned long start, unsigned long end) {
    if (start >= end) return true;
    int at = 0;
    while (at < spans.count && spans.end[at] < start) at++;
    if (at < spans.count && spans.start[at] <= end) { // overlaps or touches: merge
        if (start < spans.start[at]) spans.start[at] = start;
        if (end > spans.end[at]) spans.end[at] = end;
        while (at + 1 < spans.count && spans.start[at + 1] <= spans.end[at]) {
            if (spans.end[at + 1] > spans.end[at]) spans.end[at] = spans.end[at + 1];
            for (int k = at + 1; k + 1 < spans.count; k++) {
                spans.start[k] = spans.start[k + 1];
                spans.end[k] = spans.end[k + 1];
            }
            spans.count--;
        }
        return true;
    }
    if (spans.count == arc::Spans::most) return false;
    for (int k = spans.count; k > at; k--) {
        spans.start[k] = spans.start[k - 1];
        spans.end[k] = spans.end[k - 1];
    }
    spans.start[at] = start;
    spans.end[at] = end;
    spans.count++;
    return true;
}

// Takes a stretch out of the spans, splitting the one it lies in.
bool removespan(arc::Spans& spans, unsigned long start, unsigned long end) {
    for (int at = 0; at < spans.count; at++) {
        if (spans.end[at] <= start || spans.start[at] >= end) continue;
        const unsigned long after = spans.end[at];
        spans.end[at] = start > spans.start[at] ? start : spans.start[at];
        if (!addspan(spans, end, after)) return false;
        if (spans.end[at] == spans.start[at]) {
            for (int k = at; k + 1 < spans.count; k++) {
                spans.start[k] = spans.start[k + 1];
                spans.end[k] = spans.end[k + 1];
            }
            spans.count--;
        }
        return true;
    }
    return true;
}

// offset + size, false when it overflows or passes length.
bool endwithin(unsigned long offset, unsigned long size, unsigned long length, unsigned long* end) {
    *end = offset + size;
    return *end >= offset && *end <= length;
}

} // namespace

bool iself(const unsigned char* start) {
    return start[0] == 0x7F && start[1] == 'E' && start[2] == 'L' && start[3] == 'F';
}

bool elfspans(ReadAt read, void* file, unsigned long length, arc::Spans& spans) {
    spans.count = 0;
    unsigned char h[64];
    if (!read(file, 0, h, 16) || !iself(h)) return false;
    const Layout& l = h[EI_CLASS] == ELFCLASS32 ? elf32 : elf64;
    const bool big = h[EI_DATA] == ELFDATA2MSB;
    if ((h[EI_CLASS] != ELFCLASS32 && h[EI_CLASS] != ELFCLASS64) ||
        (h[EI_DATA] != ELFDATA2LSB && !big) || length < l.ehsize || !read(file, 0, h, l.ehsize))
        return false;
    unsigned long phoff, shoff;
    if (!fitting(field(h, l.phoff, l.word, big), &phoff) ||
        !fitting(field(h, l.shoff, l.word, big), &shoff))
        return false;
    const unsigned long phentsize = (unsigned long)field(h, l.phentsize, 2, big);
    const unsigned long phnum = (unsigned long)field(h, l.phentsize + 2, 2, big);
    const unsigned long shentsize = (unsigned long)field(h, l.phentsize + 4, 2, big);
    const unsigned long shnum = (unsigned long)field(h, l.phentsize + 6, 2, big);
    if (phentsize != l.phsize) return false;
    unsigned long end = l.ehsize, last;
    if (!endwithin(phoff, phnum * l.phsize, length, &last)) return false;
    if (last > end) end = last;
    unsigned char table[32 * 64]; // the tables are read a few dozen entries at a time
    for (unsigned long i = 0; i < phnum; i++) {
        const unsigned long k = i % 32;
        if (k == 0 &&
            !read(file, phoff + i * l.phsize, table, (phnum - i < 32 ? phnum - i : 32) * l.phsize))
            return false;
        const unsigned char* p = table + k * l.phsize;
        if (field(p, 0, 4, big) != PT_LOAD) continue;
        unsigned long offset, filesz;
        if (!fitting(field(p, l.p_offset, l.word, big), &offset) ||
            !fitting(field(p, l.p_filesz, l.word, big), &filesz) ||
            !endwithin(offset, filesz, length, &last) || !addspan(spans, offset, last))
            return false;
        if (last > end) end = last;
    }
    if (spans.count == 0) return false;
    // The header's description of the section header table (e_shoff, and
    // e_shentsize to its end) is loaded but never used, and strip rewrites
    // it: it does not count.
    if (!removespan(spans, l.shoff, l.shoff + l.word) ||
        !removespan(spans, l.phentsize + 4, l.ehsize))
        return false;
    if (shoff != 0) {
        if (shentsize != l.shsize || !endwithin(shoff, shnum * l.shsize, length, &last))
            return false;
        if (last > end) end = last;
        for (unsigned long i = 0; i < shnum; i++) {
            const unsigned long k = i % 32;
            if (k == 0 && !read(file, shoff + i * l.shsize, table,
                                (shnum - i < 32 ? shnum - i : 32) * l.shsize))
                return false;
            const unsigned char* sh = table + k * l.shsize;
            if (field(sh, l.sh_type, 4, big) == SHT_NOBITS) continue;
            unsigned long offset, size;
            if (!fitting(field(sh, l.sh_offset, l.word, big), &offset) ||
                !fitting(field(sh, l.sh_size, l.word, big), &size) ||
                !endwithin(offset, size, length, &last))
                return false;
            if (last > end) end = last;
        }
    }
    return end == length; // nothing appended
}

} // namespace elf
