// SPDX-License-Identifier: BSD-2-Clause
// Fixed-capacity texts for the run record.
//
// A Text never writes past its end.  When something does not fit, the text
// keeps what did and remembers that it is incomplete (lost); a path that is
// incomplete is never handed to the disk, so a cut-off text can never name
// some other file.
#ifndef ARCMEND_TEXT_H
#define ARCMEND_TEXT_H

namespace arc {

// The one copy of the code behind every Text, whatever its room: for the
// DOS programs, which have little.
void textaddc(char* s, unsigned long room, unsigned long& n, bool& lost, char c);
void textadd(char* s, unsigned long room, unsigned long& n, bool& lost, const char* t);

template <unsigned long N> struct Text {
    char s[N];
    unsigned long n;
    bool lost;

    Text() { clear(); }
    void clear() {
        n = 0;
        s[0] = 0;
        lost = false;
    }
    void addc(char c) { textaddc(s, N, n, lost, c); }
    void add(const char* t) { textadd(s, N, n, lost, t); }
    template <unsigned long M> void add(const Text<M>& t) {
        add(t.s);
        lost = lost || t.lost;
    }
    void set(const char* t) {
        clear();
        add(t);
    }
};

// The decimal digits of an unsigned number.
template <class N> void decimal(N v, Text<24>& out) {
    char digits[24];
    int k = 0;
    do {
        digits[k++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    out.clear();
    while (k) out.addc(digits[--k]);
}

inline unsigned long textlen(const char* s) {
    unsigned long n = 0;
    while (s[n]) n++;
    return n;
}

inline bool sametext(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

inline bool isdigit(char c) {
    return c >= '0' && c <= '9';
}

inline char upcase(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace arc

#endif
