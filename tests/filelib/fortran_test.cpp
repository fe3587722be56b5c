// Tests of the Fortran-callable writer: the text conversions, every check of
// mrvcreate_ with its message and its place in the order, texts declared
// shorter than the widths the routines read, mrvquarnfile_, and the exact
// bytes of a file written through this interface.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "friends/plugin_hooks.h"
#include "private/internal.h"
#include "test_support.h"
#include "tiny_file.h"

namespace {

using mrvtest::capture_stdout;

// Any failure of stat counts as absence, whatever its cause, so a false result does not tell a
// missing file from a path that cannot be reached.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// ---- copy_string and copy_string2 --------------------------------------------

TEST(CopyString, EndsAtTheFirstBlankOrAtLenMinusOne) {
    // len is the width the routine is told, not the size of src. It may exceed src when a blank or
    // NUL comes first: "abc def" with len 100 ends at byte 3. With no blank the last byte goes to
    // the NUL, so "abcdef" with len 4 gives "abc".
    struct Case {
        std::string src;
        int len;
        std::string want;
    } cases[] = {
        {"abc def", 100, "abc"},
        {"dir/a b.mrv" + std::string(89, ' '), 100, "dir/a"},
        {std::string(120, 'x'), 100, std::string(99, 'x')},
        {"abcdef", 4, "abc"},
        {"   x", 10, ""},
        {"abc", 1, ""},
        {"ab\0cd  ", 7, "ab"},  // a NUL ends the text like a blank
    };
    for (const Case &c : cases) {
        // The buffer is longer than the largest len and filled with '#', so a stray write shows.
        // For "abc" the NUL sits at byte 3 and byte 4 must still be '#'.
        std::vector<char> dst(130, '#');
        copy_string(dst.data(), c.src.data(), c.len);
        EXPECT_EQ(std::string(dst.data()), c.want) << c.src.substr(0, 12) << " len " << c.len;
        // Nothing is written past the terminating NUL.
        EXPECT_EQ(dst[c.want.size() + 1], '#');
    }
    // With no room even for a NUL the destination must stay untouched. All four bytes are compared
    // by count because no terminator is there to end the text.
    for (int len : {0, -1}) {
        char dst[4] = {'#', '#', '#', '#'};
        copy_string(dst, "abc", len);
        EXPECT_EQ(std::string(dst, 4), "####") << len;
    }
}

TEST(CopyString2, DropsTrailingBlanksAndKeepsNineCharacters) {
    // In contrast to copy_string, leading and inner blanks survive here, the rest of the len bytes
    // is filled with NULs, and the text length is returned. The last byte is always a NUL, so a
    // width of 10 leaves nine characters and a width of 2 leaves one.
    struct Case {
        std::string src;  // exactly len bytes
        int len;
        // Built with an explicit count, since a plain literal would end at its first NUL and lose
        // the padding that is to be compared.
        std::string bytes;  // all len bytes of the result
        int length;
    } cases[] = {
        {"ABC       ", 10, std::string("ABC\0\0\0\0\0\0\0", 10), 3},
        {"ABCDEFGHIJ", 10, std::string("ABCDEFGHI\0", 10), 9},
        {"A         ", 10, std::string("A\0\0\0\0\0\0\0\0\0", 10), 1},
        {" A B      ", 10, std::string(" A B\0\0\0\0\0\0", 10), 4},
        {"AB  C     ", 10, std::string("AB  C\0\0\0\0\0", 10), 5},
        {"          ", 10, std::string(10, '\0'), 0},
        // The cut comes first, then the blanks before it go.
        {"ABCDEFGH J", 10, std::string("ABCDEFGH\0\0", 10), 8},
        {std::string("AB\0\0\0\0\0\0\0\0", 10), 10, std::string("AB\0\0\0\0\0\0\0\0", 10), 2},
        {"xy", 2, std::string("x\0", 2), 1},
    };
    for (const Case &c : cases) {
        std::vector<char> dst(16, '#');
        EXPECT_EQ(copy_string2(dst.data(), c.src.data(), c.len), c.length) << c.src;
        EXPECT_EQ(std::string(dst.data(), c.len), c.bytes) << c.src;
        // The padding must stop at len: the byte right after it belongs to the caller.
        EXPECT_EQ(dst[c.len], '#') << c.src;
    }
    char dst[2] = {'#', '#'};
    EXPECT_EQ(copy_string2(dst, "ab", 0), 0);
    EXPECT_EQ(std::string(dst, 2), "##");
}

// ---- mrvcreate_ ---------------------------------------------------------------

// Valid arguments of mrvcreate_: 3 variables of 4, 2 and 3 levels, 2 steps,
// a 3 x 4 lat/lon grid, levels in km.  Cases change what they test.
struct FArgs {
    // Empty until a test sets it. Its size is passed as the declared width, so the blanks that pad
    // it count.
    std::string name;
    int numtimes = 2, numvars = 3, nr = 3, nc = 4;
    // One entry per variable. The tallest has 4 levels, which fixes how many vert entries the
    // cases for vertical systems 2 and 3 expect to be checked.
    std::vector<int> nl{4, 2, 3};
    // Three fields of 10 bytes with no separator: the name of variable i starts at byte 10 * (i -
    // 1), so blanking bytes 20 to 29 empties the third.
    std::string varnames = "temp      pres      wind      ";
    std::vector<int> times{0, 120000};
    std::vector<int> dates{1, 1};
    int compressmode = 1, projection = 1, vertical = 1;
    std::vector<float> proj = std::vector<float>(MAXPROJARGS, 0.0f);
    std::vector<float> vert = std::vector<float>(MAXVERTARGS, 0.0f);
    FArgs() {
        // Valid for every projection: 10 and 20 are fine latitudes and
        // longitudes, increments and spacings positive.
        const float p[7] = {10.0f, 20.0f, 1.0f, 1.0f, 5.0f, 2.0f, 0.5f};
        for (int k = 0; k < 7; ++k) proj[k] = p[k];
        // Increasing heights serve systems 1 and 2; system 3 sets pressures.
        for (int k = 0; k < MAXVERTARGS; ++k) vert[k] = 0.5f * static_cast<float>(k);
        vert[1] = 0.5f;
    }
    // Numbers go by address, as Fortran passes them. The widths of the two texts follow by value
    // after all other arguments, file name first, then the width of one variable name. That second
    // width stays 10, so cases that replace varnames must keep 10-byte fields.
    int call() const {
        return mrvcreate_(name.data(), &numtimes, &numvars, &nr, &nc, nl.data(), varnames.data(),
                          times.data(), dates.data(), &compressmode, &projection, proj.data(),
                          &vertical, vert.data(), name.size(), 10);
    }
};

class FortranWriter : public ::testing::Test {
protected:
    // Runs also when an ASSERT leaves a test early with a dataset still open. simple_dataset() is
    // shared state, so a leftover would reach the next test, such as the one that expects no
    // dataset at all. The call comes before the member dir is destroyed.
    void TearDown() override { abandon_simple(); }
    mrvtest::TempDir dir;
    // resize pads a short path but also cuts a long one at 100 bytes. The path of the temporary
    // directory must therefore be short, and free of blanks, or the routine would open another
    // name than the one exists() looks for.
    std::string padded(const std::string &file) const {
        std::string s = dir.file(file);
        s.resize(100, ' ');
        return s;
    }
};

// One row of the table: change is applied to a fresh, valid FArgs, so a row differs from a good
// call only in what it sets.
struct CheckCase {
    // This is the whole expected output, not a part of it, so a second message after the first
    // would fail the row.
    const char *message;  // empty: the checks pass and the file is created
    std::function<void(FArgs &)> change;
};

const float big = 1.0e30f;

// Rows that spoil two arguments pin the order of the checks, because the message must name the one
// tested first. Moving a check in mrvcreate_ can break such a row even if each check still works
// alone.
const CheckCase check_cases[] = {
    {"", [](FArgs &) {}},
    {"Error: numtimes invalid\n", [](FArgs &a) { a.numtimes = 0; }},
    {"Error: numtimes invalid\n", [](FArgs &a) { a.numtimes = -4; }},
    // Everything wrong at once: only the first check speaks.
    {"Error: numtimes invalid\n",
     [](FArgs &a) {
         a.numtimes = 0;
         a.numvars = 0;
         a.nr = 0;
         a.nc = 0;
         a.nl = {0, 0, 0};
         a.varnames = std::string(30, ' ');
         a.compressmode = 3;
         a.projection = 9;
         a.vertical = 9;
     }},
    {"Error: numvars invalid\n", [](FArgs &a) { a.numvars = 0; }},
    // The name buffer holds 30 names: a larger count is refused before any is read.
    {"Error: numvars invalid\n",
     [](FArgs &a) {
         // nl and varnames grow along with the count, to 31 entries and 31 * 10 = 310 bytes. Their
         // zero levels and blank names would draw messages of their own, so this message shows
         // that the count is tested first.
         a.numvars = 31;
         a.nl.assign(31, 0);
         a.varnames = std::string(310, ' ');
     }},
    {"Error: nr invalid\n",
     [](FArgs &a) {
         // Both dimensions are bad and nr speaks first. The next row shows that 2 is the smallest
         // size accepted.
         a.nr = 1;
         a.nc = 1;
     }},
    {"",
     [](FArgs &a) {
         a.nr = 2;
         a.nc = 2;
     }},
    {"Error: nc invalid\n", [](FArgs &a) { a.nc = 1; }},
    {"Error: nl(2) invalid\n",
     [](FArgs &a) {
         // Zero is refused like a negative number, and the lower variable is reported although the
         // third is bad too.
         a.nl[1] = 0;
         a.nl[2] = -1;
     }},
    {"Error: nl(1) invalid\n",
     [](FArgs &a) {
         // The first name is blank as well, so the level count of a variable is tested before its
         // name.
         a.nl[0] = -1;
         a.varnames = std::string(30, ' ');
     }},
    {"Error: unitialized varname(3)\n", [](FArgs &a) { a.varnames.replace(20, 10, 10, ' '); }},
    {"Error: unitialized varname(1)\n",
     [](FArgs &a) {
         a.varnames.replace(0, 10, 10, ' ');
         a.times[0] = -1;
     }},
    {"Error: times(1) invalid\n",
     [](FArgs &a) {
         a.times[0] = -1;
         a.compressmode = 0;
     }},
    // Step 1 is checked whole before step 2.
    {"Error: dates(1) invalid\n",
     [](FArgs &a) {
         a.times[1] = -1;
         a.dates[0] = -1;
     }},
    {"Error: times(2) invalid\n",
     [](FArgs &a) {
         a.times[1] = -1;
         a.dates[1] = -1;
     }},
    {"Error: compressmode invalid\n",
     [](FArgs &a) {
         // The accepted modes are 1, 2 and 4: 3 lies inside that range and is still refused, so a
         // plain range test would not do.
         a.compressmode = 3;
         a.projection = -1;
     }},
    {"Error: compressmode invalid\n", [](FArgs &a) { a.compressmode = 0; }},
    {"", [](FArgs &a) { a.compressmode = 2; }},
    {"", [](FArgs &a) { a.compressmode = 4; }},
    // Projection 1 names its four arguments.
    {"Error: northlat (proj_args(1)) invalid\n",
     [](FArgs &a) {
         // The bad vertical system stays unmentioned, since the projection and its arguments are
         // tested before it.
         a.proj[0] = big;
         a.vertical = 7;
     }},
    {"Error: westlon (proj_args(2)) invalid\n",
     [](FArgs &a) {
         a.proj[1] = big;
         a.proj[2] = big;
     }},
    {"Error: latinc (proj_args(3)) invalid\n", [](FArgs &a) { a.proj[2] = 5.0e35f; }},
    {"Error: loninc (proj_args(4)) invalid\n", [](FArgs &a) { a.proj[3] = INFINITY; }},
    {"", [](FArgs &a) { a.proj[1] = 9.9e29f; }},
    {"", [](FArgs &a) { a.proj[1] = NAN; }},
    {"",
     [](FArgs &a) {
         // Only the upper side is limited, so a huge negative value passes. proj[4] is the fifth
         // entry, which projection 1 does not use, and its content is ignored.
         a.proj[1] = -big;
         a.proj[4] = big;
     }},
    // Each other projection checks its own number of entries, in order.
    {"Error: proj_args(4) invalid\n",
     [](FArgs &a) {
         a.projection = 0;
         a.proj[3] = big;
     }},
    {"",
     [](FArgs &a) {
         // Index 4 is proj_args(5), one past the four entries projection 0 uses. The rows below
         // set the same edge for the others: six entries for projection 2, five for 3 and seven
         // for 4.
         a.projection = 0;
         a.proj[4] = big;
     }},
    {"Error: proj_args(6) invalid\n",
     [](FArgs &a) {
         a.projection = 2;
         a.proj[5] = big;
     }},
    {"Error: proj_args(1) invalid\n",
     [](FArgs &a) {
         a.projection = 2;
         a.proj[0] = big;
         a.proj[5] = big;
     }},
    {"",
     [](FArgs &a) {
         a.projection = 2;
         a.proj[6] = big;
     }},
    {"Error: proj_args(5) invalid\n",
     [](FArgs &a) {
         a.projection = 3;
         a.proj[4] = big;
     }},
    {"",
     [](FArgs &a) {
         a.projection = 3;
         a.proj[5] = big;
     }},
    {"Error: proj_args(7) invalid\n",
     [](FArgs &a) {
         a.projection = 4;
         a.proj[6] = big;
     }},
    {"",
     [](FArgs &a) {
         a.projection = 4;
         a.proj[7] = big;
     }},
    {"Error: projection invalid\n",
     [](FArgs &a) {
         a.projection = 5;
         a.vertical = 9;
     }},
    {"Error: projection invalid\n", [](FArgs &a) { a.projection = -1; }},
    // Vertical systems 0 and 1 name their two arguments.
    {"Error: bottomhgt (vert_args(1)) invalid\n",
     [](FArgs &a) {
         a.vert[0] = big;
         a.vert[1] = big;
     }},
    {"Error: hgtinc (vert_args(2)) invalid\n",
     [](FArgs &a) {
         a.vertical = 0;
         a.vert[1] = big;
     }},
    {"", [](FArgs &a) { a.vert[2] = big; }},
    // Systems 2 and 3 check one entry per level of the tallest variable.
    {"Error: vert_args(4) invalid\n",
     [](FArgs &a) {
         // The tallest variable has 4 levels, so vert[3] is the last entry tested. The next row
         // puts the same value in vert[4] and passes.
         a.vertical = 2;
         a.vert[3] = big;
     }},
    {"",
     [](FArgs &a) {
         a.vertical = 2;
         a.vert[4] = big;
     }},
    {"Error: vert_args(2) invalid\n",
     [](FArgs &a) {
         a.vertical = 3;
         // The loop rewrites the whole array with values falling from 1000 in steps of 5, so the
         // bad entry has to be planted after it.
         for (int k = 0; k < MAXVERTARGS; ++k) a.vert[k] = 1000.0f - 5.0f * static_cast<float>(k);
         a.vert[1] = big;
     }},
    {"",
     [](FArgs &a) {
         a.vertical = 3;
         for (int k = 0; k < MAXVERTARGS; ++k) a.vert[k] = 1000.0f - 5.0f * static_cast<float>(k);
         a.vert[4] = big;
     }},
    {"Error: vertical invalid\n", [](FArgs &a) { a.vertical = 4; }},
    {"Error: vertical invalid\n", [](FArgs &a) { a.vertical = -1; }},
};

TEST_F(FortranWriter, CreateChecksEveryArgumentInOrder) {
    int index = 0;
    for (const CheckCase &c : check_cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        // Each row gets its own file name, so exists() cannot be misled by a file that an earlier
        // row left. The increment comes after the trace text, which keeps both on the same number.
        const std::string file = "c" + std::to_string(index++) + ".mrv";
        FArgs a;
        a.name = padded(file);
        c.change(a);
        // -1 is neither of the two results, so it cannot pass for an answer of the call.
        int r = -1;
        const std::string out = capture_stdout([&] { r = a.call(); });
        const bool pass = c.message[0] == '\0';
        EXPECT_EQ(out, c.message);
        EXPECT_EQ(r, pass ? 1 : 0);
        EXPECT_EQ(exists(dir.file(file)), pass);
        EXPECT_EQ(simple_dataset() != nullptr, pass) << "a refused call made a dataset";
        if (pass) {
            // Closing is part of the loop's logic: the null check on simple_dataset() in a later
            // refused row holds only if no earlier dataset is still open.
            EXPECT_EQ(capture_stdout([&] { r = mrvclose_(); }), "");
            EXPECT_EQ(r, 1);
        }
    }
}

TEST_F(FortranWriter, ARefusedCallKeepsTheOpenDataset) {
    FArgs a;
    a.name = padded("open.mrv");
    ASSERT_EQ(a.call(), 1);
    // Only the address is kept for comparison. The refusal below must come before the routine
    // touches the current dataset, and the final close shows that the first file is still usable.
    mrvstruct *open = simple_dataset();
    FArgs b;
    b.name = padded("other.mrv");
    b.nc = 0;
    EXPECT_EQ(capture_stdout([&] { b.call(); }), "Error: nc invalid\n");
    EXPECT_EQ(simple_dataset(), open);
    EXPECT_EQ(mrvclose_(), 1);
}

TEST_F(FortranWriter, CreateSimpleMapsItsSixRealsOntoTheNamedChecks) {
    struct Case {
        // The six reals arrive with latinc before westlon, while proj_args holds westlon second
        // and latinc third. Hence which = 1 is reported as proj_args(3) and which = 2 as
        // proj_args(2).
        int which;  // 0..5: northlat, latinc, westlon, loninc, bottomhgt, hgtinc
        const char *message;
    } cases[] = {
        {0, "Error: northlat (proj_args(1)) invalid\n"},
        {1, "Error: latinc (proj_args(3)) invalid\n"},
        {2, "Error: westlon (proj_args(2)) invalid\n"},
        {3, "Error: loninc (proj_args(4)) invalid\n"},
        {4, "Error: bottomhgt (vert_args(1)) invalid\n"},
        {5, "Error: hgtinc (vert_args(2)) invalid\n"},
    };
    const std::string names = "u         v         ";
    const int times[1] = {0}, dates[1] = {1};
    const int nt = 1, nv = 2, nr = 3, nc = 3, nl = 4;
    for (const Case &c : cases) {
        // All six values differ, so two of them swapped on the way would show up in the
        // comparisons at the end of this test.
        float r6[6] = {45.0f, 1.5f, 90.0f, 2.5f, 0.25f, 0.75f};
        r6[c.which] = big;
        const std::string name = padded("s.mrv");
        int r = -1;
        EXPECT_EQ(capture_stdout([&] {
                      r = mrvcreatesimple_(name.data(), &nt, &nv, &nr, &nc, &nl, names.data(),
                                           times, dates, &r6[0], &r6[1], &r6[2], &r6[3], &r6[4],
                                           &r6[5], name.size(), 10);
                  }),
                  c.message);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(simple_dataset(), nullptr);
    }
    // A count above the limit never reaches the level array's end.
    const int nv31 = 31;
    // 31 names of 10 letters, none blank, so that nothing but the count can cause the refusal.
    const std::string names31(310, 'a');
    const float r6[6] = {45.0f, 1.5f, 90.0f, 2.5f, 0.25f, 0.75f};
    const std::string name = padded("s31.mrv");
    EXPECT_EQ(capture_stdout([&] {
                  mrvcreatesimple_(name.data(), &nt, &nv31, &nr, &nc, &nl, names31.data(), times,
                                   dates, &r6[0], &r6[1], &r6[2], &r6[3], &r6[4], &r6[5],
                                   name.size(), 10);
              }),
              "Error: numvars invalid\n");

    // Valid arguments: the descriptor of mrvCreateSimple.
    int r = -1;
    EXPECT_EQ(capture_stdout([&] {
                  r = mrvcreatesimple_(name.data(), &nt, &nv, &nr, &nc, &nl, names.data(), times,
                                       dates, &r6[0], &r6[1], &r6[2], &r6[3], &r6[4], &r6[5],
                                       name.size(), 10);
              }),
              "");
    ASSERT_EQ(r, 1);
    const mrvstruct *v = simple_dataset();
    // The simple call takes a single level count, which has to be spread over both variables.
    EXPECT_EQ(v->Nl[0], 4);
    EXPECT_EQ(v->Nl[1], 4);
    EXPECT_EQ(v->Projection, 1);
    EXPECT_EQ(v->VerticalSystem, 1);
    EXPECT_EQ(v->CompressMode, 1);
    // In descriptor order: the second real passed, 1.5, ends in slot 2 and the third, 90, in slot
    // 1.
    const float proj[4] = {45.0f, 90.0f, 1.5f, 2.5f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v->ProjArgs[k], proj[k]) << k;
    EXPECT_EQ(v->VertArgs[0], 0.25f);
    EXPECT_EQ(v->VertArgs[1], 0.75f);
    EXPECT_EQ(std::string(v->VarName[0]), "u");
    EXPECT_EQ(std::string(v->VarName[1]), "v");
    EXPECT_EQ(mrvclose_(), 1);
}

TEST_F(FortranWriter, FileNameEndsAtItsFirstBlankAndKeepsNinetyNineCharacters) {
    // An inner blank cuts the name.
    FArgs a;
    a.name = padded("cut here.mrv");
    ASSERT_EQ(a.call(), 1);
    ASSERT_EQ(mrvclose_(), 1);
    EXPECT_TRUE(exists(dir.file("cut")));
    EXPECT_FALSE(exists(dir.file("cut here.mrv")));

    // 120 characters without a blank: the first 99 are the name.
    std::string long_name = dir.file("");
    // The name has no blank and no padding, so only the limit can end it. The directory part must
    // be shorter than 99 bytes for the cut to fall among the added letters.
    long_name.resize(120, 'n');
    FArgs b;
    b.name = long_name;
    ASSERT_EQ(b.call(), 1);
    ASSERT_EQ(mrvclose_(), 1);
    EXPECT_TRUE(exists(long_name.substr(0, 99)));
    EXPECT_FALSE(exists(long_name.substr(0, 100)));
}

// ---- Texts declared shorter than the routine reads -------------------------------

// A heap copy of exactly the declared bytes, so that a read past them is an
// error under the address sanitizer, followed in a second copy by bytes that
// are not blanks, so that a read past them changes the result in any build.
struct ShortText {
    // Neither copy ends in a NUL, so both pointers are usable only together with width.
    std::unique_ptr<char[]> exact, trailed;
    size_t width;
    ShortText(const std::string &text, const std::string &after)
        : exact(new char[text.size()]), trailed(new char[text.size() + after.size()]),
          width(text.size()) {
        std::memcpy(exact.get(), text.data(), text.size());
        std::memcpy(trailed.get(), text.data(), text.size());
        std::memcpy(trailed.get() + text.size(), after.data(), after.size());
    }
};

TEST_F(FortranWriter, ShortFileNameIsReadNoFurtherThanItsWidth) {
    const std::string path = dir.file("short.mrv");
    // The junk follows ".mrv" directly and has no blank, so a routine that read its usual 100
    // bytes would create a file with a longer name.
    ShortText name(path, "JUNK_WITHOUT_BLANKS_" + std::string(100, 'x'));
    for (const char *text : {name.exact.get(), name.trailed.get()}) {
        FArgs a;
        a.name.clear();
        int r =
            mrvcreate_(text, &a.numtimes, &a.numvars, &a.nr, &a.nc, a.nl.data(), a.varnames.data(),
                       a.times.data(), a.dates.data(), &a.compressmode, &a.projection,
                       a.proj.data(), &a.vertical, a.vert.data(), name.width, 10);
        ASSERT_EQ(r, 1);
        ASSERT_EQ(mrvclose_(), 1);
        EXPECT_TRUE(exists(path));
        // Removed between the passes, so the second pass cannot succeed on the file of the first.
        // The directory must then be empty, which exposes a file made under any other name.
        ASSERT_EQ(std::remove(path.c_str()), 0);
    }
    EXPECT_EQ(std::filesystem::is_empty(dir.path()), true) << "a name ran past its width";
}

TEST_F(FortranWriter, ShortUnitTextCountsAsPaddedWithBlanks) {
    FArgs a;
    a.name = padded("units.mrv");
    ASSERT_EQ(a.call(), 1);
    ShortText degc("degC", "XXXXXXXXXXXXXXXXXXXXXXXX");
    // Four letters and 15 blanks make the 19 characters of a unit, and the NUL is byte 20. The
    // blanks are stored, in contrast to variable names, where they are dropped.
    const std::string want = std::string("degC") + std::string(15, ' ') + '\0';
    for (const char *text : {degc.exact.get(), degc.trailed.get()}) {
        const int var = 2;
        EXPECT_EQ(mrvsetunits_(&var, text, degc.width), 1);
        EXPECT_EQ(std::string(simple_dataset()->Units[1], 20), want);
    }
    // A field of 19 or more is cut at 19, trailing blanks and all.
    struct Case {
        // The declared width is the size of this string, so the empty one is a field of width 0
        // and reads as 19 blanks.
        std::string field;
        std::string stored;
    } cases[] = {
        {"metres per second squared", std::string("metres per second s\0", 20)},
        {"K" + std::string(29, ' '), "K" + std::string(18, ' ') + '\0'},
        {std::string(19, ' '), std::string(19, ' ') + '\0'},
        {"", std::string(19, ' ') + '\0'},
    };
    for (const Case &c : cases) {
        const int var = 1;
        EXPECT_EQ(mrvsetunits_(&var, c.field.data(), c.field.size()), 1) << c.field;
        EXPECT_EQ(std::string(simple_dataset()->Units[0], 20), c.stored) << c.field;
    }
    // The dataset has three variables, so 4 is the first number out of range. The refusal must
    // leave the dataset open for the close below.
    const int bad = 4;
    int r = -1;
    EXPECT_EQ(capture_stdout([&] { r = mrvsetunits_(&bad, "K", 1); }),
              "Error: bad variable number in mrvSetUnits\n");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(mrvclose_(), 1);
}

TEST_F(FortranWriter, ShortNameFieldsKeepTheirPlacesAndStayInsideTheArray) {
    // One name declared 4 wide: its field starts at 0 and ends after 4 bytes.
    ShortText one("Temp", "ERATURE!!!");
    for (const char *text : {one.exact.get(), one.trailed.get()}) {
        FArgs a;
        a.name = padded("n1.mrv");
        a.numvars = 1;
        int r = mrvcreate_(a.name.data(), &a.numtimes, &a.numvars, &a.nr, &a.nc, a.nl.data(), text,
                           a.times.data(), a.dates.data(), &a.compressmode, &a.projection,
                           a.proj.data(), &a.vertical, a.vert.data(), a.name.size(), one.width);
        ASSERT_EQ(r, 1);
        EXPECT_EQ(std::string(simple_dataset()->VarName[0], 10),
                  std::string("Temp\0\0\0\0\0\0", 10));
        ASSERT_EQ(mrvclose_(), 1);
    }
    // Two names declared 4 wide: the second field would start at byte 10,
    // past the 8 bytes the caller has, so it reads as blank.
    ShortText two("TempPres", "ABCDEFGHIJKLMNOP");
    // The caller owns 2 * 4 = 8 bytes. In the second copy byte 10 is a 'C', so a routine that read
    // on would find a name there and accept the call instead of reporting a blank one.
    for (const char *text : {two.exact.get(), two.trailed.get()}) {
        FArgs a;
        a.name = padded("n2.mrv");
        a.numvars = 2;
        int r = -1;
        EXPECT_EQ(capture_stdout([&] {
                      // The last argument is the width of one name, 4. two.width is 8, the size of
                      // both together, and would be wrong here.
                      r = mrvcreate_(a.name.data(), &a.numtimes, &a.numvars, &a.nr, &a.nc,
                                     a.nl.data(), text, a.times.data(), a.dates.data(),
                                     &a.compressmode, &a.projection, a.proj.data(), &a.vertical,
                                     a.vert.data(), a.name.size(), 4);
                  }),
                  "Error: unitialized varname(2)\n");
        EXPECT_EQ(r, 0);
    }
    // Fields wider than 10 are still read at 10-byte places.
    const std::string wide = "abcdefghijklmnopqrstuvwxyz";
    FArgs a;
    a.name = padded("n3.mrv");
    a.numvars = 2;
    ASSERT_EQ(mrvcreate_(a.name.data(), &a.numtimes, &a.numvars, &a.nr, &a.nc, a.nl.data(),
                         wide.data(), a.times.data(), a.dates.data(), &a.compressmode,
                         &a.projection, a.proj.data(), &a.vertical, a.vert.data(), a.name.size(),
                         13),
              1);
    EXPECT_EQ(std::string(simple_dataset()->VarName[0]), "abcdefghi");
    EXPECT_EQ(std::string(simple_dataset()->VarName[1]), "klmnopqrs");
    EXPECT_EQ(mrvclose_(), 1);
}

// ---- The other routines ---------------------------------------------------------

TEST_F(FortranWriter, RoutinesWithoutADataset) {
    const int one = 1;
    const int lowlev[1] = {0};
    const float grid[9] = {};
    const int16_t q = 1;
    struct Case {
        // The lambdas hold references to the locals above, so they may only run inside this test.
        // The arguments just have to exist: each call is expected to stop at the missing dataset.
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {[&] { return mrvwrite_(&one, &one, grid); },
         "Error: must call mrvCreate before mrvWrite\n"},
        {[&] { return mrvsetunits_(&one, "K", 1); },
         "Error: must call mrvCreate before mrvSetUnits\n"},
        {[&] { return mrvsetlowlev_(lowlev); }, "Error: must call mrvCreate before mrvSetLowLev\n"},
        {[&] { return mrvquarnfile_(&one, &one, &q, &q); },
         "Error: must call mrvCreate before mrvquarnfile\n"},
        {[] { return mrvclose_(); }, "Error: mrvClose: no file to close\n"},
    };
    for (const Case &c : cases) {
        int r = -1;
        EXPECT_EQ(capture_stdout([&] { r = c.call(); }), c.message);
        EXPECT_EQ(r, 0);
    }
}

TEST_F(FortranWriter, QuarnNumbersAreRecordedForOneBasedGrids) {
    FArgs a;
    a.name = padded("quarn.mrv");
    ASSERT_EQ(a.call(), 1);
    // A negative number and the largest 16-bit value, to show that sign and full range survive the
    // way into the descriptor and back out as int.
    const int16_t qf = -2, qg = 32767;
    struct Case {
        int time, var;
        const char *message;
    } bad[] = {
        {0, 1, "Bad time argument to mrvSetQuarngrid: 0\n"},
        {3, 0, "Bad time argument to mrvSetQuarngrid: 3\n"},
        {1, 0, "Bad var argument to mrvSetQuarngrid: 0\n"},
        {2, 4, "Bad var argument to mrvSetQuarngrid: 4\n"},
    };
    for (const Case &c : bad) {
        int r = -1;
        EXPECT_EQ(capture_stdout([&] { r = mrvquarnfile_(&c.time, &c.var, &qf, &qg); }), c.message);
        EXPECT_EQ(r, 0);
    }
    const mrvstruct *v = simple_dataset();
    // None of the four refused calls may have stored anything; the OR is zero only if both numbers
    // are.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v->QuarnFile[t][i] | v->QuarnGrid[t][i], 0);
    // The last valid pair. Counted from one, step 2 and variable 3 land in [1][2], and the entry
    // of the other step must stay zero.
    const int time = 2, var = 3;
    EXPECT_EQ(mrvquarnfile_(&time, &var, &qf, &qg), 1);
    EXPECT_EQ(v->QuarnFile[1][2], -2);
    EXPECT_EQ(v->QuarnGrid[1][2], 32767);
    EXPECT_EQ(v->QuarnFile[0][2], 0);
    int f = 0, g = 0;
    // The C reader counts from zero, so the same entry is asked for as step 1, variable 2.
    EXPECT_EQ(mrvGetQuarngrid(v, 1, 2, &f, &g), 1);
    EXPECT_EQ(f, -2);
    EXPECT_EQ(g, 32767);
    EXPECT_EQ(mrvclose_(), 1);
}

TEST_F(FortranWriter, WriteAndLowLevForwardTheirNumbers) {
    FArgs a;
    a.name = padded("fwd.mrv");
    ASSERT_EQ(a.call(), 1);
    // 3 rows, 4 columns and the 4 levels of variable 1 make 48 values, 0 to 47, which are the
    // extremes expected from the file below.
    std::vector<float> grid(3 * 4 * 4);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<float>(i);
    const int t0 = 0, t2 = 2, t3 = 3, v1 = 1, v4 = 4;
    int r = -1;
    EXPECT_EQ(capture_stdout([&] { r = mrvwrite_(&t0, &v1, grid.data()); }),
              "Error in mrvWrite: bad timestep number: 0\n");
    EXPECT_EQ(capture_stdout([&] { r = mrvwrite_(&t3, &v1, grid.data()); }),
              "Error in mrvWrite: bad timestep number: 3\n");
    EXPECT_EQ(capture_stdout([&] { r = mrvwrite_(&t2, &v4, grid.data()); }),
              "Error in mrvWrite: bad variable number: 4\n");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(mrvwrite_(&t2, &v1, grid.data()), 1);
    const int lowlev[3] = {1, 5, 0};
    EXPECT_EQ(mrvsetlowlev_(lowlev), 1);
    ASSERT_EQ(mrvclose_(), 1);
    // The smart pointer frees the structure even if an ASSERT returns early. mrvCloseFile at the
    // end closes the file only, so the deleter still has the structure to free.
    std::unique_ptr<mrvstruct, void (*)(mrvstruct *)> back(
        mrvOpenFile(dir.file("fwd.mrv").c_str(), nullptr), mrvFreeStruct);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->LowLev[0], 1);
    EXPECT_EQ(back->LowLev[1], 5);
    EXPECT_EQ(back->LowLev[2], 0);
    EXPECT_EQ(back->MinVal[0], 0.0f);
    EXPECT_EQ(back->MaxVal[0], 47.0f);
    std::vector<float> out(grid.size());
    // Step 1 and variable 0 here are the grid written above as step 2 and variable 1.
    ASSERT_EQ(mrvReadGrid(back.get(), 1, 0, out.data()), 1);
    // Each level spans 11: one step is 11 / 254.
    for (size_t i = 0; i < grid.size(); ++i)
        EXPECT_NEAR(out[i], grid[i], 11.0f / 254.0f + 1e-4f) << i;
    EXPECT_EQ(mrvCloseFile(back.get()), 1);
}

