// The format's numbers as bindings ask for them agree with what the library
// does with grids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dataset_fixture.h"
#include "mrv.h"

namespace {

// The projection loop pins the argument counts of kinds 0 to 4, and a kind on either side of that
// range, such as -1 or 5, must give -1. A binding can therefore use -1 as its test for an unknown
// kind.
TEST(Facts, NumbersEqualTheHeadersConstants) {
    EXPECT_STREQ(mrvVersionString(), MRV_VERSION_STRING);
    EXPECT_EQ(mrvMissingMark(), MRV_MISSING_MARK);
    EXPECT_EQ(mrvMissingValue(), MRV_MISSING_VALUE);
    // Compared as a float without tolerance, so the f suffix matters: the double 0.001 is a
    // different number and would not match.
    EXPECT_EQ(mrvMetresToKm(), 0.001f);
    const int counts[] = {4, 4, 6, 5, 7};
    for (int p = 0; p < 5; ++p) EXPECT_EQ(mrvProjectionArgCount(p), counts[p]) << p;
    for (int p : {-1, 5, 100}) EXPECT_EQ(mrvProjectionArgCount(p), -1) << p;
    // Mode 4 is a valid mode, but its points are stored as floats and no integer code stands for a
    // missing one. It therefore gives -1 like the unknown modes 0, 3 and 8.
    for (int m : {0, 3, 4, 8}) EXPECT_EQ(mrvMissingCode(m), -1) << m;
}

// Packs a 2 x 2 grid holding a missing point, the mark's neighbour below and
// a spread; returns the codes as unsigned numbers.
std::vector<unsigned> pack(int mode, float *back) {
    // The test below relies on these positions: index 1 is the missing point and index 2 the
    // largest real value.
    const float data[4] = {0.0f, mrvMissingMark(), 1.0f, std::nextafter(1.0f, 0.0f)};
    // Eight bytes hold four points of at most two bytes each, so this helper takes modes 1 and 2.
    // Mode 4 would need 16.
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
            // Two-byte codes are picked up in the machine's own byte order. Copying them avoids
            // reading a uint16_t through a pointer into a byte array.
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
        // Should mrvMissingCode give -1, the cast turns it into the largest unsigned number, which
        // no one- or two-byte code equals, so the comparison below fails.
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

// The answers are 1 for an mrv start, 2 for a compmrv start and 0 for neither. An mrv start takes
// eight bytes, the tag and a zero length, while four bytes settle a compmrv start.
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
    // A null pointer gives 0 even when the length claims eight bytes.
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

namespace {

// The scales read alone are those read with the grid, for every grid; steps
// and variables out of range are refused with the message.
TEST(Facts, GridScalesAreThoseStoredWithTheGrid) {
    const std::string path = testing::TempDir() + "facts_scales.mrv";
    std::remove(path.c_str());
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        // Three rows, four columns, two variables with 2 levels and 1 level, and three steps.
        mrvtest::Desc v = mrvtest::make_desc(3, 4, mode, {2, 1}, 3);
        ASSERT_EQ(mrvCreateFile(path.c_str(), v.get()), 1);
        for (int t = 0; t < 3; ++t)
            for (int var = 0; var < 2; ++var) {
                std::vector<float> g(12 * static_cast<size_t>(v->Nl[var]));
                // The base sets each grid apart: step 2, variable 1 starts at 210, and its point k
                // = 3 is 219. Scales taken from another step or variable would show up as a
                // difference.
                for (size_t k = 0; k < g.size(); ++k)
                    g[k] = float(t * 100 + var * 10) + float(k * k);
                ASSERT_EQ(mrvWriteGrid(v.get(), t, var, g.data()), 1);
            }
        ASSERT_EQ(mrvCloseFile(v.get()), 1);
        mrvtest::Desc r(mrvOpenFile(path.c_str(), nullptr));
        ASSERT_NE(r, nullptr);
        for (int t = 0; t < 3; ++t)
            for (int var = 0; var < 2; ++var) {
                float ga[MAXLEVELS], gb[MAXLEVELS], ga2[MAXLEVELS], gb2[MAXLEVELS];
                // The larger variable has 12 * 2 = 24 points, and a float for each is enough for
                // the four bytes per point of mode 4. The smaller modes use part of it.
                std::vector<float> codes(24);
                ASSERT_EQ(mrvReadCompressedGrid(r.get(), t, var, ga, gb, codes.data()), 1);
                ASSERT_EQ(mrvReadGridScales(r.get(), t, var, ga2, gb2), 1);
                // Just the first Nl[var] entries are compared, because the arrays start
                // uninitialised and the grid has no further levels.
                for (int l = 0; l < r->Nl[var]; ++l) {
                    EXPECT_EQ(ga[l], ga2[l]);
                    EXPECT_EQ(gb[l], gb2[l]);
                }
            }
        std::vector<std::string> got;
        // The lambda captures nothing so that it can serve as a plain function pointer. The vector
        // reaches it through the user argument, and push_back copies the text.
        mrvSetMessageHandler(
            [](const char *text, void *user) {
                static_cast<std::vector<std::string> *>(user)->push_back(text);
            },
            &got);
        float ga[MAXLEVELS], gb[MAXLEVELS];
        EXPECT_EQ(mrvReadGridScales(r.get(), 3, 0, ga, gb), 0);
        EXPECT_EQ(mrvReadGridScales(r.get(), 0, 2, ga, gb), 0);
        EXPECT_EQ(mrvReadGridScales(r.get(), -1, 0, ga, gb), 0);
        // The handler holds a pointer to got, which dies at the end of this round, so it is taken
        // out before that.
        mrvSetMessageHandler(nullptr, nullptr);
        // One message per refused call, in the order of the calls. The handler gets the text
        // without a newline at its end.
        EXPECT_EQ(got, (std::vector<std::string>{
                           "Error in mrvReadGridScales: bad timestep argument (3)",
                           "Error in mrvReadGridScales: bad var argument (2)",
                           "Error in mrvReadGridScales: bad timestep argument (-1)"}));
        mrvCloseFile(r.get());
    }
    std::remove(path.c_str());
}

}  // namespace
