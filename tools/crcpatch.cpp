// SPDX-License-Identifier: BSD-2-Clause
// Post-link step of the first build: stores the executable's checksum in
// its slot, so that the program can tell whether it has been modified.
//
//   crcpatch FILE
//
// Finds the slot's marker (it must occur exactly once), then writes the
// slot's file offset and the CRC-32 of what the program checks: for an ELF
// program the bytes of its loaded segments, for any other (a .COM or .EXE
// program) the whole file, with the slot's eight bytes as zeros either way.
#include "../src/core/validcrc.h"
#include "../src/elf/elfimage.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool readat(void* file, unsigned long offset, void* buffer, unsigned long count) {
    const std::vector<unsigned char>& bytes = *(const std::vector<unsigned char>*)file;
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    memcpy(buffer, bytes.data() + offset, count);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: crcpatch FILE\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "r+b");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes;
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    if (ferror(f)) {
        perror(argv[1]);
        return 1;
    }

    const unsigned char* marker = (const unsigned char*)arc::virusdat;
    size_t where = 0;
    int found = 0;
    for (size_t i = 0; i + arc::slotsize <= bytes.size(); i++) {
        if (memcmp(&bytes[i], marker, arc::slotmarker) == 0) {
            where = i + arc::slotmarker;
            found++;
        }
    }
    if (found != 1) {
        fprintf(stderr, "crcpatch: %s: found the checksum slot %d times, not once\n", argv[1],
                found);
        return 1;
    }

    arc::Spans spans;
    if (bytes.size() >= 4 && elf::iself(bytes.data())) {
        if (!elf::elfspans(readat, &bytes, bytes.size(), spans)) {
            fprintf(stderr, "crcpatch: %s: not an ELF program the check can cover\n", argv[1]);
            return 1;
        }
        bool inside = false;
        for (int s = 0; s < spans.count; s++)
            inside =
                inside || (spans.start[s] <= where - arc::slotmarker && where + 8 <= spans.end[s]);
        if (!inside) {
            fprintf(stderr, "crcpatch: %s: the checksum slot is not in a loaded segment\n",
                    argv[1]);
            return 1;
        }
    } else {
        spans.whole();
    }
    const unsigned long crc = arc::spancrc(bytes.data(), bytes.size(), spans, where);
    unsigned char slot[8];
    for (int k = 0; k < 4; k++) {
        slot[k] = (unsigned char)(where >> (8 * k));
        slot[4 + k] = (unsigned char)(crc >> (8 * k));
    }
    if (fseek(f, (long)where, SEEK_SET) != 0 || fwrite(slot, 1, 8, f) != 8 || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
