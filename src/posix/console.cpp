// SPDX-License-Identifier: BSD-2-Clause
// The console: the program's exact bytes, or on a UTF-8 terminal the code
// page 437 characters they stand for.
#include "posixplatform.h"

#include "../core/cp437.h"
#include "writeall.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <unistd.h>

namespace posix {

bool utf8terminal() {
    // Redirected or piped output stays the exact bytes; only a terminal
    // whose locale is UTF-8 gets the characters translated.
    return isatty(1) && setlocale(LC_CTYPE, "") && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void PosixPlatform::console(const char* bytes, unsigned long count, bool outside) {
    if (!unicode_) {
        writeall(1, bytes, count);
        return;
    }
    char out[768]; // three UTF-8 bytes at most for each byte in
    size_t n = 0;
    for (unsigned long i = 0; i < count; i++) {
        const unsigned cp = arc::cp437((unsigned char)bytes[i], outside);
        if (cp < 0x80) {
            out[n++] = (char)cp;
        } else {
            if (cp < 0x800) {
                out[n++] = (char)(0xC0 | cp >> 6);
            } else {
                out[n++] = (char)(0xE0 | cp >> 12);
                out[n++] = (char)(0x80 | ((cp >> 6) & 0x3F));
            }
            out[n++] = (char)(0x80 | (cp & 0x3F));
        }
        if (n + 3 > sizeof out) {
            writeall(1, out, n);
            n = 0;
        }
    }
    writeall(1, out, n);
}

} // namespace posix
