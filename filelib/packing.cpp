// packing.cpp - grid compression: the per-level step ga and offset gb, the
// 1- and 2-byte codes, and their unpacking.
//
// Arithmetic follows the format exactly: extremes, spreads, ga, gb, the
// shifted offset b and the reciprocal r are rounded to reals where stated,
// the rest runs in double precision.  Nothing here allocates or prints.
//
// This file holds the rules, point by point.  Each loop over a level first
// hands the level to the packing kernel in use (private/packing_kernels.h),
// which does as many points as its vectors cover, with the same bits, and
// the rest is done here; the scalar kernel leaves every point to this file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binio.h"
#include "friends/format.h"
#include "friends/tool_access.h"
#include "private/internal.h"
#include "private/packing_kernels.h"

namespace {

constexpr float MARK = mrvformat::missing_mark;  // a value this large or larger is missing
constexpr size_t LANES = mrvpack::lanes;
// Points per block of the point-by-point loops: codes and values are built
// in a block on the stack and copied out, so a 2-byte code may land at any
// address and no loop writes through a pointer that might overlap its input.
constexpr size_t BLOCK = 512;
constexpr size_t STREAM_BYTES = mrvpack::stream_bytes;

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
    return !(x < MARK);
}

// In the packed modes minus infinity is missing as well: as a value it would
// make every step and offset of the grid infinite or NaN and so lose every
// finite point.  The 4-byte mode keeps it as a value.
bool is_missing_packed(float x) { return is_missing(x) || x == -HUGE_VALF; }

