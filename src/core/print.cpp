// SPDX-License-Identifier: BSD-2-Clause
#include "print.h"

namespace arc {

namespace {

// The bytes of the UTF-8 character at s, where one starts there that is no
// C1 control (U+0080 to U+009F, C2h 80h to C2h 9Fh): 0 where none does.
// The bytes end at the text's zero, which continues no character.
unsigned long utf8length(const unsigned char* s) {
    const unsigned char c = s[0];
    const unsigned long n = c == 0xC2                ? (s[1] >= 0xA0 && s[1] <= 0xBF ? 2 : 0)
                            : c >= 0xC3 && c <= 0xDF ? 2
                            : c >= 0xE0 && c <= 0xEF ? 3
                            : c >= 0xF0 && c <= 0xF4 ? 4
                                                     : 0;
    for (unsigned long k = 1; k < n; k++)
        if (s[k] < 0x80 || s[k] > 0xBF) return 0;
    return n;
}

// Collects bytes for the console, or for standard error, and hands them on
// in chunks.  A line for standard error goes on in one piece, so that lines
// of runs that share the stream never mix: one longer than the buffer is cut.
template <unsigned long room> struct Line {
    Platform& sys;
    bool console;
    char buf[room];
    unsigned long n;

    bool outside = false; // the bytes are text from outside
    Line(Platform& p, bool toconsole) : sys(p), console(toconsole), n(0) {}
    void flush() {
        if (n) console ? sys.console(buf, n, outside) : sys.diagnostic(buf, n);
        n = 0;
    }
    // A text to be printed: from outside, as far as the console can tell.
    // On standard error, which a terminal or a log shows as it is, a control
    // byte of it is shown as an escape (\x1b, \r), so that no byte of a
    // configuration moves the cursor or makes a line of its own there: the
    // C0 bytes, DEL, and the C1 bytes 80h to 9Fh (9Bh is a terminal's CSI),
    // alone or after C2h as UTF-8 gives them.  A UTF-8 character whose
    // bytes merely include one of 80h to 9Fh (a host's Cyrillic name: "р" is
    // D1h 80h) is no control and stays whole, as do backslashes, DOS's
    // separators, and the DOS text's other bytes from A0h up.
    void putarg(const char* s) {
        if (diagnostics && !console) { // standard error is the hosts' alone
            for (; *s; s++) {
                const unsigned char c = (unsigned char)*s;
                const unsigned long whole = utf8length((const unsigned char*)s);
                if (whole > 1) {
                    for (unsigned long k = 1; k < whole; k++) put(*s++);
                    put(*s);
                } else if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != 0xC2) {
                    put((char)c);
                } else if (c == '\r' || c == '\n' || c == '\t') {
                    put('\\');
                    put(c == '\r' ? 'r' : c == '\n' ? 'n' : 't');
                } else {
                    put('\\');
                    put('x');
                    put("0123456789abcdef"[c >> 4]);
                    put("0123456789abcdef"[c & 15]);
                }
            }
            return;
        }
        flush();
        outside = true;
        puts(s);
        flush();
        outside = false;
    }
    void put(char c) {
        if (!console) {
            if (n + 1 < sizeof buf) buf[n++] = c;
            return;
        }
        if (n + 2 > sizeof buf) flush();
        if (c == '\n') buf[n++] = '\r';
        buf[n++] = c;
    }
    void puts(const char* s) {
        while (*s) put(*s++);
    }
    void putnum(unsigned long v, bool negative) {
        Text<24> digits;
        decimal(v, digits);
        if (negative) put('-');
        puts(digits.s);
    }
};

// Room for a console chunk, and for a line on standard error with two host
// paths in it.
constexpr unsigned long consoleroom = 256;
constexpr unsigned long diagnosticroom = 2 * hostpathcap + 256;

template <class Out> void format(Out& out, const char* format, __builtin_va_list args) {
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        f++;
        if (*f == 's') {
            out.putarg(__builtin_va_arg(args, const char*));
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
}

} // namespace

void say(Platform& sys, const char* text, ...) {
    __builtin_va_list args;
    __builtin_va_start(args, text);
    Line<consoleroom> out(sys, true);
    format(out, text, args);
    out.flush();
    __builtin_va_end(args);
}

#if ARC_HOST
void writenote(Platform& sys, const char* text, ...) {
    __builtin_va_list args;
    __builtin_va_start(args, text);
    Line<diagnosticroom> out(sys, false);
    format(out, text, args);
    if (out.n && out.buf[out.n - 1] != '\n') out.buf[out.n - 1] = '\n'; // cut: still one line
    out.flush();
    __builtin_va_end(args);
}
#endif

} // namespace arc
