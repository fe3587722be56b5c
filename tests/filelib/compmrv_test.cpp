// compmrv_test.cpp - files of the older compmrv format, built byte by byte and
// read through the ordinary open and grid operations.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mrv.h"
#include "test_support.h"

namespace {

using mrvtest::Bytes;

// The word that opens a file selects its layout. F80 and F81 have arrays of fixed length, whatever
// the counts say; S82 and S83 size theirs by counts in the header. S83 also puts two 4-byte
// numbers in front of each grid.
constexpr uint32_t F80 = 0x80808080u;
constexpr uint32_t F81 = 0x80808081u;
constexpr uint32_t S82 = 0x80808082u;
constexpr uint32_t S83 = 0x80808083u;

const std::string eof_msg = "Error:  Unexpected end of file, file may be corrupted.\n";

// Header of a fixed-size variant.  Day counts, seconds and names beyond the
// given ones are zero.
struct Fixed {
    // The defaults describe one 3 x 3 x 1 grid, the smallest setup the tests need; they change
    // single fields from there. The counts are written as they stand, so a header with impossible
    // ones can be built too.
    uint32_t format = F80;
    int32_t numtimes = 1, numvars = 1, nr = 3, nc = 3, nl = 1;
    float north = 50.0f, west = -10.0f, top = 1.0f, rowinc = 0.5f, colinc = 0.25f, hgtinc = 0.5f;
    std::vector<int32_t> days, seconds;
    std::vector<std::string> names;  // raw 4-byte fields

    // Entries in each of the two time arrays. This length goes into the file even when numtimes is
    // smaller, and it is why an F80 header has no room for a 301st step.
    int ntimes() const { return format == F80 ? 300 : 400; }
    int nnames() const { return format == F80 ? 20 : 30; }
    // Writes 12 words, the day array, the seconds array and the names. That makes 48 + 2 * 1200 +
    // 80 = 2528 bytes for F80 and 48 + 2 * 1600 + 120 = 3368 for F81.
    Bytes header() const {
        Bytes b;
        b.u4(format).i4(numtimes).i4(numvars).i4(nr).i4(nc).i4(nl);
        b.f4(north).f4(west).f4(top).f4(rowinc).f4(colinc).f4(hgtinc);
        for (int i = 0; i < ntimes(); ++i) b.i4(i < static_cast<int>(days.size()) ? days[i] : 0);
        for (int i = 0; i < ntimes(); ++i)
            b.i4(i < static_cast<int>(seconds.size()) ? seconds[i] : 0);
        for (int i = 0; i < nnames(); ++i)
            b.text(i < static_cast<int>(names.size()) ? names[i] : "", 4);
        return b;
    }
};

// Header of a sized variant; every array has the capacity's entries.
struct Sized {
    uint32_t format = S82;
    // The capacity is larger than numtimes on purpose: a reader that sized the time arrays by the
    // number of steps would misplace the fields behind them.
    int32_t capacity = 4, numvars = 2, numtimes = 3, nr = 2, nc = 3;
    float rowinc = 1.5f, colinc = 2.5f;
    std::vector<float> heights{1.0f, 2.0f, 3.0f, 4.0f};
    std::vector<std::string> names{"TEMP    ", "WIND    "};
    std::vector<float> minval{-3.0f, 0.0f}, maxval{30.0f, 12.5f};
    // Seconds are written before days, the reverse of the fixed variants. These two vectors and
    // north and west need one entry per unit of capacity, not per time step.
    std::vector<int32_t> seconds{45296, 0, 3600, 7200};
    std::vector<int32_t> days{36525, 25568, 36526, 36527};
    std::vector<float> north{60.0f, 61.0f, 62.0f, 63.0f}, west{-20.0f, -21.0f, -22.0f, -23.0f};

