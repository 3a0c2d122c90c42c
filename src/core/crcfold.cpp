// SPDX-License-Identifier: BSD-2-Clause
#include "crcfold.h"

// Not for DOS, whose 16-bit code runs on processors without it.
#if (!defined(ARC_HOST) || ARC_HOST) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define ARC_CRCFOLD 1
#endif

namespace arc {

#if ARC_CRCFOLD

namespace {

// x^k mod P for the folding distances, bit-reflected, and the Barrett
// reduction's P and floor(x^64 / P).
constexpr unsigned long long fold4[2] = {0x154442bd4ull, 0x1c6e41596ull}; // 512 bits
constexpr unsigned long long fold1[2] = {0x1751997d0ull, 0x0ccaa009eull}; // 128 bits
constexpr unsigned long long fold64 = 0x163cd6124ull;                     // 64 to 32
constexpr unsigned long long barrett[2] = {0x1db710641ull, 0x1f7011641ull};

// The attribute lets these functions use the instructions though the rest is built for plainer
// processors, so they may run only after crcfold's processor test.
#define FOLDING __attribute__((target("pclmul,sse4.1")))

// Carries x forward by the distance k stands for: each 64-bit half is multiplied by its own
// constant, and the remainder modulo P stays the same.
FOLDING __m128i fold(__m128i x, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

FOLDING __m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

FOLDING __m128i pair(const unsigned long long* k) {
    return _mm_set_epi64x((long long)k[1], (long long)k[0]);
}

// Needs *count of at least 64, since the first four loads read that much untested. With 150 bytes,
// 64 are loaded, one four-way step leaves 22, one single step leaves 6, and that 6 goes back in
// *count.
FOLDING unsigned folded(unsigned crc, const unsigned char* p, unsigned long* count) {
    unsigned long n = *count;
    // The register joins the first four bytes, as it would in a bytewise CRC.
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128((int)crc));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    n -= 64;
    __m128i k = pair(fold4);
    for (; n >= 64; p += 64, n -= 64) {
        x1 = fold(x1, k, load(p));
        x2 = fold(x2, k, load(p + 16));
        x3 = fold(x3, k, load(p + 32));
        x4 = fold(x4, k, load(p + 48));
    }
    k = pair(fold1);
    // x1 holds the earliest bytes, so the lanes must be merged in this order.
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; n >= 16; p += 16, n -= 16) x1 = fold(x1, k, load(p));
    // 128 bits to 64, then to 32, then the Barrett reduction.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    // k must still hold fold1 here: 0x10 pairs x1's low half with its second constant.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    x1 = _mm_xor_si128(
        _mm_srli_si128(x1, 4),
        _mm_clmulepi64_si128(_mm_and_si128(x1, low32), _mm_set_epi64x(0, (long long)fold64), 0x00));
    const __m128i pu = pair(barrett);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), pu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), pu, 0x00);
    x1 = _mm_xor_si128(x1, t);
    *count = n;
    // The reduction leaves the remainder in the second 32-bit lane.
    return (unsigned)_mm_extract_epi32(x1, 1);
}

} // namespace

unsigned crcfold(unsigned crc, const unsigned char* bytes, unsigned long* count) {
    const bool able = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    // Shorter runs leave *count and the register untouched.
    return able && *count >= 64 ? folded(crc, bytes, count) : crc;
}

#else

unsigned crcfold(unsigned crc, const unsigned char*, unsigned long*) {
    return crc;
}

#endif

} // namespace arc
