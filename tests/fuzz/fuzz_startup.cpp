// SPDX-License-Identifier: BSD-2-Clause
// The start-ups' command lines: the DOS tail as the PSP holds it, split into
// words, and the Windows arguments converted one after another into one
// block, through a conversion that writes one or two bytes a character, as
// the OEM code pages do.  Every word must come out whole and in order, the
// vectors end with a null pointer, and nothing is written past its buffer
// (the buffers are exactly as large as they say).
//   input: [0: DOS, else Windows] ...
//   DOS: the tail's length byte, then its bytes
//   Windows: [room] [slots] arguments as 16-bit characters, split at 0000h
#include "../../src/dos/commandtail.h"
#include "../../src/win/arguments.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == 0;
}

void dostail(const uint8_t* data, size_t size) {
    // The PSP's tail, 80h to FFh, with what follows it in memory after it.
    std::vector<unsigned char> psp(0x80 + 0x100, 0xCC);
    for (size_t i = 0; i < size && i < 0x80; i++) psp[0x80 + i] = data[i];
    std::vector<char> tail(128);
    std::vector<char*> args(dos::tailwords);
    char program[] = "C:\\ARCMEND.COM";
    const int argc = dos::splittail(psp.data() + 0x80, tail.data(), (unsigned)tail.size(), program,
                                    args.data(), (int)args.size());

    // The words as a plain split of the bytes within the PSP would have them.
    const unsigned length = psp[0x80] < 127 ? psp[0x80] : 127;
    std::vector<std::string> words;
    std::string word;
    for (unsigned i = 0; i <= length; i++) {
        const char c = i < length ? (char)psp[0x81 + i] : 0;
        if (!blank(c)) {
            word += c;
            continue;
        }
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (c == 0) break;
    }
    if (argc != (int)words.size() + 1 || args[0] != program || args[argc] != nullptr) abort();
    for (int i = 1; i < argc; i++) {
        if (args[i] < tail.data() || args[i] >= tail.data() + tail.size()) abort();
        if (words[i - 1] != args[i]) abort();
    }
}

// One or two bytes a character, as a double-byte code page has them: a
// character above 7Fh takes two, and 0 where they do not all fit.
int convert(const wchar_t* argument, char* to, int room) {
    int n = 0;
    for (const wchar_t* c = argument;; c++) {
        const int width = *c > 0x7F ? 2 : 1;
        if (n + width > room) return 0;
        if (width == 2) to[n++] = (char)(0x81 + (*c >> 8) % 0x7E);
        to[n++] = (char)(*c & 0x7F);
        if (!*c) return n;
    }
}

void windowsarguments(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const unsigned room = data[0] * 4u;
    const int slots = data[1] % 24;
    std::vector<std::wstring> words(1);
    for (size_t i = 2; i + 1 < size; i += 2) {
        const wchar_t c = (wchar_t)(data[i] | data[i + 1] << 8);
        if (c)
            words.back() += c;
        else
            words.emplace_back();
    }
    std::vector<wchar_t*> wargv;
    for (auto& w : words) wargv.push_back(&w[0]);
    std::vector<char> text(room);
    std::vector<char*> args(slots);
    int count = -1;
    const bool whole = win::convertarguments((int)wargv.size(), wargv.data(), convert, text.data(),
                                             room, args.data(), slots, &count);

    // What they take: each argument's bytes with its zero, and a slot each
    // with one for the null pointer.
    unsigned needed = 0;
    std::vector<std::string> expected;
    for (auto& w : words) {
        std::string bytes(w.size() * 2 + 1, 0);
        const int n = convert(w.c_str(), &bytes[0], (int)bytes.size());
        bytes.resize(n);
        expected.push_back(bytes);
        needed += (unsigned)n;
    }
    const bool fits = needed <= room && (int)words.size() + 1 <= slots;
    if (whole != fits || count < 0 || count > (int)words.size()) abort();
    if (slots == 0) return;
    if (args[count] != nullptr || (whole && count != (int)words.size())) abort();
    for (int i = 0; i < count; i++)
        if (std::string(args[i], expected[i].size()) != expected[i]) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] == 0)
        dostail(data + 1, size - 1);
    else
        windowsarguments(data + 1, size - 1);
    return 0;
}
