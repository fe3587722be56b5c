// Tests of the simple writer: the one static dataset, its calling order, the
// 1-based range messages, how names and units are cut, the conversion of
// pressure levels, mrvCreateSimple's fields, and the exact bytes of a file.
#include <cmath>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "friends/plugin_hooks.h"
#include "private/internal.h"
#include "test_support.h"
#include "tiny_file.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with its own macro, clang through __has_feature. The test of the
// feature sits in a nested #if because a preprocessor without __has_feature could not parse the
// call on the same line as the defined() check.
#define MRV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MRV_TEST_SANITIZED 1
#endif
#endif

#ifndef MRV_TEST_SANITIZED
// Allocation failure on demand: while fail_descriptor_alloc is set, a request
// of exactly one descriptor's size fails.  Everything else goes to glibc.
extern "C" void *__libc_malloc(size_t);
// Read by both replacement allocators below. It is a plain global without locking, so it must be
// set only around a call made on the test's own thread, and cleared before the checks.
static bool fail_descriptor_alloc = false;
// A malloc defined in the program takes the place of glibc's for the whole process, the test
// framework included. It therefore hands requests to __libc_malloc; calling malloc here would
// recurse. The match is by size alone, so an unrelated request of exactly sizeof(mrvstruct) fails
// too while the flag is set.
extern "C" void *malloc(size_t n) noexcept {
    if (fail_descriptor_alloc && n == sizeof(mrvstruct)) return nullptr;
    return __libc_malloc(n);
}
// An optimiser may turn malloc followed by clearing into calloc.
extern "C" void *__libc_calloc(size_t, size_t);
// The product is compared, so calloc(1, size) and calloc(size, 1) both count as a descriptor
// request. The two factors are passed on separately, which leaves glibc its own overflow check.
extern "C" void *calloc(size_t count, size_t n) noexcept {
    if (fail_descriptor_alloc && count * n == sizeof(mrvstruct)) return nullptr;
    return __libc_calloc(count, n);
}
#endif

namespace {

using mrvtest::capture_stdout;

// Gives -1 when stat fails, a value no real file has, so that an empty file (0) stays distinct
// from a missing one.
off_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool exists(const std::string &path) { return file_size(path) >= 0; }

// A small valid dataset: 2 variables of 3 and 2 levels, 3 steps, 4 x 5 grid,
// lat/lon grid, levels in km.
struct Args {
    // Tests change these fields before calling create. Whoever raises numvars must also give nl
    // that many entries and names ten bytes for each variable, since create passes bare pointers
    // without lengths.
    int numtimes = 3, numvars = 2, nr = 4, nc = 5;
    std::vector<int> nl{3, 2};
    // The explicit length 10 keeps the NUL padding, which a string built from the literal alone
    // would lose at the first NUL. Variable i has its name at byte 10 * i.
    std::string names = std::string("temp\0\0\0\0\0\0", 10) + std::string("rh\0\0\0\0\0\0\0\0", 10);
    std::vector<int> times{0, 60000, 120000};
    std::vector<int> dates{99001, 99001, 99001};
    int compressmode = 1, projection = 1, vertical = 1;
    std::vector<float> proj = std::vector<float>(MAXPROJARGS, 0.0f);
    std::vector<float> vert = std::vector<float>(MAXVERTARGS, 0.0f);
    // The remaining entries stay 0. The four projection values are in descriptor order: north 50,
    // west 10, row increment 1, column increment 2.
    Args() {
        proj[0] = 50.0f;
        proj[1] = 10.0f;
        proj[2] = 1.0f;
        proj[3] = 2.0f;
        vert[0] = 0.0f;
        vert[1] = 0.5f;
    }
    // Returns what mrvCreate returns: 1 when the file was created, 0 when it was refused. The
    // dataset itself is not returned; tests reach it through simple_dataset().
    int create(const std::string &path) const {
        return mrvCreate(path.c_str(), numtimes, numvars, nr, nc, nl.data(), names.data(),
                         times.data(), dates.data(), compressmode, projection, proj.data(),
                         vertical, vert.data());
    }
};

// Each value is computed from its index instead of by repeated addition, so rounding does not
// build up. For example, ramp(60, -5, 0.5) runs from -5 to -5 + 0.5 * 59 = 24.5, which lets tests
// state the expected minimum and maximum directly.
std::vector<float> ramp(size_t n, float start, float step) {
    std::vector<float> g(n);
    for (size_t i = 0; i < n; ++i) g[i] = start + step * static_cast<float>(i);
    return g;
}

// Every test leaves the writer without a dataset, whatever happened.
class SimpleWriter : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test early, and before the member dir is destroyed. It
    // reaches only the current dataset; a test that creates two must release the earlier one
    // itself.
    void TearDown() override { abandon_simple(); }
    mrvtest::TempDir dir;
};

