// packing.cpp - grid compression: the per-level step ga and offset gb, the
// 1- and 2-byte codes, and their unpacking.
//
// Arithmetic follows the format exactly: extremes, spreads, ga, gb, the
// shifted offset b and the reciprocal r are rounded to reals where stated,
// the rest runs in double precision.  Nothing here allocates or prints.
//
// The loops over points run eight or sixteen points at a time in SSE2
// registers where the processor has them (every x86-64, and the 32-bit
// build, which enables SSE2); the point-by-point code handles the last few
// points of a level and every point on other processors.  Both give the
// same bits: a double operation yields the same double in a vector lane as
// in a scalar register, conversions round and truncate alike, and minimum
// and maximum are exact selections whose operand order is kept wherever a
// NaN or a zero could tell the operands apart.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define MRV_PACK_SSE2 1
#else
#define MRV_PACK_SSE2 0
#endif

#include "private/internal.h"

namespace {

constexpr float MISSING_IN = 1.0e30f;  // a value this large or larger is missing

// Lanes of the extremes search: sixteen independent minima and maxima.
constexpr size_t LANES = 16;
// Points per block of the point-by-point loops: codes and values are built
// in a block on the stack and copied out, so a 2-byte code may land at any
// address and no loop writes through a pointer that might overlap its input.
constexpr size_t BLOCK = 512;

// The element count of a grid, or false when its shape is refused: a count
// below 1, more levels than the fixed per-level tables hold, or a grid that
// could not fit in memory anyway.
bool grid_points(int nr, int nc, int nl, size_t *per_level) {
    if (nr < 1 || nc < 1 || nl < 1 || nl > MAXLEVELS) return false;
    const uint64_t n = static_cast<uint64_t>(nr) * static_cast<uint64_t>(nc);
    if (n > static_cast<uint64_t>(PTRDIFF_MAX) / (4u * MAXLEVELS)) return false;
    *per_level = static_cast<size_t>(n);
    return true;
}

bool is_missing(float x) {
    // Written as "not below the mark" so that a NaN counts as missing: it
    // takes no part in the extremes and packs to the missing code.
    return !(x < MISSING_IN);
}

#if MRV_PACK_SSE2
// How far ahead of the points in hand the next ones are asked for, in
// points: a large grid comes from main memory, and asking early keeps the
// memory busy while the registers work.
constexpr size_t AHEAD = 512;
// A packed or unpacked grid at least this large goes straight to memory
// (streaming stores): it would not stay in the cache anyway, and the cache
// lines need not be read before they are overwritten.
constexpr size_t STREAM_BYTES = size_t(8) << 20;

// Asks for the cache line of element i + AHEAD while that lies in the array.
inline void fetch_ahead(const void *p, size_t i, size_t n, size_t size) {
    if (i + AHEAD < n) _mm_prefetch(static_cast<const char *>(p) + (i + AHEAD) * size, _MM_HINT_T0);
}

// Whether the level output at p goes straight to memory.
inline bool stream_level(const void *p, size_t grid_bytes) {
    return grid_bytes >= STREAM_BYTES && reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

template <bool Stream>
inline void put(void *p, __m128i v) {
    if (Stream)
        _mm_stream_si128(static_cast<__m128i *>(p), v);
    else
        _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

inline __m128 load2(const float *p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

// The 16-lane extremes of the first n - n % 16 points of a level, copying
// them to copy when given; returns the points done.  x < lo ? x : lo keeps
// lo for a NaN and for a missing point, which is never below lo since lo
// stays at or under the mark; for the maximum a missing point first takes
// the maximum's starting value.
template <bool Stream>
size_t sse2_extremes(const float *p, size_t n, float *lo, float *hi, unsigned char *copy) {
    const __m128 big = _mm_set1_ps(MISSING_IN), nbig = _mm_set1_ps(-MISSING_IN);
    __m128 l0 = big, l1 = big, l2 = big, l3 = big;
    __m128 h0 = nbig, h1 = nbig, h2 = nbig, h3 = nbig;
    auto high = [&](__m128 x) {
        const __m128 valid = _mm_cmplt_ps(x, big);
        return _mm_or_ps(_mm_and_ps(valid, x), _mm_andnot_ps(valid, nbig));
    };
    size_t i = 0;
    for (; i + LANES <= n; i += LANES) {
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
            put<Stream>(q, _mm_castps_si128(x0));
            put<Stream>(q + 16, _mm_castps_si128(x1));
            put<Stream>(q + 32, _mm_castps_si128(x2));
            put<Stream>(q + 48, _mm_castps_si128(x3));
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
#endif

// The extremes of one level over its valid points, as a search that keeps
// the first of equal values would find them.  Lanes search interleaved
// points; the only values that compare equal yet differ in their bits are
// the two zeros, so an extreme of zero takes the sign of the first zero of
// the level, which is what the point-by-point search keeps.  When copy is
// given, the level's bytes are copied there in the same pass.
void level_extremes(const float *p, size_t n, float *lo_out, float *hi_out, unsigned char *copy,
                    size_t grid_bytes) {
    float lo[LANES], hi[LANES];
    size_t i = 0;
#if MRV_PACK_SSE2
    if (copy && stream_level(copy, grid_bytes))
        i = sse2_extremes<true>(p, n, lo, hi, copy);
    else
        i = sse2_extremes<false>(p, n, lo, hi, copy);
#else
    (void)grid_bytes;
    for (size_t k = 0; k < LANES; ++k) {
        lo[k] = MISSING_IN;
        hi[k] = -MISSING_IN;
    }
    for (; i + LANES <= n; i += LANES) {
        for (size_t k = 0; k < LANES; ++k) {
            const float x = p[i + k];
            const bool valid = x < MISSING_IN;
            const float xl = valid ? x : MISSING_IN;
            const float xh = valid ? x : -MISSING_IN;
            lo[k] = xl < lo[k] ? xl : lo[k];
            hi[k] = xh > hi[k] ? xh : hi[k];
        }
        if (copy) std::memcpy(copy + i * sizeof(float), p + i, LANES * sizeof(float));
    }
#endif
    float l = MISSING_IN, h = -MISSING_IN;
    for (size_t k = 0; k < LANES; ++k) {
        l = lo[k] < l ? lo[k] : l;
        h = hi[k] > h ? hi[k] : h;
    }
    for (; i < n; ++i) {
        const float x = p[i];
        if (copy) std::memcpy(copy + i * sizeof(float), &x, sizeof(float));
        if (is_missing(x)) continue;
        l = x < l ? x : l;
        h = x > h ? x : h;
    }
    if (l == 0.0f || h == 0.0f) {
        size_t z = 0;
        while (p[z] != 0.0f) ++z;  // a zero extreme is a value of the level
        if (l == 0.0f) l = p[z];
        if (h == 0.0f) h = p[z];
    }
    *lo_out = l;
    *hi_out = h;
}

// Level extremes of the whole grid, with the grid copied to copy when given.
void grid_extremes(size_t npts, int nl, const float *data, float *levmin, float *levmax,
                   unsigned char *copy) {
    const size_t grid_bytes = npts * static_cast<size_t>(nl) * sizeof(float);
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        level_extremes(data + base, npts, &levmin[l], &levmax[l],
                       copy ? copy + base * sizeof(float) : nullptr, grid_bytes);
    }
#if MRV_PACK_SSE2
    if (copy) _mm_sfence();
#endif
}

// Chooses ga and gb for every level from the level extremes and stores the
// grid's extremes; returns the largest level spread dmax (0 when every
// level is constant or empty).
float choose_ga_gb(int nl, const float *levmin, const float *levmax, int compressmode, float *ga,
                   float *gb, float *minval, float *maxval) {
    float gridmin = MISSING_IN;
    float gridmax = -MISSING_IN;
    for (int l = 0; l < nl; ++l) {
        if (levmin[l] < gridmin) gridmin = levmin[l];
        if (levmax[l] > gridmax) gridmax = levmax[l];
    }

    float dmax = 0.0f;
    for (int l = 0; l < nl; ++l) {
        float spread = 0.0f;
        if (!(levmin[l] >= MISSING_IN && levmax[l] <= -MISSING_IN))
            spread =
                static_cast<float>(static_cast<double>(levmax[l]) - static_cast<double>(levmin[l]));
        if (spread > dmax) dmax = spread;
    }

    if (dmax == 0.0f) {
        // Constant or empty levels: the value itself is the step, code 1.
        for (int l = 0; l < nl; ++l) {
            ga[l] = (gridmin == gridmax) ? gridmin : levmin[l];
            gb[l] = 0.0f;
        }
    } else if (compressmode == 1 || compressmode == 2) {
        const double top = compressmode == 1 ? 254.0 : 65534.0;
        const float step = static_cast<float>(static_cast<double>(dmax) / top);
        for (int l = 0; l < nl; ++l) {
            ga[l] = step;
            if (levmin[l] >= MISSING_IN) {
                // A level without valid points stores only missing codes; its
                // offset has no meaning and is kept at 0.
                gb[l] = 0.0f;
                continue;
            }
            // The level minimum brought down onto the lattice of steps counted
            // from the grid minimum.  Truncation is done in double so that no
            // quotient is ever converted to an int out of its range; a quotient
            // that is not finite (a zero step) keeps the level on the minimum.
            double n = (static_cast<double>(levmin[l]) - static_cast<double>(gridmin)) /
                       static_cast<double>(step);
            n = std::isfinite(n) ? std::trunc(n) : 0.0;
            gb[l] =
                static_cast<float>(static_cast<double>(gridmin) + static_cast<double>(step) * n);
        }
    } else {
        for (int l = 0; l < nl; ++l) {
            ga[l] = 1.0f;
            gb[l] = 0.0f;
        }
    }

    *minval = gridmin;
    *maxval = gridmax;
    return dmax;
}

// The codes of one block of points.  A valid value's code is (x - b) * r at
// double precision truncated toward zero and kept within 0..top: a code
// below 0 (an offset rounded above the level minimum) is stored as 0, and so
// is a NaN, possible only from infinite inputs.  The clamps come before the
// truncation, which leaves every in-range code as it is.  Every level
// constant or empty gives code 1 to a valid point.
template <class Code>
void block_codes(const float *x, size_t n, Code *out, double b, double r, double top, Code missing,
                 bool constant) {
    for (size_t i = 0; i < n; ++i) {
        double q = (static_cast<double>(x[i]) - b) * r;
        q = q > 0.0 ? q : 0.0;
        q = q < top ? q : top;
        const Code c = constant ? Code(1) : static_cast<Code>(static_cast<int32_t>(q));
        out[i] = x[i] < MISSING_IN ? c : missing;
    }
}

#if MRV_PACK_SSE2
// Four codes as 32-bit integers, from the point's double (x - b) * r kept
// at most top: min(top, q) gives q for a NaN, which truncates to the
// integer indefinite, as does a q below the int range; the packs that
// follow saturate every negative value, and so that indefinite, to 0.
inline __m128i sse2_codes4(const float *x, __m128d b, __m128d r, __m128d top) {
    __m128d lo = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(load2(x)), b), r);
    __m128d hi = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(load2(x + 2)), b), r);
    lo = _mm_min_pd(top, lo);
    hi = _mm_min_pd(top, hi);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

// All ones in the 32-bit lane of every missing point (not below the mark,
// NaN included).
inline __m128i sse2_missing4(const float *x) {
    return _mm_castps_si128(_mm_cmpnlt_ps(_mm_loadu_ps(x), _mm_set1_ps(MISSING_IN)));
}

// One-byte codes, sixteen points at a time; returns the points done.
template <bool Stream>
size_t sse2_level_bytes(const float *x, size_t n, unsigned char *out, double b, double r,
                        bool constant) {
    const __m128d bd = _mm_set1_pd(b), rd = _mm_set1_pd(r), top = _mm_set1_pd(254.0);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        fetch_ahead(x, i, n, sizeof(float));
        const float *p = x + i;
        // The missing code 255 is all ones: the mask packs to it and is
        // or-ed over the code.
        const __m128i miss =
            _mm_packs_epi16(_mm_packs_epi32(sse2_missing4(p), sse2_missing4(p + 4)),
                            _mm_packs_epi32(sse2_missing4(p + 8), sse2_missing4(p + 12)));
        __m128i codes;
        if (constant) {
            codes = _mm_set1_epi8(1);
        } else {
            // Codes 0..254 pass both packs unchanged; below 0 they become 0.
            codes = _mm_packus_epi16(
                _mm_packs_epi32(sse2_codes4(p, bd, rd, top), sse2_codes4(p + 4, bd, rd, top)),
                _mm_packs_epi32(sse2_codes4(p + 8, bd, rd, top), sse2_codes4(p + 12, bd, rd, top)));
        }
        put<Stream>(out + i, _mm_or_si128(codes, miss));
    }
    return i;
}

// Two-byte codes, eight points at a time; returns the points done.
template <bool Stream>
size_t sse2_level_shorts(const float *x, size_t n, unsigned char *out, double b, double r,
                         bool constant) {
    const __m128d bd = _mm_set1_pd(b), rd = _mm_set1_pd(r), top = _mm_set1_pd(65534.0);
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (i % 16 == 0) fetch_ahead(x, i, n, sizeof(float));
        const float *p = x + i;
        const __m128i miss = _mm_packs_epi32(sse2_missing4(p), sse2_missing4(p + 4));
        __m128i codes;
        if (constant) {
            codes = _mm_set1_epi16(1);
        } else {
            // Negative codes (and the indefinite) become 0 first; codes
            // 0..65534 are then moved down by 32768 into the signed range
            // for the pack and back up by flipping the top bit.
            __m128i c0 = sse2_codes4(p, bd, rd, top), c1 = sse2_codes4(p + 4, bd, rd, top);
            c0 = _mm_and_si128(c0, _mm_cmpgt_epi32(c0, zero));
            c1 = _mm_and_si128(c1, _mm_cmpgt_epi32(c1, zero));
            codes = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(c0, half), _mm_sub_epi32(c1, half)),
                                  flip);
        }
        put<Stream>(out + 2 * i, _mm_or_si128(codes, miss));
    }
    return i;
}
#endif