    // Taken from the vector, so changing heights changes the level count in the header along with
    // it.
    int32_t nl() const { return static_cast<int32_t>(heights.size()); }
    // Writes the vectors at the lengths they have and does not fit them to the counts. A test that
    // changes numvars or capacity must resize them too, unless it wants the header refused for its
    // counts.
    Bytes header() const {
        Bytes b;
        b.u4(format).i4(capacity).i4(numvars).i4(numtimes).i4(nr).i4(nc).i4(nl());
        b.f4(rowinc).f4(colinc);
        for (float h : heights) b.f4(h);
        for (const auto &n : names) b.text(n, 8);
        for (float x : minval) b.f4(x);
        for (float x : maxval) b.f4(x);
        for (int32_t s : seconds) b.i4(s);
        for (int32_t d : days) b.i4(d);
        for (float x : north) b.f4(x);
        for (float x : west) b.f4(x);
        return b;
    }
};

// Codes padded to a multiple of 4 bytes.
void codes(Bytes &b, const std::vector<unsigned char> &c) {
    for (unsigned char x : c) b.u1(x);
    // The outer remainder turns a padding of 4 into 0: 9 codes get 3 zero bytes, while 8 codes get
    // none.
    b.zeros((4 - c.size() % 4) % 4);
}

// One scale and one offset serve the whole grid here, whatever its levels. Nine codes give 8 + 12
// = 20 bytes.
void fixed_record(Bytes &b, float a, float off, const std::vector<unsigned char> &c) {
    b.f4(a).f4(off);
    codes(b, c);
}

// The scales of all levels come first, then all offsets, then the codes. Four levels of 2 x 3
// points give 16 + 16 + 24 = 56 bytes. For S83 the caller has to write the two Quarn numbers
// beforehand.
void sized_record(Bytes &b, const std::vector<float> &scales, const std::vector<float> &offsets,
                  const std::vector<unsigned char> &c) {
    for (float x : scales) b.f4(x);
    for (float x : offsets) b.f4(x);
    codes(b, c);
}

// An opened file and what the open printed; closed and released at the end.
struct Opened {
    // Stays null when the file is refused. Tests that need the structure must check it before use;
    // out then tells why the open failed.
    mrvstruct *v = nullptr;
    std::string out;
    // Writes the bytes to a file in dir and opens it with standard output captured. dir has to
    // outlive this object, as the file stays open until the destructor runs; declaring it first in
    // the test ensures that.
    Opened(const mrvtest::TempDir &dir, const Bytes &b, const char *name = "old.comp") {
        const std::string path = dir.file(name);
        mrvtest::write_file(path, b.b);
        out = mrvtest::capture_stdout([&] { v = mrvOpenFile(path.c_str(), nullptr); });
    }
    ~Opened() {
        if (v != nullptr) {
            // Closing needs the structure, so it comes before the release. The capture keeps
            // anything the close prints out of the test's own output.
            mrvtest::capture_stdout([&] { mrvCloseFile(v); });
            mrvFreeStruct(v);
        }
    }
    // A copy would share v, and both destructors would close and free the same structure.
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
};

std::vector<unsigned char> repeat(unsigned char c, size_t n) {
    return std::vector<unsigned char>(n, c);
}

// ---- Fixed-size variants --------------------------------------------------

struct LayoutCase {
    uint32_t format;
    int32_t nr, nc, nl;
    // Bytes before the first grid, which is also the offset expected in FirstGridPos.
    int32_t header;
    // Bytes of one grid with its scale, offset and padding.
    int32_t record;
};

TEST(CompmrvFixed, LayoutOfHeaderAndRecords) {
    const LayoutCase cases[] = {
        {F80, 3, 3, 1, 2528, 20},  // 9 codes padded to 12
        {F81, 3, 3, 1, 3368, 20},
        {F80, 2, 3, 3, 2528, 28},  // 18 codes padded to 20
        {F81, 4, 4, 2, 3368, 40},  // 32 codes, no padding
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format == F80 ? "80808080" : "80808081");
        SCOPED_TRACE(c.nr * c.nc * c.nl);
        mrvtest::TempDir dir;
        Fixed f;
        f.format = c.format;
        f.numtimes = 3;
        f.numvars = 2;
        f.nr = c.nr;
        f.nc = c.nc;
        f.nl = c.nl;
        f.top = 9.0f;
        f.hgtinc = 1.5f;
        Bytes b = f.header();
        ASSERT_EQ(b.b.size(), static_cast<size_t>(c.header));
        const size_t n = static_cast<size_t>(c.nr * c.nc * c.nl);
        // Three steps of two variables make six records, and all must be present: opening a fixed
        // variant reads the scale and offset of each grid.
        for (int r = 0; r < 6; ++r) fixed_record(b, 1.0f, 0.0f, repeat(0, n));
        // Checks the builders themselves, so that a wrong size here is not mistaken for a fault of
        // the reader.
        ASSERT_EQ(b.b.size(), static_cast<size_t>(c.header + 6 * c.record));

        Opened o(dir, b);
        ASSERT_NE(o.v, nullptr) << o.out;
        EXPECT_EQ(o.out, "");
        const mrvstruct *v = o.v;
        // The cast is needed because the field is signed: these words have their top bit set and
        // are negative as 32-bit integers.
        EXPECT_EQ(v->FileFormat, static_cast<int32_t>(c.format));
        EXPECT_EQ(v->FirstGridPos, c.header);
        EXPECT_EQ(v->GridSize[0], c.record);
        EXPECT_EQ(v->GridSize[1], c.record);
        EXPECT_EQ(v->SumGridSizes, 2 * c.record);
        EXPECT_EQ(v->NumTimes, 3);
        EXPECT_EQ(v->NumVars, 2);
        EXPECT_EQ(v->Nr, c.nr);
        EXPECT_EQ(v->Nc, c.nc);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(v->Nl[i], c.nl);
            EXPECT_EQ(v->LowLev[i], 0);
        }
        EXPECT_EQ(v->VerticalSystem, 1);
        // The file gives the top level: the bottom is 9 - 1.5 * (nl - 1).
        EXPECT_EQ(v->VertArgs[0], 9.0f - 1.5f * static_cast<float>(c.nl - 1));
        EXPECT_EQ(v->VertArgs[1], 1.5f);
        EXPECT_EQ(v->Projection, 1);
        EXPECT_EQ(v->ProjArgs[0], 50.0f);
        EXPECT_EQ(v->ProjArgs[1], -10.0f);
        EXPECT_EQ(v->ProjArgs[2], 0.5f);
        EXPECT_EQ(v->ProjArgs[3], 0.25f);
        EXPECT_EQ(v->CompressMode, 1);
        EXPECT_EQ(v->FileVersion[0], '\0');
        EXPECT_EQ(v->Mode, 'r');
    }
}

TEST(CompmrvFixed, EveryStampOfTheHeaderIsConverted) {
    for (uint32_t format : {F80, F81}) {
        mrvtest::TempDir dir;
        Fixed f;
        f.format = format;
        f.numtimes = 2;
        // Without variables there are no grids, so the header alone is a complete file.
        f.numvars = 0;
        for (int i = 0; i < f.ntimes(); ++i) {
            // Day 36525 is 1 January 2000 and becomes the stamp 1, that is year 00 and day 001.
            // The step of 61 seconds below changes minutes and seconds together: 45296 + 61 =
            // 45357 s is 12:35:57.
            f.days.push_back(36525 + i);          // from 1 January 2000
            f.seconds.push_back(45296 + 61 * i);  // from 12:34:56
        }
        Opened o(dir, f.header());
        ASSERT_NE(o.v, nullptr) << o.out;
        EXPECT_EQ(o.v->DateStamp[0], 1);
        EXPECT_EQ(o.v->TimeStamp[0], 123456);
        EXPECT_EQ(o.v->DateStamp[1], 2);
        EXPECT_EQ(o.v->TimeStamp[1], 123557);
        // Entries beyond NumTimes are converted as well.
        EXPECT_EQ(o.v->DateStamp[299], 300);
        EXPECT_EQ(o.v->TimeStamp[299], 173855);  // 45296 + 18239 = 63535 s
        if (format == F81) {
            // Day 36525 + 399 is 33 days after 1 January 2001, hence day 034 of year 01.
            EXPECT_EQ(o.v->DateStamp[399], 1034);    // 2000 has 366 days
            EXPECT_EQ(o.v->TimeStamp[399], 192035);  // 45296 + 24339 = 69635 s
        } else {
            EXPECT_EQ(o.v->DateStamp[300], 0);  // beyond the header: untouched
        }
    }
}

