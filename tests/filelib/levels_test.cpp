// levels_test.cpp - reading a range of a grid's levels (mrvReadLevels) on
// real files: every range of every mode in both orders against the whole
// grid as mrvReadGridFill gives it, ranges at the edges, refused ranges and
// arguments, files cut short and files of the older format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mrv.h"
#include "dataset_fixture.h"
#include "test_support.h"

namespace {

using mrvtest::Bytes;
using mrvtest::capture_stdout;
using mrvtest::Desc;
using mrvtest::make_desc;
using mrvtest::read_file;
using mrvtest::TempDir;
using mrvtest::write_file;

constexpr float fill = -999.5f;

// Values that differ from point to point, level to level and step to step,
// with some points missing (a value at the missing mark).
std::vector<float> varied(const mrvstruct *v, int time, int var) {
    const size_t n = static_cast<size_t>(v->Nr) * v->Nc * v->Nl[var];
    std::vector<float> g(n);
    for (size_t i = 0; i < n; ++i)
        g[i] = (i % 97 == 5) ? 1.0e30f
                             : static_cast<float>((i * 7 + time * 3 + var) % 251) * 0.25f -
                                   static_cast<float>(i / (v->Nr * v->Nc)) * 3.0f;
    return g;
}

// A file of two steps and two variables (levels nl and 1).
std::string make_file(const TempDir &dir, int nr, int nc, int mode, int nl) {
    const std::string path = dir.file("levels_" + std::to_string(mode) + ".mrv");
    Desc v = make_desc(nr, nc, mode, {nl, 1}, 2);
    EXPECT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    for (int t = 0; t < 2; ++t)
        for (int var = 0; var < 2; ++var) {
            std::vector<float> g = varied(v.get(), t, var);
            EXPECT_EQ(1, mrvWriteGrid(v.get(), t, var, g.data()));
        }
    EXPECT_EQ(1, mrvCloseFile(v.get()));
    return path;
}

// Point (r, c) of level l of a whole grid read in the library's order.
float at(const std::vector<float> &whole, const mrvstruct *v, int l, int r, int c) {
    return whole[static_cast<size_t>(r) + static_cast<size_t>(v->Nr) * (c + size_t(v->Nc) * l)];
}

bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every range [first, first + count) of a variable, in both orders, equals
// the whole grid's levels; `shift` floats move the start of the caller's
// memory off its usual alignment.
void check_every_range(mrvstruct *v, int time, int var, size_t shift) {
    const int nl = v->Nl[var];
    const size_t plane = static_cast<size_t>(v->Nr) * v->Nc;
    std::vector<float> whole(plane * nl);
    ASSERT_EQ(1, mrvReadGridFill(v, time, var, whole.data(), fill));
    std::vector<float> mem(plane * nl + shift + 1);
    for (int first = 0; first < nl; ++first)
        for (int count = 1; first + count <= nl; ++count)
            for (int order : {MRV_ROWS_FASTEST, MRV_COLUMNS_FASTEST}) {
                std::fill(mem.begin(), mem.end(), 12345.0f);
                float *data = mem.data() + shift;
                ASSERT_EQ(1, mrvReadLevels(v, time, var, first, count, data, fill, order))
                    << "levels " << first << "+" << count << " order " << order;
                size_t wrong = 0;
                for (int l = 0; l < count; ++l)
                    for (int r = 0; r < v->Nr; ++r)
                        for (int c = 0; c < v->Nc; ++c) {
                            const size_t i = order == MRV_ROWS_FASTEST
                                                 ? r + size_t(v->Nr) * (c + size_t(v->Nc) * l)
                                                 : c + size_t(v->Nc) * (r + size_t(v->Nr) * l);
                            if (!same(data[i], at(whole, v, first + l, r, c))) ++wrong;
                        }
                EXPECT_EQ(0u, wrong) << "levels " << first << "+" << count << " order " << order;
                // Nothing outside the range's memory is touched.
                for (size_t i = 0; i < shift; ++i) EXPECT_EQ(12345.0f, mem[i]);
                for (size_t i = shift + plane * count; i < mem.size(); ++i)
                    ASSERT_EQ(12345.0f, mem[i]) << "beyond the range at " << i;
            }
}

struct Shape {
    int nr, nc, nl;
};

class EveryRange : public ::testing::TestWithParam<std::tuple<int, Shape>> {};

TEST_P(EveryRange, EqualsTheLevelsOfTheWholeGrid) {
    const int mode = std::get<0>(GetParam());
    const Shape s = std::get<1>(GetParam());
    TempDir dir;
    const std::string path = make_file(dir, s.nr, s.nc, mode, s.nl);
    Desc v(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, v);
    for (int t = 0; t < 2; ++t)
        for (int var = 0; var < 2; ++var)
            for (size_t shift : {size_t(0), size_t(1), size_t(3)})
                check_every_range(v.get(), t, var, shift);
    // Missing points carry the fill in both orders; a NaN fill is a NaN.
    // Point 5 of the library's order (row 5 % Nr, column 5 / Nr) is missing.
    std::vector<float> g(static_cast<size_t>(s.nr) * s.nc);
    ASSERT_EQ(1, mrvReadLevels(v.get(), 0, 0, 0, 1, g.data(), NAN, MRV_COLUMNS_FASTEST));
    if (g.size() > 5) {
        EXPECT_TRUE(std::isnan(g[size_t(5 / s.nr) + size_t(s.nc) * (5 % s.nr)]));
        EXPECT_FALSE(std::isnan(g[0]));
    }
    EXPECT_EQ(1, mrvCloseFile(v.get()));
}

INSTANTIATE_TEST_SUITE_P(ModesAndShapes, EveryRange,
                         ::testing::Combine(::testing::Values(1, 2, 4),
                                            ::testing::Values(Shape{7, 37, 5}, Shape{16, 48, 3},
                                                              Shape{2, 2, 1})));

// A grid large enough to go straight to memory (streaming stores), and a
// grid of the largest shape whose levels are more than one piece of the
// reading buffer in the 4-byte mode.
TEST(ReadLevels, LargeGridsInBothOrders) {
    TempDir dir;
    for (int mode : {1, 4}) {
        const std::string path = make_file(dir, MAXROWS, MAXCOLUMNS, mode, 8);
        Desc v(mrvOpenFile(path.c_str(), nullptr));
        ASSERT_NE(nullptr, v);
        const size_t plane = size_t(MAXROWS) * MAXCOLUMNS;
        std::vector<float> whole(plane * 8);
        ASSERT_EQ(1, mrvReadGridFill(v.get(), 1, 0, whole.data(), fill));
        struct Range {
            int first, count;
        };
        for (Range rg : {Range{0, 8}, Range{3, 1}, Range{7, 1}, Range{1, 6}})
            for (size_t shift : {size_t(0), size_t(1), size_t(2), size_t(16)}) {
                std::vector<float> mem(plane * rg.count + shift);
                float *data = mem.data() + shift;
                ASSERT_EQ(1, mrvReadLevels(v.get(), 1, 0, rg.first, rg.count, data, fill,
                                           MRV_COLUMNS_FASTEST));
                size_t wrong = 0;
                for (int l = 0; l < rg.count; ++l)
                    for (int r = 0; r < MAXROWS; ++r)
                        for (int c = 0; c < MAXCOLUMNS; ++c)
                            if (!same(data[c + size_t(MAXCOLUMNS) * (r + size_t(MAXROWS) * l)],
                                      at(whole, v.get(), rg.first + l, r, c)))
                                ++wrong;
                EXPECT_EQ(0u, wrong) << "mode " << mode << " levels " << rg.first << "+" << rg.count
                                     << " shift " << shift;
                ASSERT_EQ(1, mrvReadLevels(v.get(), 1, 0, rg.first, rg.count, data, fill,
                                           MRV_ROWS_FASTEST));
                EXPECT_EQ(0, std::memcmp(data, whole.data() + plane * rg.first,
                                         plane * rg.count * sizeof(float)));
            }
        EXPECT_EQ(1, mrvCloseFile(v.get()));
    }
}

TEST(ReadLevels, RefusesBadRangesAndArgumentsBeforeReading) {
    TempDir dir;
    const std::string path = make_file(dir, 4, 5, 2, 3);
    Desc v(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, v);
    std::vector<float> g(4 * 5 * 4, 7.0f);
    struct Case {
        int time, var, first, count, order;
        bool null_data;
        const char *message;
    };
    const Case cases[] = {
        {0, 0, -1, 1, 0, false,
         "Error in mrvReadLevels: levels -1 to -1 asked for, variable 0 has levels 0 to 2\n"},
        {0, 0, 0, 0, 0, false,
         "Error in mrvReadLevels: levels 0 to -1 asked for, variable 0 has levels 0 to 2\n"},
        {0, 0, 1, 3, 1, false,
         "Error in mrvReadLevels: levels 1 to 3 asked for, variable 0 has levels 0 to 2\n"},
        {0, 0, 3, 1, 1, false,
         "Error in mrvReadLevels: levels 3 to 3 asked for, variable 0 has levels 0 to 2\n"},
        {0, 1, 0, 2, 0, false,
         "Error in mrvReadLevels: levels 0 to 1 asked for, variable 1 has levels 0 to 0\n"},
        {0, 0, 2, 2147483647, 0, false,
         "Error in mrvReadLevels: levels 2 to 2147483648 asked for, variable 0 has levels 0 "
         "to 2\n"},
        {0, 0, -2147483647 - 1, -2147483647 - 1, 0, false,
         "Error in mrvReadLevels: levels -2147483648 to -4294967297 asked for, variable 0 has "
         "levels 0 to 2\n"},
        {0, 0, 0, 1, 2, false, "Error in mrvReadLevels: bad order argument (2)\n"},
        {0, 0, 0, 1, -1, false, "Error in mrvReadLevels: bad order argument (-1)\n"},
        {2, 0, 0, 1, 0, false, "Error in mrvReadLevels: bad timestep argument (2)\n"},
        {-1, 0, 0, 1, 0, false, "Error in mrvReadLevels: bad timestep argument (-1)\n"},
        {0, 2, 0, 1, 0, false, "Error in mrvReadLevels: bad variable argument (2)\n"},
        {0, 0, 0, 1, 0, true, "Error in mrvReadLevels: no grid data (null pointer)\n"},
    };
    for (const Case &c : cases) {
        int ok = 1;
        EXPECT_EQ(c.message, capture_stdout([&] {
                      ok = mrvReadLevels(v.get(), c.time, c.var, c.first, c.count,
                                         c.null_data ? nullptr : g.data(), fill, c.order);
                  }));
        EXPECT_EQ(0, ok);
        for (float x : g) ASSERT_EQ(7.0f, x);
    }
    // A descriptor whose shape fits no grid is refused by its field.
    Desc bad = make_desc(4, 5, 2, {3, 1}, 2);
    *bad = *v;
    bad->CompressMode = 3;
    int ok = 1;
    EXPECT_EQ(
        "Error in mrvReadLevels: the descriptor's CompressMode (3) fits no grid\n",
        capture_stdout([&] { ok = mrvReadLevels(bad.get(), 0, 0, 0, 1, g.data(), fill, 0); }));
    EXPECT_EQ(0, ok);
    *bad = *v;
    bad->Nl[0] = MAXLEVELS + 1;
    EXPECT_EQ(
        "Error in mrvReadLevels: the descriptor's level count (101) fits no grid\n",
        capture_stdout([&] { ok = mrvReadLevels(bad.get(), 0, 0, 0, 1, g.data(), fill, 0); }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ("Error in mrvReadLevels: bad mrvstruct argument\n",
              capture_stdout([&] { ok = mrvReadLevels(nullptr, 0, 0, 0, 1, g.data(), fill, 0); }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(1, mrvCloseFile(v.get()));
}

// A file cut inside the codes of a level: the levels before the cut still
// read, a range that reaches the cut fails with a message, in both orders;
// a file cut inside the scales fails for every range.
TEST(ReadLevels, AFileCutShortFailsOnlyForTheLevelsItLacks) {
    TempDir dir;
    const int nr = 6, nc = 10, nl = 4;
    const std::string path = make_file(dir, nr, nc, 1, nl);
    const std::vector<unsigned char> full = read_file(path);
    size_t pos = 0;
    {
        Desc v(mrvOpenFile(path.c_str(), nullptr));
        ASSERT_NE(nullptr, v);
        // The last record of the file: step 1, variable 1 (one level); the
        // one before it is step 1, variable 0.
        pos = full.size() - (8 + nr * nc) - (8 * nl + size_t(nr) * nc * nl);
        EXPECT_EQ(1, mrvCloseFile(v.get()));
    }
    const std::string msg = "Error in mrvReadLevels: read failed, bad file?\n";
    // Cut in the codes of level 2 of step 1, variable 0.
    write_file(path, std::vector<unsigned char>(full.begin(),
                                                full.begin() + pos + 8 * nl + nr * nc * 2 + 7));
    Desc v(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, v);
    std::vector<float> g(size_t(nr) * nc * nl);
    for (int order : {MRV_ROWS_FASTEST, MRV_COLUMNS_FASTEST}) {
        EXPECT_EQ(1, mrvReadLevels(v.get(), 1, 0, 0, 2, g.data(), fill, order));
        EXPECT_EQ(1, mrvReadLevels(v.get(), 1, 0, 1, 1, g.data(), fill, order));
        int ok = 1;
        EXPECT_EQ(msg, capture_stdout([&] {
                      ok = mrvReadLevels(v.get(), 1, 0, 1, 2, g.data(), fill, order);
                  }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ(msg, capture_stdout([&] {
                      ok = mrvReadLevels(v.get(), 1, 0, 3, 1, g.data(), fill, order);
                  }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ(msg, capture_stdout([&] {
                      ok = mrvReadLevels(v.get(), 1, 1, 0, 1, g.data(), fill, order);
                  }));
        EXPECT_EQ(0, ok);
    }
    EXPECT_EQ(1, mrvCloseFile(v.get()));
    // Cut inside the scales of the record.
    write_file(path, std::vector<unsigned char>(full.begin(), full.begin() + pos + 6));
    Desc w(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, w);
    int ok = 1;
    EXPECT_EQ(msg, capture_stdout([&] {
                  ok = mrvReadLevels(w.get(), 1, 0, 0, 1, g.data(), fill, MRV_ROWS_FASTEST);
              }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(1, mrvReadLevels(w.get(), 0, 0, 0, nl, g.data(), fill, MRV_COLUMNS_FASTEST));
    EXPECT_EQ(1, mrvCloseFile(w.get()));
}

// The older format: one step of one variable of 2 x 3 points on 2 levels,
// each with its own scale and offset.
std::vector<unsigned char> compmrv_two_levels() {
    Bytes b;
    b.u4(0x80808082u).i4(1).i4(1).i4(1).i4(2).i4(3).i4(2);  // G, vars, steps, rows, cols, nl
    b.f4(1.0f).f4(1.0f);                                    // increments
    b.f4(0.5f).f4(1.5f);                                    // the heights
    b.text("TEMP", 8);
    b.f4(-10.0f).f4(50.0f);  // range
    b.i4(3600).i4(35000);    // seconds, days
    b.f4(50.0f).f4(-10.0f);  // north, west
    b.f4(2.0f).f4(4.0f).f4(10.0f).f4(-20.0f);
    for (int i = 0; i < 12; ++i) b.u1(static_cast<unsigned char>(i == 4 ? 0 : 20 + 9 * i));
    return b.b;
}

TEST(ReadLevels, LevelsOfACompmrvFile) {
    TempDir dir;
    const std::string path = dir.file("old.comp");
    write_file(path, compmrv_two_levels());
    Desc v(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, v);
    ASSERT_EQ(2, v->Nl[0]);
    check_every_range(v.get(), 0, 0, 0);
    check_every_range(v.get(), 0, 0, 1);
    EXPECT_EQ(1, mrvCloseFile(v.get()));
    // Cut short: refused with a message.
    std::vector<unsigned char> bytes = compmrv_two_levels();
    bytes.resize(bytes.size() - 3);
    write_file(path, bytes);
    Desc w(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, w);
    std::vector<float> g(12);
    int ok = 1;
    EXPECT_EQ("Error in mrvReadLevels: read failed, bad file?\n", capture_stdout([&] {
                  ok = mrvReadLevels(w.get(), 0, 0, 0, 1, g.data(), fill, MRV_COLUMNS_FASTEST);
              }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(1, mrvCloseFile(w.get()));
}

}  // namespace
