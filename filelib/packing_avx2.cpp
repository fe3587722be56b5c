// packing_avx2.cpp - the packing loops in AVX2 registers, chosen at run time
// on processors that have them.  This file alone is compiled for AVX2 (no
// FMA: products and sums stay rounded one by one), so it uses nothing but
// the intrinsics and its own functions, all local to it: no shared inline
// code compiled here can stand in for the baseline copy elsewhere.
//
// The bits are those of the point-by-point rules, for the reasons given in
// packing_sse2.cpp: four doubles to a register compute what one does, and
// minimum and maximum keep their operand order.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "friends/format.h"
#include "private/packing_kernels.h"

namespace {

constexpr float MARK = mrvformat::missing_mark;
constexpr size_t AHEAD = 512;  // points between a prefetch and its use

inline void fetch_ahead(const void *p, size_t i, size_t n, size_t size) {
    if (i + AHEAD < n) _mm_prefetch(static_cast<const char *>(p) + (i + AHEAD) * size, _MM_HINT_T0);
}

inline bool aligned(const void *p, uintptr_t bytes) {
    return reinterpret_cast<uintptr_t>(p) % bytes == 0;
}

template <bool Stream>
inline void put(void *p, __m256i v) {
    if (Stream)
        _mm256_stream_si256(static_cast<__m256i *>(p), v);
    else
        _mm256_storeu_si256(static_cast<__m256i *>(p), v);
}

template <bool Stream>
inline void put(void *p, __m128i v) {
    if (Stream)
        _mm_stream_si128(static_cast<__m128i *>(p), v);
    else
        _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

// Thirty-two points a round in four pairs of eight-lane minima and maxima,
// folded into sixteen lanes at the end.
// The bytes of each 32-bit lane reversed.
inline __m256 reversed(__m256 x) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3,
                                           2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_castsi256_ps(_mm256_shuffle_epi8(_mm256_castps_si256(x), order));
}

template <bool Stream, bool Swap>
size_t extremes(const float *p, size_t n, float *lo, float *hi, unsigned char *copy) {
    const __m256 big = _mm256_set1_ps(MARK), nbig = _mm256_set1_ps(-MARK);
    __m256 l0 = big, l1 = big, l2 = big, l3 = big;
    __m256 h0 = nbig, h1 = nbig, h2 = nbig, h3 = nbig;
    auto high = [&](__m256 x) {
        return _mm256_blendv_ps(nbig, x, _mm256_cmp_ps(x, big, _CMP_LT_OQ));
    };
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        fetch_ahead(p, i, n, sizeof(float));
        fetch_ahead(p, i + 16, n, sizeof(float));
        const __m256 x0 = _mm256_loadu_ps(p + i), x1 = _mm256_loadu_ps(p + i + 8);
        const __m256 x2 = _mm256_loadu_ps(p + i + 16), x3 = _mm256_loadu_ps(p + i + 24);
        l0 = _mm256_min_ps(x0, l0);
        l1 = _mm256_min_ps(x1, l1);
        l2 = _mm256_min_ps(x2, l2);
        l3 = _mm256_min_ps(x3, l3);
        h0 = _mm256_max_ps(high(x0), h0);
        h1 = _mm256_max_ps(high(x1), h1);
        h2 = _mm256_max_ps(high(x2), h2);
        h3 = _mm256_max_ps(high(x3), h3);
        if (copy) {
            unsigned char *q = copy + i * sizeof(float);
            put<Stream>(q, _mm256_castps_si256(Swap ? reversed(x0) : x0));
            put<Stream>(q + 32, _mm256_castps_si256(Swap ? reversed(x1) : x1));
            put<Stream>(q + 64, _mm256_castps_si256(Swap ? reversed(x2) : x2));
            put<Stream>(q + 96, _mm256_castps_si256(Swap ? reversed(x3) : x3));
        }
    }
    // No lane holds a NaN, so folding lanes changes no value (a zero's sign
    // is settled by the rules).
    _mm256_storeu_ps(lo, _mm256_min_ps(l0, l2));
    _mm256_storeu_ps(lo + 8, _mm256_min_ps(l1, l3));
    _mm256_storeu_ps(hi, _mm256_max_ps(h0, h2));
    _mm256_storeu_ps(hi + 8, _mm256_max_ps(h1, h3));
    return i;
}

size_t avx2_extremes(const float *p, size_t n, float *lo, float *hi, unsigned char *copy,
                     bool stream, bool big_endian) {
    if (stream && aligned(copy, 32))
        return big_endian ? extremes<true, true>(p, n, lo, hi, copy)
                          : extremes<true, false>(p, n, lo, hi, copy);
    return big_endian ? extremes<false, true>(p, n, lo, hi, copy)
                      : extremes<false, false>(p, n, lo, hi, copy);
}

