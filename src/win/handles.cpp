// SPDX-License-Identifier: BSD-2-Clause
#include "handles.h"

namespace win {

namespace {

HANDLE table[8]; // the configuration, the listing, the temporary, the program itself

} // namespace

int keephandle(HANDLE h) {
    for (int k = 0; k < (int)(sizeof table / sizeof table[0]); k++) {
        if (!table[k]) {
            table[k] = h;
            return k;
        }
    }
    CloseHandle(h);
    return -1;
}

HANDLE handleof(int number) {
    if (number < 0 || number >= (int)(sizeof table / sizeof table[0]) || !table[number])
        return INVALID_HANDLE_VALUE;
    return table[number];
}

bool closehandle(int number) {
    HANDLE h = handleof(number);
    if (h == INVALID_HANDLE_VALUE) return false;
    table[number] = nullptr;
    return CloseHandle(h) != 0;
}

} // namespace win
