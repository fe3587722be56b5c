// Grid packing and unpacking: steps and offsets, codes, missing points and
// round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "mrv.h"
#include "private/internal.h"

namespace {

constexpr float MISS = 1.0e30f;
const float NaN = std::numeric_limits<float>::quiet_NaN();

struct Packed {
    int nr, nc, nl, mode;
    std::vector<unsigned char> comp;
    std::vector<float> ga, gb;
    float mn = 0, mx = 0;

    unsigned code(size_t i) const {
        if (mode == 1) return comp[i];
        uint16_t c;
        std::memcpy(&c, &comp[2 * i], 2);
        return c;
    }
    std::vector<unsigned> codes() const {
        std::vector<unsigned> out;
        for (size_t i = 0; i < comp.size() / static_cast<size_t>(mode); ++i) out.push_back(code(i));
        return out;
    }
    std::vector<float> unpack() const {
        std::vector<float> out(static_cast<size_t>(nr) * nc * nl, -123.0f);
        mrvDecompressGrid(nr, nc, nl, mode, comp.data(), ga.data(), gb.data(), out.data());
        return out;
    }
};

Packed pack(int nr, int nc, int nl, int mode, const std::vector<float> &data) {
    Packed p{nr, nc, nl, mode, {}, {}, {}};
    p.comp.assign(data.size() * static_cast<size_t>(mode), 0xEE);
    p.ga.assign(static_cast<size_t>(nl), -7.0f);
    p.gb.assign(static_cast<size_t>(nl), -7.0f);
    mrvCompressGrid(nr, nc, nl, mode, data.data(), p.comp.data(), p.ga.data(), p.gb.data(), &p.mn,
                    &p.mx);
    return p;
}

float to_real(double x) { return static_cast<float>(x); }

TEST(Pack, TwoLevelExampleInOneByte) {
    // One row, three columns, two levels.
    const Packed p = pack(1, 3, 2, 1, {0, 5, 10, 5, 15, 25});
    const float ga = to_real(20.0 / 254.0);
    EXPECT_EQ(p.ga[0], ga);
    EXPECT_EQ(p.ga[1], ga);
    EXPECT_NEAR(ga, 0.0787402f, 1e-7f);
    EXPECT_EQ(p.gb[0], 0.0f);
    EXPECT_EQ(p.gb[1], to_real(63.0 * ga));  // 63 steps above the grid minimum
    EXPECT_NEAR(p.gb[1], 4.96063f, 1e-5f);
    EXPECT_EQ(p.codes(), (std::vector<unsigned>{0, 63, 127, 0, 127, 254}));
    EXPECT_EQ(p.mn, 0.0f);
    EXPECT_EQ(p.mx, 25.0f);

    const std::vector<float> back = p.unpack();
    // Level 0 sits on zero: its code 0 comes back as the small value ga * 1e-6.
    EXPECT_EQ(back[0], to_real(ga * 1.0e-6));
    EXPECT_NEAR(back[0], 7.874e-8f, 1e-11f);
    const float expect[] = {4.96063f, 10.0f, 4.96063f, 14.96063f, 24.96063f};
    for (int i = 1; i < 6; ++i) EXPECT_NEAR(back[i], expect[i - 1], 1e-5f) << i;
    // Away from zero a code decodes to gb + ga * code, rounded once.
    EXPECT_EQ(back[2], to_real(0.0 + static_cast<double>(ga) * 127));
    EXPECT_EQ(back[5], to_real(static_cast<double>(p.gb[1]) + static_cast<double>(ga) * 254));
}

TEST(Pack, MissingPointsPackToTheMissingCode) {
    // 1e30 and above, infinity and NaN are missing; the other codes stay.
    for (float m : {MISS, 2.0e30f, std::numeric_limits<float>::infinity(), NaN}) {
        SCOPED_TRACE(m);
        for (int mode : {1, 2}) {
            const Packed p = pack(1, 3, 2, mode, {0, m, 10, 5, 15, 25});
            const unsigned missing = mode == 1 ? 255 : 65535;
            if (mode == 1) {
                EXPECT_EQ(p.codes(), (std::vector<unsigned>{0, missing, 127, 0, 127, 254}));
            }
            EXPECT_EQ(p.code(1), missing);
            EXPECT_EQ(p.mn, 0.0f);
            EXPECT_EQ(p.mx, 25.0f);
            const std::vector<float> back = p.unpack();
            EXPECT_EQ(back[1], 1.0e35f);
            EXPECT_NEAR(back[2], 10.0f, p.ga[0]);
        }
    }
}

TEST(Pack, OneValueEverywhereComesBackExactly) {
    for (float v : {5.0f, -5.0f, 5000.0f, 0.00005f, 0.0f, -1.0e-20f}) {
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(v) + " mode " + std::to_string(mode));
            std::vector<float> data(2 * 3 * 4, v);
            data[7] = MISS;  // a missing point does not change the choice,
            for (int i = 18; i < 24; ++i) data[i] = MISS;  // nor an empty level
            const Packed p = pack(2, 3, 4, mode, data);
            for (int l = 0; l < 4; ++l) {
                EXPECT_EQ(p.ga[l], v);
                EXPECT_EQ(p.gb[l], 0.0f);
            }
            EXPECT_EQ(p.mn, v);
            EXPECT_EQ(p.mx, v);
            const std::vector<float> back = p.unpack();
            for (size_t i = 0; i < data.size(); ++i) {
                if (mode != 4) {
                    EXPECT_EQ(p.code(i), data[i] == MISS ? (mode == 1 ? 255u : 65535u) : 1u) << i;
                }
                EXPECT_EQ(back[i], data[i] == MISS ? (mode == 4 ? MISS : 1.0e35f) : v) << i;
            }
        }
    }
}