// The extremes of one level over its valid points, as a search that keeps
// the first of equal values would find them.  The kernel's lanes search
// interleaved points; the only values that compare equal yet differ in
// their bits are the two zeros, so an extreme of zero takes the sign of the
// first zero of the level, which is what the point-by-point search keeps.
// When copy is given, the level's bytes are copied there in the same pass,
// each real's bytes reversed if big_endian.
// The kernels count minus infinity as a value; a level where it is the
// minimum is searched again without it when the mode packs it as missing.
void level_extremes(const mrvpack::Kernels *k, const float *p, size_t n, float *lo_out,
                    float *hi_out, unsigned char *copy, bool stream, bool big_endian, bool packed,
                    bool *neg_inf) {
    float lo[LANES], hi[LANES];
    size_t i = k->extremes(p, n, lo, hi, copy, stream, big_endian);
    float l = MARK, h = -MARK;
    for (size_t j = 0; j < LANES; ++j) {
        l = lo[j] < l ? lo[j] : l;
        h = hi[j] > h ? hi[j] : h;
    }
    for (; i < n; ++i) {
        const float x = p[i];
        if (copy) {
            uint32_t u;
            std::memcpy(&u, &x, sizeof u);
            if (big_endian) u = __builtin_bswap32(u);
            std::memcpy(copy + i * sizeof(float), &u, sizeof u);
        }
        if (is_missing(x)) continue;
        l = x < l ? x : l;
        h = x > h ? x : h;
    }
    *neg_inf = l == -HUGE_VALF;
    if (*neg_inf && packed) {
        l = MARK;
        h = -MARK;
        for (i = 0; i < n; ++i) {
            const float x = p[i];
            if (is_missing_packed(x)) continue;
            l = x < l ? x : l;
            h = x > h ? x : h;
        }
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

// Level extremes of the whole grid in a mode, with the grid copied to copy
// when given (big-endian if asked).  neg_inf tells the levels that hold
// minus infinity.
void grid_extremes(size_t npts, int nl, const float *data, float *levmin, float *levmax,
                   unsigned char *copy, bool big_endian, int mode, bool *neg_inf) {
    const mrvpack::Kernels *k = mrvpack::active_kernels();
    const bool stream = npts * static_cast<size_t>(nl) * sizeof(float) >= STREAM_BYTES;
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        level_extremes(k, data + base, npts, &levmin[l], &levmax[l],
                       copy ? copy + base * sizeof(float) : nullptr, stream, big_endian, mode != 4,
                       &neg_inf[l]);
    }
    if (copy) k->fence();
}

// Chooses ga and gb for every level from the level extremes and stores the
// grid's extremes; returns the largest level spread dmax (0 when every
// level is constant or empty).
float choose_ga_gb(int nl, const float *levmin, const float *levmax, int compressmode, float *ga,
                   float *gb, float *minval, float *maxval) {
    float gridmin = MARK;
    float gridmax = -MARK;
    for (int l = 0; l < nl; ++l) {
        if (levmin[l] < gridmin) gridmin = levmin[l];
        if (levmax[l] > gridmax) gridmax = levmax[l];
    }

    float dmax = 0.0f;
    double dmax_wide = 0.0;  // the largest spread before rounding to a real
    for (int l = 0; l < nl; ++l) {
        float spread = 0.0f;
        if (!(levmin[l] >= MARK && levmax[l] <= -MARK)) {
            const double wide = static_cast<double>(levmax[l]) - static_cast<double>(levmin[l]);
            spread = static_cast<float>(wide);
            if (wide > dmax_wide) dmax_wide = wide;
        }
        if (spread > dmax) dmax = spread;
    }

    if (dmax == 0.0f) {
        // Constant or empty levels: the value itself is the step, code 1.
        for (int l = 0; l < nl; ++l) {
            ga[l] = (gridmin == gridmax) ? gridmin : levmin[l];
            gb[l] = 0.0f;
        }
    } else if (compressmode == 1 || compressmode == 2) {
        const double top = mrvformat::top_code(compressmode);
        // A spread of finite values beyond the largest real (up to twice it)
        // takes its step from the unrounded spread, so step and offsets stay
        // finite and the points still pack.
        const double spread = std::isfinite(dmax) ? static_cast<double>(dmax) : dmax_wide;
        const float step = static_cast<float>(spread / top);
        for (int l = 0; l < nl; ++l) {
            ga[l] = step;
            if (levmin[l] >= MARK) {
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

// The offset b from which a level's codes are counted: gb less the shift,
// which is 0.0001 or half the step when the step is below 0.0002, the
// smaller taken in double and b rounded to a real.  A fixed shift of
// 0.0001 is many steps of a field of small values (a precipitation rate of
// 0 to 0.003 packs with a step of 1.2e-5): its codes would climb by that
// many steps and a dry point come back as 1e-4.  Half a step keeps every
// value within one step of itself; where the step is 0.0002 or more the
// shift is 0.0001, so the codes of wider spreads are those of a fixed shift.
float shifted_offset(float ga, float gb) {
    const double half = static_cast<double>(ga) / 2.0;
    const double shift = half < mrvformat::code_shift ? half : mrvformat::code_shift;
    return static_cast<float>(static_cast<double>(gb) - shift);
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
        out[i] = is_missing_packed(x[i]) ? missing : c;
    }
}

// The shifted offset b and the reciprocal r of a level's code pass.
void level_shift(float ga, float gb, float *b, float *r) {
    *b = shifted_offset(ga, gb);
    *r = ga == 0.0f ? 1.0f : static_cast<float>(1.0 / static_cast<double>(ga));
}

// The codes of n points of one level; two-byte ones most significant byte
// first if big_endian (as a file stores them), swapped in the same pass.
template <class Code>
void level_codes(const mrvpack::Kernels *k, const float *x, size_t n, unsigned char *o, float ga,
                 float gb, bool constant, bool neg_inf, bool stream, bool big_endian) {
    const int mode = static_cast<int>(sizeof(Code));
    const double top = mrvformat::top_code(mode);
    const Code missing = static_cast<Code>(mrvformat::missing_code(mode));
    float b, r;
    level_shift(ga, gb, &b, &r);
    Code codes[BLOCK];
    // The kernels give minus infinity code 0: its levels are left to the rules.
    size_t done = 0;
    if (!neg_inf) {
        if constexpr (sizeof(Code) == 1)
            done = k->codes1(x, n, o, b, r, constant, stream);
        else
            done = k->codes2(x, n, o, b, r, constant, stream, big_endian);
    }
    for (size_t i = done; i < n; i += BLOCK) {
        const size_t m = n - i < BLOCK ? n - i : BLOCK;
        block_codes<Code>(x + i, m, codes, b, r, top, missing, constant);
        if constexpr (sizeof(Code) == 2)
            if (big_endian)
                for (size_t j = 0; j < m; ++j) codes[j] = __builtin_bswap16(codes[j]);
        std::memcpy(o + i * sizeof(Code), codes, m * sizeof(Code));
    }
}

template <class Code>
void pack_codes(size_t npts, int nl, const float *data, unsigned char *out, const float *ga,
                const float *gb, bool constant, const bool *neg_inf, bool big_endian) {
    const mrvpack::Kernels *k = mrvpack::active_kernels();
    const bool stream = npts * static_cast<size_t>(nl) * sizeof(Code) >= STREAM_BYTES;
    // Last level first: the end of the grid, read last when the extremes
    // were found, may still be in the cache.
    for (int l = nl - 1; l >= 0; --l) {
        const size_t base = static_cast<size_t>(l) * npts;
        level_codes<Code>(k, data + base, npts, out + base * sizeof(Code), ga[l], gb[l], constant,
                          neg_inf[l], stream, big_endian);
    }
    if (stream) k->fence();
}

// The 256 values of one level's one-byte codes.  A level whose offset sits
// on the lattice at or just below zero decodes a would-be zero as the small
// positive value aa.
void byte_table(float a, float b, float *table) {
    bool near_zero = false;
    float aa = 0.0f;
    if (static_cast<double>(a) > mrvformat::near_zero_step) {
        const double q = static_cast<double>(b) / static_cast<double>(a);
        const double k = std::floor(q);
        const double f = q - k;
        aa = static_cast<float>(static_cast<double>(a) * mrvformat::near_zero_fraction);
        near_zero = k >= -static_cast<double>(mrvformat::top_code(1)) && k <= 0.0 &&
                    f < static_cast<double>(aa);
    }
    for (unsigned code = 0; code < mrvformat::missing_code(1); ++code) {
        const double v = static_cast<double>(b) + static_cast<double>(a) * code;
        if (near_zero && std::fabs(v) < static_cast<double>(aa))
            table[code] = aa;
        else
            table[code] = static_cast<float>(v);
    }
    table[mrvformat::missing_code(1)] = mrvformat::missing_value;
}

// One level's one-byte codes looked up in its table.
void level_bytes(const mrvpack::Kernels *k, const unsigned char *c, size_t n, const float *table,
                 float *out, bool stream) {
    for (size_t i = k->decode1(c, n, table, out, stream); i < n; ++i) out[i] = table[c[i]];
}

// One level's two-byte codes (in host order, or most significant byte first
// if big_endian), missing as the value given.
void level_shorts(const mrvpack::Kernels *k, const unsigned char *src, size_t n, float ga, float gb,
                  float missing_as, float *dst, bool stream, bool big_endian) {
    const uint16_t missing = static_cast<uint16_t>(mrvformat::missing_code(2));
    const double a = ga;
    const double b = gb;
    uint16_t codes[BLOCK];
    float values[BLOCK];
    for (size_t i = k->decode2(src, n, a, b, missing_as, dst, stream, big_endian); i < n;
         i += BLOCK) {
        const size_t m = n - i < BLOCK ? n - i : BLOCK;
        std::memcpy(codes, src + i * sizeof(uint16_t), m * sizeof(uint16_t));
        if (big_endian)
            for (size_t j = 0; j < m; ++j) codes[j] = __builtin_bswap16(codes[j]);
        for (size_t j = 0; j < m; ++j) {
            const float v = static_cast<float>(b + a * static_cast<double>(codes[j]));
            values[j] = codes[j] == missing ? missing_as : v;
        }
        std::memcpy(dst + i, values, m * sizeof(float));
    }
}

// One level's big-endian reals in host order, a value at or above the mark
// (not a NaN) given as fill when replace.
void level_reals(const mrvpack::Kernels *k, const unsigned char *src, size_t n, bool replace,
                 float fill, float *dst, bool stream) {
    for (size_t i = k->reals4(src, n, replace, fill, dst, stream); i < n; ++i) {
        uint32_t u;
        std::memcpy(&u, src + i * sizeof(float), sizeof u);
        u = __builtin_bswap32(u);
        float x;
        std::memcpy(&x, &u, sizeof x);
        dst[i] = replace && x >= MARK ? fill : x;
    }
}

// One-byte codes: a level has only 256 of them, so each is decoded once
// into a table and the points are looked up.
void unpack_bytes(size_t npts, int nl, const unsigned char *in, const float *ga, const float *gb,
                  float *data) {
    const mrvpack::Kernels *k = mrvpack::active_kernels();
    const bool stream = npts * static_cast<size_t>(nl) * sizeof(float) >= STREAM_BYTES;
    float table[256];
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        byte_table(ga[l], gb[l], table);
        level_bytes(k, in + base, npts, table, data + base, stream);
    }
    if (stream) k->fence();
}

void unpack_shorts(size_t npts, int nl, const unsigned char *in, const float *ga, const float *gb,
                   float *data) {
    const mrvpack::Kernels *k = mrvpack::active_kernels();
    const bool stream = npts * static_cast<size_t>(nl) * sizeof(float) >= STREAM_BYTES;
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        level_shorts(k, in + base * sizeof(uint16_t), npts, ga[l], gb[l], mrvformat::missing_value,
                     data + base, stream, false);
    }
    if (stream) k->fence();
}

}  // namespace

void compute_ga_gb(int nr, int nc, int nl, const float *data, int compressmode, float *ga,
                   float *gb, float *minval, float *maxval) {
    size_t npts;
    if (!grid_points(nr, nc, nl, &npts) || !data || !ga || !gb || !minval || !maxval) return;
    float levmin[MAXLEVELS];
    float levmax[MAXLEVELS];
    bool neg_inf[MAXLEVELS];
    grid_extremes(npts, nl, data, levmin, levmax, nullptr, false, compressmode, neg_inf);
    choose_ga_gb(nl, levmin, levmax, compressmode, ga, gb, minval, maxval);
}

bool valid_extremes(const float *p, size_t n, bool finite, float *lo, float *hi) {
    if (!p || n == 0 || !lo || !hi) return false;
    float l, h;
    bool neg_inf;
    level_extremes(mrvpack::active_kernels(), p, n, &l, &h, nullptr, false, false, finite,
                   &neg_inf);
    if (!(l < MARK)) return false;  // no valid point: the searches kept their starts
    // The searches start the maximum at minus the mark, so a grid whose
    // values all lie below it (minus infinity, say) is searched again.
    if (h == -MARK) {
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            const float x = p[i];
            if (is_missing(x) || (finite && x == -HUGE_VALF)) continue;
            if (!any || x > h) h = x;
            any = true;
        }
    }
    *lo = l;
    *hi = h;
    return true;
}