template <class Code>
void pack_codes(size_t npts, int nl, const float *data, unsigned char *out, const float *ga,
                const float *gb, bool constant, unsigned top, unsigned missing) {
    Code codes[BLOCK];
#if MRV_PACK_SSE2
    const size_t grid_bytes = npts * static_cast<size_t>(nl) * sizeof(Code);
    bool streamed = false;
#endif
    // Last level first: the end of the grid, read last when the extremes
    // were found, may still be in the cache.
    for (int l = nl - 1; l >= 0; --l) {
        const size_t base = static_cast<size_t>(l) * npts;
        const float b = static_cast<float>(static_cast<double>(gb[l]) - 0.0001);
        const float r = ga[l] == 0.0f ? 1.0f : static_cast<float>(1.0 / static_cast<double>(ga[l]));
        const float *x = data + base;
        unsigned char *o = out + base * sizeof(Code);
        size_t i = 0;
#if MRV_PACK_SSE2
        const bool stream = stream_level(o, grid_bytes);
        streamed |= stream;
        if (sizeof(Code) == 1)
            i = stream ? sse2_level_bytes<true>(x, npts, o, b, r, constant)
                       : sse2_level_bytes<false>(x, npts, o, b, r, constant);
        else
            i = stream ? sse2_level_shorts<true>(x, npts, o, b, r, constant)
                       : sse2_level_shorts<false>(x, npts, o, b, r, constant);
#endif
        for (; i < npts; i += BLOCK) {
            const size_t n = npts - i < BLOCK ? npts - i : BLOCK;
            block_codes<Code>(x + i, n, codes, b, r, top, static_cast<Code>(missing), constant);
            std::memcpy(o + i * sizeof(Code), codes, n * sizeof(Code));
        }
    }
#if MRV_PACK_SSE2
    if (streamed) _mm_sfence();
#endif
}

