// SPDX-License-Identifier: BSD-2-Clause
// The console: on a console window the code page 437 characters the bytes
// stand for, as the DOS screen showed them; redirected or piped, the exact
// bytes.  No C runtime stdio, whose text mode would turn CR LF into CR CR LF.
#include "winplatform.h"

#include "../core/cp437.h"
#include "handles.h"

#include <windows.h>

namespace win {

void WinPlatform::console(const char* bytes, unsigned long count, bool outside) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || !out) return;
    DWORD done;
    if (!onconsole_) {
        writeall(out, bytes, count);
        return;
    }
    wchar_t wide[256];
    DWORD n = 0;
    for (unsigned long i = 0; i < count; i++) {
        const unsigned char c = (unsigned char)bytes[i];
        wide[n++] = (wchar_t)arc::cp437(c, outside);
        if (n == sizeof wide / sizeof wide[0] || i + 1 == count) {
            WriteConsoleW(out, wide, n, &done, nullptr);
            n = 0;
        }
    }
}

} // namespace win
