// packing_reference.h - the straightforward scalar packing and unpacking,
// one point at a time, kept as the definition that the library's fast paths
// must match bit for bit.  Only the tests use it.
#ifndef MRV_PACKING_REFERENCE_H
#define MRV_PACKING_REFERENCE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace packref {

constexpr int LEVELS = 100;  // the per-level tables hold this many levels
constexpr float MISSING_IN = 1.0e30f;
constexpr float MISSING_OUT = 1.0e35f;

// A point that takes no part: at or above the mark, a NaN, and in the
// packed modes minus infinity too.
inline bool is_missing(float x, int mode) {
    return !(x < MISSING_IN) || (mode != 4 && std::isinf(x));
}

// Chooses ga and gb and the grid's extremes; returns the largest spread.
inline float choose_ga_gb(size_t npts, int nl, const float *data, int mode, float *ga, float *gb,
                          float *minval, float *maxval) {
    float levmin[LEVELS];
    float levmax[LEVELS];
    float gridmin = MISSING_IN;
    float gridmax = -MISSING_IN;
    for (int l = 0; l < nl; ++l) {
        const float *p = data + static_cast<size_t>(l) * npts;
        float lo = MISSING_IN;
        float hi = -MISSING_IN;
        for (size_t i = 0; i < npts; ++i) {
            const float x = p[i];
            if (is_missing(x, mode)) continue;
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
        levmin[l] = lo;
        levmax[l] = hi;
        if (lo < gridmin) gridmin = lo;
        if (hi > gridmax) gridmax = hi;
    }
    float dmax = 0.0f;
    double widest = 0.0;  // the largest spread of all, unrounded
    for (int l = 0; l < nl; ++l) {
        float spread = 0.0f;
        if (!(levmin[l] >= MISSING_IN && levmax[l] <= -MISSING_IN)) {
            const double d = static_cast<double>(levmax[l]) - static_cast<double>(levmin[l]);
            spread = static_cast<float>(d);
            if (d > widest) widest = d;
        }
        if (spread > dmax) dmax = spread;
    }
    if (dmax == 0.0f) {
        for (int l = 0; l < nl; ++l) {
            ga[l] = (gridmin == gridmax) ? gridmin : levmin[l];
            gb[l] = 0.0f;
        }
    } else if (mode == 1 || mode == 2) {
        const double top = mode == 1 ? 254.0 : 65534.0;
        // A spread too wide for a real gives the step of the unrounded one.
        const double d = std::isinf(dmax) ? widest : static_cast<double>(dmax);
        const float step = static_cast<float>(d / top);
        for (int l = 0; l < nl; ++l) {
            ga[l] = step;
            if (levmin[l] >= MISSING_IN) {
                gb[l] = 0.0f;
                continue;
            }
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

inline unsigned code_of(float x, float b, float r, unsigned top) {
    const double q = (static_cast<double>(x) - static_cast<double>(b)) * static_cast<double>(r);
    if (q >= static_cast<double>(top) + 1.0) return top;
    if (q >= 0.0) return static_cast<unsigned>(q);
    return 0;
}

template <class Code>
void pack_codes(size_t npts, int nl, const float *data, unsigned char *out, const float *ga,
                const float *gb, bool constant, unsigned top, unsigned missing, int mode) {
    for (int l = 0; l < nl; ++l) {
        const size_t base = static_cast<size_t>(l) * npts;
        // The shift is 0.0001, or half the step when that is less.
        const double half = static_cast<double>(ga[l]) / 2.0;
        const double shift = half < 0.0001 ? half : 0.0001;
        const float b = static_cast<float>(static_cast<double>(gb[l]) - shift);
        const float r = ga[l] == 0.0f ? 1.0f : static_cast<float>(1.0 / static_cast<double>(ga[l]));
        for (size_t i = 0; i < npts; ++i) {
            const float x = data[base + i];
            unsigned code;
            if (is_missing(x, mode))
                code = missing;
            else if (constant)
                code = 1;
            else
                code = code_of(x, b, r, top);
            const Code c = static_cast<Code>(code);
            std::memcpy(out + (base + i) * sizeof(Code), &c, sizeof(Code));
        }
    }
}

// Packs an nr x nc x nl grid (nl from 1 to LEVELS) in mode 1, 2 or 4.
inline void compress(int nr, int nc, int nl, int mode, const float *data, void *compdata, float *ga,
                     float *gb, float *minval, float *maxval) {
    const size_t npts = static_cast<size_t>(nr) * static_cast<size_t>(nc);
    const float dmax = choose_ga_gb(npts, nl, data, mode, ga, gb, minval, maxval);
    unsigned char *out = static_cast<unsigned char *>(compdata);
    if (mode == 1)
        pack_codes<uint8_t>(npts, nl, data, out, ga, gb, dmax == 0.0f, 254, 255, mode);
    else if (mode == 2)
        pack_codes<uint16_t>(npts, nl, data, out, ga, gb, dmax == 0.0f, 65534, 65535, mode);
    else
        std::memcpy(out, data, npts * static_cast<size_t>(nl) * sizeof(float));
}

// Unpacks an nr x nc x nl grid; a mode other than 1 or 2 is a copy.
inline void decompress(int nr, int nc, int nl, int mode, const void *compdata, const float *ga,
                       const float *gb, float *data) {
    const size_t npts = static_cast<size_t>(nr) * static_cast<size_t>(nc);
    const unsigned char *in = static_cast<const unsigned char *>(compdata);
    if (mode == 1) {
        for (int l = 0; l < nl; ++l) {
            const size_t base = static_cast<size_t>(l) * npts;
            const float a = ga[l];
            const float b = gb[l];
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
                    data[base + i] = MISSING_OUT;
                    continue;
                }
                const double v = static_cast<double>(b) + static_cast<double>(a) * code;
                if (near_zero && std::fabs(v) < static_cast<double>(aa))
                    data[base + i] = aa;
                else
                    data[base + i] = static_cast<float>(v);
            }
        }
    } else if (mode == 2) {
        for (int l = 0; l < nl; ++l) {
            const size_t base = static_cast<size_t>(l) * npts;
            const double a = ga[l];
            const double b = gb[l];
            for (size_t i = 0; i < npts; ++i) {
                uint16_t code;
                std::memcpy(&code, in + 2 * (base + i), 2);
                data[base + i] = code == 65535 ? MISSING_OUT : static_cast<float>(b + a * code);
            }
        }
    } else {
        std::memcpy(data, in, npts * static_cast<size_t>(nl) * sizeof(float));
    }
}

}  // namespace packref

#endif
