// The library's packing and unpacking against the plain scalar definition in
// packing_reference.h, on many random grids: every code, step, offset,
// extreme and unpacked value must be the same bits, with each packing kernel
// that this build and this processor have.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mrv.h"
#include "packing_reference.h"
#include "friends/tool_access.h"
#include "private/packing_kernels.h"

namespace {

const float INF = std::numeric_limits<float>::infinity();
const float QNAN = std::numeric_limits<float>::quiet_NaN();
constexpr unsigned char GUARD = 0xA5;  // fills every byte a call must not write
constexpr size_t PAD = 64;             // guard bytes on each side of a buffer

// The kinds of kernel this build and processor can run, the scalar one first.
const std::vector<int> &kernel_kinds() {
    static const std::vector<int> kinds = [] {
        std::vector<int> k;
        for (int kind = 0; kind < mrvpack::kind_count; ++kind)
            if (mrvpack::kernels_of(kind)) k.push_back(kind);
        return k;
    }();
    return kinds;
}

// Runs body once with each kernel in use, then puts back the one in use before.
template <class Body>
void with_each_kernel(Body body) {
    int before = mrvpack::kind_scalar;
    for (int kind : kernel_kinds())
        if (mrvpack::kernels_of(kind) == mrvpack::active_kernels()) before = kind;
    for (int kind : kernel_kinds()) {
        ASSERT_EQ(mrvpack::use_kernels(kind), kind);
        SCOPED_TRACE(std::string("kernel ") + mrvpack::kind_name(kind));
        body();
        if (::testing::Test::HasFatalFailure()) break;
    }
    mrvpack::use_kernels(before);
}

uint32_t bits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
}

float from_bits(uint32_t u) {
    float x;
    std::memcpy(&x, &u, 4);
    return x;
}

// A buffer with guard bytes before and after, and a start that can be moved
// off the natural alignment.
struct Guarded {
    std::vector<unsigned char> bytes;
    size_t offset, size;
    Guarded(size_t n, size_t misalign)
        : bytes(n + 2 * PAD + 16, GUARD), offset(PAD + misalign), size(n) {}
    unsigned char *data() { return bytes.data() + offset; }
    const unsigned char *data() const { return bytes.data() + offset; }
    // Whether every byte outside [offset, offset + size) still holds the guard.
    bool guards_intact() const {
        for (size_t i = 0; i < bytes.size(); ++i)
            if ((i < offset || i >= offset + size) && bytes[i] != GUARD) return false;
        return true;
    }
};

// Values for a missing point: the mark itself, anything larger, infinity and
// NaNs of several payloads and both signs.
float missing_value(std::mt19937 &rng) {
    static const float marks[] = {1.0e30f,
                                  1.0e35f,
                                  3.0e38f,
                                  INF,
                                  QNAN,
                                  -QNAN,
                                  from_bits(0x7f800001u),
                                  from_bits(0xffc12345u),
                                  std::nextafter(1.0e30f, INF)};
    return marks[rng() % (sizeof marks / sizeof marks[0])];
}

// The kinds of level a grid is made of.
enum Kind {
    SMOOTH,
    UNIFORM,
    CONSTANT,
    EMPTY,
    TINY_SPREAD,
    HUGE_VALUES,
    ZEROS,
    DENORMALS,
    LATTICE,
    KINDS
};

