// fuzz_packing.cpp - the packing and unpacking of one grid: shape, mode and
// values (NaN, infinities, extremes, missing marks among them) from the
// input.  Whatever the values, no arithmetic may overflow a conversion, the
// reported extremes must bound every valid value, missing points must come
// back as missing, the 4-byte mode must give back every bit, and a mode or
// level count out of range must leave the output untouched.  Whatever the
// values, the library's results (ga, gb, codes, extremes, unpacked values)
// must be, bit for bit, those of the point-by-point rules that the
// tests use too (tests/filelib/packing_reference.h), so the library's
// vector loops are checked as well, each kernel the processor has in turn.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mrv.h"
#include "../tests/filelib/packing_reference.h"
#include "private/packing_kernels.h"

namespace {

[[noreturn]] void fail(const char *what, size_t at = 0) {
    std::fprintf(stderr, "mrvfuzz: %s (at %zu)\n", what, at);
    std::abort();
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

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
    const bool refused = !MRV_VALID_COMPRESSMODE(mode) || nl > MAXLEVELS;
    // The point-by-point rules, which every kernel must match bit for bit.
    std::vector<unsigned char> want(n * elem, 0x5A);
    std::vector<float> wga(static_cast<size_t>(nl)), wgb(static_cast<size_t>(nl)), wback(n);
    float wlo = 0.0f, whi = 0.0f;
    if (!refused) {
        packref::compress(nr, nc, nl, mode, grid.data(), want.data(), wga.data(), wgb.data(), &wlo,
                          &whi);
        packref::decompress(nr, nc, nl, mode, want.data(), wga.data(), wgb.data(), wback.data());
    }

    for (int kind = 0; kind < mrvpack::kind_count; ++kind) {
        if (!mrvpack::kernels_of(kind)) continue;
        mrvpack::use_kernels(kind);
        std::vector<unsigned char> packed(n * elem, 0xA5);
        std::vector<float> ga(static_cast<size_t>(nl), -7.0f), gb(static_cast<size_t>(nl), -7.0f);
        float lo = -7.0f, hi = -7.0f;
        mrvCompressGrid(nr, nc, nl, mode, grid.data(), packed.data(), ga.data(), gb.data(), &lo,
                        &hi);
        if (refused) {
            for (unsigned char c : packed)
                if (c != 0xA5) fail("a refused grid was packed");
            for (size_t l = 0; l < ga.size(); ++l)
                if (ga[l] != -7.0f || gb[l] != -7.0f) fail("a refused grid set ga or gb", l);
            continue;
        }
        for (size_t i = 0; i < n; ++i) {
            const float v = grid[i];
            if (packref::is_missing(v, mode)) continue;
            if (v < lo || v > hi) fail("the reported extremes do not bound a value", i);
        }

        std::vector<float> back(n, -7.0f);
        mrvDecompressGrid(nr, nc, nl, mode, packed.data(), ga.data(), gb.data(), back.data());
        for (size_t i = 0; i < n; ++i) {
            if (mode == 4) {
                if (!same_bits(back[i], grid[i])) fail("the 4-byte mode changed a value", i);
            } else if (packref::is_missing(grid[i], mode)) {
                if (back[i] != MRV_MISSING_VALUE)
                    fail("a missing point did not come back as missing", i);
            }
        }

        if (!same_bits(lo, wlo) || !same_bits(hi, whi))
            fail("the grid extremes differ from the rules");
        for (size_t l = 0; l < ga.size(); ++l) {
            if (!same_bits(ga[l], wga[l])) fail("ga differs from the rules", l);
            if (!same_bits(gb[l], wgb[l])) fail("gb differs from the rules", l);
        }
        for (size_t i = 0; i < want.size(); ++i)
            if (packed[i] != want[i]) fail("a packed byte differs from the rules", i);
        for (size_t i = 0; i < n; ++i)
            if (!same_bits(back[i], wback[i])) fail("an unpacked value differs from the rules", i);
    }
    return 0;
}
