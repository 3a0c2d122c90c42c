// SPDX-License-Identifier: BSD-2-Clause
#include "elfimage.h"

#include <cstddef>
#include <cstdint>

namespace elf {

namespace {

// The parts of the ELF format used here (64-bit), as the System V ABI lays
// them out; the patch step runs on hosts that have no <elf.h>.
struct Elf64_Ehdr {
    unsigned char e_ident[16];
    uint16_t e_type, e_machine;
    uint32_t e_version;
    uint64_t e_entry, e_phoff, e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct Elf64_Phdr {
    uint32_t p_type, p_flags;
    uint64_t p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align;
};
struct Elf64_Shdr {
    uint32_t sh_name, sh_type;
    uint64_t sh_flags, sh_addr, sh_offset, sh_size;
    uint32_t sh_link, sh_info;
    uint64_t sh_addralign, sh_entsize;
};
static_assert(sizeof(Elf64_Ehdr) == 64 && sizeof(Elf64_Phdr) == 56 && sizeof(Elf64_Shdr) == 64,
              "ELF headers laid out as the format has them");
constexpr int EI_CLASS = 4, EI_DATA = 5;
constexpr unsigned char ELFCLASS64 = 2, ELFDATA2LSB = 1;
constexpr uint32_t PT_LOAD = 1, SHT_NOBITS = 8;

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
    Elf64_Ehdr h;
    if (!read(file, 0, &h, sizeof h) || !iself(h.e_ident) || h.e_ident[EI_CLASS] != ELFCLASS64 ||
        h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_phentsize != sizeof(Elf64_Phdr))
        return false;
    unsigned long end = sizeof h, last;
    if (!endwithin(h.e_phoff, (unsigned long)h.e_phnum * sizeof(Elf64_Phdr), length, &last))
        return false;
    if (last > end) end = last;
    Elf64_Phdr ps[32]; // the tables are read a few dozen entries at a time
    for (unsigned i = 0; i < h.e_phnum; i++) {
        const unsigned k = i % 32;
        if (k == 0 && !read(file, h.e_phoff + i * sizeof ps[0], ps,
                            (h.e_phnum - i < 32 ? h.e_phnum - i : 32) * sizeof ps[0]))
            return false;
        const Elf64_Phdr& p = ps[k];
        if (p.p_type != PT_LOAD) continue;
        if (!endwithin(p.p_offset, p.p_filesz, length, &last) || !addspan(spans, p.p_offset, last))
            return false;
        if (last > end) end = last;
    }
    if (spans.count == 0) return false;
    // The header's description of the section header table is loaded but
    // never used, and strip rewrites it: it does not count.
    if (!removespan(spans, offsetof(Elf64_Ehdr, e_shoff), offsetof(Elf64_Ehdr, e_flags)) ||
        !removespan(spans, offsetof(Elf64_Ehdr, e_shentsize), sizeof(Elf64_Ehdr)))
        return false;
    if (h.e_shoff != 0) {
        if (h.e_shentsize != sizeof(Elf64_Shdr) ||
            !endwithin(h.e_shoff, (unsigned long)h.e_shnum * sizeof(Elf64_Shdr), length, &last))
            return false;
        if (last > end) end = last;
        Elf64_Shdr ss[32];
        for (unsigned i = 0; i < h.e_shnum; i++) {
            const unsigned k = i % 32;
            if (k == 0 && !read(file, h.e_shoff + i * sizeof ss[0], ss,
                                (h.e_shnum - i < 32 ? h.e_shnum - i : 32) * sizeof ss[0]))
                return false;
            const Elf64_Shdr& s = ss[k];
            if (s.sh_type == SHT_NOBITS) continue;
            if (!endwithin(s.sh_offset, s.sh_size, length, &last)) return false;
            if (last > end) end = last;
        }
    }
    return end == length; // nothing appended
}

} // namespace elf
