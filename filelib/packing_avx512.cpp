// packing_avx512.cpp - the packing loops in AVX-512 registers (F, BW, VL,
// DQ and VBMI), chosen at run time on processors that have them all.  This
// file alone is compiled for them; like packing_avx2.cpp it uses nothing but
// the intrinsics and its own local functions.  The whole library is built
// with -ffp-contract=off, so no product and sum here fuse into one rounding.
//
// The bits are those of the point-by-point rules: eight doubles to a
// register compute what one does, conversions truncate and round alike,
// minimum and maximum keep their operand order, and one-byte codes are
// looked up in the level's own table, a byte of each value at a time.
// GCC 12 takes the deliberately undefined registers inside its AVX-512
// intrinsics for uninitialised values; the warning is about its header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>

#include "friends/format.h"
#include "private/packing_kernels.h"

namespace {

constexpr float MARK = mrvformat::missing_mark;
constexpr size_t AHEAD = 1024;  // points between a prefetch and its use

inline void fetch_ahead(const void *p, size_t i, size_t n, size_t size) {
    if (i + AHEAD < n) _mm_prefetch(static_cast<const char *>(p) + (i + AHEAD) * size, _MM_HINT_T0);
}

inline bool aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

template <bool Stream>
inline void put(void *p, __m512i v) {
    if (Stream)
        _mm512_stream_si512(static_cast<__m512i *>(p), v);
    else
        _mm512_storeu_si512(p, v);
}

// Sixty-four points a round in four sixteen-lane minima and maxima, folded
// into one register at the end (no lane holds a NaN, so the fold changes no
// value; a zero's sign is settled by the rules).
// The bytes of each 32-bit lane reversed.
inline __m512 reversed(__m512 x) {
    const __m512i order =
        _mm512_set_epi32(0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203, 0x0C0D0E0F, 0x08090A0B,
                         0x04050607, 0x00010203, 0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203,
                         0x0C0D0E0F, 0x08090A0B, 0x04050607, 0x00010203);
    return _mm512_castsi512_ps(_mm512_shuffle_epi8(_mm512_castps_si512(x), order));
}

template <bool Stream, bool Swap>
size_t extremes(const float *p, size_t n, float *lo, float *hi, unsigned char *copy) {
    const __m512 big = _mm512_set1_ps(MARK), nbig = _mm512_set1_ps(-MARK);
    __m512 l0 = big, l1 = big, l2 = big, l3 = big;
    __m512 h0 = nbig, h1 = nbig, h2 = nbig, h3 = nbig;
    // A missing point (NaN included) takes the maximum's starting value.
    auto high = [&](__m512 x) {
        return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, big, _CMP_LT_OQ), nbig, x);
    };
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        for (size_t k = 0; k < 64; k += 16) fetch_ahead(p, i + k, n, sizeof(float));
        const __m512 x0 = _mm512_loadu_ps(p + i), x1 = _mm512_loadu_ps(p + i + 16);
        const __m512 x2 = _mm512_loadu_ps(p + i + 32), x3 = _mm512_loadu_ps(p + i + 48);
        // x < lo ? x : lo keeps lo for a NaN and a missing point.
        l0 = _mm512_min_ps(x0, l0);
        l1 = _mm512_min_ps(x1, l1);
        l2 = _mm512_min_ps(x2, l2);
        l3 = _mm512_min_ps(x3, l3);
        h0 = _mm512_max_ps(high(x0), h0);
        h1 = _mm512_max_ps(high(x1), h1);
        h2 = _mm512_max_ps(high(x2), h2);
        h3 = _mm512_max_ps(high(x3), h3);
        if (copy) {
            unsigned char *q = copy + i * sizeof(float);
            put<Stream>(q, _mm512_castps_si512(Swap ? reversed(x0) : x0));
            put<Stream>(q + 64, _mm512_castps_si512(Swap ? reversed(x1) : x1));
            put<Stream>(q + 128, _mm512_castps_si512(Swap ? reversed(x2) : x2));
            put<Stream>(q + 192, _mm512_castps_si512(Swap ? reversed(x3) : x3));
        }
    }
    _mm512_storeu_ps(lo, _mm512_min_ps(_mm512_min_ps(l0, l1), _mm512_min_ps(l2, l3)));
    _mm512_storeu_ps(hi, _mm512_max_ps(_mm512_max_ps(h0, h1), _mm512_max_ps(h2, h3)));
    return i;
}

size_t avx512_extremes(const float *p, size_t n, float *lo, float *hi, unsigned char *copy,
                       bool stream, bool big_endian) {
    if (stream && aligned(copy))
        return big_endian ? extremes<true, true>(p, n, lo, hi, copy)
                          : extremes<true, false>(p, n, lo, hi, copy);
    return big_endian ? extremes<false, true>(p, n, lo, hi, copy)
                      : extremes<false, false>(p, n, lo, hi, copy);
}

