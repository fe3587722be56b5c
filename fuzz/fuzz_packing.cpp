// fuzz_packing.cpp - the packing and unpacking of one grid: shape, mode and
// values (NaN, infinities, extremes, missing marks among them) from the
// input.  Whatever the values, no arithmetic may overflow a conversion, the
// reported extremes must bound every valid value, missing points must come
// back as missing, the 4-byte mode must give back every bit, and a mode or
// level count out of range must leave the output untouched.  For grids of
// finite values the library's results (ga, gb, codes, extremes, unpacked
// values) must be, bit for bit, those of the plain point-by-point rules
// written out below, so the library's vector loops are checked as well.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mrv.h"

namespace {

[[noreturn]] void fail(const char *what, size_t at = 0) {
    std::fprintf(stderr, "mrvfuzz: %s (at %zu)\n", what, at);
    std::abort();
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

constexpr float MISSING = 1.0e30f;

struct Reference {
    std::vector<float> ga, gb, back;
    std::vector<int64_t> codes;  // -1 where the rules leave the code open
    std::vector<bool> gb_known;  // levels without valid points have no gb
    float lo = 0, hi = 0;
    bool usable = true;  // false: a spread beyond the reals' range
};

// The rules, point by point, in the order they are written.
Reference reference(int nr, int nc, int nl, int mode, const std::vector<float> &x) {
    Reference ref;
    const size_t npts = static_cast<size_t>(nr) * nc;
    std::vector<float> levmin(static_cast<size_t>(nl), MISSING),
        levmax(static_cast<size_t>(nl), -MISSING);
    for (int l = 0; l < nl; ++l)
        for (size_t i = 0; i < npts; ++i) {
            const float v = x[static_cast<size_t>(l) * npts + i];
            if (!(v < MISSING)) continue;
            if (v < levmin[static_cast<size_t>(l)]) levmin[static_cast<size_t>(l)] = v;
            if (v > levmax[static_cast<size_t>(l)]) levmax[static_cast<size_t>(l)] = v;
        }
    float gmin = MISSING, gmax = -MISSING, dmax = 0.0f;
    for (int l = 0; l < nl; ++l) {
        if (levmin[static_cast<size_t>(l)] < gmin) gmin = levmin[static_cast<size_t>(l)];
        if (levmax[static_cast<size_t>(l)] > gmax) gmax = levmax[static_cast<size_t>(l)];
    }
    for (int l = 0; l < nl; ++l) {
        const size_t L = static_cast<size_t>(l);
        float spread = 0.0f;
        if (!(levmin[L] >= MISSING && levmax[L] <= -MISSING))
            spread = static_cast<float>(double(levmax[L]) - double(levmin[L]));
        if (!std::isfinite(spread)) ref.usable = false;
        if (spread > dmax) dmax = spread;
    }
    ref.lo = gmin;
    ref.hi = gmax;
    ref.ga.assign(static_cast<size_t>(nl), 0.0f);
    ref.gb.assign(static_cast<size_t>(nl), 0.0f);
    ref.gb_known.assign(static_cast<size_t>(nl), true);
    const bool constant = dmax == 0.0f;
    for (int l = 0; l < nl; ++l) {
        const size_t L = static_cast<size_t>(l);
        if (constant) {
            ref.ga[L] = gmin == gmax ? gmin : levmin[L];
        } else if (mode == 4) {
            ref.ga[L] = 1.0f;
        } else {
            const float step = static_cast<float>(double(dmax) / (mode == 1 ? 254.0 : 65534.0));
            ref.ga[L] = step;
            if (levmin[L] >= MISSING) {
                ref.gb_known[L] = false;
                continue;
            }
            const double q = (double(levmin[L]) - double(gmin)) / double(step);
            if (!std::isfinite(q)) {
                // A step that rounds to 0 leaves n undefined: the library's choice.
                ref.gb_known[L] = false;
                continue;
            }
            ref.gb[L] = static_cast<float>(double(gmin) + double(step) * std::trunc(q));
        }
    }
    if (mode == 4) return ref;

    const int64_t top = mode == 1 ? 254 : 65534, missing = top + 1;
    ref.codes.assign(x.size(), 0);
    ref.back.assign(x.size(), 0.0f);
    for (int l = 0; l < nl; ++l) {
        const size_t L = static_cast<size_t>(l);
        const float b = static_cast<float>(double(ref.gb[L]) - 0.0001);
        const float r = ref.ga[L] == 0.0f ? 1.0f : static_cast<float>(1.0 / double(ref.ga[L]));
        for (size_t i = 0; i < npts; ++i) {
            const size_t k = L * npts + i;
            const float v = x[k];
            int64_t code;
            if (!(v < MISSING)) {
                code = missing;
            } else if (constant) {
                code = 1;
            } else {
                const double q = (double(v) - double(b)) * double(r);
                // Below 0 (or no number, from a step too small to invert)
                // the code is the library's choice.
                code = !(q >= 0.0) ? -1 : q >= double(top) ? top : static_cast<int64_t>(q);
            }
            ref.codes[k] = code;
        }
        // Unpacking, from the codes the library would hold.
        const double a = ref.ga[L], off = ref.gb[L];
        bool near_zero = false;
        float aa = 0.0f;
        if (mode == 1) {
            double kq = 1.0, f = 0.0;
            if (a > 1.0e-10) {
                const double q = off / a;
                kq = std::floor(q);
                f = q - kq;
                aa = static_cast<float>(a * 1.0e-6);
            }
            near_zero = kq >= -254.0 && kq <= 0.0 && f < double(aa);
        }
        for (size_t i = 0; i < npts; ++i) {
            const size_t k = L * npts + i;
            const int64_t c = ref.codes[k];
            if (c < 0) continue;
            if (c == missing) {
                ref.back[k] = 1.0e35f;
                continue;
            }
            const double v = off + a * double(c);
            ref.back[k] = near_zero && std::fabs(v) < double(aa) ? aa : static_cast<float>(v);
        }
    }
    return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const int modes[8] = {1, 2, 4, 1, 2, 4, 3, 0};
    const int mode = modes[data[0] % 8];
    // Up to 40 x 40 points a level, so the vector loops and their tails run.
    int nr = 1 + data[1] % 40, nc = 1 + data[2] % 40;
    int nl = 1 + data[3] % 4;
    if (data[3] >= 0xF0) {  // level counts around the limit, on a single point
        nr = nc = 1;
        nl = MAXLEVELS - 8 + (data[3] & 0x0F);
    }
    const size_t n = static_cast<size_t>(nr) * nc * nl;
    std::vector<float> grid(n);
    data += 4;
    size -= 4;
    for (size_t i = 0; i < n; ++i) {
        float f = 0.0f;
        if (size >= 4) std::memcpy(&f, data + 4 * (i % (size / 4)), 4);
        grid[i] = f;
    }

    const size_t elem = mode == 2 ? 2 : mode == 4 ? 4 : 1;
    std::vector<unsigned char> packed(n * elem, 0xA5);
    std::vector<float> ga(static_cast<size_t>(nl), -7.0f), gb(static_cast<size_t>(nl), -7.0f);
    float lo = -7.0f, hi = -7.0f;
    mrvCompressGrid(nr, nc, nl, mode, grid.data(), packed.data(), ga.data(), gb.data(), &lo, &hi);

    const bool refused = (mode != 1 && mode != 2 && mode != 4) || nl > MAXLEVELS;
    if (refused) {
        for (unsigned char c : packed)
            if (c != 0xA5) fail("a refused grid was packed");
        for (size_t l = 0; l < ga.size(); ++l)
            if (ga[l] != -7.0f || gb[l] != -7.0f) fail("a refused grid set ga or gb", l);
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        const float v = grid[i];
        if (std::isnan(v) || v >= MISSING) continue;
        if (v < lo || v > hi) fail("the reported extremes do not bound a value", i);
    }

    std::vector<float> back(n, -7.0f);
    mrvDecompressGrid(nr, nc, nl, mode, packed.data(), ga.data(), gb.data(), back.data());
    for (size_t i = 0; i < n; ++i) {
        if (mode == 4) {
            if (!same_bits(back[i], grid[i])) fail("the 4-byte mode changed a value", i);
        } else if (!(grid[i] < MISSING)) {
            if (back[i] != 1.0e35f) fail("a missing point did not come back as missing", i);
        }
    }

    // Against the rules, for grids whose values and spreads are finite.
    for (float v : grid)
        if (std::isinf(v)) return 0;
    const Reference ref = reference(nr, nc, nl, mode, grid);
    if (!ref.usable) return 0;
    if (!same_bits(lo, ref.lo) || !same_bits(hi, ref.hi))
        fail("the grid extremes differ from the rules");
    for (size_t l = 0; l < ga.size(); ++l) {
        if (!same_bits(ga[l], ref.ga[l])) fail("ga differs from the rules", l);
        if (ref.gb_known[l] && !same_bits(gb[l], ref.gb[l])) fail("gb differs from the rules", l);
    }
    if (mode == 4) return 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t L = i / (static_cast<size_t>(nr) * nc);
        const int64_t want = ref.codes[i];
        if (want < 0 || !ref.gb_known[L]) continue;  // the library's choice
        uint16_t native = 0;                         // 2-byte codes are in memory order
        if (mode == 2) std::memcpy(&native, &packed[2 * i], 2);
        const int64_t got = mode == 1 ? packed[i] : native;
        if (got != want) fail("a code differs from the rules", i);
        if (!same_bits(back[i], ref.back[i])) fail("an unpacked value differs from the rules", i);
    }
    return 0;
}
