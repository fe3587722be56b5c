// packing_sse2.cpp - the packing loops in SSE2 registers: every x86-64, and
// the 32-bit build, which enables SSE2.
//
// They give the bits of the point-by-point rules: a double operation yields
// the same double in a vector lane as in a scalar register, conversions
// round and truncate alike, and minimum and maximum are exact selections
// whose operand order is kept wherever a NaN or a zero could tell the
// operands apart.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "friends/format.h"
#include "private/packing_kernels.h"

namespace {

constexpr float MARK = mrvformat::missing_mark;

// How far ahead of the points in hand the next ones are asked for, in
// points: a large grid comes from main memory, and asking early keeps the
// memory busy while the registers work.
constexpr size_t AHEAD = 512;

// Asks for the cache line of element i + AHEAD while that lies in the array.
inline void fetch_ahead(const void *p, size_t i, size_t n, size_t size) {
    if (i + AHEAD < n) _mm_prefetch(static_cast<const char *>(p) + (i + AHEAD) * size, _MM_HINT_T0);
}

template <bool Stream>
inline void put(void *p, __m128i v) {
    if (Stream)
        _mm_stream_si128(static_cast<__m128i *>(p), v);
    else
        _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

// Streaming stores need 16-byte aligned addresses; each loop keeps the
// alignment of its start.
inline bool aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

inline __m128 load2(const float *p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

inline uint32_t load_u32(const unsigned char *p) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
    return w;
}

// x < lo ? x : lo keeps lo for a NaN and for a missing point, which is
// never below lo since lo stays at or under the mark; for the maximum a
// missing point first takes the maximum's starting value.
// The bytes of each 32-bit lane reversed: within each half, then the halves.
inline __m128 reversed(__m128 x) {
    __m128i v = _mm_castps_si128(x);
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return _mm_castsi128_ps(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1));
}

template <bool Stream, bool Swap>
size_t extremes(const float *p, size_t n, float *lo, float *hi, unsigned char *copy) {
    const __m128 big = _mm_set1_ps(MARK), nbig = _mm_set1_ps(-MARK);
    __m128 l0 = big, l1 = big, l2 = big, l3 = big;
    __m128 h0 = nbig, h1 = nbig, h2 = nbig, h3 = nbig;
    auto high = [&](__m128 x) {
        const __m128 valid = _mm_cmplt_ps(x, big);
        return _mm_or_ps(_mm_and_ps(valid, x), _mm_andnot_ps(valid, nbig));
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        fetch_ahead(p, i, n, sizeof(float));
        const __m128 x0 = _mm_loadu_ps(p + i), x1 = _mm_loadu_ps(p + i + 4);
        const __m128 x2 = _mm_loadu_ps(p + i + 8), x3 = _mm_loadu_ps(p + i + 12);
        l0 = _mm_min_ps(x0, l0);
        l1 = _mm_min_ps(x1, l1);
        l2 = _mm_min_ps(x2, l2);
        l3 = _mm_min_ps(x3, l3);
        h0 = _mm_max_ps(high(x0), h0);
        h1 = _mm_max_ps(high(x1), h1);
        h2 = _mm_max_ps(high(x2), h2);
        h3 = _mm_max_ps(high(x3), h3);
        if (copy) {
            unsigned char *q = copy + i * sizeof(float);
            put<Stream>(q, _mm_castps_si128(Swap ? reversed(x0) : x0));
            put<Stream>(q + 16, _mm_castps_si128(Swap ? reversed(x1) : x1));
            put<Stream>(q + 32, _mm_castps_si128(Swap ? reversed(x2) : x2));
            put<Stream>(q + 48, _mm_castps_si128(Swap ? reversed(x3) : x3));
        }
    }
    _mm_storeu_ps(lo, l0);
    _mm_storeu_ps(lo + 4, l1);
    _mm_storeu_ps(lo + 8, l2);
    _mm_storeu_ps(lo + 12, l3);
    _mm_storeu_ps(hi, h0);
    _mm_storeu_ps(hi + 4, h1);
    _mm_storeu_ps(hi + 8, h2);
    _mm_storeu_ps(hi + 12, h3);
    return i;
}

size_t sse2_extremes(const float *p, size_t n, float *lo, float *hi, unsigned char *copy,
                     bool stream, bool big_endian) {
    if (stream && aligned(copy))
        return big_endian ? extremes<true, true>(p, n, lo, hi, copy)
                          : extremes<true, false>(p, n, lo, hi, copy);
    return big_endian ? extremes<false, true>(p, n, lo, hi, copy)
                      : extremes<false, false>(p, n, lo, hi, copy);
}

// Four codes as 32-bit integers, from the point's double (x - b) * r kept
// at most top: min(top, q) gives q for a NaN, which truncates to the
// integer indefinite, as does a q below the int range; the packs that
// follow saturate every negative value, and so that indefinite, to 0.
inline __m128i codes4(const float *x, __m128d b, __m128d r, __m128d top) {
    __m128d lo = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(load2(x)), b), r);
    __m128d hi = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(load2(x + 2)), b), r);
    lo = _mm_min_pd(top, lo);
    hi = _mm_min_pd(top, hi);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