// Reads the header of a written file back through the public reader.
std::unique_ptr<mrvstruct, void (*)(mrvstruct *)> reopen(const std::string &path) {
    // The deleter frees the descriptor, while closing the file is a separate step done by
    // close_read. The pointer is null when the open failed, so callers assert it before reading
    // fields.
    std::unique_ptr<mrvstruct, void (*)(mrvstruct *)> v(nullptr, mrvFreeStruct);
    std::string out = capture_stdout([&] { v.reset(mrvOpenFile(path.c_str(), nullptr)); });
    EXPECT_EQ(out, "");
    return v;
}

// Leaves the descriptor allocated, because the unique_ptr that reopen returned still owns it and
// frees it at the end of the test.
void close_read(mrvstruct *v) {
    if (v) {
        EXPECT_EQ(mrvCloseFile(v), 1);
    }
}

// No dataset exists when the test starts, so the arguments are never the reason for a refusal:
// they would be acceptable numbers for a suitable dataset.
TEST_F(SimpleWriter, EveryOperationNeedsADataset) {
    const float grid[40] = {};
    const int lowlev[2] = {0, 0};
    struct Case {
        const char *what;
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {"write", [&] { return mrvWrite(1, 1, grid); },
         "Error: must call mrvCreate before mrvWrite\n"},
        {"units", [] { return mrvSetUnits(1, "K"); },
         "Error: must call mrvCreate before mrvSetUnits\n"},
        {"lowlev", [&] { return mrvSetLowLev(lowlev); },
         "Error: must call mrvCreate before mrvSetLowLev\n"},
        {"close", [] { return mrvClose_(); }, "Error: mrvClose: no file to close\n"},
    };
    for (const Case &c : cases) {
        // Starting from -1 shows that the 0 checked below really came from the call and was not
        // left over.
        int r = -1;
        EXPECT_EQ(capture_stdout([&] { r = c.call(); }), c.message) << c.what;
        EXPECT_EQ(r, 0) << c.what;
    }
}

// Checks both sides of the release: the pointer behind simple_dataset() becomes null, and calls
// that depend on it go back to their messages for a missing dataset.
TEST_F(SimpleWriter, CloseReleasesTheDatasetSoASecondCloseFails) {
    Args a;
    const std::string path = dir.file("a.mrv");
    ASSERT_EQ(a.create(path), 1);
    ASSERT_NE(simple_dataset(), nullptr);
    int r = -1;
    EXPECT_EQ(capture_stdout([&] { r = mrvClose_(); }), "");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(simple_dataset(), nullptr);
    EXPECT_EQ(capture_stdout([&] { r = mrvClose_(); }), "Error: mrvClose: no file to close\n");
    EXPECT_EQ(r, 0);
    // With the dataset gone, the other operations refuse again.
    const float grid[60] = {};
    EXPECT_EQ(capture_stdout([&] { r = mrvWrite(1, 1, grid); }),
              "Error: must call mrvCreate before mrvWrite\n");
    EXPECT_EQ(r, 0);
}

