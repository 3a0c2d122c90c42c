// SPDX-License-Identifier: BSD-2-Clause
// The command line: random argument vectors through the option scan, the
// case folding, NOBAK, the target choice and the listing's name.
//   input: arguments separated by zero bytes
#include "../../src/core/arcmend.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"ARCM286"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 12; i++) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += (char)data[i];
        }
    }
    words.push_back(word);
    std::vector<std::vector<char>> store;
    std::vector<char*> argv;
    for (auto& w : words) store.emplace_back(w.begin(), w.end()), store.back().push_back(0);
    for (auto& s : store) argv.push_back(s.data());
    const int argc = (int)argv.size();

    arc::Options o;
    arc::scanoptions(argc, argv.data(), o);
    if (o.areanumber < 0 || o.areanumber > 32767 || o.nodenumber < 0 || o.nodenumber > 32767)
        abort();
    if (strlen(o.node.s) >= sizeof o.node.s || strlen(o.area.s) >= sizeof o.area.s) abort();

    arc::foldargs(argc, argv.data());
    for (char* a : argv)
        for (char* p = a; *p; p++)
            if (*p >= 'a' && *p <= 'z') abort();
    const int nobak = arc::findnobak(argc, argv.data());
    if (nobak != 0 && nobak != 1) abort();
    if (argc >= 3) {
        const int t = arc::findtarget(argc, argv.data());
        if (t && (t < argc - 2 || !arc::arccheck((const unsigned char*)argv[t]))) abort();
    }

    // A listing name that is used is a plain DOS 8.3 name: FILE?????.BBS.
    arc::Text<16> filen;
    arc::listingname(o.areanumber, o.area.s, filen);
    if (!filen.lost) {
        const char* dot = strchr(filen.s, '.');
        if (!dot || dot - filen.s > 8 || strcmp(dot, ".BBS") != 0 || strpbrk(filen.s, "\\/:"))
            abort();
    }
    return 0;
}