// All ones in the 32-bit lane of every missing point (not below the mark,
// NaN included).
inline __m128i missing4(const float *x) {
    return _mm_castps_si128(_mm_cmpnlt_ps(_mm_loadu_ps(x), _mm_set1_ps(MARK)));
}

// One-byte codes, sixteen points at a time.
template <bool Stream>
size_t level_bytes(const float *x, size_t n, unsigned char *out, double b, double r,
                   bool constant) {
    const __m128d bd = _mm_set1_pd(b), rd = _mm_set1_pd(r),
                  top = _mm_set1_pd(mrvformat::top_code(1));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        fetch_ahead(x, i, n, sizeof(float));
        const float *p = x + i;
        // The missing code 255 is all ones: the mask packs to it and is
        // or-ed over the code.
        const __m128i miss = _mm_packs_epi16(_mm_packs_epi32(missing4(p), missing4(p + 4)),
                                             _mm_packs_epi32(missing4(p + 8), missing4(p + 12)));
        __m128i codes;
        if (constant) {
            codes = _mm_set1_epi8(1);
        } else {
            // Codes 0..254 pass both packs unchanged; below 0 they become 0.
            codes = _mm_packus_epi16(
                _mm_packs_epi32(codes4(p, bd, rd, top), codes4(p + 4, bd, rd, top)),
                _mm_packs_epi32(codes4(p + 8, bd, rd, top), codes4(p + 12, bd, rd, top)));
        }
        put<Stream>(out + i, _mm_or_si128(codes, miss));
    }
    return i;
}

size_t sse2_codes1(const float *x, size_t n, unsigned char *out, double b, double r, bool constant,
                   bool stream) {
    return stream && aligned(out) ? level_bytes<true>(x, n, out, b, r, constant)
                                  : level_bytes<false>(x, n, out, b, r, constant);
}

// The two bytes of each 16-bit lane swapped.
inline __m128i swapped16(__m128i v) {
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Two-byte codes, eight points at a time, big-endian if Swap.
template <bool Stream, bool Swap>
size_t level_shorts(const float *x, size_t n, unsigned char *out, double b, double r,
                    bool constant) {
    const __m128d bd = _mm_set1_pd(b), rd = _mm_set1_pd(r),
                  top = _mm_set1_pd(mrvformat::top_code(2));
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (i % 16 == 0) fetch_ahead(x, i, n, sizeof(float));
        const float *p = x + i;
        const __m128i miss = _mm_packs_epi32(missing4(p), missing4(p + 4));
        __m128i codes;
        if (constant) {
            codes = _mm_set1_epi16(1);
        } else {
            // Negative codes (and the indefinite) become 0 first; codes
            // 0..65534 are then moved down by 32768 into the signed range
            // for the pack and back up by flipping the top bit.
            __m128i c0 = codes4(p, bd, rd, top), c1 = codes4(p + 4, bd, rd, top);
            c0 = _mm_and_si128(c0, _mm_cmpgt_epi32(c0, zero));
            c1 = _mm_and_si128(c1, _mm_cmpgt_epi32(c1, zero));
            codes = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(c0, half), _mm_sub_epi32(c1, half)),
                                  flip);
        }
        const __m128i all = _mm_or_si128(codes, miss);
        put<Stream>(out + 2 * i, Swap ? swapped16(all) : all);
    }
    return i;
}

size_t sse2_codes2(const float *x, size_t n, unsigned char *out, double b, double r, bool constant,
                   bool stream, bool big_endian) {
    if (stream && aligned(out))
        return big_endian ? level_shorts<true, true>(x, n, out, b, r, constant)
                          : level_shorts<true, false>(x, n, out, b, r, constant);
    return big_endian ? level_shorts<false, true>(x, n, out, b, r, constant)
                      : level_shorts<false, false>(x, n, out, b, r, constant);
}