namespace {

// Packs a grid; the packed values in memory order, or big-endian for a file.
void compress(int nr, int nc, int nl, int compressmode, const float *data, void *compdata,
              float *ga, float *gb, float *minval, float *maxval, bool big_endian) {
    // A shape or mode that a verified descriptor cannot hold (a damaged
    // header) produces no packed grid: every output is left untouched.
    size_t npts;
    if (!mrvformat::valid_compress_mode(compressmode)) return;
    if (!grid_points(nr, nc, nl, &npts)) {
        // A grid without points (a count of 0, none negative) has no valid
        // value, as one of missing points; other refused shapes touch nothing.
        const bool empty = (nr == 0 || nc == 0 || nl == 0) && nr >= 0 && nc >= 0 && nl >= 0;
        if (empty && minval && maxval) {
            *minval = mrvformat::missing_mark;
            *maxval = -mrvformat::missing_mark;
        }
        return;
    }
    if (!data || !compdata || !ga || !gb || !minval || !maxval) return;

    unsigned char *out = static_cast<unsigned char *>(compdata);
    float levmin[MAXLEVELS];
    float levmax[MAXLEVELS];
    bool neg_inf[MAXLEVELS];
    // Mode 4 stores the reals themselves: they are copied in the pass that
    // finds the extremes, so the grid is read once.
    grid_extremes(npts, nl, data, levmin, levmax, compressmode == 4 ? out : nullptr, big_endian,
                  compressmode, neg_inf);
    const float dmax = choose_ga_gb(nl, levmin, levmax, compressmode, ga, gb, minval, maxval);
    switch (compressmode) {
        case 1:
            pack_codes<uint8_t>(npts, nl, data, out, ga, gb, dmax == 0.0f, neg_inf, false);
            break;
        case 2:
            pack_codes<uint16_t>(npts, nl, data, out, ga, gb, dmax == 0.0f, neg_inf, big_endian);
            break;
        default: break;
    }
}

}  // namespace

