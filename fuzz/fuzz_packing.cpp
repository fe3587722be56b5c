// fuzz_packing.cpp - the packing and unpacking of one grid: shape, mode and
// values (NaN, infinities, extremes, missing marks among them) from the
// input.  Whatever the values, no arithmetic may overflow a conversion, the
// reported extremes must bound every valid value, missing points must come
// back as missing, the 4-byte mode must give back every bit, and a mode or
// level count out of range must leave the output untouched.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mrv.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "mrvfuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const int modes[8] = {1, 2, 4, 1, 2, 4, 3, 0};
    const int mode = modes[data[0] % 8];
    int nr = 1 + data[1] % 8, nc = 1 + data[2] % 8;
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
        if (size >= 4) {
            std::memcpy(&f, data + 4 * (i % (size / 4)), 4);
        }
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
            if (ga[l] != -7.0f || gb[l] != -7.0f) fail("a refused grid set ga or gb");
        return 0;
    }
    for (float v : grid) {
        if (std::isnan(v) || v >= 1.0e30f) continue;
        if (v < lo || v > hi) fail("the reported extremes do not bound a value");
    }

    std::vector<float> back(n, -7.0f);
    mrvDecompressGrid(nr, nc, nl, mode, packed.data(), ga.data(), gb.data(), back.data());
    for (size_t i = 0; i < n; ++i) {
        if (mode == 4) {
            if (std::memcmp(&back[i], &grid[i], 4) != 0) fail("the 4-byte mode changed a value");
        } else if (grid[i] >= 1.0e30f) {
            if (back[i] != 1.0e35f) fail("a missing point did not come back as missing");
        }
    }
    return 0;
}
