// packing.cpp - grid compression: the per-level step ga and offset gb, the
// 1- and 2-byte codes, and their unpacking.
//
// Arithmetic follows the format exactly: extremes, spreads, ga, gb, the
// shifted offset b and the reciprocal r are rounded to reals where stated,
// the rest runs in double precision.  Nothing here allocates or prints.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "private/internal.h"

namespace {

constexpr float MISSING_IN = 1.0e30f;  // a value this large or larger is missing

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

// Chooses ga and gb for every level and the grid's extremes; returns the
// largest level spread dmax (0 when every level is constant or empty).
float choose_ga_gb(size_t npts, int nl, const float *data, int compressmode, float *ga, float *gb,
                   float *minval, float *maxval) {
    float levmin[MAXLEVELS];
    float levmax[MAXLEVELS];
    float gridmin = MISSING_IN;
    float gridmax = -MISSING_IN;

    // One pass for the extremes.
    for (int l = 0; l < nl; ++l) {
        const float *p = data + static_cast<size_t>(l) * npts;
        float lo = MISSING_IN;
        float hi = -MISSING_IN;
        for (size_t i = 0; i < npts; ++i) {
            const float x = p[i];
            if (is_missing(x)) continue;
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
        levmin[l] = lo;
        levmax[l] = hi;
        if (lo < gridmin) gridmin = lo;
        if (hi > gridmax) gridmax = hi;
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

// The code of one valid value, truncated toward zero and kept within
// 0..top.  A code below 0 (an offset rounded above the level minimum) is
// stored as 0; a NaN result, possible only from infinite inputs, also as 0.
unsigned code_of(float x, float b, float r, unsigned top) {
    const double q = (static_cast<double>(x) - static_cast<double>(b)) * static_cast<double>(r);
    if (q >= static_cast<double>(top) + 1.0) return top;
    if (q >= 0.0) return static_cast<unsigned>(q);
    return 0;
}

template <class Code>
void pack_codes(size_t npts, int nl, const float *data, unsigned char *out, const float *ga,
                const float *gb, bool constant, unsigned top, unsigned missing) {
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        const float b = static_cast<float>(static_cast<double>(gb[l]) - 0.0001);
        const float r = ga[l] == 0.0f ? 1.0f : static_cast<float>(1.0 / static_cast<double>(ga[l]));
        for (size_t i = 0; i < npts; ++i) {
            const float x = data[base + i];
            unsigned code;
            if (is_missing(x))
                code = missing;
            else if (constant)
                code = 1;
            else
                code = code_of(x, b, r, top);
            const Code c = static_cast<Code>(code);
            std::memcpy(out + (base + i) * sizeof(Code), &c, sizeof(Code));  // any alignment
        }
    }
}

template <class Code>
Code load_code(const unsigned char *in, size_t i) {
    Code c;
    std::memcpy(&c, in + i * sizeof(Code), sizeof(Code));
    return c;
}

void unpack_bytes(size_t npts, int nl, const unsigned char *in, const float *ga, const float *gb,
                  float *data) {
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
        for (size_t i = 0; i < npts; ++i) {
            const unsigned code = in[base + i];
            if (code == 255) {
                data[base + i] = MRV_MISSING;
                continue;
            }
            const double v = static_cast<double>(b) + static_cast<double>(a) * code;
            if (near_zero && std::fabs(v) < static_cast<double>(aa))
                data[base + i] = aa;
            else
                data[base + i] = static_cast<float>(v);
        }
    }
}

void unpack_shorts(size_t npts, int nl, const unsigned char *in, const float *ga, const float *gb,
                   float *data) {
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        const double a = ga[l];
        const double b = gb[l];
        for (size_t i = 0; i < npts; ++i) {
            const unsigned code = load_code<uint16_t>(in, base + i);
            data[base + i] = code == 65535 ? MRV_MISSING : static_cast<float>(b + a * code);
        }
    }
}

}  // namespace

void compute_ga_gb(int nr, int nc, int nl, const float *data, int compressmode, float *ga,
                   float *gb, float *minval, float *maxval) {
    size_t npts;
    if (!grid_points(nr, nc, nl, &npts) || !data || !ga || !gb || !minval || !maxval) return;
    choose_ga_gb(npts, nl, data, compressmode, ga, gb, minval, maxval);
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

    const float dmax = choose_ga_gb(npts, nl, data, compressmode, ga, gb, minval, maxval);
    unsigned char *out = static_cast<unsigned char *>(compdata);
    switch (compressmode) {
    case 1:
        pack_codes<uint8_t>(npts, nl, data, out, ga, gb, dmax == 0.0f, 254, 255);
        break;
    case 2:
        pack_codes<uint16_t>(npts, nl, data, out, ga, gb, dmax == 0.0f, 65534, 65535);
        break;
    default:
        std::memcpy(out, data, npts * static_cast<size_t>(nl) * sizeof(float));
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