bool mrvpack::plan_grid(int nr, int nc, int nl, int compressmode, const float *data,
                        GridPlan *plan) {
    size_t npts;
    if (!mrvformat::valid_compress_mode(compressmode) || !grid_points(nr, nc, nl, &npts) || !data ||
        !plan)
        return false;
    float levmin[MAXLEVELS];
    float levmax[MAXLEVELS];
    plan->mode = compressmode;
    plan->nl = nl;
    plan->per_level = npts;
    plan->in_pieces = false;
    grid_extremes(npts, nl, data, levmin, levmax, nullptr, false, compressmode, plan->neg_inf);
    plan->constant = choose_ga_gb(nl, levmin, levmax, compressmode, plan->ga, plan->gb,
                                  &plan->minval, &plan->maxval) == 0.0f;
    return true;
}

bool mrvpack::plan_reals(int nr, int nc, int nl, const float *data, GridPlan *plan) {
    size_t npts;
    if (!grid_points(nr, nc, nl, &npts) || !data || !plan) return false;
    // A level with two valid values that differ has a spread above 0 (the
    // difference of two different reals is never rounded to 0), so every
    // level's step is 1 and offset 0.
    bool spread = false;
    for (int l = 0; l < nl && !spread; ++l) {
        const float *p = data + static_cast<size_t>(l) * npts;
        size_t i = 0;
        while (i < npts && is_missing(p[i])) ++i;
        for (size_t j = i + 1; j < npts && !spread; ++j) spread = !is_missing(p[j]) && p[j] != p[i];
    }
    if (!spread) return false;
    plan->mode = 4;
    plan->nl = nl;
    plan->per_level = npts;
    plan->constant = false;
    plan->in_pieces = true;
    for (int l = 0; l < nl; ++l) {
        plan->ga[l] = 1.0f;
        plan->gb[l] = 0.0f;
        plan->neg_inf[l] = false;
        plan->levmin[l] = MARK;
        plan->levmax[l] = -MARK;
        plan->covered[l] = 0;
    }
    return true;
}