TEST(Pack, ConstantLevelsWithDifferentValuesKeepTheirOwnValue) {
    // Level 0 holds 3, level 1 holds -7, level 2 has no valid point.
    std::vector<float> data = {3, 3, 3, 3, -7, -7, -7, MISS, MISS, MISS, MISS, MISS};
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const Packed p = pack(2, 2, 3, mode, data);
        EXPECT_EQ(p.ga, (std::vector<float>{3.0f, -7.0f, MISS}));
        EXPECT_EQ(p.gb, (std::vector<float>{0, 0, 0}));
        EXPECT_EQ(p.mn, -7.0f);
        EXPECT_EQ(p.mx, 3.0f);
        const unsigned m = mode == 1 ? 255 : 65535;
        EXPECT_EQ(p.codes(), (std::vector<unsigned>{1, 1, 1, 1, 1, 1, 1, m, m, m, m, m}));
        const std::vector<float> back = p.unpack();
        const float big = 1.0e35f;
        EXPECT_EQ(back, (std::vector<float>{3, 3, 3, 3, -7, -7, -7, big, big, big, big, big}));
    }
}

TEST(Pack, GridWithoutValidPoints) {
    const std::vector<float> data(3 * 2 * 2, MISS);
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        const Packed p = pack(3, 2, 2, mode, data);
        EXPECT_EQ(p.ga, (std::vector<float>{MISS, MISS}));
        EXPECT_EQ(p.gb, (std::vector<float>{0, 0}));
        EXPECT_EQ(p.mn, 1.0e30f);
        EXPECT_EQ(p.mx, -1.0e30f);
        const std::vector<float> back = p.unpack();
        for (size_t i = 0; i < data.size(); ++i) {
            if (mode != 4) {
                EXPECT_EQ(p.code(i), mode == 1 ? 255u : 65535u);
            }
            EXPECT_EQ(back[i], mode == 4 ? MISS : 1.0e35f);
        }
    }
}

TEST(Pack, LevelWithoutValidPointsInAVaryingGrid) {
    const Packed p = pack(1, 2, 2, 1, {MISS, NaN, 1.0f, 3.0f});
    EXPECT_EQ(p.ga[0], to_real(2.0 / 254.0));
    EXPECT_EQ(p.gb[0], 0.0f);  // no meaning: every code of the level is missing
    EXPECT_EQ(p.gb[1], 1.0f);
    EXPECT_EQ(p.codes(), (std::vector<unsigned>{255, 255, 0, 254}));
    EXPECT_EQ(p.mn, 1.0f);
    EXPECT_EQ(p.mx, 3.0f);
}

