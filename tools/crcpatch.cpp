// Post-link step of the first build: stores the executable's checksum in
// its slot, so that the program can tell whether it has been modified.
//
//   crcpatch FILE
//
// Finds the slot's marker (it must occur exactly once), then writes the
// slot's file offset and the CRC-32 of the file, taken with the slot's
// eight bytes as zeros.
#include "../src/core/validcrc.h"

#include <cstdio>
#include <cstring>
#include <vector>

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
    memset(&bytes[where], 0, 8);
    const unsigned long crc = arc::crc32(0, bytes.data(), bytes.size());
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
