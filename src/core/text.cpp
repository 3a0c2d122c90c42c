// SPDX-License-Identifier: BSD-2-Clause
#include "text.h"

namespace arc {

void textaddc(char* s, unsigned long room, unsigned long& n, bool& lost, char c) {
    // One place stays free for the closing zero, so a room of 24 holds 23 characters.
    if (c == 0 || n + 1 >= room) {
        // Dropping a zero byte loses nothing; once set, lost stays set.
        lost = lost || c != 0;
        return;
    }
    s[n++] = c;
    s[n] = 0;
}

void textadd(char* s, unsigned long room, unsigned long& n, bool& lost, const char* t) {
    while (*t) textaddc(s, room, n, lost, *t++);
}

} // namespace arc