TEST(Pack, SmallSpreadsAreShiftedByHalfAStep) {
    struct Case {
        int mode;
        std::vector<float> values;
        double divisor;
        std::vector<unsigned> codes;
    };
    // A step below 0.0002 shifts the values by half a step, not by 0.0001,
    // so the codes stay where the values are (a shift of 0.0001 would give
    // 1, 128, 254 and 6, 32773, 65534 here); a step above it keeps 0.0001.
    const Case cases[] = {
        {1, {0.0f, 0.01f, 0.02f}, 254.0, {0, 127, 254}},
        {2, {0.0f, 0.5f, 1.0f}, 65534.0, {0, 32767, 65534}},
        {2, {0.0f, 50.0f, 100.0f}, 65534.0, {0, 32767, 65534}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values[2]);
        const Packed p = pack(3, 1, 1, c.mode, c.values);
        EXPECT_EQ(p.ga[0], to_real(static_cast<double>(c.values[2]) / c.divisor));
        EXPECT_EQ(p.gb[0], 0.0f);
        EXPECT_EQ(p.codes(), c.codes);
    }
    EXPECT_NEAR(to_real(0.02f / 254.0), 7.874e-5f, 1e-8f);
}

TEST(Pack, SmallValuesKeepTheirPrecision) {
    // Precipitation rates of 0 to 3e-3 kg m-2 s-1 with dry points, and a
    // specific humidity of 1e-5 to 2e-2 kg/kg: every value comes back within
    // one step, a dry point as (nearly) zero, and the codes use the full range.
    struct Case {
        const char *what;
        float lo, hi;
        bool dry;
    };
    const Case cases[] = {{"precipitation", 0.0f, 3.0e-3f, true},
                          {"specific humidity", 1.0e-5f, 2.0e-2f, false},
                          {"ozone mixing ratio", 1.0e-8f, 1.2e-5f, false}};
    for (const Case &c : cases) {
        for (int mode : {1, 2}) {
            SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
            std::vector<float> data(40 * 30 * 2);
            for (size_t i = 0; i < data.size(); ++i) {
                const double f = static_cast<double>((i * 7919) % 1000) / 999.0;
                data[i] = to_real(c.lo + (static_cast<double>(c.hi) - c.lo) * f);
                if (c.dry && i % 5 == 0) data[i] = 0.0f;
            }
            data[3] = c.hi;
            const Packed p = pack(40, 30, 2, mode, data);
            const double ga = p.ga[0];
            ASSERT_LT(ga, 0.0002);
            const std::vector<float> back = p.unpack();
            const std::vector<unsigned> codes = p.codes();
            double worst = 0.0;
            for (size_t i = 0; i < data.size(); ++i) {
                // Within a step, and never more than half a step high.
                const double err = static_cast<double>(back[i]) - data[i];
                ASSERT_LE(err, ga / 2 * 1.0001 + 1e-6 * data[i]) << i;
                ASSERT_GT(err, -ga * 1.0001) << i;
                worst = std::max(worst, std::fabs(err));
                if (c.dry && data[i] == 0.0f) {
                    ASSERT_EQ(codes[i], 0u) << i;
                    ASSERT_LE(back[i], ga * 1.0e-6) << i;  // 0, or the near-zero value of mode 1
                }
            }
            EXPECT_LE(worst, ga);
            EXPECT_EQ(*std::max_element(codes.begin(), codes.end()), mode == 1 ? 254u : 65534u);
        }
    }
}

TEST(Pack, CodesFollowTheRoundingOfEachStep) {
    // The reciprocal of the step is rounded to a real: this value's code is
    // 51.99999998 before truncation (a double reciprocal would make it 52).
    const Packed r = pack(3, 1, 1, 1, {0.0f, 0.25f, 0.0510811023f});
    EXPECT_EQ(r.codes(), (std::vector<unsigned>{0, 254, 51}));

    // A computed code of exactly 255 is still a valid value: stored as the
    // top code 254, never as the missing code.  Level 0 makes the step
    // exactly 1/128; level 1's offset is 1000 and its shifted offset the real
    // 1000 - 2/16384, so its top value lands on 255 steps.
    const float lo = 1000.0f + 127.0f / 16384.0f, hi = 1000.0f + 32638.0f / 16384.0f;
    const Packed t = pack(2, 1, 2, 1, {0.0f, 1.984375f, lo, hi});
    EXPECT_EQ(t.ga[0], 0.0078125f);
    EXPECT_EQ(t.gb[1], 1000.0f);
    EXPECT_EQ(t.codes(), (std::vector<unsigned>{0, 254, 1, 254}));
    EXPECT_EQ(t.unpack()[3], 1000.0f + 254 * 0.0078125f);
}

