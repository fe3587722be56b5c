// packing_record_test.cpp - a grid written with mrvWriteGrid lands in the
// file as the rules pack it, big-endian, and reads back as the rules unpack
// it: for each mode, for grids small and large (a large record is built in
// a buffer of its own kind), with counts that leave tails to every vector
// loop; and a caller's packed values given to mrvWriteCompressedGrid come
// back unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mrv.h"
#include "packing_reference.h"
#include "friends/tool_access.h"
#include "private/internal.h"
#include "dataset_fixture.h"
#include "test_support.h"

namespace {

using mrvtest::Desc;

// One variable of nl levels over two steps.
Desc make_desc(int nr, int nc, int nl, int mode) {
    return mrvtest::make_desc(nr, nc, mode, {nl}, 2);
}

// The element of size bytes at p, read big-endian.
uint32_t big_endian(const unsigned char *p, int size) {
    uint32_t u = 0;
    for (int k = 0; k < size; ++k) u = (u << 8) | p[k];
    return u;
}

uint32_t native(const unsigned char *p, int size) {
    if (size == 1) return p[0];
    if (size == 2) {
        uint16_t u;
        std::memcpy(&u, p, 2);
        return u;
    }
    uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
}

uint32_t bits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
}

std::vector<float> field(int nr, int nc, int nl, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-40.0f, 40.0f);
    std::vector<float> g(static_cast<size_t>(nr) * nc * nl);
    for (size_t i = 0; i < g.size(); ++i) g[i] = rng() % 17 == 0 ? 1.0e30f : u(rng) + 0.001f * i;
    return g;
}

TEST(GridRecord, StoredBigEndianAsTheRulesPackAndReadBackAsTheyUnpack) {
    struct Shape {
        int nr, nc, nl;
    };
    // A few points; odd counts that leave a tail to each loop; a record
    // above the size from which the buffer is mapped in huge pages.
    const Shape shapes[] = {{2, 3, 1}, {37, 29, 3}, {399, 797, 5}, {400, 800, 12}};
    mrvtest::TempDir dir;
    for (const Shape &s : shapes) {
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(s.nr) + "x" + std::to_string(s.nc) + "x" +
                         std::to_string(s.nl) + " mode " + std::to_string(mode));
            const std::vector<float> data = field(s.nr, s.nc, s.nl, static_cast<uint32_t>(mode));
            const size_t n = data.size();
            std::vector<unsigned char> want(n * static_cast<size_t>(mode));
            std::vector<float> ga(static_cast<size_t>(s.nl)), gb(static_cast<size_t>(s.nl));
            float mn, mx;
            packref::compress(s.nr, s.nc, s.nl, mode, data.data(), want.data(), ga.data(),
                              gb.data(), &mn, &mx);

            const std::string path = dir.file("g" + std::to_string(mode) + ".mrv");
            Desc v = make_desc(s.nr, s.nc, s.nl, mode);
            ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
            ASSERT_EQ(1, mrvWriteGrid(v.get(), 1, 0, data.data()));
            EXPECT_EQ(bits(v->MinVal[0]), bits(mn));
            EXPECT_EQ(bits(v->MaxVal[0]), bits(mx));
            const int64_t at = grid_position(v.get(), 1, 0);
            ASSERT_EQ(1, mrvCloseFile(v.get()));

            const std::vector<unsigned char> file = mrvtest::read_file(path);
            const size_t base = static_cast<size_t>(at), nl = static_cast<size_t>(s.nl);
            ASSERT_EQ(file.size(), base + 8 * nl + want.size());
            for (size_t l = 0; l < nl; ++l) {
                ASSERT_EQ(big_endian(&file[base + 4 * l], 4), bits(ga[l])) << "ga " << l;
                ASSERT_EQ(big_endian(&file[base + 4 * (nl + l)], 4), bits(gb[l])) << "gb " << l;
            }
            const unsigned char *values = &file[base + 8 * nl];
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(big_endian(values + i * static_cast<size_t>(mode), mode),
                          native(&want[i * static_cast<size_t>(mode)], mode))
                    << "point " << i;

            std::vector<float> expect(n), back(n, -1.0f);
            packref::decompress(s.nr, s.nc, s.nl, mode, want.data(), ga.data(), gb.data(),
                                expect.data());
            Desc r(mrvOpenFile(path.c_str(), nullptr));
            ASSERT_TRUE(r);
            ASSERT_EQ(1, mrvReadGrid(r.get(), 1, 0, back.data()));
            mrvCloseFile(r.get());
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(bits(back[i]), bits(expect[i])) << i;
        }
    }
}

