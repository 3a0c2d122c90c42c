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

// The dots of one stretch of 64 bytes at pos, m as a bit mask, one after
// the other by the rule.  Returns where the next stretch starts: after the
// stretch, or after a unit that runs into it.
inline unsigned long stretch(unsigned char* buffer, unsigned long pos, unsigned long long m,
                             unsigned replacement, unsigned long& dots, unsigned long& names) {
    while (m) {
        const unsigned k = (unsigned)__builtin_ctzll(m);
        names += unit4(buffer + pos + k + 1, replacement);
        dots++;
        if (k + 4 >= 64) return pos + k + 4;
        m &= ~0ull << (k + 4);
    }
    return pos + 64;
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
    while (pos + 64 + 4 <= length)
        pos = stretch(buffer, pos, dotmask(buffer + pos), replacement, dots, names);
    tally.dots += dots;
    tally.names += names;
    return pos;
}

// The same, with the names tested at all 64 places of a stretch at once
// (namemask: 1 where the three bytes after a place are a name).  In most
// stretches no dot lies among the three bytes after another, so every dot
// starts a unit and its name is known at once; a stretch where one does
// takes the rule one dot at a time.
template <unsigned long long (*dotmask)(const unsigned char*),
          unsigned long long (*namemask)(const unsigned char*)>
inline __attribute__((always_inline)) unsigned long
vectorscan(unsigned char* buffer, unsigned long pos, unsigned long length, unsigned replacement,
           Tally& tally) {
    unsigned long dots = 0, names = 0;
    while (pos + 64 + 4 <= length) {
        const unsigned long long m = dotmask(buffer + pos);
        if (!m) { // a stretch with no dot costs no more than finding that out
            pos += 64;
            continue;
        }
        if (m & (m << 1 | m << 2 | m << 3)) {
            pos = stretch(buffer, pos, m, replacement, dots, names);
            continue;
        }
        unsigned long long hits = m & namemask(buffer + pos);
        dots += (unsigned long)__builtin_popcountll(m);
        names += (unsigned long)__builtin_popcountll(hits);
        for (; hits; hits &= hits - 1)
            __builtin_memcpy(buffer + pos + __builtin_ctzll(hits) + 1, &replacement, 3);
        // The last unit may run into the next stretch.
        const unsigned long last = pos + 63 - (unsigned long)__builtin_clzll(m | 1);
        pos = last + 4 > pos + 64 ? last + 4 : pos + 64;
    }
    tally.dots += dots;
    tally.names += names;
    return pos;
}

// The names in 16 slots by a key that byte-wise vector arithmetic computes
// from the three bytes: (4 * first + second + 4 * third) mod 16.  Each name
// has a slot of its own.  An empty slot holds the first name, which the
// bytes of a place that key there can never be, as that name keys elsewhere.
constexpr unsigned vectorkey(const char* name) {
    return (4u * (unsigned char)name[0] + (unsigned char)name[1] + 4u * (unsigned char)name[2]) &
           15;
}
struct KeySlots {
    alignas(16) unsigned char byte[3][16];
};
constexpr KeySlots keyslots() {
    KeySlots t{};
    for (int k = 0; k < 16; k++)
        for (int b = 0; b < 3; b++) t.byte[b][k] = (unsigned char)names[0][b];
    for (const char* name : names)
        for (int b = 0; b < 3; b++) t.byte[b][vectorkey(name)] = (unsigned char)name[b];
    return t;
}
constexpr KeySlots keyed = keyslots();
constexpr bool everykeyown() {
    for (const char* name : names)
        for (int b = 0; b < 3; b++)
            if (keyed.byte[b][vectorkey(name)] != (unsigned char)name[b]) return false;
    return true;
}
static_assert(everykeyown(), "two archive names share a key: choose another key");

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

// The names after each of the 64 places from p, 32 at a time.
__attribute__((target("avx2"))) inline unsigned long long avx2names(const unsigned char* p) {
    const __m256i low = _mm256_set1_epi8(15);
    const __m256i first =
        _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)keyed.byte[0]));
    const __m256i second =
        _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)keyed.byte[1]));
    const __m256i third =
        _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)keyed.byte[2]));
    unsigned long long m = 0;
    for (int half = 0; half < 2; half++) {
        const unsigned char* q = p + 32 * half;
        const __m256i a = _mm256_loadu_si256((const __m256i*)(q + 1));
        const __m256i b = _mm256_loadu_si256((const __m256i*)(q + 2));
        const __m256i c = _mm256_loadu_si256((const __m256i*)(q + 3));
        __m256i key = _mm256_add_epi8(a, c);
        key = _mm256_add_epi8(key, key);
        key = _mm256_add_epi8(key, key);
        key = _mm256_and_si256(_mm256_add_epi8(key, b), low);
        const __m256i hit = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_shuffle_epi8(first, key)),
                             _mm256_cmpeq_epi8(b, _mm256_shuffle_epi8(second, key))),
            _mm256_cmpeq_epi8(c, _mm256_shuffle_epi8(third, key)));
        m |= (unsigned long long)(unsigned)_mm256_movemask_epi8(hit) << (32 * half);
    }
    return m;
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

__attribute__((target("avx2"))) unsigned long avx2namescan(unsigned char* b, unsigned long pos,
                                                           unsigned long n, unsigned r, Tally& t) {
    return vectorscan<avx2mask, avx2names>(b, pos, n, r, t);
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

bool never() {
    return false;
}

// The 64-byte scan is chosen only on processors that also have AVX-512
// VBMI.  On older ones with AVX-512 (Skylake-SP) it is slower than the
// 32-byte scan: 512-bit work costs them clock speed.
const Variant variants[] = {
    {"avx512", avx512scan,
     [] { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); },
     [] { return (bool)__builtin_cpu_supports("avx512vbmi"); }},
    {"avx2", avx2scan, [] { return (bool)__builtin_cpu_supports("avx2"); }, always},
    // Measured slower than the one before it on a listing of the usual
    // density (1.5 dots in 64 bytes): testing all 64 places costs more than
    // testing the dots.
    {"avx2names", avx2namescan, [] { return (bool)__builtin_cpu_supports("avx2"); }, never},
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
const char* const scannames[] = {"avx512", "avx2", "avx2names", "sse2", "portable", nullptr};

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