TEST_F(SimpleWriter, NumbersOutsideTheDatasetAreRefusedWithTheCallersValue) {
    Args a;
    const std::string path = dir.file("range.mrv");
    ASSERT_EQ(a.create(path), 1);
    const off_t before = file_size(path);
    // 60 values fill 4 x 5 points on 3 levels, the larger variable. Variable 2 has 2 levels and
    // uses the first 40.
    const std::vector<float> grid = ramp(60, 0.0f, 1.0f);
    // With 3 steps and 2 variables the accepted numbers are 1 to 3 and 1 to 2. The cases take 0, a
    // negative number and one past the end, and the message must repeat the number as the caller
    // gave it, not a 0-based index.
    struct Case {
        int time, var;
        const char *message;
    } writes[] = {
        {0, 1, "Error in mrvWrite: bad timestep number: 0\n"},
        {-3, 1, "Error in mrvWrite: bad timestep number: -3\n"},
        {4, 1, "Error in mrvWrite: bad timestep number: 4\n"},
        {0, 0, "Error in mrvWrite: bad timestep number: 0\n"},  // time is checked first
        {1, 0, "Error in mrvWrite: bad variable number: 0\n"},
        {3, 3, "Error in mrvWrite: bad variable number: 3\n"},
        {1, 31, "Error in mrvWrite: bad variable number: 31\n"},
    };
    for (const Case &c : writes) {
        int r = -1;
        EXPECT_EQ(capture_stdout([&] { r = mrvWrite(c.time, c.var, grid.data()); }), c.message);
        EXPECT_EQ(r, 0);
    }
    // An unchanged size shows that the numbers are checked before anything is appended to the
    // file.
    EXPECT_EQ(file_size(path), before) << "a refused grid wrote something";
    for (int var : {0, 3, -1, 31}) {
        int r = -1;
        EXPECT_EQ(capture_stdout([&] { r = mrvSetUnits(var, "K"); }),
                  "Error: bad variable number in mrvSetUnits\n")
            << var;
        EXPECT_EQ(r, 0);
    }
    // The dataset is still usable after refusals.
    int r = -1;
    // The last step and the last variable together, which shows that both upper bounds are
    // inclusive.
    EXPECT_EQ(capture_stdout([&] { r = mrvWrite(3, 2, grid.data()); }), "");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(mrvClose_(), 1);
}

// A name field has 10 bytes and the tenth is kept for the NUL, so "ABCDEFGHIJ" loses its J. Names
// are checked twice, in the descriptor and after a trip through the file.
TEST_F(SimpleWriter, NameFieldsKeepAtMostNineCharactersUpToTheirFirstNul) {
    Args a;
    a.numvars = 4;
    a.nl = {1, 1, 1, 1};
    a.names = std::string("ABCDEFGHIJ", 10)             // full field: first 9 kept
              + std::string("T\0\0\0\0\0\0\0\0\0", 10)  // one letter
              + std::string("ab\0cdefghi", 10)          // bytes after the NUL are dropped
              + std::string(" x y      ", 10);          // blanks are kept as they are
    const std::string path = dir.file("names.mrv");
    ASSERT_EQ(a.create(path), 1);
    const mrvstruct *v = simple_dataset();
    ASSERT_NE(v, nullptr);
    // All 10 bytes are listed and compared with memcmp, since a string comparison would stop at
    // the first NUL and miss stray bytes such as the "cdefghi" of the third name.
    const char expected[4][10] = {
        {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 0},
        {'T', 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0},
        {' ', 'x', ' ', 'y', ' ', ' ', ' ', ' ', ' ', 0},
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(v->VarName[i], expected[i], 10), 0) << "variable " << i;
    ASSERT_EQ(mrvClose_(), 1);
    auto back = reopen(path);
    ASSERT_TRUE(back);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(back->VarName[i], expected[i], 10), 0) << "variable " << i;
    close_read(back.get());
}

