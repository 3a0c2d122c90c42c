// SPDX-License-Identifier: BSD-2-Clause
#include "print.h"

namespace arc {

namespace {

// Collects console bytes and hands them on in chunks.
struct Line {
    Platform& sys;
    char buf[256];
    unsigned long n;

    explicit Line(Platform& p) : sys(p), n(0) {}
    void flush() {
        if (n) sys.console(buf, n);
        n = 0;
    }
    void put(char c) {
        if (n + 2 > sizeof buf) flush();
        if (c == '\n') buf[n++] = '\r';
        buf[n++] = c;
    }
    void puts(const char* s) {
        while (*s) put(*s++);
    }
    void putnum(unsigned long v, bool negative) {
        char digits[24];
        int k = 0;
        do {
            digits[k++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        if (negative) put('-');
        while (k) put(digits[--k]);
    }
};

} // namespace

void say(Platform& sys, const char* format, ...) {
    __builtin_va_list args;
    __builtin_va_start(args, format);
    Line out(sys);
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        f++;
        if (*f == 's') {
            out.puts(__builtin_va_arg(args, const char*));
        } else if (*f == 'd') {
            int v = __builtin_va_arg(args, int);
            out.putnum(v < 0 ? 0ul - (unsigned long)v : (unsigned long)v, v < 0);
        } else if (*f == 'u') {
            out.putnum(__builtin_va_arg(args, unsigned), false);
        } else if (f[0] == 'l' && f[1] == 'u') {
            f++;
            out.putnum(__builtin_va_arg(args, unsigned long), false);
        } else if (*f == '%') {
            out.put('%');
        } else {
            break; // an unknown conversion ends the text rather than misreading arguments
        }
    }
    out.flush();
    __builtin_va_end(args);
}

} // namespace arc