// The range follows from scale a and offset b alone, as (-125 - b) / a to (125 - b) / a. For a = 2
// and b = 10 that is -135 / 2 = -67.5 to 115 / 2 = 57.5. The codes are all 0 here and play no
// part.
TEST(CompmrvFixed, ValueRangesComeFromEveryGridsScaleAndOffset) {
    mrvtest::TempDir dir;
    Fixed f;
    f.numtimes = 2;
    f.numvars = 2;
    Bytes b = f.header();
    fixed_record(b, 2.0f, 10.0f, repeat(0, 9));  // t0 v0: -67.5 .. 57.5
    fixed_record(b, 4.0f, -5.0f, repeat(0, 9));  // t0 v1: -30 .. 32.5
    fixed_record(b, 1.0f, 0.0f, repeat(0, 9));   // t1 v0: -125 .. 125
    fixed_record(b, 4.0f, 3.0f, repeat(0, 9));   // t1 v1: -32 .. 30.5
    Opened o(dir, b);
    ASSERT_NE(o.v, nullptr) << o.out;
    EXPECT_EQ(o.v->MinVal[0], -125.0f);
    EXPECT_EQ(o.v->MaxVal[0], 125.0f);
    // The two ends come from different steps: the minimum from the second grid of this variable,
    // the maximum from its first.
    EXPECT_EQ(o.v->MinVal[1], -32.0f);
    EXPECT_EQ(o.v->MaxVal[1], 32.5f);

    // One grid alone gives its own range.
    mrvtest::TempDir dir2;
    Fixed g;
    Bytes c = g.header();
    fixed_record(c, 2.0f, 10.0f, repeat(0, 9));
    Opened p(dir2, c);
    ASSERT_NE(p.v, nullptr) << p.out;
    EXPECT_EQ(p.v->MinVal[0], -67.5f);
    EXPECT_EQ(p.v->MaxVal[0], 57.5f);
}

TEST(CompmrvFixed, RangesStartFarOutsideAnyValueWithoutGrids) {
    mrvtest::TempDir dir;
    Fixed f;
    // With no steps there is no grid to narrow the range, so its starting state remains: a minimum
    // above the maximum, which the first grid would replace on both sides.
    f.numtimes = 0;
    f.numvars = 3;
    Opened o(dir, f.header());
    ASSERT_NE(o.v, nullptr) << o.out;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(o.v->MinVal[i], 999999.875f);
        EXPECT_EQ(o.v->MaxVal[i], -999999.875f);
    }
    // Variables the file does not have keep the initial range.
    EXPECT_EQ(o.v->MinVal[3], 1.0e35f);
    EXPECT_EQ(o.v->MaxVal[3], -1.0e35f);
}

