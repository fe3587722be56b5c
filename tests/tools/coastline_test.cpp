// coastline_test.cpp - the coastlines of mrvview's page: shapefiles made by
// hand (whole, cut short at every byte, with counts that point past their
// record) and rings placed on grids by the library's grid-point routine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coastline.h"
#include "shapefile_maker.h"
#include "mrv.h"
#include "test_support.h"

namespace {

using mrvtest::part;
using mrvtest::shapefile;

const std::vector<std::vector<part>> two_records = {
    {{{-10, 50}, {0, 51}, {10, 50}, {-10, 50}}},
    {{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}, {9, 10}}},
};

TEST(Coastline, ReadsEveryPartOfEveryRecord) {
    mrvtest::TempDir dir;
    mrvtest::write_file(dir.file("c.shp"), shapefile(two_records));
    std::vector<mrvcoast::ring> rings;
    std::string why;
    ASSERT_TRUE(mrvcoast::read_shapefile(dir.file("c.shp"), &rings, &why)) << why;
    const std::vector<mrvcoast::ring> want = {
        {-10, 50, 0, 51, 10, 50, -10, 50}, {1, 2, 3, 4}, {5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(rings, want);
}

// Cut short anywhere: refused, or (at a record's end) the records before.
TEST(Coastline, CutFilesAreRefusedOrReadUpToTheCut) {
    mrvtest::TempDir dir;
    const std::vector<unsigned char> whole = shapefile(two_records);
    const size_t first_end = 100 + 8 + 4 + 32 + 8 + 4 + 4 * 16;
    for (size_t n = 0; n < whole.size(); ++n) {
        mrvtest::write_file(dir.file("cut.shp"),
                            std::vector<unsigned char>(whole.begin(), whole.begin() + long(n)));
        std::vector<mrvcoast::ring> rings;
        std::string why;
        const bool ok = mrvcoast::read_shapefile(dir.file("cut.shp"), &rings, &why);
        SCOPED_TRACE(n);
        if (n < 100) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(why, "not a shapefile");
        } else if (ok) {
            // Only where no record has begun, or just behind the first one.
            EXPECT_TRUE(n < 108 || (n >= first_end && n < first_end + 8)) << why;
            EXPECT_EQ(rings.size(), n < 108 ? 0u : 1u);
        } else {
            EXPECT_EQ(why.rfind("damaged record at byte ", 0), 0u) << why;
        }
    }
}

TEST(Coastline, CountsThatPointPastTheRecordAreRefused) {
    mrvtest::TempDir dir;
    const std::vector<unsigned char> whole = shapefile({{{{-10, 50}, {0, 51}, {10, 50}}}});
    // Offsets within the file: the part count, the point count, the first
    // part's start, and the record's length in words.
    const struct {
        size_t at;
        int32_t value;
        bool big_endian;
    } faults[] = {{100 + 8 + 36, 1000000, false}, {100 + 8 + 36, -1, false},
                  {100 + 8 + 40, 1000000, false}, {100 + 8 + 40, -5, false},
                  {100 + 8 + 44, 7, false},       {100 + 8 + 44, -1, false},
                  {100 + 4, 1000000, true},       {100 + 4, -3, true}};
    for (const auto &f : faults) {
        std::vector<unsigned char> bad = whole;
        const uint32_t u = static_cast<uint32_t>(f.value);
        for (int k = 0; k < 4; ++k)
            bad[f.at + size_t(k)] =
                static_cast<unsigned char>(u >> (f.big_endian ? 24 - 8 * k : 8 * k));
        mrvtest::write_file(dir.file("bad.shp"), bad);
        std::vector<mrvcoast::ring> rings;
        std::string why;
        SCOPED_TRACE(f.at);
        EXPECT_FALSE(mrvcoast::read_shapefile(dir.file("bad.shp"), &rings, &why));
        EXPECT_EQ(why.rfind("damaged record at byte ", 0), 0u) << why;
    }
    std::vector<mrvcoast::ring> rings;
    std::string why;
    EXPECT_FALSE(mrvcoast::read_shapefile(dir.file("none.shp"), &rings, &why));
    EXPECT_EQ(why, "No such file or directory");
}

// Rings on a grid: placed by the grid-point routine, cut where they leave
// the grid, break at its seam, or run along a world map's frame.
TEST(Coastline, RingsArePlacedByTheGridPointRoutine) {
    // 30 x 40 points from 60N, 20W, one degree apart.
    const float europe[4] = {60.0f, 20.0f, 1.0f, 1.0f};
    const struct {
        const char *what;
        mrvcoast::ring ring;
        std::vector<mrvcoast::polyline> want;
    } cases[] = {
        {"inside", {-10, 50, 0, 51, 10, 50}, {{10, 10, 9, 20, 10, 30}}},
        {"leaving to the south", {0, 40, 0, 20, 0, 10}, {{20, 20, 40, 20}}},
        {"wholly outside", {100, 10, 110, 12}, {}},
        {"a point with no place", {0, 40, 0, 95, 0, 41}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = mrvcoast::project_rings({c.ring}, 1, europe, 30, 40);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].size(), c.want[i].size());
            for (size_t k = 0; k < got[i].size(); ++k) EXPECT_NEAR(got[i][k], c.want[i][k], 1e-9);
        }
    }
    // A global grid from 180W: a ring across the date line is two lines.
    const float world[4] = {90.0f, 180.0f, 1.0f, 1.0f};
    auto got = mrvcoast::project_rings({{170, 0, 179, 1, -179, 2, -170, 3}}, 1, world, 181, 360);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0][3], 359.0, 1e-9);
    EXPECT_NEAR(got[1][1], 1.0, 1e-9);
    // Antarctica's edges down to the pole and along it are no coast.
    got = mrvcoast::project_rings(
        {{160, -78, 175, -78, 180, -78, 180, -90, -180, -90, -180, -78, -175, -78, -160, -78}}, 1,
        world, 181, 360);
    ASSERT_EQ(got.size(), 2u);
    for (const auto &line : got)
        for (size_t k = 0; k < line.size(); k += 2) EXPECT_LT(line[k], 170.0);
}

}  // namespace
