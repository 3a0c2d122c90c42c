// SPDX-License-Identifier: BSD-2-Clause
// What the compiler expects from a C library, for the freestanding DOS
// build.
extern "C" {

void* memset(void* to, int c, __SIZE_TYPE__ n) {
    unsigned char* p = (unsigned char*)to;
    while (n--) *p++ = (unsigned char)c;
    return to;
}

void* memcpy(void* to, const void* from, __SIZE_TYPE__ n) {
    unsigned char* d = (unsigned char*)to;
    const unsigned char* s = (const unsigned char*)from;
    while (n--) *d++ = *s++;
    return to;
}

void* memmove(void* to, const void* from, __SIZE_TYPE__ n) {
    unsigned char* d = (unsigned char*)to;
    const unsigned char* s = (const unsigned char*)from;
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return to;
}

void* memchr(const void* where, int c, __SIZE_TYPE__ n) {
    const unsigned char* p = (const unsigned char*)where;
    for (; n; n--, p++)
        if (*p == (unsigned char)c) return (void*)p;
    return 0;
}

// A pure virtual function can never be called here; the program just ends.
void __cxa_pure_virtual() {
    asm volatile("movw $0x4cff, %ax\n\tint $0x21");
}
}