TEST(GridRecord, APrecipitationFieldComesBackWithinOneStep) {
    // Rates of 0 to 3e-3 kg m-2 s-1, a third of the points dry: through a
    // file, every value comes back within one step and a dry point as
    // (nearly) zero, not as the 9.4e-5 (8 mm a day) of a fixed 0.0001 shift.
    mrvtest::TempDir dir;
    const int nr = 45, nc = 90, nl = 1;
    std::vector<float> rain(static_cast<size_t>(nr) * nc);
    // The wettest point at i = 4049 holds exactly the top of the range.
    for (size_t i = 0; i < rain.size(); ++i)
        rain[i] = i % 3 == 0 ? 0.0f : static_cast<float>(3.0e-3 * static_cast<double>(i) / 4049.0);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.file("rain" + std::to_string(mode) + ".mrv");
        Desc v = make_desc(nr, nc, nl, mode);
        ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
        ASSERT_EQ(1, mrvWriteGrid(v.get(), 0, 0, rain.data()));
        ASSERT_EQ(1, mrvCloseFile(v.get()));

        Desc r(mrvOpenFile(path.c_str(), nullptr));
        ASSERT_TRUE(r);
        std::vector<float> ga(1), gb(1), back(rain.size());
        std::vector<unsigned char> codes(rain.size() * static_cast<size_t>(mode));
        ASSERT_EQ(1, mrvReadCompressedGrid(r.get(), 0, 0, ga.data(), gb.data(), codes.data()));
        ASSERT_EQ(1, mrvReadGrid(r.get(), 0, 0, back.data()));
        mrvCloseFile(r.get());
        const double step = ga[0];
        EXPECT_EQ(ga[0], static_cast<float>(3.0e-3 / (mode == 1 ? 254.0 : 65534.0)));
        for (size_t i = 0; i < rain.size(); ++i) {
            const double err = static_cast<double>(back[i]) - rain[i];
            ASSERT_LT(std::fabs(err), step) << i;
            if (rain[i] == 0.0f) {
                ASSERT_LE(back[i], step * 1.0e-6) << i;
            }
        }
    }
}

TEST(GridRecord, ACallersPackedValuesComeBackUnchanged) {
    mrvtest::TempDir dir;
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        const int nr = 41, nc = 7, nl = 2;
        std::vector<unsigned char> comp(static_cast<size_t>(nr * nc * nl * mode));
        for (size_t i = 0; i < comp.size(); ++i) comp[i] = static_cast<unsigned char>(i * 7 + 3);
        const std::vector<unsigned char> before = comp;
        float ga[2] = {0.5f, 0.25f}, gb[2] = {-1.0f, 2.0f};
        Desc v = make_desc(nr, nc, nl, mode);
        const std::string path = dir.file("c.mrv");
        ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
        ASSERT_EQ(1, mrvWriteCompressedGrid(v.get(), 0, 0, ga, gb, comp.data()));
        EXPECT_EQ(comp, before);
        EXPECT_EQ(ga[0], 0.5f);
        EXPECT_EQ(gb[1], 2.0f);
        const int64_t at = grid_position(v.get(), 0, 0);
        ASSERT_EQ(1, mrvCloseFile(v.get()));
        const std::vector<unsigned char> file = mrvtest::read_file(path);
        const unsigned char *values = &file[static_cast<size_t>(at) + 16];
        for (size_t i = 0; i < comp.size(); i += static_cast<size_t>(mode))
            ASSERT_EQ(big_endian(values + i, mode), native(&comp[i], mode)) << i;
    }
}

}  // namespace