TEST(Pack, LevelOffsetsShareOneLattice) {
    // Level 1 lies far above level 0: its offset is its minimum brought down
    // onto the multiples of the common step counted from the grid minimum.
    const Packed p = pack(2, 1, 3, 1, {-2.0f, 0.54f, 1000.3f, 1000.8f, 17.25f, 17.5f});
    const double ga = p.ga[0];
    EXPECT_EQ(p.ga[0], to_real(to_real(static_cast<double>(0.54f) + 2.0) / 254.0));
    EXPECT_EQ(p.gb[0], -2.0f);
    for (int l = 1; l < 3; ++l) {
        SCOPED_TRACE(l);
        const double lmin = l == 1 ? 1000.3f : 17.25f;
        const double n = std::trunc((lmin + 2.0) / ga);
        EXPECT_EQ(p.gb[l], to_real(-2.0 + ga * n));
        EXPECT_LE(p.gb[l], lmin);
        EXPECT_GT(p.gb[l], lmin - ga);
    }
    EXPECT_EQ(p.mn, -2.0f);
    EXPECT_EQ(p.mx, 1000.8f);
}

TEST(Pack, FourBytesCopyEveryValue) {
    const std::vector<float> data = {1.0e30f, -0.0f, 3.5f, 2.0e38f, NaN, -1.0e-40f};
    const Packed p = pack(3, 2, 1, 4, data);
    EXPECT_EQ(std::memcmp(p.comp.data(), data.data(), data.size() * 4), 0);
    EXPECT_EQ(p.ga[0], 1.0f);
    EXPECT_EQ(p.gb[0], 0.0f);
    EXPECT_EQ(p.mn, -1.0e-40f);
    EXPECT_EQ(p.mx, 3.5f);
    const std::vector<float> back = p.unpack();
    EXPECT_EQ(std::memcmp(back.data(), data.data(), data.size() * 4), 0);  // 1e30 stays 1e30
}

TEST(Pack, ComputeGaGbAgreesWithPacking) {
    const std::vector<float> data = {4, 9, 1, MISS, 2, 2.5f, 7, 7};
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        const Packed p = pack(2, 2, 2, mode, data);
        float ga[2], gb[2], mn, mx;
        compute_ga_gb(2, 2, 2, data.data(), mode, ga, gb, &mn, &mx);
        EXPECT_EQ(std::vector<float>(ga, ga + 2), p.ga);
        EXPECT_EQ(std::vector<float>(gb, gb + 2), p.gb);
        EXPECT_EQ(mn, 1.0f);
        EXPECT_EQ(mx, 9.0f);
    }
}