// Four codes as 32-bit integers: (x - b) * r in double, at most top;
// min(top, q) keeps a NaN, which truncates to the integer indefinite, as
// does a q below the int range, and the packs that follow turn every
// negative value into 0.
inline __m128i codes4(const float *x, __m256d b, __m256d r, __m256d top) {
    const __m256d q = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(x)), b), r);
    return _mm256_cvttpd_epi32(_mm256_min_pd(top, q));
}

// All ones in the 32-bit lane of every missing point (NaN included).
inline __m128i missing4(const float *x) {
    return _mm_castps_si128(_mm_cmp_ps(_mm_loadu_ps(x), _mm_set1_ps(MARK), _CMP_NLT_UQ));
}

template <bool Stream>
size_t level_bytes(const float *x, size_t n, unsigned char *out, double b, double r,
                   bool constant) {
    const __m256d bd = _mm256_set1_pd(b), rd = _mm256_set1_pd(r),
                  top = _mm256_set1_pd(mrvformat::top_code(1));
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        fetch_ahead(x, i, n, sizeof(float));
        fetch_ahead(x, i + 16, n, sizeof(float));
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            const float *p = x + i + 16 * h;
            const __m128i miss =
                _mm_packs_epi16(_mm_packs_epi32(missing4(p), missing4(p + 4)),
                                _mm_packs_epi32(missing4(p + 8), missing4(p + 12)));
            const __m128i codes =
                constant
                    ? _mm_set1_epi8(1)
                    : _mm_packus_epi16(
                          _mm_packs_epi32(codes4(p, bd, rd, top), codes4(p + 4, bd, rd, top)),
                          _mm_packs_epi32(codes4(p + 8, bd, rd, top), codes4(p + 12, bd, rd, top)));
            half[h] = _mm_or_si128(codes, miss);
        }
        put<Stream>(out + i, _mm256_set_m128i(half[1], half[0]));
    }
    return i;
}

size_t avx2_codes1(const float *x, size_t n, unsigned char *out, double b, double r, bool constant,
                   bool stream) {
    return stream && aligned(out, 32) ? level_bytes<true>(x, n, out, b, r, constant)
                                      : level_bytes<false>(x, n, out, b, r, constant);
}

// The two bytes of each 16-bit lane swapped.
inline __m256i swapped16(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8));
}

// Two-byte codes, sixteen at a time, big-endian if Swap.
template <bool Stream, bool Swap>
size_t level_shorts(const float *x, size_t n, unsigned char *out, double b, double r,
                    bool constant) {
    const __m256d bd = _mm256_set1_pd(b), rd = _mm256_set1_pd(r),
                  top = _mm256_set1_pd(mrvformat::top_code(2));
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        fetch_ahead(x, i, n, sizeof(float));
        __m128i part[2];
        for (int h = 0; h < 2; ++h) {
            const float *p = x + i + 8 * h;
            const __m128i miss = _mm_packs_epi32(missing4(p), missing4(p + 4));
            __m128i codes;
            if (constant) {
                codes = _mm_set1_epi16(1);
            } else {
                // Negative codes and the indefinite become 0; 0..65534 pass a
                // signed pack moved down by 32768 and come back up by the flip.
                __m128i c0 = codes4(p, bd, rd, top), c1 = codes4(p + 4, bd, rd, top);
                c0 = _mm_and_si128(c0, _mm_cmpgt_epi32(c0, zero));
                c1 = _mm_and_si128(c1, _mm_cmpgt_epi32(c1, zero));
                codes = _mm_xor_si128(
                    _mm_packs_epi32(_mm_sub_epi32(c0, half), _mm_sub_epi32(c1, half)), flip);
            }
            part[h] = _mm_or_si128(codes, miss);
        }
        const __m256i all = _mm256_set_m128i(part[1], part[0]);
        put<Stream>(out + 2 * i, Swap ? swapped16(all) : all);
    }
    return i;
}

size_t avx2_codes2(const float *x, size_t n, unsigned char *out, double b, double r, bool constant,
                   bool stream, bool big_endian) {
    if (stream && aligned(out, 32))
        return big_endian ? level_shorts<true, true>(x, n, out, b, r, constant)
                          : level_shorts<true, false>(x, n, out, b, r, constant);
    return big_endian ? level_shorts<false, true>(x, n, out, b, r, constant)
                      : level_shorts<false, false>(x, n, out, b, r, constant);
}

