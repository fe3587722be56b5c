// packing.cpp - grid compression: the per-level step ga and offset gb, the
// 1- and 2-byte codes, and their unpacking.
//
// Arithmetic follows the format exactly: extremes, spreads, ga, gb, the
// shifted offset b and the reciprocal r are rounded to reals where stated,
// the rest runs in double precision.  Nothing here allocates or prints.
//
// The loops over points are written without branches, over fixed groups of
// lanes and through small blocks on the stack, so that the compiler turns
// them into vector code (SSE2 at least) without changing one bit of any
// result: a double operation gives the same double in a vector lane as in a
// scalar register, and minimum and maximum are exact selections.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "private/internal.h"

namespace {

constexpr float MISSING_IN = 1.0e30f;  // a value this large or larger is missing

// Points handled per block: codes are built in a block on the stack and
// then copied out, so the vector loops never write through a pointer that
// might overlap their input, and a 2-byte code may land at any address.
constexpr size_t BLOCK = 512;
// Lanes of the extremes search: enough independent minima and maxima to
// fill two or more vector registers.
constexpr size_t LANES = 16;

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

// The extremes of one level over its valid points, as a search that keeps
// the first of equal values would find them.  Lanes search interleaved
// points; the only values that compare equal yet differ in their bits are
// the two zeros, so an extreme of zero takes the sign of the first zero of
// the level, which is what the point-by-point search keeps.  When copy is
// given, the level's bytes are copied there in the same pass.
void level_extremes(const float *p, size_t n, float *lo_out, float *hi_out, unsigned char *copy) {
    float lo[LANES], hi[LANES];
    for (size_t k = 0; k < LANES; ++k) {
        lo[k] = MISSING_IN;
        hi[k] = -MISSING_IN;
    }
    size_t i = 0;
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
            spread = static_cast<float>(static_cast<double>(levmax[l]) - static_cast<double>(levmin[l]));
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
            gb[l] = static_cast<float>(static_cast<double>(gridmin) + static_cast<double>(step) * n);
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

// Level extremes of the whole grid, with the grid copied to copy when given.
void grid_extremes(size_t npts, int nl, const float *data, float *levmin, float *levmax,
                   unsigned char *copy) {
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        level_extremes(data + base, npts, &levmin[l], &levmax[l], copy ? copy + base * sizeof(float) : nullptr);
    }
}

// The codes of one block of points.  A valid value's code is (x - b) * r at
// double precision truncated toward zero and kept within 0..top: a code
// below 0 (an offset rounded above the level minimum) is stored as 0, and so
// is a NaN, possible only from infinite inputs.  The clamps come before the
// truncation, which leaves every in-range code as it is.
template <class Code>
void block_codes(const float *x, size_t n, Code *out, double b, double r, double top,
                 Code missing) {
    for (size_t i = 0; i < n; ++i) {
        double q = (static_cast<double>(x[i]) - b) * r;
        q = q > 0.0 ? q : 0.0;
        q = q < top ? q : top;
        const Code c = static_cast<Code>(static_cast<int32_t>(q));
        out[i] = x[i] < MISSING_IN ? c : missing;
    }
}

// Every level constant or empty: code 1 for a valid point.
template <class Code>
void block_ones(const float *x, size_t n, Code *out, Code missing) {
    for (size_t i = 0; i < n; ++i) out[i] = x[i] < MISSING_IN ? Code(1) : missing;
}

template <class Code>
void pack_codes(size_t npts, int nl, const float *data, unsigned char *out, const float *ga,
                const float *gb, bool constant, unsigned top, unsigned missing) {
    Code codes[BLOCK];
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        const float b = static_cast<float>(static_cast<double>(gb[l]) - 0.0001);
        const float r = ga[l] == 0.0f ? 1.0f : static_cast<float>(1.0 / static_cast<double>(ga[l]));
        for (size_t i = 0; i < npts; i += BLOCK) {
            const size_t n = npts - i < BLOCK ? npts - i : BLOCK;
            if (constant)
                block_ones<Code>(data + base + i, n, codes, static_cast<Code>(missing));
            else
                block_codes<Code>(data + base + i, n, codes, b, r, top, static_cast<Code>(missing));
            std::memcpy(out + (base + i) * sizeof(Code), codes, n * sizeof(Code));
        }
    }
}

// One-byte codes: a level has only 256 of them, so each is decoded once
// into a table and the points are looked up.
void unpack_bytes(size_t npts, int nl, const unsigned char *in, const float *ga, const float *gb,
                  float *data) {
    float table[256];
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
        for (; i + 4 <= npts; i += 4) {
            const float v0 = table[c[i]], v1 = table[c[i + 1]];
            const float v2 = table[c[i + 2]], v3 = table[c[i + 3]];
            out[i] = v0;
            out[i + 1] = v1;
            out[i + 2] = v2;
            out[i + 3] = v3;
        }
        for (; i < npts; ++i) out[i] = table[c[i]];
    }
}

void unpack_shorts(size_t npts, int nl, const unsigned char *in, const float *ga, const float *gb,
                   float *data) {
    uint16_t codes[BLOCK];
    float values[BLOCK];
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        const double a = ga[l];
        const double b = gb[l];
        for (size_t i = 0; i < npts; i += BLOCK) {
            const size_t n = npts - i < BLOCK ? npts - i : BLOCK;
            std::memcpy(codes, in + (base + i) * sizeof(uint16_t), n * sizeof(uint16_t));
            for (size_t j = 0; j < n; ++j) {
                const float v = static_cast<float>(b + a * static_cast<double>(codes[j]));
                values[j] = codes[j] == 65535 ? MRV_MISSING : v;
            }
            std::memcpy(data + base + i, values, n * sizeof(float));
        }
    }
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
    if (!grid_points(nr, nc, nl, &npts)) return;
    if (!data || !compdata || !ga || !gb || !minval || !maxval) return;

    unsigned char *out = static_cast<unsigned char *>(compdata);
    float levmin[MAXLEVELS];
    float levmax[MAXLEVELS];
    // Mode 4 stores the reals themselves: they are copied in the pass that
    // finds the extremes, so the grid is read once.
    grid_extremes(npts, nl, data, levmin, levmax, compressmode == 4 ? out : nullptr);
    const float dmax = choose_ga_gb(nl, levmin, levmax, compressmode, ga, gb, minval, maxval);
    switch (compressmode) {
    case 1:
        pack_codes<uint8_t>(npts, nl, data, out, ga, gb, dmax == 0.0f, 254, 255);
        break;
    case 2:
        pack_codes<uint16_t>(npts, nl, data, out, ga, gb, dmax == 0.0f, 65534, 65535);
        break;
    default:
        break;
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
    default:
        std::memcpy(data, in, npts * static_cast<size_t>(nl) * sizeof(float));
        break;
    }
}

}  // extern "C"