TEST_F(SimpleWriter, UnitsKeepAtMostNineteenBytesBlanksIncluded) {
    Args a;
    a.numvars = 4;
    a.nl = {1, 1, 1, 1};
    a.names = std::string(
        "a\0\0\0\0\0\0\0\0\0b\0\0\0\0\0\0\0\0\0c\0\0\0\0\0\0\0\0\0d\0\0\0\0\0\0\0\0\0", 40);
    const std::string path = dir.file("units.mrv");
    ASSERT_EQ(a.create(path), 1);
    // The field has 20 bytes, the last of them a NUL. The 25 letters a to y are cut after s, the
    // 19th; "m/s" with 30 blanks keeps 16 of the blanks, as trailing blanks are not trimmed.
    struct Case {
        int var;
        std::string given;
        std::string stored;  // all 20 bytes
    } cases[] = {
        {1, "abcdefghijklmnopqrstuvwxy", std::string("abcdefghijklmnopqrs\0", 20)},
        {2, std::string("m/s") + std::string(30, ' '), std::string("m/s                \0", 20)},
        {3, "K", std::string("K\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20)},
        {4, "", std::string(20, '\0')},
    };
    for (const Case &c : cases) {
        int r = -1;
        EXPECT_EQ(capture_stdout([&] { r = mrvSetUnits(c.var, c.given.c_str()); }), "");
        EXPECT_EQ(r, 1);
        EXPECT_EQ(std::string(simple_dataset()->Units[c.var - 1], 20), c.stored) << c.var;
    }
    // A later call replaces the text whole, leaving nothing of the earlier one.
    ASSERT_EQ(mrvSetUnits(1, "hPa"), 1);
    EXPECT_EQ(std::string(simple_dataset()->Units[0], 20),
              std::string("hPa\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
    ASSERT_EQ(mrvClose_(), 1);
    // Units set after creation reach the file when the header is rewritten.
    auto back = reopen(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->Units[0], 20),
              std::string("hPa\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
    // Entry i of cases was set on variable i + 1, so the same index serves both arrays. Entry 0 is
    // skipped because its text was replaced above.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(std::string(back->Units[i], 20), cases[i].stored);
    close_read(back.get());
}

TEST_F(SimpleWriter, PressureLevelsAreStoredAsHeights) {
    Args a;
    a.vertical = 3;
    a.nl = {3, 2};
    std::fill(a.vert.begin(), a.vert.end(), 0.0f);
    // The values surround the points where the conversion changes: the surface pressure, zero, the
    // threshold itself and just above it, a negative number and NaN. The position in this list is
    // the index in VertArgs.
    const float given[] = {1012.5f, 500.0f, 250.0f, 0.0f, 1.0e-6f, 1.0001e-6f, -5.0f, NAN, 2.0e-6f};
    for (size_t k = 0; k < std::size(given); ++k) a.vert[k] = given[k];
    a.vert[100] = 850.0f;  // the last entry is converted as well
    const std::string path = dir.file("pressure.mrv");
    ASSERT_EQ(a.create(path), 1);
    const mrvstruct *v = simple_dataset();
    EXPECT_EQ(v->VerticalSystem, 3);
    EXPECT_EQ(v->VertArgs[0], 0.0f);  // the surface pressure is height 0
    EXPECT_EQ(v->VertArgs[1], pressure_to_height(500.0f));
    // Comparing with pressure_to_height alone would still pass if that function changed, so a
    // fixed figure ties the result down.
    EXPECT_NEAR(v->VertArgs[1], 5.0801f, 1e-4f);
    EXPECT_EQ(v->VertArgs[2], pressure_to_height(250.0f));
    EXPECT_EQ(v->VertArgs[3], 0.0f);  // 0 mb
    EXPECT_EQ(v->VertArgs[4], 0.0f);  // 1e-6 mb is not above the threshold
    EXPECT_EQ(v->VertArgs[5], pressure_to_height(1.0001e-6f));
    // A pressure barely above the threshold gives a very large height, so the step from 0 to over
    // 100 lies between entries 4 and 5.
    EXPECT_GT(v->VertArgs[5], 100.0f);
    EXPECT_EQ(v->VertArgs[6], 0.0f);  // negative pressure
    // Any ordered comparison with NaN is false, so a NaN does not count as above the threshold and
    // ends as 0 like the negative value.
    EXPECT_EQ(v->VertArgs[7], 0.0f);  // NaN
    EXPECT_EQ(v->VertArgs[8], pressure_to_height(2.0e-6f));
    for (int k = 9; k < 100; ++k) EXPECT_EQ(v->VertArgs[k], 0.0f) << k;
    EXPECT_EQ(v->VertArgs[100], pressure_to_height(850.0f));
    ASSERT_EQ(mrvClose_(), 1);
}

TEST_F(SimpleWriter, OtherVerticalSystemsAreCopiedUnchanged) {
    Args a;
    a.vertical = 2;
    // The values start at -1 and pass through 0 at k = 4, which the pressure conversion would turn
    // into 0 or other heights. Multiples of 0.25 are exact in a float, so equality is a fair
    // check.
    for (int k = 0; k < MAXVERTARGS; ++k) a.vert[k] = 0.25f * static_cast<float>(k) - 1.0f;
    const std::string path = dir.file("heights.mrv");
    ASSERT_EQ(a.create(path), 1);
    for (int k = 0; k < MAXVERTARGS; ++k) EXPECT_EQ(simple_dataset()->VertArgs[k], a.vert[k]) << k;
    for (int k = 0; k < MAXPROJARGS; ++k) EXPECT_EQ(simple_dataset()->ProjArgs[k], a.proj[k]) << k;
    ASSERT_EQ(mrvClose_(), 1);
}

TEST_F(SimpleWriter, CreateFillsTheDescriptorAndTheFileCarriesIt) {
    Args a;
    a.compressmode = 2;
    const std::string path = dir.file("fields.mrv");
    ASSERT_EQ(a.create(path), 1);
    const mrvstruct *v = simple_dataset();
    EXPECT_EQ(v->NumTimes, 3);
    EXPECT_EQ(v->NumVars, 2);
    EXPECT_EQ(v->Nr, 4);
    EXPECT_EQ(v->Nc, 5);
    EXPECT_EQ(v->Nl[0], 3);
    EXPECT_EQ(v->Nl[1], 2);
    EXPECT_EQ(v->CompressMode, 2);
    EXPECT_EQ(v->Mode, 'w');
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(v->TimeStamp[t], a.times[t]);
        EXPECT_EQ(v->DateStamp[t], a.dates[t]);
    }
    // The start values are inverted, minimum above maximum, so any ordinary first value lies below
    // the one and above the other.
    EXPECT_EQ(v->MinVal[0], 1.0e35f);  // nothing written yet
    EXPECT_EQ(v->MaxVal[0], -1.0e35f);
    // The position depends on the number of variables and steps: 946 + 236 + 96 + 10000 = 11278
    // for 2 variables and 3 steps.
    EXPECT_EQ(v->FirstGridPos, 946 + 118 * 2 + 32 * 3 + 10000);

    const int lowlev[2] = {4, 1};
    ASSERT_EQ(mrvSetLowLev(lowlev), 1);
    // Grids go in any order and a second write replaces the first.
    std::vector<float> g1 = ramp(60, -5.0f, 0.5f);
    std::vector<float> g2 = ramp(40, 100.0f, -2.0f);
    ASSERT_EQ(mrvWrite(3, 2, g2.data()), 1);
    // This grid is replaced by the next write, yet its largest value, 1000 + 59 = 1059, stays in
    // MaxVal: the range only widens and is not recomputed from the grids kept.
    ASSERT_EQ(mrvWrite(1, 1, ramp(60, 1000.0f, 1.0f).data()), 1);
    ASSERT_EQ(mrvWrite(1, 1, g1.data()), 1);
    ASSERT_EQ(mrvClose_(), 1);

    auto back = reopen(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->LowLev[0], 4);
    EXPECT_EQ(back->LowLev[1], 1);
    EXPECT_EQ(back->CompressMode, 2);
    EXPECT_FLOAT_EQ(back->MinVal[0], -5.0f);
    EXPECT_FLOAT_EQ(back->MaxVal[0], 1059.0f);  // the replaced grid widened it
    EXPECT_FLOAT_EQ(back->MinVal[1], 22.0f);
    EXPECT_FLOAT_EQ(back->MaxVal[1], 100.0f);
    std::vector<float> out(60);
    // The reader counts from 0 where the writer counts from 1, so (0, 0) is the grid of
    // mrvWrite(1, 1), and (2, 1) below is that of mrvWrite(3, 2).
    ASSERT_EQ(mrvReadGrid(back.get(), 0, 0, out.data()), 1);
    // Each level of 20 points spans 9.5 (var 1) and 38 (var 2): one step is
    // that over 65534.
    for (size_t i = 0; i < 60; ++i) EXPECT_NEAR(out[i], g1[i], 9.5f / 65534.0f + 1e-4f) << i;
    ASSERT_EQ(mrvReadGrid(back.get(), 2, 1, out.data()), 1);
    for (size_t i = 0; i < 40; ++i) EXPECT_NEAR(out[i], g2[i], 38.0f / 65534.0f + 1e-4f) << i;
    close_read(back.get());
}

TEST_F(SimpleWriter, CreateSimpleBuildsALatLonDatasetOfEqualLevelCounts) {
    const std::string path = dir.file("simple.mrv");
    const std::string names =
        std::string("u\0\0\0\0\0\0\0\0\0v\0\0\0\0\0\0\0\0\0w\0\0\0\0\0\0\0\0\0", 30);
    const int times[2] = {0, 10000};
    const int dates[2] = {1, 1};
    // The caller gives each increment right after its origin: 45 and 1.5, then 90 and 2.5. The
    // descriptor groups the origins first, hence the different order in the checks. All four
    // values differ, so a swap would be noticed.
    ASSERT_EQ(mrvCreateSimple(path.c_str(), 2, 3, 6, 7, 5, names.data(), times, dates, 45.0f, 1.5f,
                              90.0f, 2.5f, 0.25f, 0.75f),
              1);
    const mrvstruct *v = simple_dataset();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v->Nl[i], 5) << i;
    EXPECT_EQ(v->Nl[3], 0);  // only the dataset's variables
    EXPECT_EQ(v->Projection, 1);
    EXPECT_EQ(v->VerticalSystem, 1);
    EXPECT_EQ(v->CompressMode, 1);
    // Descriptor order: north, west, row increment, column increment.
    EXPECT_EQ(v->ProjArgs[0], 45.0f);
    EXPECT_EQ(v->ProjArgs[1], 90.0f);
    EXPECT_EQ(v->ProjArgs[2], 1.5f);
    EXPECT_EQ(v->ProjArgs[3], 2.5f);
    for (int k = 4; k < MAXPROJARGS; ++k) EXPECT_EQ(v->ProjArgs[k], 0.0f) << k;
    EXPECT_EQ(v->VertArgs[0], 0.25f);
    EXPECT_EQ(v->VertArgs[1], 0.75f);
    for (int k = 2; k < MAXVERTARGS; ++k) EXPECT_EQ(v->VertArgs[k], 0.0f) << k;
    ASSERT_EQ(mrvClose_(), 1);
}

TEST_F(SimpleWriter, CountsAboveTheLimitsAreRefusedWithoutOverrunningTheDescriptor) {
    // The caller's arrays really hold the large counts; the descriptor does not.
    std::vector<int> nl(31, 1);
    nl[30] = 77;  // would land in LowLev[0] if copied
    std::string names;
    for (int i = 0; i < 31; ++i) names += std::string("v\0\0\0\0\0\0\0\0\0", 10);
    names.replace(300, 10, std::string("OVERRUN\0\0\0", 10));  // would land in Units[0]
    std::vector<int> times(401), dates(401);
    for (int t = 0; t < 401; ++t) {
        times[t] = 0;
        dates[t] = t + 1;  // every step a day later
    }
    times[400] = 123456;  // would land in DateStamp[0]
    std::vector<float> proj(MAXPROJARGS, 1.0f), vert(MAXVERTARGS, 1.0f);

    struct Case {
        int numtimes, numvars;
        const char *verification;
    } cases[] = {
        {1, 31, "Too many variables: 31  (Maximum is 30)\n"},
        {401, 1, "Too many timesteps: 401  (Maximum is 400)\n"},
    };
    for (const Case &c : cases) {
        const std::string path = dir.file("big.mrv");
        int r = -1;
        const std::string out = capture_stdout([&] {
            r = mrvCreate(path.c_str(), c.numtimes, c.numvars, 2, 2, nl.data(), names.data(),
                          times.data(), dates.data(), 1, 1, proj.data(), 1, vert.data());
        });
        EXPECT_EQ(r, 0);
        // Other verification messages may come with this one, so it is only searched for, while
        // the creation line must be the very last output.
        EXPECT_NE(out.find(c.verification), std::string::npos) << out;
        const std::string last = "Error in mrvCreateSimpleFile: unable to create " + path + "\n";
        // Must stop the test when it fails: with a shorter output the unsigned subtraction in the
        // next statement would wrap and substr would throw.
        ASSERT_GE(out.size(), last.size());
        EXPECT_EQ(out.substr(out.size() - last.size()), last);
        // A failed creation keeps its descriptor, with the caller's counts.
        const mrvstruct *v = simple_dataset();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->NumVars, c.numvars);
        EXPECT_EQ(v->NumTimes, c.numtimes);
        EXPECT_EQ(v->LowLev[0], 0);
        EXPECT_EQ(v->Units[0][0], '\0');
        EXPECT_EQ(v->DateStamp[0], 1);
        // The numbers that lie beyond the descriptor's arrays are refused.
        const float grid[4] = {};
        // The refused counts stay in the descriptor, so in the first case variable 31 is within
        // NumVars and in the second step 401 is within NumTimes. A check against the dataset's
        // counts alone would let them through; the array limits have to be checked as well.
        EXPECT_EQ(capture_stdout([&] { r = mrvWrite(1, 31, grid); }),
                  "Error in mrvWrite: bad variable number: 31\n");
        EXPECT_EQ(capture_stdout([&] { r = mrvWrite(401, 1, grid); }),
                  "Error in mrvWrite: bad timestep number: 401\n");
        EXPECT_EQ(capture_stdout([&] { r = mrvSetUnits(31, "K"); }),
                  "Error: bad variable number in mrvSetUnits\n");
        std::vector<int> lowlev(31, 3);
        EXPECT_EQ(mrvSetLowLev(lowlev.data()), 1);
        // Low levels go to the dataset's variables, never past the array.
        const int filled = c.numvars < MAXVARS ? c.numvars : MAXVARS;
        EXPECT_EQ(simple_dataset()->LowLev[filled - 1], 3);
        if (filled < MAXVARS) {
            EXPECT_EQ(simple_dataset()->LowLev[filled], 0);
        }
        EXPECT_EQ(simple_dataset()->VarName[0][0], 'v');  // LowLev[30] would land here
        // Closing rewrites nothing valid: the close fails and releases all.
        capture_stdout([&] { r = mrvClose_(); });
        EXPECT_EQ(r, 0);
        EXPECT_EQ(simple_dataset(), nullptr);
    }
}

TEST_F(SimpleWriter, RefusedHeaderPrintsVerificationThenTheCreationLine) {
    Args a;
    // One below the smallest row count accepted, with everything else valid, so the whole output
    // can be compared exactly.
    a.nr = 1;
    const std::string path = dir.file("refused.mrv");
    int r = -1;
    EXPECT_EQ(capture_stdout([&] { r = a.create(path); }),
              "Too few rows: 1 (2 is minimum)\n"
              "Error in mrvCreateSimpleFile: unable to create " +
                  path + "\n");
    EXPECT_EQ(r, 0);
    ASSERT_NE(simple_dataset(), nullptr);
    // The file was opened before the header was refused and stays open.
    EXPECT_EQ(simple_dataset()->Mode, 'w');
    EXPECT_GE(simple_dataset()->FileDesc, 0);
    // Closing writes nothing into the file without a header and says so;
    // the dataset is gone.
    EXPECT_EQ(capture_stdout([&] { r = mrvClose_(); }),
              "Error in mrvCloseFile: the file has no header (its creation failed), nothing "
              "written\n");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(simple_dataset(), nullptr);
}

// Here even the open fails, because the folders in the path do not exist. The descriptor is kept
// all the same, but without an open file, so the close reports a bad argument and still releases
// it.
TEST_F(SimpleWriter, FileThatCannotBeCreated) {
    Args a;
    const std::string path = dir.file("no/such/folder/x.mrv");
    int r = -1;
    EXPECT_EQ(capture_stdout([&] { r = a.create(path); }),
              "Error in mrvCreateFile: open failed: " + std::string(strerror(ENOENT)) +
                  "\n"
                  "Error in mrvCreateSimpleFile: unable to create " +
                  path + "\n");
    EXPECT_EQ(r, 0);
    ASSERT_NE(simple_dataset(), nullptr);
    EXPECT_EQ(capture_stdout([&] { r = mrvClose_(); }),
              "Error in mrvCloseFile: bad mrvstruct argument\n");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(simple_dataset(), nullptr);
}

TEST_F(SimpleWriter, NoMemoryForTheDescriptor) {
#ifdef MRV_TEST_SANITIZED
    GTEST_SKIP() << "allocation failure is injected only without a sanitizer";
#else
    Args a;
    const std::string path = dir.file("nomem.mrv");
    int r = -1;
    // The flag covers the creation alone and is cleared before the first check, so that the checks
    // run with normal allocation.
    fail_descriptor_alloc = true;
    const std::string out = capture_stdout([&] { r = a.create(path); });
    fail_descriptor_alloc = false;
    EXPECT_EQ(out, "Error in mrvCreateSimpleFile: unable to create " + path + "\n");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(simple_dataset(), nullptr);
    // A missing file, together with the absence of any message from mrvCreateFile, shows that the
    // descriptor is allocated before the file is opened.
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(capture_stdout([&] { r = mrvClose_(); }), "Error: mrvClose: no file to close\n");
#endif
}

TEST_F(SimpleWriter, ASecondCreateLeavesTheEarlierDatasetOpen) {
    Args a;
    const std::string first = dir.file("first.mrv"), second = dir.file("second.mrv");
    ASSERT_EQ(a.create(first), 1);
    // Must be saved before the second creation, after which simple_dataset() returns only the new
    // dataset and this one can no longer be reached through the simple calls.
    mrvstruct *earlier = simple_dataset();
    ASSERT_EQ(a.create(second), 1);
    EXPECT_NE(simple_dataset(), earlier);
    EXPECT_EQ(earlier->Mode, 'w');  // neither closed nor released
    EXPECT_EQ(mrvClose_(), 1);
    // mrvClose_ above acted on the second dataset. For this one closing and freeing are two calls,
    // in this order, because the close still needs the descriptor.
    EXPECT_EQ(mrvCloseFile(earlier), 1);  // the caller can still complete it
    mrvFreeStruct(earlier);
    EXPECT_TRUE(exists(first));
    EXPECT_TRUE(exists(second));
}

TEST_F(SimpleWriter, AbandonClosesWithoutRewritingTheHeader) {
    Args a;
    const std::string path = dir.file("abandoned.mrv");
    ASSERT_EQ(a.create(path), 1);
    // Read now, since the descriptor is gone after abandon_simple.
    const int fd = simple_dataset()->FileDesc;
    ASSERT_EQ(mrvWrite(1, 1, ramp(60, 3.0f, 1.0f).data()), 1);
    EXPECT_EQ(capture_stdout([] { abandon_simple(); }), "");
    EXPECT_EQ(simple_dataset(), nullptr);
    // fcntl gives -1 for a descriptor that is not open. This has to come before reopen, which
    // could be given the same number again.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the file was left open";
    // The header still holds the values of creation, not those of the grid.
    auto back = reopen(path);
    ASSERT_TRUE(back);
    // The grid held 3 to 62, so a rewritten header would show those two values.
    EXPECT_EQ(back->MinVal[0], 1.0e35f);
    EXPECT_EQ(back->MaxVal[0], -1.0e35f);
    close_read(back.get());
    // Without a dataset it does nothing.
    EXPECT_EQ(capture_stdout([] { abandon_simple(); }), "");
}

TEST_F(SimpleWriter, FileHasExactlyTheBytesOfTheFormat) {
    mrvtest::Tiny t;
    const std::string path = dir.file("tiny.mrv");
    const int nl = 1;
    std::string names = t.name;
    // mrvCreate takes fields of 10 bytes without a length, so the name is padded with NULs to a
    // full field.
    names.resize(10, '\0');
    ASSERT_EQ(mrvCreate(path.c_str(), 1, 1, 2, 2, &nl, names.data(), &t.time, &t.date, 1, 1, t.proj,
                        1, t.vert),
              1);
    // Low level and units are set after creation and reach the header when mrvClose_ rewrites it,
    // so the comparison covers that path too.
    ASSERT_EQ(mrvSetLowLev(&t.lowlev), 1);
    ASSERT_EQ(mrvSetUnits(1, t.units.c_str()), 1);
    ASSERT_EQ(mrvWrite(1, 1, t.grid), 1);
    ASSERT_EQ(mrvClose_(), 1);
    const std::vector<unsigned char> got = mrvtest::read_file(path);
    const std::vector<unsigned char> want = mrvtest::expected_tiny_file(t);
    // Sizes are compared first and end the test if they differ, so the loop never indexes past the
    // shorter of the two.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "first difference at byte " << i;
}

}  // namespace