// Codes truncate after a shift of 0.0001 (half the step when that is less),
// so every valid value comes back less than one step below itself and never
// more than the shift above it.
TEST(Pack, RandomGridsComeBackWithinOneStep) {
    std::mt19937 rng(20240601);
    for (int round = 0; round < 60; ++round) {
        const int mode = round % 2 ? 2 : 1;
        const int nr = 1 + static_cast<int>(rng() % 13);
        const int nc = 1 + static_cast<int>(rng() % 11);
        const int nl = 1 + static_cast<int>(rng() % 6);
        const double scale = std::pow(10.0, static_cast<int>(rng() % 9) - 4);  // 1e-4 .. 1e4
        std::uniform_real_distribution<double> offset(-50.0, 50.0), unit(0.0, 1.0);
        std::vector<float> data(static_cast<size_t>(nr) * nc * nl);
        for (int l = 0; l < nl; ++l) {
            const double base = offset(rng) * scale;
            const double spread = unit(rng) * scale * 10;
            for (int i = 0; i < nr * nc; ++i) {
                float x = static_cast<float>(base + unit(rng) * spread);
                if (rng() % 17 == 0) x = MISS;
                data[static_cast<size_t>(l) * nr * nc + i] = x;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const Packed p = pack(nr, nc, nl, mode, data);
        const std::vector<float> back = p.unpack();
        float mn = MISS, mx = -MISS;
        for (size_t i = 0; i < data.size(); ++i) {
            const float x = data[i];
            const size_t l = i / static_cast<size_t>(nr * nc);
            if (x >= MISS) {
                ASSERT_EQ(back[i], 1.0e35f) << i;
                continue;
            }
            mn = std::min(mn, x);
            mx = std::max(mx, x);
            const double ga = p.ga[l];
            const double tol = 1e-6 * (std::fabs(x) + std::fabs(p.gb[l]) + 255 * ga);
            ASSERT_LE(back[i], x + std::min(0.0001, ga / 2) + tol) << i;
            ASSERT_GT(back[i], x - ga - tol) << i;
        }
        EXPECT_EQ(p.mn, mn);
        EXPECT_EQ(p.mx, mx);
    }
}

TEST(Pack, MinusInfinityIsMissingInThePackedModes) {
    // One minus infinity must not lose the grid: it packs as a missing point,
    // and every other point, step, offset and extreme is what the grid gives
    // without it.  The 4-byte mode keeps it as a value.
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> data = {-inf, 1.0f, -3.0e38f, 9.0e29f, MISS, 0.0f};
    std::vector<float> without = data;
    without[0] = MISS;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const Packed p = pack(2, 1, 3, mode, data), q = pack(2, 1, 3, mode, without);
        const unsigned missing = mode == 1 ? 255 : 65535;
        EXPECT_EQ(p.code(0), missing);
        for (size_t i = 1; i < data.size(); ++i) EXPECT_EQ(p.code(i), q.code(i)) << i;
        for (int l = 0; l < 3; ++l) {
            EXPECT_EQ(p.ga[l], q.ga[l]);
            EXPECT_EQ(p.gb[l], q.gb[l]);
            EXPECT_TRUE(std::isfinite(p.ga[l]) && std::isfinite(p.gb[l])) << l;
        }
        EXPECT_EQ(p.mn, -3.0e38f);
        EXPECT_EQ(p.mx, 9.0e29f);
    }
    const Packed p4 = pack(2, 1, 3, 4, data);
    EXPECT_EQ(p4.mn, -inf);
    EXPECT_EQ(p4.mx, 9.0e29f);
}

TEST(Pack, HundredLevelsAreAccepted) {
    std::vector<float> data(2 * 100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
    const Packed p = pack(2, 1, MAXLEVELS, 1, data);
    EXPECT_EQ(p.mn, 0.0f);
    EXPECT_EQ(p.mx, 199.0f);
    EXPECT_EQ(p.ga[99], to_real(1.0 / 254.0));
    EXPECT_EQ(p.gb[99], to_real(static_cast<double>(p.ga[99]) * std::trunc(198.0 / p.ga[99])));
}

TEST(Pack, RefusedShapesAndModesTouchNothing) {
    struct Case {
        int nr, nc, nl, mode;
    };
    const Case cases[] = {
        {2, 2, 2, 0},  {2, 2, 2, 3},
        {2, 2, 2, 8},  {2, 2, 2, -1},  // modes
        {2, 2, 0, 1},  {2, 2, MAXLEVELS + 1, 1},
        {2, 2, -3, 2}, {2, 2, 1000000, 4},  // levels
        {0, 2, 2, 1},  {2, 0, 2, 2},
        {-1, 2, 2, 4}, {2, -5, 1, 1},  // rows, columns
    };
    std::vector<float> data(4 * 2 * 4, 1.5f);
    data[0] = 0.0f;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.nr) + "x" + std::to_string(c.nc) + "x" +
                     std::to_string(c.nl) + " mode " + std::to_string(c.mode));
        std::vector<unsigned char> comp(data.size() * 4, 0xAB);
        std::vector<float> ga(MAXLEVELS + 1, -9.0f), gb(MAXLEVELS + 1, -9.0f);
        float mn = -9.0f, mx = -9.0f;
        mrvCompressGrid(c.nr, c.nc, c.nl, c.mode, data.data(), comp.data(), ga.data(), gb.data(),
                        &mn, &mx);
        EXPECT_EQ(comp, std::vector<unsigned char>(comp.size(), 0xAB));
        EXPECT_EQ(ga, std::vector<float>(ga.size(), -9.0f));
        EXPECT_EQ(gb, std::vector<float>(gb.size(), -9.0f));
        // A grid with a count of 0 is empty: no valid value, as for a grid
        // of missing points.
        const bool empty = (c.mode == 1 || c.mode == 2 || c.mode == 4) &&
                           (c.nr == 0 || c.nc == 0 || c.nl == 0) && c.nr >= 0 && c.nc >= 0 &&
                           c.nl >= 0;
        EXPECT_EQ(mn, empty ? 1.0e30f : -9.0f);
        EXPECT_EQ(mx, empty ? -1.0e30f : -9.0f);
        mn = mx = -9.0f;
        if (c.mode == 1 || c.mode == 2 || c.mode == 4) {
            // The refused shape is refused by the choice of steps too.
            compute_ga_gb(c.nr, c.nc, c.nl, data.data(), c.mode, ga.data(), gb.data(), &mn, &mx);
            EXPECT_EQ(ga, std::vector<float>(ga.size(), -9.0f));
            EXPECT_EQ(mn, -9.0f);
            EXPECT_EQ(mx, -9.0f);
        }
    }
}

