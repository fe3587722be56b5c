// The format's numbers as bindings ask for them agree with what the library
// does with grids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dataset_fixture.h"
#include "mrv.h"

namespace {

TEST(Facts, NumbersEqualTheHeadersConstants) {
    EXPECT_STREQ(mrvVersionString(), MRV_VERSION_STRING);
    EXPECT_EQ(mrvMissingMark(), MRV_MISSING_MARK);
    EXPECT_EQ(mrvMissingValue(), MRV_MISSING_VALUE);
    EXPECT_EQ(mrvMetresToKm(), 0.001f);
    const int counts[] = {4, 4, 6, 5, 7};
    for (int p = 0; p < 5; ++p) EXPECT_EQ(mrvProjectionArgCount(p), counts[p]) << p;
    for (int p : {-1, 5, 100}) EXPECT_EQ(mrvProjectionArgCount(p), -1) << p;
    for (int m : {0, 3, 4, 8}) EXPECT_EQ(mrvMissingCode(m), -1) << m;
}

// Packs a 2 x 2 grid holding a missing point, the mark's neighbour below and
// a spread; returns the codes as unsigned numbers.
std::vector<unsigned> pack(int mode, float *back) {
    const float data[4] = {0.0f, mrvMissingMark(), 1.0f, std::nextafter(1.0f, 0.0f)};
    unsigned char codes[8];
    float ga, gb, lo, hi;
    mrvCompressGrid(2, 2, 1, mode, data, codes, &ga, &gb, &lo, &hi);
    mrvDecompressGrid(2, 2, 1, mode, codes, &ga, &gb, back);
    std::vector<unsigned> out;
    for (int k = 0; k < 4; ++k) {
        if (mode == 1) {
            out.push_back(codes[k]);
        } else {
            uint16_t c;
            std::memcpy(&c, codes + 2 * k, 2);
            out.push_back(c);
        }
    }
    return out;
}

TEST(Facts, MissingCodeAndValueAreWhatPackingUses) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        float back[4];
        const std::vector<unsigned> codes = pack(mode, back);
        const unsigned missing = static_cast<unsigned>(mrvMissingCode(mode));
        EXPECT_EQ(codes[1], missing);
        EXPECT_EQ(back[1], mrvMissingValue());
        for (int k : {0, 2, 3}) {
            EXPECT_LT(codes[k], missing);
            EXPECT_LT(back[k], mrvMissingMark());
        }
        EXPECT_EQ(codes[2], missing - 1);  // the largest value takes the top data code
    }
}

}  // namespace

namespace {

TEST(Facts, FileKindOfAFilesFirstBytes) {
    struct Case {
        std::vector<unsigned char> bytes;
        int kind;
    };
    const Case cases[] = {
        {{0x4D, 0x52, 0x56, 0x0A, 0, 0, 0, 0}, 1},  // the identifying tag, empty
        {{0x4D, 0x52, 0x56, 0x0A, 0, 0, 0, 1}, 0},  // the tag with a length
        {{0x4D, 0x52, 0x56, 0x0A, 0, 0, 0}, 0},     // cut before the length ends
        {{0x80, 0x80, 0x80, 0x80}, 2},              // the four compmrv variants
        {{0x80, 0x80, 0x80, 0x83, 1, 2, 3, 4}, 2},
        {{0x80, 0x80, 0x80, 0x84}, 0},  // no variant
        {{0x80, 0x80, 0x80}, 0},
        {{'C', 'D', 'F', 1, 0, 0, 0, 0}, 0},  // a NetCDF file
        {{}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(mrvFileKind(c.bytes.data(), int(c.bytes.size())), c.kind);
    }
    EXPECT_EQ(mrvFileKind(nullptr, 8), 0);
}

// The first bytes of a file the library wrote are an mrv start.
TEST(Facts, FileKindOfAWrittenFile) {
    const std::string path = testing::TempDir() + "facts_kind.mrv";
    std::remove(path.c_str());
    mrvtest::Desc v = mrvtest::make_desc(2, 2, 1, {1}, 1);
    const float grid[4] = {1, 2, 3, 4};
    ASSERT_EQ(mrvCreateFile(path.c_str(), v.get()), 1);
    ASSERT_EQ(mrvWriteGrid(v.get(), 0, 0, grid), 1);
    ASSERT_EQ(mrvCloseFile(v.get()), 1);
    unsigned char start[16] = {};
    FILE *fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    const size_t got = std::fread(start, 1, sizeof start, fp);
    std::fclose(fp);
    EXPECT_EQ(mrvFileKind(start, int(got)), 1);
    std::remove(path.c_str());
}

}  // namespace