double pick(std::mt19937 &rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// A magnitude spread over the whole float range, either sign.
float any_magnitude(std::mt19937 &rng) {
    const double e = pick(rng, -38.0, 38.0);
    const float v = static_cast<float>(std::pow(10.0, e));
    return rng() % 2 ? v : -v;
}

void fill_level(std::mt19937 &rng, Kind kind, float *p, int nr, int nc, double missing_share) {
    const size_t n = static_cast<size_t>(nr) * nc;
    const float base = any_magnitude(rng);
    const double amp = std::fabs(base) * pick(rng, 0.0, 2.0) + pick(rng, 0.0, 1.0);
    const float constant = rng() % 4 == 0 ? (rng() % 2 ? 0.0f : -0.0f) : base;
    const double fx = pick(rng, 0.01, 0.5), fy = pick(rng, 0.01, 0.5);
    const double tiny = pick(rng, 1.0e-7, 1.0e-3);
    const double quantum = std::pow(10.0, std::floor(pick(rng, -3.0, 3.0)));
    const int zero_side =
        static_cast<int>(rng() % 3) - 1;  // values above, below or both sides of zero
    for (size_t i = 0; i < n; ++i) {
        const double row = static_cast<double>(i % nr), col = static_cast<double>(i / nr);
        float v = 0.0f;
        switch (kind) {
            case SMOOTH:
                v = static_cast<float>(base + amp * std::sin(fx * row) * std::cos(fy * col));
                break;
            case UNIFORM: v = static_cast<float>(base + amp * pick(rng, -1.0, 1.0)); break;
            case CONSTANT: v = constant; break;
            case EMPTY: v = missing_value(rng); break;
            case TINY_SPREAD:
                v = static_cast<float>(1000.0 * (base > 0 ? 1 : -1) +
                                       tiny * std::floor(pick(rng, 0, 8)));
                break;
            case HUGE_VALUES: {
                static const float huge[] = {3.4e38f, -3.4e38f, 9.999999e29f, -1.0e30f,
                                             -INF,    1.0e29f,  -2.0e37f,     7.5e36f};
                v = rng() % 3 ? huge[rng() % 8] : any_magnitude(rng);
                break;
            }
            case ZEROS: {
                // Zeros of both signs among values of one sign (so that an
                // extreme is a zero) or of both.
                const unsigned c = rng() % 4;
                const double mag = pick(rng, 0.0, 10.0);
                v = c == 0   ? 0.0f
                    : c == 1 ? -0.0f
                             : static_cast<float>(zero_side > 0   ? mag
                                                  : zero_side < 0 ? -mag
                                                                  : (c == 2 ? mag : -mag));
                break;
            }
            case DENORMALS:
                v = from_bits(static_cast<uint32_t>(rng() % 0x00800000u) |
                              (rng() % 2 ? 0x80000000u : 0u));
                break;
            case LATTICE:
                v = static_cast<float>(quantum * std::floor(pick(rng, -300.0, 300.0)));
                break;
            default: break;
        }
        if (kind != EMPTY && pick(rng, 0.0, 1.0) < missing_share) v = missing_value(rng);
        p[i] = v;
    }
}

struct Grid {
    int nr, nc, nl;
    std::vector<float> data;
    std::string what;
};

// A random grid.  Most levels mix kinds; some grids are made of one kind
// only, so that whole-grid cases (one value, no valid point, constant levels)
// come up often.
Grid random_grid(std::mt19937 &rng) {
    Grid g;
    const unsigned shape = rng() % 6;
    g.nr = shape == 0 ? 1 : 1 + static_cast<int>(rng() % 70);
    g.nc = shape == 1 ? 1 : 1 + static_cast<int>(rng() % 70);
    g.nl = shape == 2 ? packref::LEVELS : 1 + static_cast<int>(rng() % 12);
    if (shape == 2) g.nr = 1 + static_cast<int>(rng() % 9), g.nc = 1 + static_cast<int>(rng() % 9);
    const size_t per = static_cast<size_t>(g.nr) * g.nc;
    g.data.assign(per * g.nl, 0.0f);
    const bool single_kind = rng() % 4 == 0;
    const Kind kind = static_cast<Kind>(rng() % KINDS);
    const double missing_share = rng() % 3 == 0 ? 0.0 : pick(rng, 0.0, rng() % 4 ? 0.05 : 0.6);
    const bool one_value = single_kind && kind == CONSTANT && rng() % 2;
    const float value = any_magnitude(rng);
    g.what =
        std::to_string(g.nr) + "x" + std::to_string(g.nc) + "x" + std::to_string(g.nl) + " kinds";
    for (int l = 0; l < g.nl; ++l) {
        const Kind k = single_kind ? kind : static_cast<Kind>(rng() % KINDS);
        float *p = g.data.data() + per * l;
        fill_level(rng, k, p, g.nr, g.nc, missing_share);
        if (one_value)
            for (size_t i = 0; i < per; ++i)
                if (!packref::is_missing(p[i], 4)) p[i] = value;
        g.what.append(" ").append(std::to_string(k));
    }
    return g;
}

struct Packed {
    Guarded comp;
    std::vector<float> ga, gb;
    float mn, mx;
    Packed(size_t bytes, size_t misalign)
        : comp(bytes, misalign), ga(packref::LEVELS + 1, -777.0f), gb(packref::LEVELS + 1, -777.0f),
          mn(-777.0f), mx(-777.0f) {}
};

void expect_same_bits(const std::vector<float> &want, const std::vector<float> &got,
                      const char *what) {
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(bits(want[i]), bits(got[i]))
            << what << " entry " << i << ": " << want[i] << " vs " << got[i];
}

// Unpacked reals must match bit for bit; a NaN, which only a NaN step or
// offset read from a file can produce, need only be a NaN: which payload an
// operation with two NaN operands passes on is not fixed by the arithmetic.
void expect_same_values(const float *want, const float *got, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (std::isnan(want[i]) && std::isnan(got[i])) continue;
        ASSERT_EQ(bits(want[i]), bits(got[i]))
            << "point " << i << ": " << want[i] << " vs " << got[i];
    }
}