TEST(Unpack, RefusedShapesWriteNothing) {
    struct Case {
        int nr, nc, nl;
    };
    const Case cases[] = {{2, 2, 0}, {2, 2, MAXLEVELS + 1}, {0, 2, 1}, {2, -1, 1}, {-4, 2, 1}};
    const std::vector<unsigned char> comp(64, 7);
    const float ga[1] = {1.0f}, gb[1] = {0.0f};
    for (const Case &c : cases) {
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(c.nr) + "x" + std::to_string(c.nc) + "x" +
                         std::to_string(c.nl));
            std::vector<float> out(16, -5.0f);
            mrvDecompressGrid(c.nr, c.nc, c.nl, mode, comp.data(), ga, gb, out.data());
            EXPECT_EQ(out, std::vector<float>(16, -5.0f));
        }
    }
}

TEST(Unpack, OtherModesCopyReals) {
    const float packed[3] = {1.0e30f, -2.5f, 7.0f};
    for (int mode : {0, 3, 4, 99}) {
        float out[3] = {0, 0, 0};
        mrvDecompressGrid(3, 1, 1, mode, packed, nullptr, nullptr, out);
        EXPECT_EQ(std::memcmp(out, packed, sizeof out), 0) << mode;
    }
}

TEST(Unpack, NearZeroRuleOfOneByteCodes) {
    struct Case {
        float a, b;
        unsigned code;
        float one_byte, two_byte;  // expected value in modes 1 and 2
    };
    const Case cases[] = {
        // Offset two steps below zero: code 2 would be 0 and becomes a * 1e-6.
        {0.5f, -1.0f, 2, to_real(0.5 * 1e-6), 0.0f},
        {0.5f, -1.0f, 1, -0.5f, -0.5f},
        {0.5f, -1.0f, 3, 0.5f, 0.5f},
        // Lowest offset that still takes part: 254 steps below zero.
        {1.0f, -254.0f, 254, 1.0e-6f, 0.0f},
        // Offset just above a lattice point: f is small, a tiny value rises to aa.
        {1.0e5f, -199999.984375f, 2, to_real(1.0e5 * 1e-6), 0.015625f},
        // Offset just below a lattice point: f is near 1, the tiny value stays.
        {1.0e5f, -200000.015625f, 2, -0.015625f, -0.015625f},
        // Offset above zero: k is at least 1, no rule.
        {0.5f, 0.5f, 0, 0.5f, 0.5f},
        // A step of at most 1e-10 turns the rule off.
        {1.0e-11f, 0.0f, 0, 0.0f, 0.0f},
        {1.0e-9f, 0.0f, 0, to_real(static_cast<double>(1.0e-9f) * 1e-6), 0.0f},
        // Code 0 of an offset on zero.
        {4.0f, 0.0f, 0, to_real(4.0 * 1e-6), 0.0f},
        // A negative value whose magnitude is below aa is raised to +aa.
        {2.0e6f, -2000000.25f, 1, 2.0f, -0.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " code " +
                     std::to_string(c.code));
        const unsigned char byte[2] = {static_cast<unsigned char>(c.code), 255};
        float out[2] = {0, 0};
        mrvDecompressGrid(2, 1, 1, 1, byte, &c.a, &c.b, out);
        EXPECT_EQ(out[0], c.one_byte);
        EXPECT_EQ(out[1], 1.0e35f);
        const uint16_t shorts[2] = {static_cast<uint16_t>(c.code), 65535};
        mrvDecompressGrid(1, 2, 1, 2, shorts, &c.a, &c.b, out);
        EXPECT_EQ(out[0], c.two_byte);
        EXPECT_EQ(out[1], 1.0e35f);
    }
}

TEST(Unpack, EachLevelUsesItsOwnStepAndOffset) {
    const unsigned char codes[4] = {0, 10, 0, 10};
    const float ga[2] = {2.0f, 0.25f}, gb[2] = {100.0f, -50.0f};
    float out[4];
    mrvDecompressGrid(1, 2, 2, 1, codes, ga, gb, out);
    EXPECT_EQ(out[0], 100.0f);
    EXPECT_EQ(out[1], 120.0f);
    EXPECT_EQ(out[2], -50.0f);
    EXPECT_EQ(out[3], -47.5f);
}

}  // namespace