// Table lookups: gathers are slower than single loads here, so the values
// are loaded one by one and stored eight at a time.
template <bool Stream>
size_t lookup(const unsigned char *c, size_t n, const float *table, float *out) {
    auto four = [&](const unsigned char *k) {
        const __m128 a = _mm_unpacklo_ps(_mm_load_ss(table + k[0]), _mm_load_ss(table + k[1]));
        const __m128 b = _mm_unpacklo_ps(_mm_load_ss(table + k[2]), _mm_load_ss(table + k[3]));
        return _mm_castps_si128(_mm_movelh_ps(a, b));
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (i % 64 == 0) fetch_ahead(c, i, n, 1);
        put<Stream>(out + i, _mm256_set_m128i(four(c + i + 4), four(c + i)));
    }
    return i;
}

size_t avx2_decode1(const unsigned char *c, size_t n, const float *table, float *out, bool stream) {
    return stream && aligned(out, 32) ? lookup<true>(c, n, table, out)
                                      : lookup<false>(c, n, table, out);
}

// Two-byte codes (big-endian ones if Swap), sixteen at a time, as b + a *
// code in that operand order.
template <bool Stream, bool Swap>
size_t shorts(const unsigned char *src, size_t n, double a, double b, float *dst, float fill) {
    const __m256d ad = _mm256_set1_pd(a), bd = _mm256_set1_pd(b);
    const __m256i ones = _mm256_set1_epi32(0xFFFF);
    const __m256 missing = _mm256_set1_ps(fill);
    auto decode8 = [&](__m128i codes) {
        const __m256i c = _mm256_cvtepu16_epi32(codes);
        const __m256d lo =
            _mm256_add_pd(bd, _mm256_mul_pd(ad, _mm256_cvtepi32_pd(_mm256_castsi256_si128(c))));
        const __m256d hi = _mm256_add_pd(
            bd, _mm256_mul_pd(ad, _mm256_cvtepi32_pd(_mm256_extracti128_si256(c, 1))));
        const __m256 v = _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
        return _mm256_castps_si256(
            _mm256_blendv_ps(v, missing, _mm256_castsi256_ps(_mm256_cmpeq_epi32(c, ones))));
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        if (i % 32 == 0) fetch_ahead(src, i, n, sizeof(uint16_t));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * i));
        if (Swap) c = swapped16(c);
        put<Stream>(dst + i, decode8(_mm256_castsi256_si128(c)));
        put<Stream>(dst + i + 8, decode8(_mm256_extracti128_si256(c, 1)));
    }
    return i;
}

size_t avx2_decode2(const unsigned char *c, size_t n, double a, double b, float missing, float *out,
                    bool stream, bool big_endian) {
    if (stream && aligned(out, 32))
        return big_endian ? shorts<true, true>(c, n, a, b, out, missing)
                          : shorts<true, false>(c, n, a, b, out, missing);
    return big_endian ? shorts<false, true>(c, n, a, b, out, missing)
                      : shorts<false, false>(c, n, a, b, out, missing);
}

// Big-endian reals, sixteen at a time: reversed and, when asked, a value at
// or above the mark (never a NaN) replaced.
template <bool Stream, bool Replace>
size_t reals(const unsigned char *src, size_t n, float fill, float *dst) {
    const __m256 big = _mm256_set1_ps(MARK), with = _mm256_set1_ps(fill);
    auto one = [&](const unsigned char *p) {
        __m256 x = reversed(_mm256_loadu_ps(reinterpret_cast<const float *>(p)));
        if (Replace) x = _mm256_blendv_ps(x, with, _mm256_cmp_ps(x, big, _CMP_GE_OQ));
        return _mm256_castps_si256(x);
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        fetch_ahead(src, i, n, sizeof(float));
        put<Stream>(dst + i, one(src + 4 * i));
        put<Stream>(dst + i + 8, one(src + 4 * i + 32));
    }
    return i;
}

size_t avx2_reals4(const unsigned char *c, size_t n, bool replace, float fill, float *out,
                   bool stream) {
    if (stream && aligned(out, 32))
        return replace ? reals<true, true>(c, n, fill, out) : reals<true, false>(c, n, fill, out);
    return replace ? reals<false, true>(c, n, fill, out) : reals<false, false>(c, n, fill, out);
}

void avx2_fence() { _mm_sfence(); }

const mrvpack::Kernels table = {"avx2",       avx2_extremes, avx2_codes1, avx2_codes2,
                                avx2_decode1, avx2_decode2,  avx2_reals4, avx2_fence};

}  // namespace

const mrvpack::Kernels *mrvpack::avx2_kernels() { return &table; }
