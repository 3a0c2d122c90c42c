// SPDX-License-Identifier: BSD-2-Clause
#include "handles.h"

namespace win {

namespace {

// A null entry is a free slot; a number is an index, 0 to 7, given out again once closehandle has
// cleared it.
HANDLE table[8]; // the configuration, the listing, the temporary, the program itself

} // namespace

int keephandle(HANDLE h) {
    for (int k = 0; k < (int)(sizeof table / sizeof table[0]); k++) {
        if (!table[k]) {
            table[k] = h;
            return k;
        }
    }
    // The handle is taken over even on failure: the caller must not close it again.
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
    // Cleared before the close, so the slot is free even when CloseHandle fails.
    table[number] = nullptr;
    return CloseHandle(h) != 0;
}

bool writeall(HANDLE h, const void* buffer, unsigned long count) {
    const char* bytes = (const char*)buffer;
    while (count) {
        DWORD done;
        if (!WriteFile(h, bytes, count, &done, nullptr)) return false;
        // A write that succeeds with 0 bytes would otherwise repeat for ever.
        if (done == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        bytes += done;
        count -= done;
    }
    return true;
}

} // namespace win