TEST(CompmrvFixed, GridsDecodeThroughTheCurrentPacking) {
    mrvtest::TempDir dir;
    Fixed f;
    f.numtimes = 2;
    f.numvars = 2;
    Bytes b = f.header();
    // Read as signed bytes these are 20, -10, 127, 0, -128, 125, -125, -1 and 1. They cover both
    // signs, the missing code 127 and the two ends of the range, -125 and 125.
    const std::vector<unsigned char> stored{20, 246, 127, 0, 128, 125, 131, 255, 1};
    // The first two records are filled with different codes, so that reading the wrong one would
    // show in packed.
    fixed_record(b, 1.0f, 0.0f, repeat(5, 9));
    fixed_record(b, 1.0f, 0.0f, repeat(6, 9));
    fixed_record(b, 0.0f, 3.0f, stored);   // t1 v0: a scale of 0
    fixed_record(b, 2.0f, 10.0f, stored);  // t1 v1
    Opened o(dir, b);
    ASSERT_NE(o.v, nullptr) << o.out;

    float ga[MAXLEVELS], gb[MAXLEVELS];
    unsigned char packed[9];
    std::string out = mrvtest::capture_stdout(
        [&] { EXPECT_EQ(mrvReadCompressedGrid(o.v, 1, 1, ga, gb, packed), 1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(ga[0], 0.5f);
    // The current packing computes a value as ga * packed + gb, with packed = s + 128 to make the
    // signed code unsigned. For s = 20 that is 0.5 * 148 - 69 = 5, the same as (20 - 10) / 2.
    EXPECT_EQ(gb[0], -69.0f);  // -(10 + 128) / 2
    for (int i = 0; i < 9; ++i) EXPECT_EQ(packed[i], (stored[i] + 128) % 256) << i;

    float grid[9];
    out = mrvtest::capture_stdout([&] { EXPECT_EQ(mrvReadGrid(o.v, 1, 1, grid), 1); });
    EXPECT_EQ(out, "");
    // (s - 10) / 2 for the signed stored number s; 127 is missing.
    const float expected[9] = {5.0f, -10.0f, 1.0e35f, -5.0f, -69.0f, 57.5f, -67.5f, -5.5f, -4.5f};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(grid[i], expected[i]) << i;

    ASSERT_EQ(mrvReadCompressedGrid(o.v, 1, 0, ga, gb, packed), 1);
    // A scale of 0 cannot be inverted to 1 / 0. Both factors become 0 instead, and the stored
    // offset of 3 is dropped.
    EXPECT_EQ(ga[0], 0.0f);
    EXPECT_EQ(gb[0], 0.0f);

    // Goes back to an earlier record after later ones were read, so the position must be worked
    // out for each call. The last check below, 6 + 128 = 134, identifies the record.
    ASSERT_EQ(mrvReadCompressedGrid(o.v, 0, 1, ga, gb, packed), 1);
    EXPECT_EQ(ga[0], 1.0f);
    EXPECT_EQ(gb[0], -128.0f);
    EXPECT_EQ(packed[0], 134);
}

TEST(CompmrvFixed, EveryLevelSharesTheGridsScale) {
    mrvtest::TempDir dir;
    Fixed f;
    f.nr = 2;
    f.nc = 2;
    f.nl = 3;
    Bytes b = f.header();
    fixed_record(b, 4.0f, -8.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    Opened o(dir, b);
    ASSERT_NE(o.v, nullptr) << o.out;
    float ga[3], gb[3];
    unsigned char packed[12];
    ASSERT_EQ(mrvReadCompressedGrid(o.v, 0, 0, ga, gb, packed), 1);
    for (int l = 0; l < 3; ++l) {
        // The file has a single scale, while the caller gets one factor per level, so the same
        // pair is repeated three times.
        EXPECT_EQ(ga[l], 0.25f);
        EXPECT_EQ(gb[l], -30.0f);  // -(-8 + 128) / 4
    }
    float grid[12];
    ASSERT_EQ(mrvReadGrid(o.v, 0, 0, grid), 1);
    // The codes run on through the levels, from (0 + 8) / 4 = 2 up to (11 + 8) / 4 = 4.75. A level
    // decoded with other factors would break the sequence.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(grid[i], (static_cast<float>(i) + 8.0f) / 4.0f) << i;
}

// ---- Sized variants -------------------------------------------------------

TEST(CompmrvSized, HeaderFieldsInTheirOrder) {
    for (uint32_t format : {S82, S83}) {
        SCOPED_TRACE(format == S82 ? "80808082" : "80808083");
        mrvtest::TempDir dir;
        Sized s;
        s.format = format;
        // No grid follows the header although it announces three steps. The open still succeeds,
        // because the value ranges are in the header of these variants and need no grids.
        Bytes b = s.header();
        // 36 + 4 * nl + 16 * NumVars + 16 * G
        ASSERT_EQ(b.b.size(), 36u + 16u + 32u + 64u);
        Opened o(dir, b);
        ASSERT_NE(o.v, nullptr) << o.out;
        EXPECT_EQ(o.out, "");
        const mrvstruct *v = o.v;
        EXPECT_EQ(v->FileFormat, static_cast<int32_t>(format));
        EXPECT_EQ(v->NumVars, 2);
        EXPECT_EQ(v->NumTimes, 3);
        EXPECT_EQ(v->Nr, 2);
        EXPECT_EQ(v->Nc, 3);
        EXPECT_EQ(v->Nl[0], 4);
        EXPECT_EQ(v->Nl[1], 4);
        EXPECT_EQ(std::string(v->VarName[0]), "TEMP");
        EXPECT_EQ(std::string(v->VarName[1]), "WIND");
        EXPECT_EQ(v->MinVal[0], -3.0f);
        EXPECT_EQ(v->MaxVal[0], 30.0f);
        EXPECT_EQ(v->MinVal[1], 0.0f);
        EXPECT_EQ(v->MaxVal[1], 12.5f);
        // Times come before dates in this header.
        EXPECT_EQ(v->TimeStamp[0], 123456);
        EXPECT_EQ(v->TimeStamp[1], 0);
        EXPECT_EQ(v->TimeStamp[2], 10000);
        EXPECT_EQ(v->DateStamp[0], 1);
        EXPECT_EQ(v->DateStamp[1], 70001);
        EXPECT_EQ(v->DateStamp[2], 2);
        // Index 3 is beyond NumTimes but within the capacity of 4: the spare entries are converted
        // as well.
        EXPECT_EQ(v->TimeStamp[3], 20000);
        EXPECT_EQ(v->DateStamp[3], 3);
        // Only the first step's boundaries are kept.
        EXPECT_EQ(v->ProjArgs[0], 60.0f);
        EXPECT_EQ(v->ProjArgs[1], -20.0f);
        EXPECT_EQ(v->ProjArgs[2], 1.5f);
        EXPECT_EQ(v->ProjArgs[3], 2.5f);
        EXPECT_EQ(v->ProjArgs[4], 0.0f);
        // Four scales and four offsets take 32 bytes, the 2 * 3 * 4 codes take 24 and need no
        // padding. The two Quarn numbers add 8, so a record has 56 or 64 bytes.
        const int32_t record = (format == S83 ? 8 : 0) + 32 + 24;
        EXPECT_EQ(v->FirstGridPos, 148);
        EXPECT_EQ(v->GridSize[0], record);
        EXPECT_EQ(v->GridSize[1], record);
        EXPECT_EQ(v->SumGridSizes, 2 * record);
        EXPECT_EQ(v->CompressMode, 1);
        EXPECT_EQ(v->Projection, 1);
        EXPECT_EQ(v->FileVersion[0], '\0');
    }
}

struct HeightCase {
    std::vector<float> heights;
    // 1 for a constant step between the levels, 2 when the heights are kept one by one.
    int system;
    std::vector<float> vertargs;  // leading entries expected
};

TEST(CompmrvSized, LevelHeightsChooseTheVerticalSystem) {
    const HeightCase cases[] = {
        {{1, 2, 3, 4}, 1, {1, 1, 3, 4}},  // only [1] becomes the increment
        {{1, 2, 4}, 2, {1, 2, 4}},
        {{1, 3, 5, 8}, 2, {1, 3, 5, 8}},  // the last step differs
        {{0.5f, 1.5f}, 1, {0.5f, 1.0f}},
        {{2, 1}, 1, {2, -1}},  // a constant step down is still constant
        {{5}, 1, {5, 1}},      // one level: increment 1.0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.heights.size());
        // Two of the cases have two levels each, so the last height is traced as well to tell them
        // apart.
        SCOPED_TRACE(c.heights.back());
        mrvtest::TempDir dir;
        Sized s;
        s.heights = c.heights;
        Opened o(dir, s.header());
        ASSERT_NE(o.v, nullptr) << o.out;
        EXPECT_EQ(o.v->VerticalSystem, c.system);
        for (size_t k = 0; k < c.vertargs.size(); ++k)
            EXPECT_EQ(o.v->VertArgs[k], c.vertargs[k]) << k;
        EXPECT_EQ(o.v->Nl[0], static_cast<int32_t>(c.heights.size()));
        // The heights are the one part of this header that varies here: a single level gives 36 +
        // 4 + 32 + 64 = 136.
        EXPECT_EQ(o.v->FirstGridPos, static_cast<int32_t>(36 + 4 * c.heights.size() + 32 + 64));
    }
}

TEST(CompmrvSized, PerLevelScalesAndQuarnNumbers) {
    mrvtest::TempDir dir;
    Sized s;
    s.format = S83;
    Bytes b = s.header();
    // Each level tests another kind of scale: above 1, below 1, zero and negative. The codes are
    // the same on all four levels, so differences in the decoded values come from the scales and
    // offsets alone.
    const std::vector<float> scales{2.0f, 0.5f, 0.0f, -1.0f};
    const std::vector<float> offsets{10.0f, 0.0f, 7.0f, 3.0f};
    std::vector<unsigned char> c;
    for (unsigned char x : {20, 246, 127, 0, 20, 5}) c.push_back(x);  // level 0
    for (unsigned char x : {20, 246, 127, 0, 20, 5}) c.push_back(x);  // level 1
    for (unsigned char x : {20, 246, 127, 0, 20, 5}) c.push_back(x);  // level 2
    for (unsigned char x : {20, 246, 127, 0, 20, 5}) c.push_back(x);  // level 3
    // Records (0,0), (0,1), (1,0), (1,1), each with its own Quarn numbers.
    const int32_t qfile[4] = {1, 2, 70000, -3};
    const int32_t qgrid[4] = {11, 12, 13, 65535};
    for (int r = 0; r < 4; ++r) {
        b.i4(qfile[r]).i4(qgrid[r]);
        // Record r belongs to step r / 2 and variable r % 2. The first three are plain grids
        // filled with r; the unusual one is the last, so its position depends on the size of all
        // the others.
        sized_record(b, r == 3 ? scales : std::vector<float>{1, 1, 1, 1},
                     r == 3 ? offsets : std::vector<float>{0, 0, 0, 0},
                     r == 3 ? c : repeat(static_cast<unsigned char>(r), 24));
    }
    Opened o(dir, b);
    ASSERT_NE(o.v, nullptr) << o.out;

    float ga[4], gb[4];
    unsigned char packed[24];
    std::string out;
    for (int r = 0; r < 4; ++r) {
        out += mrvtest::capture_stdout(
            [&] { EXPECT_EQ(mrvReadCompressedGrid(o.v, r / 2, r % 2, ga, gb, packed), 1); });
        if (r < 3) {
            // The last code of the grid: a record read from the wrong offset would end in some
            // other byte.
            EXPECT_EQ(packed[23], r + 128) << r;
        }
    }
    EXPECT_EQ(out, "");
    const float want_ga[4] = {0.5f, 2.0f, 0.0f, -1.0f};
    // Each entry is -(offset + 128) / scale: -138 / 2 = -69, -128 / 0.5 = -256 and -131 / -1 =
    // 131. The scale of 0 gives 0.
    const float want_gb[4] = {-69.0f, -256.0f, 0.0f, 131.0f};
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(ga[l], want_ga[l]) << l;
        EXPECT_EQ(gb[l], want_gb[l]) << l;
    }
    for (int i = 0; i < 24; ++i) EXPECT_EQ(packed[i], (c[i] + 128) % 256) << i;

    // Numbers kept to 16 bits: 70000 -> 4464, 65535 -> -1.
    const int want_file[4] = {1, 2, 4464, -3};
    const int want_grid[4] = {11, 12, 13, -1};
    for (int r = 0; r < 4; ++r) {
        int qf = 0, qg = 0;
        ASSERT_EQ(mrvGetQuarngrid(o.v, r / 2, r % 2, &qf, &qg), 1);
        EXPECT_EQ(qf, want_file[r]) << r;
        EXPECT_EQ(qg, want_grid[r]) << r;
    }

    float grid[24];
    ASSERT_EQ(mrvReadGrid(o.v, 1, 1, grid), 1);
    EXPECT_EQ(grid[0], 5.0f);     // (20 - 10) / 2
    EXPECT_EQ(grid[1], -10.0f);   // (-10 - 10) / 2
    EXPECT_EQ(grid[2], 1.0e35f);  // 127 is missing on every level
    EXPECT_EQ(grid[6], 40.0f);    // (20 - 0) / 0.5
    EXPECT_EQ(grid[7], -20.0f);
    EXPECT_EQ(grid[8], 1.0e35f);
    EXPECT_EQ(grid[12], 0.0f);  // scale 0: every point reads 0
    // The missing code takes precedence over the zero scale, which turns the other points of this
    // level into 0. With six points to a level, index 14 is the third point of level 2.
    EXPECT_EQ(grid[14], 1.0e35f);
    EXPECT_EQ(grid[18], -17.0f);  // (20 - 3) / -1
    EXPECT_EQ(grid[23], -2.0f);   // (5 - 3) / -1
}

TEST(CompmrvSized, Variant82HasNoQuarnNumbers) {
    mrvtest::TempDir dir;
    Sized s;
    // S82 is the default variant of Sized. The step is hidden in the last offset of each record,
    // the float right before the codes, so a reader that skipped 8 bytes for Quarn numbers would
    // get both the offset and the codes wrong.
    Bytes b = s.header();
    for (int r = 0; r < 4; ++r)
        sized_record(b, {1, 1, 1, 1}, {0, 0, 0, static_cast<float>(r)},
                     repeat(static_cast<unsigned char>(10 * r), 24));
    Opened o(dir, b);
    ASSERT_NE(o.v, nullptr) << o.out;
    float ga[4], gb[4];
    unsigned char packed[24];
    for (int r = 0; r < 4; ++r) {
        ASSERT_EQ(mrvReadCompressedGrid(o.v, r / 2, r % 2, ga, gb, packed), 1);
        EXPECT_EQ(gb[3], -(static_cast<float>(r) + 128.0f)) << r;
        EXPECT_EQ(packed[0], 10 * r + 128) << r;
        // Starting at -1 proves that the call stores zeros rather than leaving the arguments
        // alone. It reports success even though the file has no such numbers.
        int qf = -1, qg = -1;
        ASSERT_EQ(mrvGetQuarngrid(o.v, r / 2, r % 2, &qf, &qg), 1);
        EXPECT_EQ(qf, 0);
        EXPECT_EQ(qg, 0);
    }
}

// ---- Names ------------------------------------------------------------------

struct NameCase {
    std::string raw;
    std::string name;
};

// Blanks and NULs are removed from the end until another character or the first byte is reached.
// Four blanks therefore leave one. Characters inside stay, and a NUL among them ends the C string
// early: "A", NUL, "B", blank loses its blank but still reads as "A".
TEST(CompmrvNames, TrailingBlanksAndNulsAreTrimmedDownToTheSecondByte) {
    const NameCase four[] = {
        {"T   ", "T"},
        {"U V ", "U V"},
        {"    ", " "},
        {std::string("AB\0\0", 4), "AB"},
        {std::string("\0XY ", 4), ""},  // the first byte is never cleared
        {"ABCD", "ABCD"},
        {std::string("A\0B ", 4), "A"},
        {std::string("Q \0 ", 4), "Q"},
    };
    mrvtest::TempDir dir;
    Fixed f;
    f.format = F81;
    f.numtimes = 0;
    f.numvars = 2;
    for (const auto &c : four) f.names.push_back(c.raw);
    // Fills the rest of the header's 30 name fields, so that the last one can be recognised below.
    f.names.resize(30, "LAST");
    Opened o(dir, f.header());
    ASSERT_NE(o.v, nullptr) << o.out;
    for (size_t i = 0; i < std::size(four); ++i) {
        EXPECT_EQ(std::string(o.v->VarName[i]), four[i].name) << i;
        // A name that uses all four bytes, such as "ABCD", has no terminator in the file and
        // depends on this one.
        EXPECT_EQ(o.v->VarName[i][4], '\0') << i;
    }
    // All 30 names of the header are taken, not only NumVars of them.
    EXPECT_EQ(std::string(o.v->VarName[29]), "LAST");

    const NameCase eight[] = {
        {"TEMP    ", "TEMP"},
        {"ABCDEFGH", "ABCDEFGH"},
        {"        ", " "},
        {std::string("Q V\0\0\0\0\0", 8), "Q V"},
        {std::string("W    \0 \0", 8), "W"},
        {"X      Y", "X      Y"},
    };
    mrvtest::TempDir dir2;
    Sized s;
    s.numvars = static_cast<int32_t>(std::size(eight));
    // Names, minima and maxima must each have numvars entries, otherwise the time arrays behind
    // them would be read from the wrong place.
    s.names.clear();
    s.minval.assign(s.numvars, 0.0f);
    s.maxval.assign(s.numvars, 1.0f);
    for (const auto &c : eight) s.names.push_back(c.raw);
    Opened p(dir2, s.header());
    ASSERT_NE(p.v, nullptr) << p.out;
    for (size_t i = 0; i < std::size(eight); ++i) {
        EXPECT_EQ(std::string(p.v->VarName[i]), eight[i].name) << i;
        EXPECT_EQ(p.v->VarName[i][8], '\0') << i;
    }
}

// ---- Damaged and truncated files ------------------------------------------

std::string bad(const std::string &what, int value, int low, int high) {
    // Builds one complete line of the expected output. A file with several bad counts is expected
    // to print several of them in a row.
    return "Error: bad " + what + " in compmrv header: " + std::to_string(value) + " (must be " +
           std::to_string(low) + " to " + std::to_string(high) + ")\n";
}

struct DamagedCase {
    const char *label;
    Bytes bytes;
    // Compared with the entire output of the open, so an extra or repeated line fails the case
    // too.
    std::string message;
};

// Works on its own copy, which lets many cases cut the same good file at different places.
Bytes cut(Bytes b, size_t size) {
    b.b.resize(size);
    return b;
}

Bytes fixed_file(Fixed f, size_t records) {
    Bytes b = f.header();
    // Cases with bad counts pass 0 records, so the product of the dimensions is not computed for
    // them. With nr = -1 and nl = 2000000000 it would overflow an int.
    for (size_t r = 0; r < records; ++r)
        fixed_record(b, 1.0f, 0.0f, repeat(0, static_cast<size_t>(f.nr * f.nc * f.nl)));
    return b;
}

Bytes sized_file(Sized s) { return s.header(); }

// Returns a changed copy of t, so a case in the table states just the field in which it differs
// from the valid header.
template <class T, class F>
T with(T t, F change) {
    change(t);
    return t;
}

// Steps are checked against two limits: first 0 to 400, then the room in this particular header.
// In an F80 header 301 passes the first and fails the second, while 401 stops at the first and
// prints that message alone.
TEST(CompmrvDamaged, RefusedWithTheirMessages) {
    const Fixed f0;
    Fixed f81;
    f81.format = F81;
    const Sized s0;
    // The codes begin at 2536 and the ninth ends at 2545. The cut at 2544 therefore loses one
    // code, whereas a cut at 2545 would lose nothing but padding.
    const Bytes good = fixed_file(f0, 1);  // 2528 + 20 bytes
    const std::vector<DamagedCase> cases = {
        {"fixed: too many variables for 20 names",
         fixed_file(with(f0, [](Fixed &f) { f.numvars = 21; }), 0),
         bad("number of variables", 21, 0, 20)},
        {"fixed: too many variables", fixed_file(with(f81, [](Fixed &f) { f.numvars = 31; }), 0),
         bad("number of variables", 31, 0, 30)},
        {"fixed: negative variables", fixed_file(with(f81, [](Fixed &f) { f.numvars = -1; }), 0),
         bad("number of variables", -1, 0, 30)},
        {"fixed: too many steps", fixed_file(with(f81, [](Fixed &f) { f.numtimes = 401; }), 0),
         bad("number of time steps", 401, 0, 400)},
        {"fixed: negative steps", fixed_file(with(f0, [](Fixed &f) { f.numtimes = -5; }), 0),
         bad("number of time steps", -5, 0, 400)},
        {"fixed: more steps than the header holds",
         fixed_file(with(f0, [](Fixed &f) { f.numtimes = 301; }), 0),
         "Error: compmrv header holds 301 time steps but room for only 300\n"},
        {"fixed: no rows", fixed_file(with(f0, [](Fixed &f) { f.nr = 0; }), 0),
         bad("number of rows", 0, 1, 400)},
        {"fixed: too many columns", fixed_file(with(f0, [](Fixed &f) { f.nc = 801; }), 0),
         bad("number of columns", 801, 1, 800)},
        {"fixed: no levels", fixed_file(with(f0, [](Fixed &f) { f.nl = 0; }), 0),
         bad("number of levels", 0, 1, 100)},
        {"fixed: too many levels", fixed_file(with(f0, [](Fixed &f) { f.nl = 101; }), 0),
         bad("number of levels", 101, 1, 100)},
        {"fixed: every bad count is named",
         fixed_file(with(f0,
                         [](Fixed &f) {
                             // Three counts are bad at once, and each gets its line in header
                             // order. The steps and columns between them are valid and are not
                             // mentioned.
                             f.numvars = 1000;
                             f.nr = -1;
                             f.nl = 2000000000;
                         }),
                    0),
         bad("number of variables", 1000, 0, 20) + bad("number of rows", -1, 1, 400) +
             bad("number of levels", 2000000000, 1, 100)},
        {"fixed: only the identifying value", cut(good, 4), eof_msg},
        {"fixed: ends in the counts", cut(good, 14), eof_msg},
        {"fixed: ends in the reals", cut(good, 30), eof_msg},
        {"fixed: ends in the dates", cut(good, 100), eof_msg},
        {"fixed: ends in the names", cut(good, 2527), eof_msg},
        {"fixed: ends at the grids", cut(good, 2528), eof_msg},
        {"fixed: ends in the offset", cut(good, 2534), eof_msg},
        {"fixed: ends in the codes", cut(good, 2544), eof_msg},
        {"fixed: ends in the second step",
         cut(fixed_file(with(f0, [](Fixed &f) { f.numtimes = 2; }), 2), 2528 + 20 + 10), eof_msg},
        {"sized: capacity above the limit",
         sized_file(with(s0, [](Sized &s) { s.capacity = 401; })),
         bad("time-step capacity", 401, 0, 400)},
        {"sized: negative capacity", sized_file(with(s0, [](Sized &s) { s.capacity = -1; })),
         bad("time-step capacity", -1, 0, 400)},
        {"sized: too many variables", sized_file(with(s0, [](Sized &s) { s.numvars = 31; })),
         bad("number of variables", 31, 0, 30)},
        {"sized: more steps than the capacity",
         sized_file(with(s0, [](Sized &s) { s.numtimes = 5; })),
         "Error: compmrv header holds 5 time steps but room for only 4\n"},
        {"sized: too many steps", sized_file(with(s0, [](Sized &s) { s.numtimes = 401; })),
         bad("number of time steps", 401, 0, 400)},
        {"sized: too many rows", sized_file(with(s0, [](Sized &s) { s.nr = 401; })),
         bad("number of rows", 401, 1, 400)},
        {"sized: no columns", sized_file(with(s0, [](Sized &s) { s.nc = 0; })),
         bad("number of columns", 0, 1, 800)},
        {"sized: too many levels",
         sized_file(with(s0, [](Sized &s) { s.heights.assign(101, 1.0f); })),
         bad("number of levels", 101, 1, 100)},
        {"sized: ends in the counts", cut(sized_file(s0), 20), eof_msg},
        {"sized: ends in the heights", cut(sized_file(s0), 46), eof_msg},
        {"sized: ends in the names", cut(sized_file(s0), 60), eof_msg},
        {"sized: ends in the west boundaries", cut(sized_file(s0), 147), eof_msg},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        mrvtest::TempDir dir;
        Opened o(dir, c.bytes);
        EXPECT_EQ(o.v, nullptr);
        // The output is checked even though the open failed, since the message is the one sign of
        // which check refused the file.
        EXPECT_EQ(o.out, c.message);
    }
}

TEST(CompmrvDamaged, LimitsThemselvesAreAccepted) {
    mrvtest::TempDir dir;
    Sized s;
    s.capacity = MAXTIMES;
    s.numtimes = MAXTIMES;
    s.numvars = MAXVARS;
    s.nr = MAXROWS;
    s.nc = MAXCOLUMNS;
    s.heights.assign(MAXLEVELS, 0.0f);
    // Evenly rising heights keep the constant-step vertical system at the full number of levels.
    for (int k = 0; k < MAXLEVELS; ++k) s.heights[k] = static_cast<float>(k);
    s.names.assign(MAXVARS, "V");
    s.minval.assign(MAXVARS, 0.0f);
    s.maxval.assign(MAXVARS, 1.0f);
    s.seconds.assign(MAXTIMES, 0);
    s.days.assign(MAXTIMES, 36525);
    s.north.assign(MAXTIMES, 10.0f);
    s.west.assign(MAXTIMES, 20.0f);
    Opened o(dir, s.header());
    ASSERT_NE(o.v, nullptr) << o.out;
    EXPECT_EQ(o.out, "");
    // The product is formed in 64 bits from its first factor on. 8 * MAXLEVELS stands for one
    // scale and one offset per level; this variant has no Quarn numbers.
    const int64_t record = 8 * MAXLEVELS + int64_t{MAXROWS} * MAXCOLUMNS * MAXLEVELS;
    EXPECT_EQ(o.v->GridSize[MAXVARS - 1], record);
    EXPECT_EQ(o.v->SumGridSizes, record * MAXVARS);
    EXPECT_EQ(o.v->FirstGridPos, 36 + 4 * MAXLEVELS + 16 * MAXVARS + 16 * MAXTIMES);
    EXPECT_EQ(o.v->VerticalSystem, 1);
    // The heights from index 2 on stay in VertArgs even with a constant step, so the last one is
    // still there.
    EXPECT_EQ(o.v->VertArgs[99], 99.0f);

    mrvtest::TempDir dir2;
    Fixed f;
    f.format = F81;
    // With one or more steps the open would need the scale and offset of 30 grids of full size.
    // Without steps the header is enough to test the limits.
    f.numtimes = 0;
    f.numvars = 30;
    f.nr = MAXROWS;
    f.nc = MAXCOLUMNS;
    f.nl = MAXLEVELS;
    Opened p(dir2, f.header());
    ASSERT_NE(p.v, nullptr) << p.out;
    EXPECT_EQ(p.v->GridSize[29], 8 + MAXROWS * MAXCOLUMNS * MAXLEVELS);
}

TEST(CompmrvDamaged, LastRecordWithoutItsPaddingStillReads) {
    mrvtest::TempDir dir;
    Fixed f;
    Bytes b = f.header();
    // The last code differs from the others, so grid[8] below proves that the byte right before
    // the cut was read.
    fixed_record(b, 2.0f, 10.0f, {20, 20, 20, 20, 20, 20, 20, 20, 246});
    b.b.resize(b.b.size() - 3);  // the 3 padding bytes are never read
    Opened o(dir, b);
    ASSERT_NE(o.v, nullptr) << o.out;
    EXPECT_EQ(o.out, "");
    float grid[9];
    ASSERT_EQ(mrvReadGrid(o.v, 0, 0, grid), 1);
    EXPECT_EQ(grid[0], 5.0f);
    EXPECT_EQ(grid[8], -10.0f);
}

TEST(CompmrvDamaged, ShortGridReadsFailSilently) {
    struct Case {
        uint32_t format;
        size_t keep;  // bytes of the last record that remain
    };
    // Records of 56 bytes (82) or 64 bytes (83): Quarn numbers, scales,
    // offsets, then 24 codes.
    const Case cases[] = {
        {S82, 0}, {S82, 20}, {S82, 40}, {S82, 55}, {S83, 0},
        {S83, 6}, {S83, 8},  {S83, 30}, {S83, 63},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keep);
        SCOPED_TRACE(c.format == S82 ? "80808082" : "80808083");
        mrvtest::TempDir dir;
        Sized s;
        s.format = c.format;
        Bytes b = s.header();
        for (int r = 0; r < 4; ++r) {
            if (c.format == S83) b.i4(7).i4(8);
            sized_record(b, {1, 1, 1, 1}, {0, 0, 0, 0}, repeat(1, 24));
        }
        const size_t record = c.format == S83 ? 64 : 56;
        // Only the last record is shortened, to keep bytes. The three before it stay complete.
        b.b.resize(b.b.size() - record + c.keep);
        Opened o(dir, b);
        // The damage goes unnoticed here because opening a sized variant reads no grids; it shows
        // up when the grid is asked for.
        ASSERT_NE(o.v, nullptr) << o.out;
        EXPECT_EQ(o.out, "");

        float ga[4], gb[4], grid[24];
        unsigned char packed[24];
        // Neither success nor failure, so the 0 expected below must have come from the call.
        int result = -1;
        std::string out = mrvtest::capture_stdout(
            [&] { result = mrvReadCompressedGrid(o.v, 1, 1, ga, gb, packed); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, "");
        out = mrvtest::capture_stdout([&] { result = mrvReadGrid(o.v, 1, 1, grid); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, "");
        // The records before it are whole.
        EXPECT_EQ(mrvReadCompressedGrid(o.v, 1, 0, ga, gb, packed), 1);
        // The code 1 plus 128. The failed reads before have not disturbed the open file.
        EXPECT_EQ(packed[23], 129);
    }
}

// ---- Report of an opened file ---------------------------------------------

TEST(CompmrvReport, DescribesTheOpenedFile) {
    mrvtest::TempDir dir;
    Fixed f;
    f.numtimes = 1;
    f.numvars = 1;
    f.nl = 2;
    // With two levels 0.5 apart the report must show the bottom, 3.0 - 0.5 * (2 - 1) = 2.5, not
    // the top given in the file.
    f.top = 3.0f;
    f.hgtinc = 0.5f;
    f.days = {36525};
    f.seconds = {45296};
    f.names = {"T   "};
    Bytes b = f.header();
    // Scale 2 and offset 10 produce the range -67.5 to 57.5 in the report, although all 18 codes
    // are 0.
    fixed_record(b, 2.0f, 10.0f, repeat(0, 18));
    Opened o(dir, b);
    ASSERT_NE(o.v, nullptr) << o.out;
    const std::string out = mrvtest::capture_stdout([&] { mrvPrintStruct(o.v); });
    // The whole text is compared, blanks at line ends included. The size of the structure is
    // computed because it depends on the platform. Day 36525 appears as 00001, a Saturday, and
    // 45296 seconds as 12:34:56.
    const std::string expected =
        "File format: compmrv  (Morvane 3.3 or older)\n"
        "Compression:  1 byte per gridpoint.\n"
        "header size=2528\n"
        "sizeof(mrvstruct)=" +
        std::to_string(sizeof(mrvstruct)) +
        "\n"
        "\n"
        "NumVars = 1\n"
        "Var  Name       Units      Rows  Cols  Levels LowLev  MinVal       MaxVal\n"
        "  1  T                       3     3     2      0     -67.5        57.5        \n"
        "\n"
        "NumTimes = 1\n"
        "Step    Date(YYDDD)    Time(HH:MM:SS)   Day\n"
        "  1        00001          12:34:56     Saturday\n"
        "\n"
        "Equally spaced levels in km:\n"
        "\tBottom Bound: 2.500000\n"
        "\tIncrement: 0.500000\n"
        "\n"
        "Cylindrical Equidistant projection:\n"
        "\tNorth Boundary: 50.000000 degrees\n"
        "\tWest Boundary: -10.000000 degrees\n"
        "\tRow Increment: 0.500000 degrees\n"
        "\tColumn Increment: 0.250000 degrees\n";
    EXPECT_EQ(out, expected);
}

}  // namespace
