// SPDX-License-Identifier: BSD-2-Clause
#include "scan.h"

#include "names.h"
#include "text.h"

#if defined(__x86_64__) && !defined(ARC_PORTABLE_SCAN)
#define ARC_MASKSCAN 1
#include <immintrin.h>
#endif

namespace arc {

namespace {

// The unit at three (the bytes after a dot): counted, and the name replaced
// by a select of data.
inline void unit3(unsigned char* three, unsigned long replacement, Tally& tally) {
    const unsigned hit = arcname(packed(three));
    const unsigned char keep = (unsigned char)(hit - 1); // all ones when no name is there
    for (int k = 0; k < 3; k++)
        three[k] = (unsigned char)((three[k] & keep) | ((replacement >> (8 * k)) & ~keep));
    tally.dots++;
    tally.names += hit;
}

// The portable scan: one dot at a time.  Used by the DOS programs, on
// processors without the mask scans, and for what the mask scans leave.
unsigned long plainscan(unsigned char* buffer, unsigned long pos, unsigned long length, bool last,
                        unsigned long replacement, Tally& tally) {
    while (pos < length) {
        const void* dot = __builtin_memchr(buffer + pos, '.', length - pos);
        if (!dot) return length;
        const unsigned long at = (unsigned long)((const unsigned char*)dot - buffer);
        if (at + 3 < length) {
            unit3(buffer + at + 1, replacement, tally);
            pos = at + 4;
        } else if (last) {
            tally.dots++; // a dot with fewer than three bytes after it ends the listing
            return length;
        } else {
            return at;
        }
    }
    return pos;
}

#ifdef ARC_MASKSCAN
// The same with the byte after the three too: one load and one store of
// four bytes.  Returns 1 on a name.
inline unsigned unit4(unsigned char* three, unsigned replacement) {
    unsigned four;
    __builtin_memcpy(&four, three, 4);
    const unsigned hit = arcname(four & 0xFFFFFFu);
    const unsigned take = (0u - hit) & 0xFFFFFFu; // the three bytes, on a name
    four = (four & ~take) | (replacement & take);
    __builtin_memcpy(three, &four, 4);
    return hit;
}

// Whole stretches of 64 bytes whose dots all have four bytes after them in
// the buffer, with the dots of each stretch found at once as a bit mask.
// The counts stay in registers until the end: kept in the tally, each
// store to the buffer would have to be ordered against them.
template <unsigned long long (*dotmask)(const unsigned char*)>
inline __attribute__((always_inline)) unsigned long
maskscan(unsigned char* buffer, unsigned long pos, unsigned long length, unsigned replacement,
         Tally& tally) {
    unsigned long dots = 0, names = 0;
    while (pos + 64 + 4 <= length) {
        unsigned long long m = dotmask(buffer + pos);
        unsigned long next = pos + 64;
        while (m) {
            const unsigned k = (unsigned)__builtin_ctzll(m);
            names += unit4(buffer + pos + k + 1, replacement);
            dots++;
            if (k + 4 >= 64) { // the unit runs into the next stretch
                next = pos + k + 4;
                break;
            }
            m &= ~0ull << (k + 4);
        }
        pos = next;
    }
    tally.dots += dots;
    tally.names += names;
    return pos;
}

inline unsigned long long sse2mask(const unsigned char* p) {
    const __m128i dot = _mm_set1_epi8('.');
    unsigned long long m = 0;
    for (int k = 0; k < 4; k++) {
        const __m128i v = _mm_loadu_si128((const __m128i*)(p + 16 * k));
        m |= (unsigned long long)(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, dot)) << (16 * k);
    }
    return m;
}

__attribute__((target("avx2"))) inline unsigned long long avx2mask(const unsigned char* p) {
    const __m256i dot = _mm256_set1_epi8('.');
    const __m256i a = _mm256_loadu_si256((const __m256i*)p);
    const __m256i b = _mm256_loadu_si256((const __m256i*)(p + 32));
    return (unsigned long long)(unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, dot)) |
           (unsigned long long)(unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, dot)) << 32;
}

__attribute__((target("avx512f,avx512bw"))) inline unsigned long long
avx512mask(const unsigned char* p) {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512((const void*)p), _mm512_set1_epi8('.'));
}

using Scan = unsigned long (*)(unsigned char*, unsigned long, unsigned long, unsigned, Tally&);

unsigned long sse2scan(unsigned char* b, unsigned long pos, unsigned long n, unsigned r, Tally& t) {
    return maskscan<sse2mask>(b, pos, n, r, t);
}

__attribute__((target("avx2"))) unsigned long avx2scan(unsigned char* b, unsigned long pos,
                                                       unsigned long n, unsigned r, Tally& t) {
    return maskscan<avx2mask>(b, pos, n, r, t);
}

__attribute__((target("avx512f,avx512bw"))) unsigned long
avx512scan(unsigned char* b, unsigned long pos, unsigned long n, unsigned r, Tally& t) {
    return maskscan<avx512mask>(b, pos, n, r, t);
}

struct Variant {
    const char* name;
    Scan scan;
    bool (*runs)();
    bool (*pays)(); // whether it is faster here than the variants after it
};

bool always() {
    return true;
}

// The 64-byte scan is chosen only on processors that also have AVX-512
// VBMI.  On older ones with AVX-512 (Skylake-SP) it is slower than the
// 32-byte scan: 512-bit work costs them clock speed.
const Variant variants[] = {
    {"avx512", avx512scan,
     [] { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); },
     [] { return (bool)__builtin_cpu_supports("avx512vbmi"); }},
    {"avx2", avx2scan, [] { return (bool)__builtin_cpu_supports("avx2"); }, always},
    {"sse2", sse2scan, always, always},
    {"portable", nullptr, always, always},
};

// The scan in use: the best the processor has, until a test chooses.
Scan bestscan() {
    __builtin_cpu_init();
    for (const Variant& v : variants)
        if (v.runs() && v.pays()) return v.scan;
    return nullptr;
}

Scan chosen = bestscan();
#endif

} // namespace

#ifdef ARC_MASKSCAN
const char* const scannames[] = {"avx512", "avx2", "sse2", "portable", nullptr};

bool choosescan(const char* name) {
    if (!name) {
        chosen = bestscan();
        return true;
    }
    for (const Variant& v : variants) {
        if (sametext(v.name, name) && v.runs()) {
            chosen = v.scan;
            return true;
        }
    }
    return false;
}
#else
const char* const scannames[] = {"portable", nullptr};

bool choosescan(const char* name) {
    return !name || sametext(name, "portable");
}
#endif

unsigned long scan(unsigned char* buffer, unsigned long pos, unsigned long length, bool last,
                   unsigned long replacement, Tally& tally) {
#ifdef ARC_MASKSCAN
    if (chosen) pos = chosen(buffer, pos, length, (unsigned)replacement, tally);
#endif
    return plainscan(buffer, pos, length, last, replacement, tally);
}

} // namespace arc