#if MRV_PACK_SSE2
// Looks up eight one-byte codes at a time, four to a register; returns the
// points done.
template <bool Stream>
size_t sse2_lookup(const unsigned char *c, size_t n, const float *table, float *out) {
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
        uint32_t w0, w1;
        std::memcpy(&w0, c + i, 4);
        std::memcpy(&w1, c + i + 4, 4);
        put<Stream>(out + i, four(w0));
        put<Stream>(out + i + 4, four(w1));
    }
    return i;
}
#endif

// One-byte codes: a level has only 256 of them, so each is decoded once
// into a table and the points are looked up.
void unpack_bytes(size_t npts, int nl, const unsigned char *in, const float *ga, const float *gb,
                  float *data) {
    float table[256];
#if MRV_PACK_SSE2
    const size_t grid_bytes = npts * static_cast<size_t>(nl) * sizeof(float);
    bool streamed = false;
#endif
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        const float a = ga[l];
        const float b = gb[l];
        // A level whose offset sits on the lattice at or just below zero
        // decodes a would-be zero as the small positive value aa.
        bool near_zero = false;
        float aa = 0.0f;
        if (static_cast<double>(a) > 1.0e-10) {
            const double q = static_cast<double>(b) / static_cast<double>(a);
            const double k = std::floor(q);
            const double f = q - k;
            aa = static_cast<float>(static_cast<double>(a) * 1.0e-6);
            near_zero = k >= -254.0 && k <= 0.0 && f < static_cast<double>(aa);
        }
        for (unsigned code = 0; code < 255; ++code) {
            const double v = static_cast<double>(b) + static_cast<double>(a) * code;
            if (near_zero && std::fabs(v) < static_cast<double>(aa))
                table[code] = aa;
            else
                table[code] = static_cast<float>(v);
        }
        table[255] = MRV_MISSING;
        const unsigned char *c = in + base;
        float *out = data + base;
        size_t i = 0;
#if MRV_PACK_SSE2
        const bool stream = stream_level(out, grid_bytes);
        streamed |= stream;
        i = stream ? sse2_lookup<true>(c, npts, table, out)
                   : sse2_lookup<false>(c, npts, table, out);
#endif
        for (; i < npts; ++i) out[i] = table[c[i]];
    }
