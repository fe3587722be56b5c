// stream_test.cpp - grids written and read a piece at a time: the records
// are byte for byte those of the whole grid packed at once, in every mode and
// with every packing kernel, whatever the grid's size next to the pieces; a
// read gives mrvDecompressGrid's values, or with mrvReadGridFill the same
// with a fill value at every missing point; failures part-way and null
// arrays are reported.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "binio.h"
#include "mrv.h"
#include "private/packing_kernels.h"
#include "dataset_fixture.h"
#include "test_support.h"

namespace {

using mrvtest::capture_stdout;
using mrvtest::Desc;
using mrvtest::make_desc;
using mrvtest::TempDir;

const float QNAN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();

// Runs body once with each packing kernel this build and processor have,
// then puts back the one in use before.
template <class Body>
void with_each_kernel(Body body) {
    int before = mrvpack::kind_scalar;
    for (int kind = 0; kind < mrvpack::kind_count; ++kind)
        if (mrvpack::kernels_of(kind) == mrvpack::active_kernels()) before = kind;
    for (int kind = 0; kind < mrvpack::kind_count; ++kind) {
        if (!mrvpack::kernels_of(kind)) continue;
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

// A smooth field with levels of their own ranges and missing points of every
// kind a caller may pass (the mark, larger values, infinity, NaN).
std::vector<float> field(int nr, int nc, int nl) {
    const size_t per = static_cast<size_t>(nr) * nc;
    std::vector<float> g(per * nl);
    const float missing[] = {1.0e30f, 1.0e35f, INF, QNAN, 3.0e38f};
    for (size_t i = 0; i < g.size(); ++i) {
        const size_t l = i / per;
        g[i] = static_cast<float>(200.0 + 3.0 * l + 40.0 * std::sin(0.001 * i) +
                                  0.01 * static_cast<double>(i % 97));
        if (i % 53 == 7) g[i] = missing[(i / 53) % 5];
    }
    return g;
}

// The record a file must hold for a grid: ga, gb and the packed values,
// big-endian, from packing the whole grid at once.
std::vector<unsigned char> whole_record(int nr, int nc, int nl, int mode,
                                        const std::vector<float> &g) {
    const size_t n = g.size();
    std::vector<unsigned char> values(n * mode);
    std::vector<float> ga(nl), gb(nl);
    float mn, mx;
    mrvCompressGrid(nr, nc, nl, mode, g.data(), values.data(), ga.data(), gb.data(), &mn, &mx);
    if (mode == 2) flip2(values.data(), values.data(), static_cast<int>(n));
    if (mode == 4) flip4(values.data(), values.data(), static_cast<int>(n));
    flip4(ga.data(), ga.data(), nl);
    flip4(gb.data(), gb.data(), nl);
    std::vector<unsigned char> record(8 * static_cast<size_t>(nl));
    std::memcpy(record.data(), ga.data(), 4 * static_cast<size_t>(nl));
    std::memcpy(record.data() + 4 * nl, gb.data(), 4 * static_cast<size_t>(nl));
    record.insert(record.end(), values.begin(), values.end());
    return record;
}

std::vector<unsigned char> bytes_at(const std::string &path, int64_t at, size_t n) {
    std::vector<unsigned char> all = mrvtest::read_file(path);
    if (at < 0 || static_cast<size_t>(at) + n > all.size()) return {};
    return std::vector<unsigned char>(all.begin() + at, all.begin() + at + n);
}

// Shapes whose packed values fill less than one piece, exactly one level of
// the largest grid, and several pieces with their ends in the middle of
// levels (400 x 800 x 7: 2.24 MB in mode 1, 8.96 MB in mode 4).
struct Shape {
    int nr, nc, nl;
};
const Shape kShapes[] = {{3, 5, 2}, {400, 800, 1}, {400, 800, 7}, {333, 257, 3}};

TEST(StreamedGrids, RecordsAreThoseOfTheWholeGridAndReadBackAsUnpacked) {
    TempDir dir;
    for (const Shape &s : kShapes) {
        const std::vector<float> g = field(s.nr, s.nc, s.nl);
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(s.nr) + "x" + std::to_string(s.nc) + "x" +
                         std::to_string(s.nl) + " mode " + std::to_string(mode));
            const std::vector<unsigned char> want = whole_record(s.nr, s.nc, s.nl, mode, g);
            std::vector<float> unpacked(g.size());
            {
                std::vector<unsigned char> values(g.size() * mode);
                std::vector<float> ga(s.nl), gb(s.nl);
                float mn, mx;
                mrvCompressGrid(s.nr, s.nc, s.nl, mode, g.data(), values.data(), ga.data(),
                                gb.data(), &mn, &mx);
                mrvDecompressGrid(s.nr, s.nc, s.nl, mode, values.data(), ga.data(), gb.data(),
                                  unpacked.data());
            }
            with_each_kernel([&] {
                const std::string path = dir.file("g.mrv");
                // Two steps: the record of step 1 follows a whole record.
                Desc v = make_desc(s.nr, s.nc, mode, {s.nl}, 2);
                ASSERT_EQ(capture_stdout([&] {
                              ASSERT_EQ(mrvCreateFile(path.c_str(), v.get()), 1);
                              ASSERT_EQ(mrvWriteGrid(v.get(), 1, 0, g.data()), 1);
                              ASSERT_EQ(mrvWriteGrid(v.get(), 0, 0, g.data()), 1);
                              ASSERT_EQ(mrvCloseFile(v.get()), 1);
                          }),
                          "");
                const int64_t record = v->GridSize[0];
                ASSERT_EQ(static_cast<size_t>(record), want.size());
                for (int t = 0; t < 2; ++t)
                    ASSERT_TRUE(bytes_at(path, v->FirstGridPos + t * record, want.size()) == want)
                        << "the record of step " << t << " differs from the whole grid's";

                Desc r(mrvOpenFile(path.c_str(), nullptr));
                ASSERT_NE(r, nullptr);
                std::vector<float> back(g.size(), -1.0f);
                ASSERT_EQ(
                    capture_stdout([&] { ASSERT_EQ(mrvReadGrid(r.get(), 1, 0, back.data()), 1); }),
                    "");
                for (size_t i = 0; i < g.size(); ++i) {
                    if (std::isnan(unpacked[i]) && std::isnan(back[i])) continue;
                    ASSERT_EQ(bits(back[i]), bits(unpacked[i])) << "point " << i;
                }
                mrvCloseFile(r.get());
                unlink(path.c_str());
            });
            if (HasFatalFailure()) return;
        }
    }
}

// mrvReadGridFill gives what mrvReadGrid gives with fill at every missing
// point: a point whose stored code is the missing code (modes 1 and 2), a
// stored value at or above the mark in mode 4 (a NaN is kept, as it is not
// at or above anything).
TEST(StreamedGrids, ReadGridFillIsReadGridWithEveryMissingPointFilled) {
    TempDir dir;
    for (const Shape &s : kShapes) {
        const std::vector<float> g = field(s.nr, s.nc, s.nl);
        for (int mode : {1, 2, 4}) {
            SCOPED_TRACE(std::to_string(s.nr) + "x" + std::to_string(s.nc) + "x" +
                         std::to_string(s.nl) + " mode " + std::to_string(mode));
            const std::string path = dir.file("f.mrv");
            {
                Desc v = make_desc(s.nr, s.nc, mode, {s.nl}, 1);
                ASSERT_EQ(capture_stdout([&] {
                              ASSERT_EQ(mrvCreateFile(path.c_str(), v.get()), 1);
                              ASSERT_EQ(mrvWriteGrid(v.get(), 0, 0, g.data()), 1);
                              ASSERT_EQ(mrvCloseFile(v.get()), 1);
                          }),
                          "");
            }
            Desc r(mrvOpenFile(path.c_str(), nullptr));
            ASSERT_NE(r, nullptr);
            const size_t n = g.size();
            std::vector<float> plain(n), ga(s.nl), gb(s.nl);
            std::vector<unsigned char> codes(n * mode);
            ASSERT_EQ(mrvReadCompressedGrid(r.get(), 0, 0, ga.data(), gb.data(), codes.data()), 1);
            with_each_kernel([&] {
                ASSERT_EQ(mrvReadGrid(r.get(), 0, 0, plain.data()), 1);
                for (float fill : {-999.25f, QNAN, 0.0f, 1.0e35f}) {
                    SCOPED_TRACE("fill " + std::to_string(fill));
                    std::vector<float> want = plain;
                    size_t filled = 0;
                    for (size_t i = 0; i < n; ++i) {
                        bool miss;
                        if (mode == 1) {
                            miss = codes[i] == 255;
                        } else if (mode == 2) {
                            uint16_t c;
                            std::memcpy(&c, codes.data() + 2 * i, 2);
                            miss = c == 65535;
                        } else {
                            miss = plain[i] >= MRV_MISSING_MARK;
                        }
                        if (miss) {
                            want[i] = fill;
                            ++filled;
                        }
                    }
                    ASSERT_GT(filled, n / 100) << "the field has missing points";
                    std::vector<float> got(n, -5.0f);
                    ASSERT_EQ(capture_stdout([&] {
                                  ASSERT_EQ(mrvReadGridFill(r.get(), 0, 0, got.data(), fill), 1);
                              }),
                              "");
                    for (size_t i = 0; i < n; ++i) {
                        if (std::isnan(want[i])) {
                            ASSERT_TRUE(std::isnan(got[i])) << "point " << i;
                            continue;
                        }
                        ASSERT_EQ(bits(got[i]), bits(want[i]))
                            << "point " << i << ": " << got[i] << " instead of " << want[i];
                    }
                }
            });
            mrvCloseFile(r.get());
            if (HasFatalFailure()) return;
        }
    }
}

TEST(StreamedGrids, ReadsRefuseANullArrayAndBadIndicesWithTheirOwnNames) {
    TempDir dir;
    const std::string path = dir.file("n.mrv");
    const std::vector<float> g = field(4, 3, 2);
    {
        Desc v = make_desc(4, 3, 1, {2}, 1);
        ASSERT_EQ(capture_stdout([&] {
                      ASSERT_EQ(mrvCreateFile(path.c_str(), v.get()), 1);
                      ASSERT_EQ(mrvWriteGrid(v.get(), 0, 0, g.data()), 1);
                      ASSERT_EQ(mrvCloseFile(v.get()), 1);
                  }),
                  "");
    }
    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(r, nullptr);
    struct Case {
        const char *what;
        int (*read)(mrvstruct *, int, int, float *);
        int time, var;
        bool null;
        const char *message;
    };
    const auto fill = [](mrvstruct *v, int t, int var, float *d) {
        return mrvReadGridFill(v, t, var, d, -1.0f);
    };
    const Case cases[] = {
        {"read, null", mrvReadGrid, 0, 0, true,
         "Error in mrvReadGrid: no grid data (null pointer)\n"},
        {"fill, null", fill, 0, 0, true, "Error in mrvReadGridFill: no grid data (null pointer)\n"},
        {"fill, step", fill, 1, 0, false, "Error in mrvReadGridFill: bad timestep argument (1)\n"},
        {"fill, variable", fill, 0, -1, false,
         "Error in mrvReadGridFill: bad variable argument (-1)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> back(g.size(), 7.0f);
        int result = -1;
        EXPECT_EQ(capture_stdout([&] {
                      result = c.read(r.get(), c.time, c.var, c.null ? nullptr : back.data());
                  }),
                  c.message);
        EXPECT_EQ(result, 0);
        for (float x : back) ASSERT_EQ(x, 7.0f);
    }
    mrvCloseFile(r.get());
}

}  // namespace
