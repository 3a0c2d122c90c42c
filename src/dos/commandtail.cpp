// SPDX-License-Identifier: BSD-2-Clause
#include "commandtail.h"

namespace dos {

int splittail(const unsigned char* counted, char* tail, unsigned tailcap, char* program,
              char** args, int argcap) {
    unsigned length = counted[0];
    if (length > tailbytes) length = tailbytes;
    // One byte stays for the closing zero; tailcap must be at least 1, or the subtraction wraps.
    if (length > tailcap - 1) length = tailcap - 1;
    for (unsigned i = 0; i < length; i++) tail[i] = (char)counted[1 + i];
    tail[length] = 0;
    int argc = 0;
    args[argc++] = program;
    char* p = tail;
    // Zeroing the separators ends each word in place: " -A2 zip" gives "-A2" and "zip". One slot
    // stays for the null pointer.
    while (*p && argc < argcap - 1) {
        while (*p == ' ' || *p == '\t' || *p == '\r') *p++ = 0;
        // Trailing blanks would otherwise add an empty argument.
        if (!*p) break;
        args[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') p++;
    }
    args[argc] = nullptr;
    return argc;
}

} // namespace dos