// Looks up eight one-byte codes at a time, four to a register.
template <bool Stream>
size_t lookup(const unsigned char *c, size_t n, const float *table, float *out) {
    size_t i = 0;
    auto four = [&](uint32_t w) {
        const __m128 a =
            _mm_unpacklo_ps(_mm_load_ss(table + (w & 255)), _mm_load_ss(table + ((w >> 8) & 255)));
        const __m128 b =
            _mm_unpacklo_ps(_mm_load_ss(table + ((w >> 16) & 255)), _mm_load_ss(table + (w >> 24)));
        return _mm_castps_si128(_mm_movelh_ps(a, b));
    };
    for (; i + 8 <= n; i += 8) {
        if (i % 64 == 0) fetch_ahead(c, i, n, 1);
        put<Stream>(out + i, four(load_u32(c + i)));
        put<Stream>(out + i + 4, four(load_u32(c + i + 4)));
    }
    return i;
}

size_t sse2_decode1(const unsigned char *c, size_t n, const float *table, float *out, bool stream) {
    return stream && aligned(out) ? lookup<true>(c, n, table, out)
                                  : lookup<false>(c, n, table, out);
}

// Decodes two-byte codes eight at a time (big-endian ones if Swap).  The
// operands keep the order of b + a * code.
template <bool Stream, bool Swap>
size_t shorts(const unsigned char *src, size_t n, double a, double b, float *dst, float fill) {
    const __m128d ad = _mm_set1_pd(a), bd = _mm_set1_pd(b);
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi32(-1);
    const __m128 missing = _mm_set1_ps(fill);
    auto decode4 = [&](__m128i c, __m128 m) {
        const __m128d lo = _mm_add_pd(bd, _mm_mul_pd(ad, _mm_cvtepi32_pd(c)));
        const __m128d hi =
            _mm_add_pd(bd, _mm_mul_pd(ad, _mm_cvtepi32_pd(_mm_shuffle_epi32(c, 0xEE))));
        const __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
        return _mm_castps_si128(_mm_or_ps(_mm_and_ps(m, missing), _mm_andnot_ps(m, v)));
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (i % 32 == 0) fetch_ahead(src, i, n, sizeof(uint16_t));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i));
        if (Swap) c = swapped16(c);
        const __m128i m = _mm_cmpeq_epi16(c, ones);
        put<Stream>(dst + i, decode4(_mm_unpacklo_epi16(c, zero),
                                     _mm_castsi128_ps(_mm_unpacklo_epi16(m, m))));
        put<Stream>(dst + i + 4, decode4(_mm_unpackhi_epi16(c, zero),
                                         _mm_castsi128_ps(_mm_unpackhi_epi16(m, m))));
    }
    return i;
}

size_t sse2_decode2(const unsigned char *c, size_t n, double a, double b, float missing, float *out,
                    bool stream, bool big_endian) {
    if (stream && aligned(out))
        return big_endian ? shorts<true, true>(c, n, a, b, out, missing)
                          : shorts<true, false>(c, n, a, b, out, missing);
    return big_endian ? shorts<false, true>(c, n, a, b, out, missing)
                      : shorts<false, false>(c, n, a, b, out, missing);
}

// Big-endian reals, eight at a time: reversed and, when asked, a value at or
// above the mark (never a NaN) replaced.
template <bool Stream, bool Replace>
size_t reals(const unsigned char *src, size_t n, float fill, float *dst) {
    const __m128 big = _mm_set1_ps(MARK), with = _mm_set1_ps(fill);
    auto one = [&](const unsigned char *p) {
        __m128 x =
            reversed(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
        if (Replace) {
            const __m128 m = _mm_cmpge_ps(x, big);
            x = _mm_or_ps(_mm_and_ps(m, with), _mm_andnot_ps(m, x));
        }
        return _mm_castps_si128(x);
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (i % 16 == 0) fetch_ahead(src, i, n, sizeof(float));
        put<Stream>(dst + i, one(src + 4 * i));
        put<Stream>(dst + i + 4, one(src + 4 * i + 16));
    }
    return i;
}

size_t sse2_reals4(const unsigned char *c, size_t n, bool replace, float fill, float *out,
                   bool stream) {
    if (stream && aligned(out))
        return replace ? reals<true, true>(c, n, fill, out) : reals<true, false>(c, n, fill, out);
    return replace ? reals<false, true>(c, n, fill, out) : reals<false, false>(c, n, fill, out);
}

void sse2_fence() { _mm_sfence(); }

const mrvpack::Kernels table = {"sse2",       sse2_extremes, sse2_codes1, sse2_codes2,
                                sse2_decode1, sse2_decode2,  sse2_reals4, sse2_fence};

}  // namespace

const mrvpack::Kernels *mrvpack::sse2_kernels() { return &table; }