#if MRV_PACK_SSE2
    if (streamed) _mm_sfence();
#endif
}

#if MRV_PACK_SSE2
// Decodes two-byte codes eight at a time; returns the points done.  The
// operands keep the order of b + a * code.
template <bool Stream>
size_t sse2_shorts(const unsigned char *src, size_t n, double a, double b, float *dst) {
    const __m128d ad = _mm_set1_pd(a), bd = _mm_set1_pd(b);
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi32(-1);
    const __m128 missing = _mm_set1_ps(MRV_MISSING);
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
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i));
        const __m128i m = _mm_cmpeq_epi16(c, ones);
        put<Stream>(dst + i, decode4(_mm_unpacklo_epi16(c, zero),
                                     _mm_castsi128_ps(_mm_unpacklo_epi16(m, m))));
        put<Stream>(dst + i + 4, decode4(_mm_unpackhi_epi16(c, zero),
                                         _mm_castsi128_ps(_mm_unpackhi_epi16(m, m))));
    }
    return i;
}
#endif

void unpack_shorts(size_t npts, int nl, const unsigned char *in, const float *ga, const float *gb,
                   float *data) {
    uint16_t codes[BLOCK];
    float values[BLOCK];
#if MRV_PACK_SSE2
    const size_t grid_bytes = npts * static_cast<size_t>(nl) * sizeof(float);
    bool streamed = false;
#endif
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        const double a = ga[l];
        const double b = gb[l];
        const unsigned char *src = in + base * sizeof(uint16_t);
        float *dst = data + base;
        size_t i = 0;
#if MRV_PACK_SSE2
        const bool stream = stream_level(dst, grid_bytes);
        streamed |= stream;
        i = stream ? sse2_shorts<true>(src, npts, a, b, dst)
                   : sse2_shorts<false>(src, npts, a, b, dst);
#endif
        for (; i < npts; i += BLOCK) {
            const size_t n = npts - i < BLOCK ? npts - i : BLOCK;
            std::memcpy(codes, src + i * sizeof(uint16_t), n * sizeof(uint16_t));
            for (size_t j = 0; j < n; ++j) {
                const float v = static_cast<float>(b + a * static_cast<double>(codes[j]));
                values[j] = codes[j] == 65535 ? MRV_MISSING : v;
            }
            std::memcpy(dst + i, values, n * sizeof(float));
        }
    }