namespace {

// Takes the extremes of the next run of a level's points into the level's
// extremes so far.  An earlier run wins a tie, so a zero extreme keeps the
// sign of the level's first zero, as the search of the whole level finds it.
void take_extremes(mrvpack::GridPlan *plan, int level, float lo, float hi, size_t n) {
    if (lo < plan->levmin[level]) plan->levmin[level] = lo;
    if (hi > plan->levmax[level]) plan->levmax[level] = hi;
    plan->covered[level] += n;
}

}  // namespace

void mrvpack::pack_piece(GridPlan *plan, const float *data, int level, size_t first, size_t n,
                         unsigned char *out) {
    const Kernels *k = active_kernels();
    const float *x = data + static_cast<size_t>(level) * plan->per_level + first;
    switch (plan->mode) {
        case 1:
            level_codes<uint8_t>(k, x, n, out, plan->ga[level], plan->gb[level], plan->constant,
                                 plan->neg_inf[level], false, false);
            break;
        case 2:
            level_codes<uint16_t>(k, x, n, out, plan->ga[level], plan->gb[level], plan->constant,
                                  plan->neg_inf[level], false, true);
            break;
        default: {
            // The reals themselves, big-endian, copied by the pass that
            // finds extremes: those of the piece, when the plan wants them.
            float lo, hi;
            bool neg_inf;
            level_extremes(k, x, n, &lo, &hi, out, false, true, false, &neg_inf);
            if (plan->in_pieces) take_extremes(plan, level, lo, hi, n);
            break;
        }
    }
}

void mrvpack::finish_plan(GridPlan *plan, const float *data) {
    const Kernels *k = active_kernels();
    for (int l = 0; l < plan->nl; ++l) {
        const size_t done = plan->covered[l];
        if (done < plan->per_level) {
            float lo, hi;
            bool neg_inf;
            level_extremes(k, data + static_cast<size_t>(l) * plan->per_level + done,
                           plan->per_level - done, &lo, &hi, nullptr, false, false, false,
                           &neg_inf);
            take_extremes(plan, l, lo, hi, plan->per_level - done);
        }
    }
    // The steps and offsets stay 1 and 0 (some level has a spread).
    choose_ga_gb(plan->nl, plan->levmin, plan->levmax, 4, plan->ga, plan->gb, &plan->minval,
                 &plan->maxval);
}

void mrvpack::unpack_piece(int compressmode, const unsigned char *in, size_t n, float ga, float gb,
                           bool replace, float fill, float *out, bool stream) {
    const Kernels *k = active_kernels();
    const float missing_as = replace ? fill : mrvformat::missing_value;
    switch (compressmode) {
        case 1: {
            float table[256];
            byte_table(ga, gb, table);
            table[mrvformat::missing_code(1)] = missing_as;
            level_bytes(k, in, n, table, out, stream);
            break;
        }
        case 2: level_shorts(k, in, n, ga, gb, missing_as, out, stream, true); break;
        default: level_reals(k, in, n, replace, fill, out, stream); break;
    }
    if (stream) k->fence();
}

extern "C" {

void mrvCompressGrid(int nr, int nc, int nl, int compressmode, const float *data, void *compdata,
                     float *ga, float *gb, float *minval, float *maxval) {
    compress(nr, nc, nl, compressmode, data, compdata, ga, gb, minval, maxval, false);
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
