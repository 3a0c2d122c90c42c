// SPDX-License-Identifier: BSD-2-Clause
// The scan alone, each variant this processor has, over a listing held in
// memory: GB/s and ns per dot.  As in the program, each block of 1 MiB is
// scanned just after it has come in, so it is in the cache: each is copied
// to a buffer of the program's size first, and only the scan is timed.
//   scanbench LISTING [PASSES]
#include "../src/core/scan.h"
#include "../src/core/names.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: scanbench LISTING [PASSES]\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> listing;
    unsigned char chunk[1 << 16];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, f)) > 0;)
        listing.insert(listing.end(), chunk, chunk + got);
    fclose(f);
    const int passes = argc > 2 ? atoi(argv[2]) : 9;
    const unsigned long block = 1ul << 20;
    const unsigned long replacement = arc::packed("ZIP");
    printf("listing            %zu bytes\n", listing.size());
    std::vector<unsigned char> work(block);
    for (const char* const* name = arc::scannames; *name; name++) {
        if (!arc::choosescan(*name)) continue;
        std::vector<double> seconds;
        arc::Tally tally;
        for (int pass = 0; pass < passes; pass++) {
            tally = arc::Tally();
            double spent = 0;
            for (unsigned long at = 0; at < listing.size(); at += block) {
                const unsigned long n = std::min(block, (unsigned long)listing.size() - at);
                std::copy(listing.begin() + at, listing.begin() + at + n, work.begin());
                const auto start = std::chrono::steady_clock::now();
                arc::scan(work.data(), 0, n, true, replacement, tally);
                spent +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            seconds.push_back(spent);
        }
        std::sort(seconds.begin(), seconds.end());
        const double median = seconds[seconds.size() / 2];
        printf(
            "%-10s median %.4f s (best %.4f)  %.2f GB/s  %.2f ns per dot  (%lu dots, %lu names)\n",
            *name, median, seconds.front(), listing.size() / median / 1e9,
            median / tally.dots * 1e9, tally.dots, tally.names);
    }
    arc::choosescan(nullptr);
    return 0;
}