// Sixteen codes as 32-bit integers: (x - b) * r in double, at most top;
// min(top, q) keeps a NaN, which truncates to the integer indefinite (the
// most negative int), as does a q below the int range; every negative value
// then becomes 0.
inline __m512i codes16(const float *x, __m512d b, __m512d r, __m512d top) {
    const __m512 v = _mm512_loadu_ps(x);
    const __m512d q0 =
        _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(v)), b), r);
    const __m512d q1 = _mm512_mul_pd(
        _mm512_sub_pd(
            _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))), b),
        r);
    const __m256i c0 = _mm512_cvttpd_epi32(_mm512_min_pd(top, q0));
    const __m256i c1 = _mm512_cvttpd_epi32(_mm512_min_pd(top, q1));
    const __m512i c = _mm512_inserti64x4(_mm512_castsi256_si512(c0), c1, 1);
    return _mm512_max_epi32(c, _mm512_setzero_si512());
}

// Bit k set for every missing point k of sixteen (not below the mark, NaN
// included).
inline __mmask16 missing16(const float *x) {
    return _mm512_cmp_ps_mask(_mm512_loadu_ps(x), _mm512_set1_ps(MARK), _CMP_NLT_UQ);
}

template <bool Stream>
size_t level_bytes(const float *x, size_t n, unsigned char *out, double b, double r,
                   bool constant) {
    const __m512d bd = _mm512_set1_pd(b), rd = _mm512_set1_pd(r),
                  top = _mm512_set1_pd(mrvformat::top_code(1));
    const __m128i ones = _mm_set1_epi8(-1), one = _mm_set1_epi8(1);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        for (size_t k = 0; k < 64; k += 16) fetch_ahead(x, i + k, n, sizeof(float));
        __m128i part[4];
        for (int h = 0; h < 4; ++h) {
            const float *p = x + i + 16 * h;
            const __m128i codes = constant ? one : _mm512_cvtepi32_epi8(codes16(p, bd, rd, top));
            part[h] = _mm_mask_blend_epi8(missing16(p), codes, ones);
        }
        __m512i all = _mm512_castsi128_si512(part[0]);
        all = _mm512_inserti32x4(all, part[1], 1);
        all = _mm512_inserti32x4(all, part[2], 2);
        all = _mm512_inserti32x4(all, part[3], 3);
        put<Stream>(out + i, all);
    }
    return i;
}

size_t avx512_codes1(const float *x, size_t n, unsigned char *out, double b, double r,
                     bool constant, bool stream) {
    return stream && aligned(out) ? level_bytes<true>(x, n, out, b, r, constant)
                                  : level_bytes<false>(x, n, out, b, r, constant);
}

// The low two bytes of each 32-bit lane of lo (codes 0..15) and hi (codes
// 16..31) as thirty-two 16-bit codes, in one byte permute, with the two
// bytes of each swapped if Swap (most significant first, as a file stores
// them).
template <bool Swap>
inline __m512i narrow16(__m512i lo, __m512i hi) {
    alignas(64) static constexpr unsigned char order[64] = {
#define MRV_PAIR(j)                                                                                \
    static_cast<unsigned char>(4 * (j) + (Swap ? 1 : 0)),                                          \
        static_cast<unsigned char>(4 * (j) + (Swap ? 0 : 1))
        MRV_PAIR(0),  MRV_PAIR(1),  MRV_PAIR(2),  MRV_PAIR(3),  MRV_PAIR(4),  MRV_PAIR(5),
        MRV_PAIR(6),  MRV_PAIR(7),  MRV_PAIR(8),  MRV_PAIR(9),  MRV_PAIR(10), MRV_PAIR(11),
        MRV_PAIR(12), MRV_PAIR(13), MRV_PAIR(14), MRV_PAIR(15), MRV_PAIR(16), MRV_PAIR(17),
        MRV_PAIR(18), MRV_PAIR(19), MRV_PAIR(20), MRV_PAIR(21), MRV_PAIR(22), MRV_PAIR(23),
        MRV_PAIR(24), MRV_PAIR(25), MRV_PAIR(26), MRV_PAIR(27), MRV_PAIR(28), MRV_PAIR(29),
        MRV_PAIR(30), MRV_PAIR(31)
#undef MRV_PAIR
    };
    return _mm512_permutex2var_epi8(lo, _mm512_load_si512(order), hi);
}