#if MRV_PACK_SSE2
    if (streamed) _mm_sfence();
#endif
}

}  // namespace

void compute_ga_gb(int nr, int nc, int nl, const float *data, int compressmode, float *ga,
                   float *gb, float *minval, float *maxval) {
    size_t npts;
    if (!grid_points(nr, nc, nl, &npts) || !data || !ga || !gb || !minval || !maxval) return;
    float levmin[MAXLEVELS];
    float levmax[MAXLEVELS];
    grid_extremes(npts, nl, data, levmin, levmax, nullptr);
    choose_ga_gb(nl, levmin, levmax, compressmode, ga, gb, minval, maxval);
}

extern "C" {

void mrvCompressGrid(int nr, int nc, int nl, int compressmode, const float *data, void *compdata,
                     float *ga, float *gb, float *minval, float *maxval) {
    // A shape or mode that a verified descriptor cannot hold (a damaged
    // header) produces no packed grid: every output is left untouched.
    size_t npts;
    if (compressmode != 1 && compressmode != 2 && compressmode != 4) return;
    if (!grid_points(nr, nc, nl, &npts)) {
        // A grid without points (a count of 0, none negative) has no valid
        // value, as one of missing points; other refused shapes touch nothing.
        const bool empty = (nr == 0 || nc == 0 || nl == 0) && nr >= 0 && nc >= 0 && nl >= 0;
        if (empty && minval && maxval) {
            *minval = MISSING_IN;
            *maxval = -MISSING_IN;
        }
        return;
    }
    if (!data || !compdata || !ga || !gb || !minval || !maxval) return;

    unsigned char *out = static_cast<unsigned char *>(compdata);
    float levmin[MAXLEVELS];
    float levmax[MAXLEVELS];
    // Mode 4 stores the reals themselves: they are copied in the pass that
    // finds the extremes, so the grid is read once.
    grid_extremes(npts, nl, data, levmin, levmax, compressmode == 4 ? out : nullptr);
    const float dmax = choose_ga_gb(nl, levmin, levmax, compressmode, ga, gb, minval, maxval);
    switch (compressmode) {
        case 1: pack_codes<uint8_t>(npts, nl, data, out, ga, gb, dmax == 0.0f, 254, 255); break;
        case 2:
            pack_codes<uint16_t>(npts, nl, data, out, ga, gb, dmax == 0.0f, 65534, 65535);
            break;
        default: break;
    }
}

void mrvDecompressGrid(int nr, int nc, int nl, int compressmode, const void *compdata,
                       const float *ga, const float *gb, float *data) {
    size_t npts;
    if (!grid_points(nr, nc, nl, &npts)) return;
    if (!compdata || !data) return;
    const unsigned char *in = static_cast<const unsigned char *>(compdata);
    switch (compressmode) {
        case 1:
            if (ga && gb) unpack_bytes(npts, nl, in, ga, gb, data);
            break;
        case 2:
            if (ga && gb) unpack_shorts(npts, nl, in, ga, gb, data);
            break;
        default: std::memcpy(data, in, npts * static_cast<size_t>(nl) * sizeof(float)); break;
    }
}

}  // extern "C"