void unpack_both_and_compare(int nr, int nc, int nl, int mode, const unsigned char *comp,
                             const float *ga, const float *gb, size_t misalign) {
    const size_t n = static_cast<size_t>(nr) * nc * nl;
    std::vector<float> want(n, -555.0f);
    packref::decompress(nr, nc, nl, mode, comp, ga, gb, want.data());
    with_each_kernel([&] {
        Guarded got(n * sizeof(float), misalign * sizeof(float));
        mrvDecompressGrid(nr, nc, nl, mode, comp, ga, gb, reinterpret_cast<float *>(got.data()));
        ASSERT_TRUE(got.guards_intact()) << "unpacking wrote outside the grid";
        std::vector<float> values(n);
        std::memcpy(values.data(), got.data(), n * sizeof(float));
        expect_same_values(want.data(), values.data(), n);
    });
    if (::testing::Test::HasFatalFailure()) return;
    // The read of a file: the stored values (each element's bytes reversed)
    // unpacked a piece at a time, as they are, or with every missing point
    // given a fill value: the missing code of modes 1 and 2, a value at or
    // above the mark (not a NaN) in mode 4.
    const size_t size = static_cast<size_t>(mode);
    const size_t per = static_cast<size_t>(nr) * nc;
    std::vector<unsigned char> stored(n * size);
    for (size_t i = 0; i < stored.size(); ++i)
        stored[i] = comp[i - i % size + (size - 1 - i % size)];
    for (const float fill : {1.0e35f, -9999.5f, QNAN, 0.0f}) {
        for (const bool replace : {false, true}) {
            std::vector<float> expect = want;
            if (replace)
                for (size_t i = 0; i < n; ++i) {
                    const unsigned code = mode == 1   ? comp[i]
                                          : mode == 2 ? comp[2 * i] | (comp[2 * i + 1] << 8)
                                                      : 0;
                    const bool miss = mode == 1   ? code == 255
                                      : mode == 2 ? code == 65535
                                                  : want[i] >= 1.0e30f;
                    if (miss) expect[i] = fill;
                }
            with_each_kernel([&] {
                SCOPED_TRACE(std::string(replace ? "fill " : "no fill ") + std::to_string(fill));
                for (size_t piece : {per, 1 + misalign * 11}) {
                    Guarded got(n * sizeof(float), misalign * sizeof(float));
                    const std::vector<unsigned char> in = stored;  // read as it stands
                    float *out = reinterpret_cast<float *>(got.data());
                    for (int l = 0; l < nl; ++l)
                        for (size_t first = 0; first < per; first += piece) {
                            const size_t k = std::min(piece, per - first);
                            mrvpack::unpack_piece(mode, in.data() + (l * per + first) * size, k,
                                                  ga[l], gb[l], replace, fill,
                                                  out + l * per + first, piece % 2 == 0);
                        }
                    ASSERT_TRUE(got.guards_intact()) << "unpacking wrote outside the grid";
                    std::vector<float> values(n);
                    std::memcpy(values.data(), got.data(), n * sizeof(float));
                    expect_same_values(expect.data(), values.data(), n);
                }
            });
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

void pack_both_and_compare(const Grid &g, int mode, size_t misalign) {
    const size_t n = g.data.size();
    const size_t bytes = n * static_cast<size_t>(mode);
    Packed want(bytes, 0);
    packref::compress(g.nr, g.nc, g.nl, mode, g.data.data(), want.comp.data(), want.ga.data(),
                      want.gb.data(), &want.mn, &want.mx);
    // The input may start off its natural alignment as well.
    std::vector<float> shifted(n + 4);
    std::memcpy(shifted.data() + misalign % 4, g.data.data(), n * sizeof(float));
    with_each_kernel([&] {
        Packed got(bytes, misalign);
        mrvCompressGrid(g.nr, g.nc, g.nl, mode, shifted.data() + misalign % 4, got.comp.data(),
                        got.ga.data(), got.gb.data(), &got.mn, &got.mx);
        ASSERT_TRUE(got.comp.guards_intact()) << "packing wrote outside the packed grid";
        ASSERT_EQ(std::memcmp(want.comp.data(), got.comp.data(), bytes), 0) << "codes differ";
        expect_same_bits(want.ga, got.ga, "ga");
        expect_same_bits(want.gb, got.gb, "gb");
        EXPECT_EQ(bits(want.mn), bits(got.mn)) << want.mn << " vs " << got.mn;
        EXPECT_EQ(bits(want.mx), bits(got.mx)) << want.mx << " vs " << got.mx;
        // The record of a file, made a piece at a time as a grid write makes
        // it: the same, with each element's bytes reversed, whatever the
        // pieces.
        mrvpack::GridPlan plan;
        ASSERT_TRUE(
            mrvpack::plan_grid(g.nr, g.nc, g.nl, mode, shifted.data() + misalign % 4, &plan));
        const size_t per = static_cast<size_t>(g.nr) * g.nc;
        EXPECT_EQ(plan.per_level, per);
        for (size_t piece : {per, 1 + misalign * 13, size_t(37)}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            Packed file(bytes, misalign);
            for (int l = 0; l < g.nl; ++l)
                for (size_t first = 0; first < per; first += piece) {
                    const size_t n = std::min(piece, per - first);
                    mrvpack::pack_piece(&plan, shifted.data() + misalign % 4, l, first, n,
                                        file.comp.data() + (l * per + first) * mode);
                }
            ASSERT_TRUE(file.comp.guards_intact()) << "packing wrote outside the record";
            const size_t size = static_cast<size_t>(mode);
            for (size_t i = 0; i < bytes; ++i)
                ASSERT_EQ(file.comp.data()[i],
                          want.comp.data()[i - i % size + (size - 1 - i % size)])
                    << "byte " << i << " of the record";
        }
        // A grid of reals may instead have its extremes found by its pieces
        // as they are copied, when some level has a spread: the same record
        // and, once finished, the same extremes, whatever part of the grid
        // the pieces covered.
        mrvpack::GridPlan reals;
        bool spread = false;  // some level holds two different valid values
        for (int l = 0; l < g.nl && !spread; ++l) {
            float lo = INF, hi = -INF;
            for (size_t i = l * per; i < (l + 1) * per; ++i)
                if (g.data[i] < 1.0e30f) lo = std::min(lo, g.data[i]), hi = std::max(hi, g.data[i]);
            spread = hi > lo;
        }
        if (mode == 4 &&
            mrvpack::plan_reals(g.nr, g.nc, g.nl, shifted.data() + misalign % 4, &reals)) {
            EXPECT_TRUE(spread) << "plan_reals took a grid without a spread";
            for (size_t stop : {per, per / 2}) {
                SCOPED_TRACE("extremes from pieces up to point " + std::to_string(stop));
                mrvpack::GridPlan part = reals;
                Packed file(bytes, misalign);
                for (int l = 0; l < g.nl; ++l)
                    for (size_t first = 0; first < stop; first += 29) {
                        const size_t n = std::min(size_t(29), stop - first);
                        mrvpack::pack_piece(&part, shifted.data() + misalign % 4, l, first, n,
                                            file.comp.data() + (l * per + first) * mode);
                    }
                mrvpack::finish_plan(&part, shifted.data() + misalign % 4);
                for (size_t i = 0; i < (stop == per ? bytes : 0); ++i)
                    ASSERT_EQ(file.comp.data()[i], want.comp.data()[i - i % 4 + (3 - i % 4)])
                        << "byte " << i << " of the record";
                EXPECT_EQ(bits(want.mn), bits(part.minval)) << want.mn << " vs " << part.minval;
                EXPECT_EQ(bits(want.mx), bits(part.maxval)) << want.mx << " vs " << part.maxval;
                for (int l = 0; l < g.nl; ++l) {
                    ASSERT_EQ(bits(want.ga[l]), bits(part.ga[l])) << "level " << l;
                    ASSERT_EQ(bits(want.gb[l]), bits(part.gb[l])) << "level " << l;
                }
            }
        } else if (mode == 4) {
            EXPECT_FALSE(spread) << "plan_reals refused a grid with a spread";
        }
        for (int l = 0; l < g.nl; ++l) {
            EXPECT_EQ(bits(want.ga[l]), bits(plan.ga[l])) << "ga of the record, level " << l;
            EXPECT_EQ(bits(want.gb[l]), bits(plan.gb[l])) << "gb of the record, level " << l;
        }
        EXPECT_EQ(bits(want.mn), bits(plan.minval));
        EXPECT_EQ(bits(want.mx), bits(plan.maxval));
    });
    if (::testing::Test::HasFatalFailure()) return;
    unpack_both_and_compare(g.nr, g.nc, g.nl, mode, want.comp.data(), want.ga.data(),
                            want.gb.data(), misalign);
}

TEST(FastPacking, MatchesTheScalarDefinitionOnRandomGrids) {
    for (uint32_t seed = 1; seed <= 600; ++seed) {
        std::mt19937 rng(seed);
        const Grid g = random_grid(rng);
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(mode) + " " +
                         g.what);
            pack_both_and_compare(g, mode, seed % 7);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(FastPacking, MatchesOnLongLevels) {
    // Levels long enough for every unrolled and vector path, with their
    // tails, and zeros of both signs at and away from the extremes.
    std::mt19937 rng(4242);
    for (int nr : {257, 400}) {
        Grid g{nr, 61, 3, {}, "long"};
        g.data.resize(static_cast<size_t>(nr) * 61 * 3);
        const size_t per = static_cast<size_t>(nr) * 61;
        fill_level(rng, SMOOTH, g.data.data(), nr, 61, 0.02);
        fill_level(rng, ZEROS, g.data.data() + per, nr, 61, 0.01);
        fill_level(rng, LATTICE, g.data.data() + 2 * per, nr, 61, 0.0);
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(nr) + " mode " + std::to_string(mode));
            pack_both_and_compare(g, mode, static_cast<size_t>(nr) % 5);
        }
    }
}

TEST(FastPacking, SignOfAZeroExtremeIsThatOfTheFirstZero) {
    // Every other value of one sign, two zeros of opposite signs anywhere:
    // the minimum (or maximum) is the first zero met, with its sign, even
    // when a later zero falls in an earlier lane of a vector search.
    constexpr size_t N = 40;
    for (float sign : {1.0f, -1.0f}) {
        for (float first : {0.0f, -0.0f}) {
            for (size_t at = 0; at < N - 1; ++at) {
                for (size_t other = at + 1; other < N; ++other) {
                    Grid g{static_cast<int>(N), 1, 2, std::vector<float>(2 * N), "zeros"};
                    for (size_t i = 0; i < N; ++i) {
                        g.data[i] = sign * static_cast<float>(i % 9 + 1);
                        g.data[N + i] =
                            sign * static_cast<float>(i % 5 + 2);  // a second level, not zero
                    }
                    g.data[at] = first;
                    g.data[other] = -first;
                    if (other + 1 < N) g.data[N - 1] = 1.0e30f;
                    for (int mode : {1, 4}) {
                        SCOPED_TRACE(std::to_string(at) + " " + std::to_string(other) +
                                     (bits(first) ? " -0" : " +0") + " sign " +
                                     std::to_string(sign) + " mode " + std::to_string(mode));
                        pack_both_and_compare(g, mode, 0);
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    }
}

TEST(FastPacking, SpreadsUpToTheWholeRealRangeAndInfinitiesMatchTheRules) {
    // Levels whose spread reaches beyond the largest real, and a level of
    // infinities and NaNs among finite values: the library must give the
    // rules' bits, with finite steps and offsets, and every finite point must
    // come back within one step of its value.
    const float M = std::numeric_limits<float>::max();
    struct Case {
        const char *what;
        std::vector<float> level;
    };
    const Case cases[] = {
        {"-max..max", {-M, M, 0.0f, 1.0f, -1.0f, M / 2, -M / 2}},
        {"-max..max/2", {-M, M / 2, 3.0e38f, -2.9e38f}},
        {"max only beside -max", {M, -M}},
        {"ends of the range beside missing", {-M, 1.0e30f, M * 0.5f, -M, QNAN}},
        {"mixed infinities and NaNs", {-INF, 2.0f, INF, QNAN, -INF, -5.0f, -QNAN, 7.5f}},
        {"infinities only", {-INF, INF, -INF}},
        {"minus infinity and one value", {-INF, 4.0f, 4.0f}},
    };
    for (const Case &c : cases) {
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
            // The level repeated long enough for the vector loops, beside a
            // plain level, so the wide spread sets the step of both.
            const int nr = 67;
            Grid g{nr, 1, 2, std::vector<float>(2 * nr), c.what};
            for (int i = 0; i < nr; ++i) {
                g.data[static_cast<size_t>(i)] = c.level[static_cast<size_t>(i) % c.level.size()];
                g.data[static_cast<size_t>(nr + i)] = static_cast<float>(i % 13) - 6.0f;
            }
            pack_both_and_compare(g, mode, 0);
            if (HasFatalFailure()) return;
            if (mode == 4) continue;
            std::vector<unsigned char> comp(g.data.size() * static_cast<size_t>(mode));
            float ga[2], gb[2], mn, mx;
            mrvCompressGrid(g.nr, g.nc, g.nl, mode, g.data.data(), comp.data(), ga, gb, &mn, &mx);
            std::vector<float> back(g.data.size());
            mrvDecompressGrid(g.nr, g.nc, g.nl, mode, comp.data(), ga, gb, back.data());
            for (int l = 0; l < 2; ++l)
                ASSERT_TRUE(std::isfinite(ga[l]) && std::isfinite(gb[l])) << "level " << l;
            for (size_t i = 0; i < g.data.size(); ++i) {
                const float v = g.data[i];
                if (!std::isfinite(v) || v >= 1.0e30f) {
                    EXPECT_EQ(back[i], 1.0e35f) << "point " << i;
                    continue;
                }
                EXPECT_LE(std::fabs(static_cast<double>(back[i]) - v),
                          static_cast<double>(ga[i / nr]) * 1.0001)
                    << "point " << i << ": " << v << " came back as " << back[i];
            }
        }
    }
}

// The tools' range of valid values: the same bits as a point-by-point
// search that keeps the first of equal values, with every kernel, over
// missing marks, NaNs, both infinities and zeros of both signs; minus
// infinity is left out when asked for the finite range.
TEST(FastPacking, ValidExtremesMatchAPointByPointSearch) {
    std::mt19937 rng(20270105);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    std::uniform_int_distribution<int> kind(0, 39);
    const float specials[] = {MRV_MISSING_VALUE, MRV_MISSING_MARK, QNAN, INF, -INF, 0.0f, -0.0f};
    with_each_kernel([&] {
        for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(33), size_t(1000),
                         size_t(100003)}) {
            for (int round = 0; round < 4; ++round) {
                std::vector<float> p(n);
                for (float &x : p) {
                    const int k = kind(rng);
                    x = k < 7 && round > 0 ? specials[k] : value(rng);
                }
                if (round == 3)
                    for (float &x : p) x = MRV_MISSING_VALUE;  // no valid point
                for (bool finite : {false, true}) {
                    SCOPED_TRACE(std::to_string(n) + " points, round " + std::to_string(round) +
                                 (finite ? ", finite" : ""));
                    bool any = false;
                    float lo = 0, hi = 0;
                    for (float x : p) {
                        if (!(x < MRV_MISSING_MARK) || (finite && x == -INF)) continue;
                        if (!any || x < lo) lo = x;
                        if (!any || x > hi) hi = x;
                        any = true;
                    }
                    float got_lo = 7.0f, got_hi = 7.0f;
                    ASSERT_EQ(valid_extremes(p.data(), n, finite, &got_lo, &got_hi), any);
                    if (any) {
                        EXPECT_EQ(bits(got_lo), bits(lo));
                        EXPECT_EQ(bits(got_hi), bits(hi));
                    } else {
                        EXPECT_EQ(got_lo, 7.0f);  // nothing stored
                    }
                }
            }
        }
    });
}

TEST(FastPacking, ValuesOnAndAroundCodeBoundariesMatchTheRules) {
    // Two kinds of value where a vector loop is most likely to part from the
    // rules: values a few ulps either side of the point where (x - b) * r is
    // a whole code, and values already on the lattice (a grid unpacked and
    // packed again).  The first two points fix the level's extremes, so the
    // step and offset the values were made for are the grid's own.
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; ++round) {
        for (int mode : {1, 2}) {
            const unsigned top = mode == 1 ? 254 : 65534;
            const double base = pick(rng, -2000.0, 2000.0);
            const float lo = static_cast<float>(base);
            const float hi = static_cast<float>(base + std::pow(10.0, pick(rng, -3.0, 4.0)));
            float ga[1], gb[1], mn, mx;
            const float ends[2] = {lo, hi};
            unsigned char scratch[8];
            packref::compress(2, 1, 1, mode, ends, scratch, ga, gb, &mn, &mx);
            const double b = static_cast<float>(static_cast<double>(gb[0]) - 0.0001);
            const double r =
                ga[0] == 0.0f ? 1.0 : static_cast<float>(1.0 / static_cast<double>(ga[0]));
            Grid g{331, 1, 2, {}, "boundaries"};
            g.data.assign(2 * 331, lo);
            g.data[1] = hi;
            for (size_t i = 2; i < 331; ++i) {
                const unsigned code = static_cast<unsigned>(rng() % (top + 1));
                float x = static_cast<float>(b + code / r);
                for (int k = static_cast<int>(rng() % 13) - 6; k != 0; k += k < 0 ? 1 : -1)
                    x = std::nextafter(x, k < 0 ? -INF : INF);
                g.data[i] = std::min(hi, std::max(lo, x));
            }
            // The second level: the first unpacked, so already on the lattice.
            std::vector<unsigned char> comp(331 * static_cast<size_t>(mode));
            float ga1[1], gb1[1];
            packref::compress(331, 1, 1, mode, g.data.data(), comp.data(), ga1, gb1, &mn, &mx);
            packref::decompress(331, 1, 1, mode, comp.data(), ga1, gb1, g.data.data() + 331);
            SCOPED_TRACE("round " + std::to_string(round) + " mode " + std::to_string(mode));
            pack_both_and_compare(g, mode, static_cast<size_t>(round) % 4);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(PackingKernels, CodesFollowTheRuleForAnyOffsetAndReciprocal) {
    // A kernel must give the rule's code for whatever offset and reciprocal
    // it is handed, including those that make (x - b) * r a NaN (an infinite
    // reciprocal times a zero difference, infinite inputs), which the rule
    // stores as code 0; it leaves minus infinity to the rules around it.
    const float xs[] = {0.0f,   -0.0f,    1.0f,     -1.0f,    2.5f,    1.0e30f,  INF,
                        -INF,   QNAN,     -QNAN,    1.0e-45f, 3.0e38f, -3.0e38f, 254.0f,
                        255.0f, 65534.0f, 65535.5f, 0.0001f,  1.0e29f, 127.9999f};
    const float pairs[][2] = {{0.0f, 1.0f},        {0.0f, INF},  {1.0f, INF},  {2.5f, INF},
                              {0.0f, 0.0f},        {QNAN, 1.0f}, {1.0f, QNAN}, {-1.0f, 1.0e38f},
                              {3.0e38f, 1.0e-38f}, {-INF, 1.0f}, {INF, 0.0f},  {0.5f, 127.0f}};
    constexpr size_t N = 256;
    float x[N];
    std::mt19937 rng(5);
    for (size_t i = 0; i < N; ++i) x[i] = xs[rng() % (sizeof xs / sizeof xs[0])];
    for (int kind : kernel_kinds()) {
        const mrvpack::Kernels *k = mrvpack::kernels_of(kind);
        SCOPED_TRACE(k->name);
        for (const auto &p : pairs) {
            for (bool constant : {false, true}) {
                unsigned char bytes[N];
                uint16_t shorts[N], stored[N];
                const size_t n1 = k->codes1(x, N, bytes, p[0], p[1], constant, false);
                const size_t n2 = k->codes2(x, N, reinterpret_cast<unsigned char *>(shorts), p[0],
                                            p[1], constant, false, false);
                // The same codes as a file stores them, most significant byte first.
                const size_t n3 = k->codes2(x, N, reinterpret_cast<unsigned char *>(stored), p[0],
                                            p[1], constant, false, true);
                ASSERT_LE(n1, N);
                ASSERT_LE(n2, N);
                ASSERT_EQ(n3, n2);
                if (kind != mrvpack::kind_scalar) {
                    ASSERT_GT(n1 * n2, 0u) << "a kernel did nothing";
                }
                for (size_t i = 0; i < n3; ++i)
                    ASSERT_EQ(stored[i], static_cast<uint16_t>((shorts[i] >> 8) | (shorts[i] << 8)))
                        << i;
                for (size_t i = 0; i < n1 || i < n2; ++i) {
                    const bool miss = !(x[i] < 1.0e30f);
                    const unsigned w1 = miss       ? 255
                                        : constant ? 1
                                                   : packref::code_of(x[i], p[0], p[1], 254);
                    const unsigned w2 = miss       ? 65535
                                        : constant ? 1
                                                   : packref::code_of(x[i], p[0], p[1], 65534);
                    const std::string at = "x " + std::to_string(x[i]) + " b " +
                                           std::to_string(p[0]) + " r " + std::to_string(p[1]);
                    if (i < n1) {
                        ASSERT_EQ(bytes[i], w1) << at;
                    }
                    if (i < n2) {
                        ASSERT_EQ(shorts[i], w2) << at;
                    }
                }
            }
        }
    }
}

TEST(FastUnpacking, MatchesTheScalarDefinitionForAnyStepAndOffset) {
    // Steps and offsets as a damaged or foreign file may hold them, and the
    // near-zero rule around its boundaries.
    std::mt19937 rng(99);
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0e-10f,
                              1.0000001e-10f,
                              9.999999e-11f,
                              1.0f,
                              -1.0f,
                              INF,
                              -INF,
                              QNAN,
                              from_bits(0x7fa00001u),
                              1.0e30f,
                              3.4e38f,
                              -3.4e38f,
                              from_bits(1u),
                              0.0787402f,
                              -0.0787402f * 254.0f,
                              -0.0787402f * 3.0f};
    const size_t nspecial = sizeof specials / sizeof specials[0];
    for (int round = 0; round < 300; ++round) {
        const int nr = 1 + static_cast<int>(rng() % 40), nc = 1 + static_cast<int>(rng() % 9);
        const int nl = 1 + static_cast<int>(rng() % 8);
        const size_t n = static_cast<size_t>(nr) * nc * nl;
        std::vector<float> ga(nl), gb(nl);
        for (int l = 0; l < nl; ++l) {
            const unsigned c = rng() % 4;
            ga[l] = c == 0 ? specials[rng() % nspecial]
                           : static_cast<float>(std::pow(10.0, pick(rng, -12, 3)));
            if (rng() % 5 == 0) ga[l] = -ga[l];
            // Offsets on the lattice at or just below zero, a hair off it, or anywhere.
            const int k = -static_cast<int>(rng() % 300);
            const unsigned d = rng() % 4;
            gb[l] = d == 0   ? static_cast<float>(static_cast<double>(ga[l]) * k)
                    : d == 1 ? std::nextafter(static_cast<float>(static_cast<double>(ga[l]) * k),
                                              rng() % 2 ? INF : -INF)
                    : d == 2 ? specials[rng() % nspecial]
                             : any_magnitude(rng);
        }
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE("round " + std::to_string(round) + " mode " + std::to_string(mode));
            std::vector<unsigned char> comp(n * static_cast<size_t>(mode) + 1);
            for (auto &b : comp) b = static_cast<unsigned char>(rng());
            // Missing codes are common in real grids.
            for (size_t i = 0; i < n; ++i)
                if (rng() % 6 == 0)
                    std::memset(&comp[1 + i * mode], 0xFF, static_cast<size_t>(mode));
            unpack_both_and_compare(nr, nc, nl, mode, comp.data() + 1, ga.data(), gb.data(),
                                    static_cast<size_t>(round % 3));
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