// Two-byte codes, thirty-two at a time, big-endian if Swap.  Every code is
// at most 65534, so its low two bytes are the code; a missing point (both
// bytes 0xFF in either order) is blended in last.
template <bool Stream, bool Swap>
size_t level_shorts(const float *x, size_t n, unsigned char *out, double b, double r,
                    bool constant) {
    const __m512d bd = _mm512_set1_pd(b), rd = _mm512_set1_pd(r),
                  top = _mm512_set1_pd(mrvformat::top_code(2));
    const __m512i ones = _mm512_set1_epi16(-1);
    const __m512i one = Swap ? _mm512_set1_epi16(0x0100) : _mm512_set1_epi16(1);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        fetch_ahead(x, i, n, sizeof(float));
        fetch_ahead(x, i + 16, n, sizeof(float));
        const __mmask32 miss = _mm512_kunpackw(missing16(x + i + 16), missing16(x + i));
        const __m512i codes = constant ? one
                                       : narrow16<Swap>(codes16(x + i, bd, rd, top),
                                                        codes16(x + i + 16, bd, rd, top));
        put<Stream>(out + 2 * i, _mm512_mask_blend_epi16(miss, codes, ones));
    }
    return i;
}

size_t avx512_codes2(const float *x, size_t n, unsigned char *out, double b, double r,
                     bool constant, bool stream, bool big_endian) {
    if (stream && aligned(out))
        return big_endian ? level_shorts<true, true>(x, n, out, b, r, constant)
                          : level_shorts<true, false>(x, n, out, b, r, constant);
    return big_endian ? level_shorts<false, true>(x, n, out, b, r, constant)
                      : level_shorts<false, false>(x, n, out, b, r, constant);
}

// One-byte codes through the level's table held as four planes of 256
// bytes, one per byte of the values: each plane is looked up for 64 codes
// with two two-register byte permutes (codes below and from 128), and the
// four bytes of each value are interleaved back into 64 reals.  The codes
// are first put in the order that makes the interleave come out in order:
// the unpacks work within 16-byte lanes, so the value of code 16k + 4m + i
// must sit at byte 16m + 4k + i.
template <bool Stream>
size_t lookup(const unsigned char *c, size_t n, const float *table, float *out) {
    __m512i plane[4][4];
    for (int q = 0; q < 4; ++q) {
        for (int b = 0; b < 4; ++b) {
            const __m512i v0 = _mm512_loadu_si512(table + 64 * q);
            const __m512i v1 = _mm512_loadu_si512(table + 64 * q + 16);
            const __m512i v2 = _mm512_loadu_si512(table + 64 * q + 32);
            const __m512i v3 = _mm512_loadu_si512(table + 64 * q + 48);
            const unsigned shift = 8u * static_cast<unsigned>(b);
            __m512i bytes =
                _mm512_castsi128_si512(_mm512_cvtepi32_epi8(_mm512_srli_epi32(v0, shift)));
            bytes =
                _mm512_inserti32x4(bytes, _mm512_cvtepi32_epi8(_mm512_srli_epi32(v1, shift)), 1);
            bytes =
                _mm512_inserti32x4(bytes, _mm512_cvtepi32_epi8(_mm512_srli_epi32(v2, shift)), 2);
            bytes =
                _mm512_inserti32x4(bytes, _mm512_cvtepi32_epi8(_mm512_srli_epi32(v3, shift)), 3);
            plane[b][q] = bytes;
        }
    }
    alignas(64) unsigned char order[64];
    for (unsigned j = 0; j < 64; ++j)
        order[j] = static_cast<unsigned char>(16 * ((j / 4) % 4) + 4 * (j / 16) + j % 4);
    const __m512i perm = _mm512_load_si512(order);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        fetch_ahead(c, i, n, 1);
        const __m512i k = _mm512_permutexvar_epi8(perm, _mm512_loadu_si512(c + i));
        const __mmask64 upper = _mm512_movepi8_mask(k);
        __m512i r[4];
        for (int b = 0; b < 4; ++b) {
            const __m512i low = _mm512_permutex2var_epi8(plane[b][0], k, plane[b][1]);
            const __m512i high = _mm512_permutex2var_epi8(plane[b][2], k, plane[b][3]);
            r[b] = _mm512_mask_blend_epi8(upper, low, high);
        }
        const __m512i a = _mm512_unpacklo_epi8(r[0], r[1]), bb = _mm512_unpackhi_epi8(r[0], r[1]);
        const __m512i cc = _mm512_unpacklo_epi8(r[2], r[3]), d = _mm512_unpackhi_epi8(r[2], r[3]);
        put<Stream>(out + i, _mm512_unpacklo_epi16(a, cc));
        put<Stream>(out + i + 16, _mm512_unpackhi_epi16(a, cc));
        put<Stream>(out + i + 32, _mm512_unpacklo_epi16(bb, d));
        put<Stream>(out + i + 48, _mm512_unpackhi_epi16(bb, d));
    }
    return i;
}