TEST_F(FortranWriter, FileHasExactlyTheBytesOfTheFormat) {
    mrvtest::Tiny t;
    // Through this interface the unit field keeps its blanks up to 19.
    t.units = "K" + std::string(18, ' ');
    const std::string path = dir.file("tiny.mrv");
    const std::string name = path + "   ";  // declared a little wider than the text
    // One variable, one step and one level on a 2 x 2 grid, so the same constant can stand for
    // several arguments of the call.
    const int one = 1, two = 2, cm = 1, pj = 1, vs = 1;
    // The name in t must not exceed 10 characters: the subtraction is unsigned and would wrap to a
    // huge count.
    const std::string field = t.name + std::string(10 - t.name.size(), ' ');
    ASSERT_EQ(mrvcreate_(name.data(), &one, &one, &two, &two, &one, field.data(), &t.time, &t.date,
                         &cm, &pj, t.proj, &vs, t.vert, name.size(), field.size()),
              1);
    ASSERT_EQ(mrvsetlowlev_(&t.lowlev), 1);
    // Declared 4 wide, yet stored as "K" and 18 blanks, the same text that t.units was given.
    const std::string unit_field = "K   ";
    ASSERT_EQ(mrvsetunits_(&one, unit_field.data(), unit_field.size()), 1);
    ASSERT_EQ(mrvwrite_(&one, &one, t.grid), 1);
    ASSERT_EQ(mrvclose_(), 1);
    const std::vector<unsigned char> got = mrvtest::read_file(path);
    const std::vector<unsigned char> want = mrvtest::expected_tiny_file(t);
    // This has to be an ASSERT: the loop indexes got by the size of want and would run past the
    // end of a shorter file.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "first difference at byte " << i;
}

}  // namespace
