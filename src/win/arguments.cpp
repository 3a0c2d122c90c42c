// SPDX-License-Identifier: BSD-2-Clause
#include "arguments.h"

namespace win {

// Packs the converted strings end to end in text, stopping at the first failure with count and
// args covering those before it.
bool convertarguments(int argc, wchar_t* const* wargv, Convert convert, char* text, unsigned room,
                      char** args, int argcap, int* count) {
    *count = 0;
    if (argcap < 1) return false;
    args[0] = nullptr;
    unsigned used = 0;
    for (int i = 0; i < argc; i++) {
        // One slot stays for the closing null: an argcap of 3 takes two arguments.
        if (*count + 1 >= argcap) return false;
        const unsigned left = room - used;
        // Capped because convert takes an int, which a larger room could turn negative.
        const int got = convert(wargv[i], text + used, left > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)left);
        if (got <= 0 || (unsigned)got > left) return false;
        args[(*count)++] = text + used;
        args[*count] = nullptr;
        used += (unsigned)got;
    }
    return true;
}

} // namespace win