size_t avx512_decode1(const unsigned char *c, size_t n, const float *table, float *out,
                      bool stream) {
    return stream && aligned(out) ? lookup<true>(c, n, table, out)
                                  : lookup<false>(c, n, table, out);
}

// Sixteen two-byte codes from 32 bytes (most significant byte first if Swap)
// widened to 32-bit lanes, in one byte permute that zeroes the upper bytes.
template <bool Swap>
inline __m512i widen16(__m256i k) {
    alignas(64) static constexpr unsigned char order[64] = {
#define MRV_LANE(j)                                                                                \
    static_cast<unsigned char>(2 * (j) + (Swap ? 1 : 0)),                                          \
        static_cast<unsigned char>(2 * (j) + (Swap ? 0 : 1)), 0, 0
        MRV_LANE(0),  MRV_LANE(1),  MRV_LANE(2),  MRV_LANE(3), MRV_LANE(4),  MRV_LANE(5),
        MRV_LANE(6),  MRV_LANE(7),  MRV_LANE(8),  MRV_LANE(9), MRV_LANE(10), MRV_LANE(11),
        MRV_LANE(12), MRV_LANE(13), MRV_LANE(14), MRV_LANE(15)
#undef MRV_LANE
    };
    return _mm512_maskz_permutexvar_epi8(0x3333333333333333ull, _mm512_load_si512(order),
                                         _mm512_castsi256_si512(k));
}

// Two-byte codes (big-endian ones if Swap), thirty-two at a time, as b + a *
// code in that operand order.
template <bool Stream, bool Swap>
size_t shorts(const unsigned char *src, size_t n, double a, double b, float *dst, float fill) {
    const __m512d ad = _mm512_set1_pd(a), bd = _mm512_set1_pd(b);
    const __m512i ones = _mm512_set1_epi32(0xFFFF);
    const __m512 missing = _mm512_set1_ps(fill);
    auto sixteen = [&](const unsigned char *p) {
        const __m512i c = widen16<Swap>(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
        const __m512d lo =
            _mm512_add_pd(bd, _mm512_mul_pd(ad, _mm512_cvtepi32_pd(_mm512_castsi512_si256(c))));
        const __m512d hi = _mm512_add_pd(
            bd, _mm512_mul_pd(ad, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(c, 1))));
        const __m512 v =
            _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)), _mm512_cvtpd_ps(hi), 1);
        return _mm512_castps_si512(
            _mm512_mask_blend_ps(_mm512_cmpeq_epi32_mask(c, ones), v, missing));
    };
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        fetch_ahead(src, i, n, sizeof(uint16_t));
        const __m512i w0 = sixteen(src + 2 * i), w1 = sixteen(src + 2 * i + 32);
        put<Stream>(dst + i, w0);
        put<Stream>(dst + i + 16, w1);
    }
    return i;
}

size_t avx512_decode2(const unsigned char *c, size_t n, double a, double b, float missing,
                      float *out, bool stream, bool big_endian) {
    if (stream && aligned(out))
        return big_endian ? shorts<true, true>(c, n, a, b, out, missing)
                          : shorts<true, false>(c, n, a, b, out, missing);
    return big_endian ? shorts<false, true>(c, n, a, b, out, missing)
                      : shorts<false, false>(c, n, a, b, out, missing);
}

// Big-endian reals, thirty-two at a time: reversed and, when asked, a value
// at or above the mark (never a NaN) replaced.
template <bool Stream, bool Replace>
size_t reals(const unsigned char *src, size_t n, float fill, float *dst) {
    const __m512 big = _mm512_set1_ps(MARK), with = _mm512_set1_ps(fill);
    auto one = [&](const unsigned char *p) {
        __m512 x = reversed(_mm512_loadu_ps(p));
        if (Replace) x = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, big, _CMP_GE_OQ), x, with);
        return _mm512_castps_si512(x);
    };
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        fetch_ahead(src, i, n, sizeof(float));
        put<Stream>(dst + i, one(src + 4 * i));
        put<Stream>(dst + i + 16, one(src + 4 * i + 64));
    }
    return i;
}

size_t avx512_reals4(const unsigned char *c, size_t n, bool replace, float fill, float *out,
                     bool stream) {
    if (stream && aligned(out))
        return replace ? reals<true, true>(c, n, fill, out) : reals<true, false>(c, n, fill, out);
    return replace ? reals<false, true>(c, n, fill, out) : reals<false, false>(c, n, fill, out);
}

void avx512_fence() { _mm_sfence(); }

const mrvpack::Kernels table = {"avx512",       avx512_extremes, avx512_codes1, avx512_codes2,
                                avx512_decode1, avx512_decode2,  avx512_reals4, avx512_fence};

}  // namespace

const mrvpack::Kernels *mrvpack::avx512_kernels() { return &table; }
