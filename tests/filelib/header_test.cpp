// header_test.cpp - the tagged file header: the bytes a new header is made
// of, rewrites in place, the space check, failing writes, and the reader on
// good, old, foreign and damaged headers built by hand.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "mrv.h"
#include "private/internal.h"
#include "test_support.h"

// ---- write failure injection -------------------------------------------------
// This executable's own write() takes the place of the C library's for the
// library code linked into it.  Armed on one descriptor, it fails exactly one
// call there (with an error, or by writing one byte less than asked) and
// passes every other call straight to the system.
namespace inject {
// With -1 the hook is off, since no open descriptor has that number. Whoever arms it must reset it
// before closing the file, because the system hands freed numbers out again.
int fd = -1;
int fail_at = 0;  // 1-based number of the call to fail; 0 counts only
// Counts the calls on the armed descriptor only, including calls that are passed on. It is not
// reset by the hook, so a test sets it to 0 before each run it wants to number from 1.
int calls = 0;
// Selects the kind of failure for the chosen call: false gives ENOSPC with nothing written, true
// stores all but the last byte and returns that smaller count.
bool short_write = false;
}  // namespace inject

// C linkage gives this function the plain symbol name that callers of the C library's write() look
// for. The parameter hides the namespace variable of the same name, hence the qualified inject::fd
// in the body.
extern "C" ssize_t write(int fd, const void *buf, size_t n) {
    // The order of the two tests matters: the counter moves only when the descriptor matches, so
    // output to other files does not shift the numbering. As it is incremented before the
    // comparison, the first call is number 1 and a fail_at of 0 matches no call.
    if (fd == inject::fd && ++inject::calls == inject::fail_at) {
        // A one-byte write cannot be shortened to a useful count, as 0 bytes would be left, so it
        // falls through to the ENOSPC error instead.
        if (inject::short_write && n > 1) return syscall(SYS_write, fd, buf, n - 1);
        errno = ENOSPC;
        return -1;
    }
    // Goes through syscall() because calling write() here would call this function again without
    // end.
    return syscall(SYS_write, fd, buf, n);
}

namespace {

using mrvtest::Bytes;
using ByteVec = std::vector<unsigned char>;

// ---- datasets and the header expected for them ------------------------------

// Stores s NUL-padded into a text field of width bytes.
void set_text(char *field, size_t width, const std::string &s) {
    // Clearing the whole field first matters because the tests compare entire fields byte by byte,
    // including what lies behind the text.
    std::memset(field, 0, width);
    // Text longer than the field is cut, and text of exactly the field's width leaves no
    // terminating NUL.
    std::memcpy(field, s.data(), std::min(s.size(), width));
}

// Builds names such as V0, V1 and so on; snprintf bounds the result to 31 characters and a NUL.
std::string numbered(const char *prefix, int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d", prefix, i);
    return buf;
}

// A valid dataset of nvars variables and ntimes steps with distinct values in
// every field the header carries.
mrvstruct make_dataset(int nvars, int ntimes) {
    // mrvInitStruct fills the entries beyond nvars and ntimes as well. The round-trip test relies
    // on that when it compares whole arrays of two descriptors set up this way.
    mrvstruct v;
    mrvInitStruct(&v);
    v.NumVars = nvars;
    v.NumTimes = ntimes;
    v.Nr = 10;
    v.Nc = 10;
    for (int i = 0; i < nvars; ++i) {
        // Level counts alternate between 5 and 3, so that grid sizes differ between neighbouring
        // variables and a mixed-up index shows in the tests.
        v.Nl[i] = i % 2 == 0 ? 5 : 3;
        v.LowLev[i] = i % 3;
        set_text(v.VarName[i], sizeof v.VarName[i], numbered("V", i));
        set_text(v.Units[i], sizeof v.Units[i], numbered("unit ", i));
        // For variable 0 the product is minus zero, so its stored bytes differ from those of a
        // plain 0 even though the two compare equal as floats.
        v.MinVal[i] = -1.5f * static_cast<float>(i);
        v.MaxVal[i] = 2.25f * static_cast<float>(i + 1);
    }
    for (int t = 0; t < ntimes; ++t) {
        // Two steps share each date, the first at time 0 and the second at 120000, so date and
        // time together rise strictly: steps 0 to 3 are 99001/0, 99001/120000, 99002/0 and
        // 99002/120000.
        v.DateStamp[t] = 99001 + t / 2;
        v.TimeStamp[t] = t % 2 == 0 ? 0 : 120000;
    }
    v.VerticalSystem = 1;
    for (int k = 0; k < MAXVERTARGS; ++k) v.VertArgs[k] = 0.5f + 0.25f * static_cast<float>(k);
    v.Projection = 1;
    for (int k = 0; k < MAXPROJARGS; ++k) v.ProjArgs[k] = 60.0f - 0.5f * static_cast<float>(k);
    // These two entries leave the falling series, which would have put 59 and 58.5 here.
    v.ProjArgs[2] = 0.5f;
    v.ProjArgs[3] = 0.75f;
    std::memcpy(v.FileVersion, "7.1", 4);  // never written: the writer writes its own
    return v;
}

// The header of v as the format lays it out, TAG_END with end_length.
ByteVec expected_header(const mrvstruct &v, int32_t end_length) {
    // The tags and lengths below are written as literal numbers and not through the TAG_
    // constants, so a constant changed by mistake shows up as a byte mismatch. Each length counts
    // the payload only, without the 8 bytes of tag and length: a name has 4 bytes of index and 10
    // of text, hence 14.
    Bytes b;
    b.i4(0x4D52560A).i4(0);
    b.i4(1000).i4(10).text("4.3", 10);
    b.i4(1001).i4(4).i4(v.NumTimes);
    b.i4(1002).i4(4).i4(v.NumVars);
    for (int i = 0; i < v.NumVars; ++i)
        b.i4(1003).i4(14).i4(i).text(std::string(v.VarName[i], strnlen(v.VarName[i], 10)), 10);
    // All names come before all units; the two are not interleaved per variable. strnlen keeps the
    // copy inside the field when the text fills it without a NUL.
    for (int i = 0; i < v.NumVars; ++i)
        b.i4(1015).i4(24).i4(i).text(std::string(v.Units[i], strnlen(v.Units[i], 20)), 20);
    for (int t = 0; t < v.NumTimes; ++t) {
        // Within a step the time precedes the date, and the steps are interleaved, unlike the
        // names and units above.
        b.i4(1010).i4(8).i4(t).i4(v.TimeStamp[t]);
        b.i4(1011).i4(8).i4(t).i4(v.DateStamp[t]);
    }
    b.i4(1004).i4(4).i4(v.Nr);
    b.i4(1005).i4(4).i4(v.Nc);
    for (int i = 0; i < v.NumVars; ++i) {
        b.i4(1007).i4(8).i4(i).i4(v.Nl[i]);
        b.i4(1008).i4(8).i4(i).i4(v.LowLev[i]);
    }
    for (int i = 0; i < v.NumVars; ++i) {
        b.i4(1012).i4(8).i4(i).f4(v.MinVal[i]);
        b.i4(1013).i4(8).i4(i).f4(v.MaxVal[i]);
    }
    b.i4(1014).i4(4).i4(v.CompressMode);
    b.i4(2000).i4(4).i4(v.VerticalSystem);
    // The payload is a count followed by that many reals: 4 + 101 * 4 = 408 bytes here, and 4 +
    // 100 * 4 = 404 for the projection arguments below.
    b.i4(2100).i4(408).i4(101);
    for (float x : v.VertArgs) b.f4(x);
    b.i4(3000).i4(4).i4(v.Projection);
    b.i4(3100).i4(404).i4(100);
    for (float x : v.ProjArgs) b.f4(x);
    // The end item's length describes the space reserved behind the header. No payload bytes are
    // appended for it, which is why the expected bytes stop here while the first grid lies
    // end_length bytes further on.
    b.i4(9999).i4(end_length);
    return b.b;
}

// ---- files --------------------------------------------------------------------

// The library's messages, with their codes, collected while it lives (for
// calls under a file size limit, which would cut a captured output short).
struct Collected {
    std::string text;
    std::vector<mrvMessageCode> codes;
    std::vector<int> errs;
    // The object registers its own address as the user pointer, so it has to stay where it is
    // until the destructor takes the handler away.
    Collected() { mrvSetMessageCodeHandler(take, this); }
    ~Collected() { mrvSetMessageCodeHandler(nullptr, nullptr); }
    // A copy would not be registered itself, yet its destructor would remove the handler while the
    // original still collects.
    Collected(const Collected &) = delete;
    Collected &operator=(const Collected &) = delete;
    // Static, so that it can be passed as a plain function pointer; the object comes back through
    // user. The three members grow together, one entry per message, so codes[k] and errs[k] belong
    // to the same message.
    static void take(mrvMessageCode code, int err, const char *t, void *user) {
        Collected *c = static_cast<Collected *>(user);
        c->text += std::string(t) + "\n";
        c->codes.push_back(code);
        c->errs.push_back(err);
    }
};

// Gives each test a fresh directory with one file in it, and opens and closes that file around
// every call of the header writer or reader. The helpers put the descriptor into the struct and
// set it back to -1 afterwards, so the struct never keeps a closed descriptor.
class HeaderTest : public ::testing::Test {
protected:
    // Must stay declared in front of path, whose initializer calls it; members are initialized in
    // the order of their declaration.
    mrvtest::TempDir dir;
    std::string path = dir.file("data.mrv");

    // For a header without grids this is shorter than FirstGridPos, because the reserved space is
    // skipped and so does not extend the file.
    ByteVec contents() const { return mrvtest::read_file(path); }
    uintmax_t file_size() const { return std::filesystem::file_size(path); }

    // Writes the header of v to the file opened with flags; result and output.
    int write_header(mrvstruct &v, std::string &out, int flags = O_WRONLY | O_CREAT | O_TRUNC) {
        // The default flags empty the file, which suits a new header. A rewrite has to pass
        // O_WRONLY alone or the grids would be lost. Whether the writer treats the call as a
        // rewrite depends on v.FirstGridPos, not on these flags.
        v.FileDesc = ::open(path.c_str(), flags, 0666);
        // EXPECT and not ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns int.
        EXPECT_GE(v.FileDesc, 0);
        // Starts as neither 0 nor 1, the two results the tests look for, so a call that did not
        // happen cannot pass for one of them.
        int r = -1;
        out = mrvtest::capture_stdout([&] { r = write_mrv_header(&v); });
        ::close(v.FileDesc);
        v.FileDesc = -1;
        return r;
    }
    // For writes that have to be silent: any message the library prints fails the test here, so
    // the callers need to check only the result.
    int write_header(mrvstruct &v) {
        std::string out;
        const int r = write_header(v, out);
        EXPECT_EQ(out, "");
        return r;
    }

    // Reads the header in bytes into v; result and output.
    int read_header(const ByteVec &bytes, mrvstruct &v, std::string &out) {
        // Replaces the file's contents, and they stay on disk after the call; a test may open path
        // again to read the same bytes another way.
        mrvtest::write_file(path, bytes);
        return read_header_file(v, out);
    }
    int read_header_file(mrvstruct &v, std::string &out) {
        // Does not initialize v. Values the caller stored beforehand are still there when the
        // reader starts, and several tests depend on it to see which fields an item leaves alone.
        v.FileDesc = ::open(path.c_str(), O_RDONLY);
        EXPECT_GE(v.FileDesc, 0);
        int r = -1;
        out = mrvtest::capture_stdout([&] { r = read_mrv_header(&v); });
        ::close(v.FileDesc);
        v.FileDesc = -1;
        return r;
    }
};

// ---- writing a new header ---------------------------------------------------

TEST_F(HeaderTest, NewHeaderHasTheItemsInOrderAndReservesSpace) {
    // The size is 946 bytes of fixed items, plus 118 per variable (22 name, 32 units, 32 for level
    // count and low level, 32 for minimum and maximum), plus 32 per step. For 2 variables and 3
    // steps that is 946 + 236 + 96 = 1278.
    struct Case {
        int nvars, ntimes;
        uintmax_t size;
    };
    for (const Case &c :
         {Case{2, 3, 1278}, Case{1, 1, 1096}, Case{0, 0, 946}, Case{MAXVARS, MAXTIMES, 17286}}) {
        mrvstruct v = make_dataset(c.nvars, c.ntimes);
        ASSERT_EQ(write_header(v), 1) << c.nvars << " " << c.ntimes;
        // The reserved bytes are skipped, not written.
        EXPECT_EQ(file_size(), c.size);
        // The first grid is placed 10000 bytes behind the end item, so 1278 bytes of header give
        // 11278, and the position is left there for the first grid.
        EXPECT_EQ(v.FirstGridPos, static_cast<int32_t>(c.size) + 10000);
        EXPECT_EQ(v.CurPos, v.FirstGridPos);
        EXPECT_EQ(contents(), expected_header(v, 10000)) << c.nvars << " " << c.ntimes;
    }
}

// The first 26 bytes are the identifier item (8 bytes, length 0) and the version item (8 + 10
// bytes). They also pin the byte order: 1000 appears as 00 00 03 E8, most significant byte first.
TEST_F(HeaderTest, EveryFileStartsWithTheIdentifierAndVersion) {
    mrvstruct v = make_dataset(2, 3);
    ASSERT_EQ(write_header(v), 1);
    const ByteVec b = contents();
    ASSERT_GE(b.size(), 26u);
    const ByteVec head(b.begin(), b.begin() + 26);
    EXPECT_EQ(head, (ByteVec{0x4D, 0x52, 0x56, 0x0A, 0,    0,    0, 0, 0x00, 0x00, 0x03, 0xE8, 0,
                             0,    0,    0x0A, 0x34, 0x2E, 0x33, 0, 0, 0,    0,    0,    0,    0}));
}

// A grid takes Nr * Nc * levels * CompressMode bytes plus 8 bytes per level. With 10 x 10 points,
// variable 0 has 5 levels: 500 + 40 = 540 in mode 1 and 2000 + 40 = 2040 in mode 4. Variable 1 has
// 3 levels: 300 + 24 = 324 in mode 1.
TEST_F(HeaderTest, GridSizesAreSetWhenTheHeaderIsWritten) {
    struct Case {
        int mode;
        int32_t g0, g1;
    };
    for (const Case &c : {Case{1, 540, 324}, Case{2, 1040, 624}, Case{4, 2040, 1224}}) {
        mrvstruct v = make_dataset(2, 3);
        v.CompressMode = c.mode;
        ASSERT_EQ(write_header(v), 1);
        EXPECT_EQ(v.GridSize[0], c.g0) << c.mode;
        EXPECT_EQ(v.GridSize[1], c.g1) << c.mode;
        EXPECT_EQ(v.SumGridSizes, c.g0 + c.g1) << c.mode;
    }
}

// The refusal has to come before the first byte and before the descriptor is changed: the file,
// which the helper has just emptied, stays at 0 bytes, and the position and grid sizes keep the 0
// they had from mrvInitStruct.
TEST_F(HeaderTest, WriterRefusesBeforeWritingAnything) {
    struct Case {
        const char *what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(mrvstruct &);
        std::string message;
    };
    const std::vector<Case> cases = {
        {"compmrv descriptor",
         [](mrvstruct &v) { v.FileFormat = static_cast<int32_t>(0x80808082u); },
         "Error: mrv library can't write compmrv format files.\n"},
        {"invalid descriptor", [](mrvstruct &v) { v.Nr = 1; }, "Too few rows: 1 (2 is minimum)\n"},
        {"17 grids of 128000800 bytes",
         [](mrvstruct &v) {
             // One variable more than fits. Each grid has 400 * 800 * 100 * 4 + 800 = 128000800
             // bytes, and 17 of them exceed the largest signed 32-bit value, 2147483647, while 16
             // do not.
             v.NumVars = 17;
             v.Nr = MAXROWS;
             v.Nc = MAXCOLUMNS;
             v.CompressMode = 4;
             for (int i = 0; i < 17; ++i) {
                 v.Nl[i] = 100;
                 v.LowLev[i] = 0;
                 // make_dataset named only the first two variables, so every one of the 17 needs a
                 // name here for the size to be the sole reason for the refusal.
                 set_text(v.VarName[i], 10, numbered("W", i));
             }
         },
         "Error: dataset too large: 2176013600 bytes per time step (at most 2147483647)\n"},
        {"30 grids of 128000800 bytes",
         [](mrvstruct &v) {
             // With 30 variables the sum is 3840024000. The message must show this exact figure,
             // so it cannot be formed in signed 32-bit arithmetic, where it would wrap to a
             // negative number.
             v.NumVars = 30;
             v.Nr = MAXROWS;
             v.Nc = MAXCOLUMNS;
             v.CompressMode = 4;
             for (int i = 0; i < 30; ++i) {
                 v.Nl[i] = 100;
                 v.LowLev[i] = 0;
                 set_text(v.VarName[i], 10, numbered("W", i));
             }
         },
         "Error: dataset too large: 3840024000 bytes per time step (at most 2147483647)\n"},
    };
    // Each case starts from a new valid dataset, so a change made by one case does not reach the
    // next.
    for (const Case &c : cases) {
        mrvstruct v = make_dataset(2, 3);
        c.change(v);
        std::string out;
        EXPECT_EQ(write_header(v, out), 0) << c.what;
        EXPECT_EQ(out, c.message) << c.what;
        EXPECT_EQ(file_size(), 0u) << c.what;
        EXPECT_EQ(v.FirstGridPos, 0) << c.what;
        EXPECT_EQ(v.GridSize[0], 0) << c.what;
        EXPECT_EQ(v.SumGridSizes, 0) << c.what;
    }
}

// The counterpart of the refusal at 17 grids: 16 * 128000800 = 2048012800 is still below
// 2147483647. Only the header is written, so the test needs no 2 GB of disk.
TEST_F(HeaderTest, LargestStepThatFitsIsWritten) {
    mrvstruct v = make_dataset(16, 1);
    v.Nr = MAXROWS;
    v.Nc = MAXCOLUMNS;
    v.CompressMode = 4;
    for (int i = 0; i < 16; ++i) {
        v.Nl[i] = 100;
        v.LowLev[i] = 0;
    }
    ASSERT_EQ(write_header(v), 1);
    EXPECT_EQ(v.GridSize[15], 128000800);
    EXPECT_EQ(v.SumGridSizes, 2048012800);
}

// ---- rewriting in place -------------------------------------------------------

TEST_F(HeaderTest, RewriteStoresTheSameItemsAtTheSameOffsets) {
    mrvstruct v = make_dataset(2, 3);
    ASSERT_EQ(write_header(v), 1);
    // Remembered because a rewrite must not move it: the grids on disk are found from this offset.
    const int32_t first = v.FirstGridPos;
    // A grid behind the reserved space must survive the rewrite.
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const ByteVec grid(500, 0xC3);
        // Writing at 11278 leaves the 10000 skipped bytes as a gap in the file, and a gap reads
        // back as zeros; the check for 10000 zero bytes further down depends on that.
        ASSERT_EQ(::pwrite(fd, grid.data(), grid.size(), first), 500);
        ::close(fd);
    }
    // The changed values are of fixed width, as is the units text, so no item behind them shifts.
    // The new text has 15 characters and a NUL and is copied over the older, shorter one.
    v.MinVal[0] = -5.0f;
    v.MaxVal[0] = 7.0f;
    v.MaxVal[1] = 1.0e-3f;
    std::memcpy(v.Units[1], "degrees_north_x", 16);
    std::string out;
    // FirstGridPos is still set from the first write, which makes this a rewrite, and O_WRONLY
    // without O_TRUNC keeps the grid bytes.
    ASSERT_EQ(write_header(v, out, O_WRONLY), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(v.FirstGridPos, first);
    const ByteVec b = contents();
    ASSERT_EQ(b.size(), static_cast<size_t>(first) + 500);
    // The end length is worked out again as the distance from the header's end to the first grid,
    // 11278 - 1278 = 10000, so it comes out the same as in the new file.
    const ByteVec header = expected_header(v, 10000);
    EXPECT_EQ(ByteVec(b.begin(), b.begin() + 1278), header);
    EXPECT_EQ(ByteVec(b.begin() + 1278, b.begin() + first), ByteVec(10000, 0));
    EXPECT_EQ(ByteVec(b.begin() + first, b.end()), ByteVec(500, 0xC3));
}

TEST_F(HeaderTest, RewriteMustFitInFrontOfTheGrids) {
    // The end item's payload shrinks to what is left; one byte short of the
    // whole header is refused and the file stays as it was.
    for (int spare : {5000, 1, 0, -1, -8, -200}) {
        // One variable and one step give a header of 946 + 118 + 32 = 1096 bytes, so spare is
        // exactly what remains between its end and the pretended position of the first grid.
        mrvstruct v = make_dataset(1, 1);
        ASSERT_EQ(write_header(v), 1);
        const ByteVec before = contents();
        v.FirstGridPos = 1096 + spare;
        // A changed value makes a partial rewrite visible. With spare at -1 all the items except
        // the last would have had room, and the comparison with the earlier contents shows that
        // not even those were stored.
        v.MaxVal[0] = 99.0f;
        std::string out;
        const int r = write_header(v, out, O_WRONLY);
        if (spare >= 0) {
            EXPECT_EQ(r, 1) << spare;
            EXPECT_EQ(out, "") << spare;
            // With 0 spare bytes the header ends right where the grids begin, which is still
            // accepted.
            EXPECT_EQ(contents(), expected_header(v, spare)) << spare;
            EXPECT_EQ(v.CurPos, v.FirstGridPos) << spare;
        } else {
            EXPECT_EQ(r, 0) << spare;
            EXPECT_EQ(out, "Error: out of header space!\n") << spare;
            EXPECT_EQ(contents(), before) << spare;
        }
    }
}

TEST_F(HeaderTest, MoreStepsThanTheSpaceHoldsLeaveTheFileAlone) {
    mrvstruct v = make_dataset(1, 1);
    ASSERT_EQ(write_header(v), 1);
    const int fd = ::open(path.c_str(), O_WRONLY);
    // Stands for the first grid: a header running past 11096 would overwrite these 4 bytes.
    ASSERT_EQ(::pwrite(fd, "grid", 4, v.FirstGridPos), 4);
    ::close(fd);
    const ByteVec before = contents();
    // The item sizes add up to 13864 bytes, about 2800 more than there is room for.
    v.NumTimes = MAXTIMES;  // 946 + 118 + 12800 bytes > 11096
    // Step 0 already has its stamp; the others need rising dates, since the descriptor has to be
    // valid for the space check to be what refuses it.
    for (int t = 1; t < MAXTIMES; ++t) {
        v.DateStamp[t] = 99001 + t;
        v.TimeStamp[t] = 0;
    }
    std::string out;
    EXPECT_EQ(write_header(v, out, O_WRONLY), 0);
    EXPECT_EQ(out, "Error: out of header space!\n");
    EXPECT_EQ(contents(), before);
}

// Shows that the reader restores everything a rewrite needs, above all FirstGridPos: the
// descriptor that was read produces the same bytes, end length included.
TEST_F(HeaderTest, RewriteOfAHeaderThatWasRead) {
    mrvstruct w = make_dataset(2, 3);
    ASSERT_EQ(write_header(w), 1);
    mrvstruct v;
    mrvInitStruct(&v);
    std::string out;
    ASSERT_EQ(read_header_file(v, out), 1);
    ASSERT_EQ(out, "");
    const ByteVec before = contents();
    ASSERT_EQ(write_header(v, out, O_WRONLY), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(contents(), before);
}

// write_tag checks the space for the tag, the length and the announced payload together, but
// stores only the first two. From position 100 the item ends at 108 + length: 12 gives 120, which
// just reaches the first grid, and 13 gives 121 and is refused. With newfile set, FirstGridPos is
// not a limit and 5000 passes.
TEST(WriteTag, ChecksTheSpaceOfARewriteOnly) {
    mrvtest::TempDir dir;
    const std::string path = dir.file("tags");
    struct Case {
        int newfile;
        int32_t length;
        int result;
        std::string out;
        size_t written;
    };
    for (const Case &c : {Case{0, 12, 1, "", 8}, Case{0, 13, 0, "Error: out of header space!\n", 0},
                          Case{1, 5000, 1, "", 8}}) {
        mrvstruct v;
        mrvInitStruct(&v);
        v.FileDesc = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ASSERT_GE(v.FileDesc, 0);
        v.CurPos = 100;
        v.FirstGridPos = 120;
        int r = -1;
        const std::string out =
            mrvtest::capture_stdout([&] { r = write_tag(&v, 1234, c.length, c.newfile); });
        // The 8 bytes land at the descriptor's own offset, which is 0 here, and not at CurPos,
        // which is 100. The function does no seek of its own, so its caller has to keep the two in
        // step.
        EXPECT_EQ(ltell(v.FileDesc), static_cast<int64_t>(c.written));
        ::close(v.FileDesc);
        EXPECT_EQ(r, c.result) << c.length;
        EXPECT_EQ(out, c.out) << c.length;
        // On success CurPos already counts the payload that the caller has yet to write, for
        // example 108 + 12 = 120; on refusal it does not move.
        EXPECT_EQ(v.CurPos, c.result ? 108 + c.length : 100) << c.length;
        ByteVec want;
        if (c.written) want = Bytes().i4(1234).i4(c.length).b;
        EXPECT_EQ(mrvtest::read_file(path), want) << c.length;
    }
}

// ---- failing writes -------------------------------------------------------------

// Lowers the file size limit for the life of the object, so that writes past
// it fail (and a write across it is cut short) like on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. Ignored, it lets the offending write() return an
        // error with EFBIG, which is what the tests want to see. This has to be done before the
        // limit is lowered.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Starting from the old values keeps the hard limit as it is; only the soft limit drops,
        // so the destructor may raise it again without privileges.
        rlimit r = old_;
        r.rlim_cur = bytes;
        // A constructor cannot use the fatal assertions, so the outcome is kept for the test to
        // ask for through ok().
        ok_ = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    // Restores in the reverse order, so that the signal is still ignored for as long as the low
    // limit is in force. The limit holds for the whole process, not just for the header file, so
    // the object should live no longer than the call under test.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};

TEST_F(HeaderTest, AnyFailedWriteFailsTheHeader) {
    // Offsets in the header of 2 variables and 3 steps: the limit falls in a
    // tag, a length or a payload of every kind; at 1278 everything fits.
    struct Case {
        // Each limit lies inside the field it is named after. For example the NUMTIMES item starts
        // at 26, with its tag up to 30, its length up to 34 and its value up to 38, so 28 cuts the
        // tag and 36 the value.
        const char *where;
        rlim_t limit;
    };
    const std::vector<Case> cases = {
        {"identifier length", 6},
        {"version text", 20},
        {"NUMTIMES tag", 28},
        {"NUMTIMES value", 36},
        {"first name index", 60},
        {"first name text", 65},
        {"vertical arguments", 600},
        {"projection", 855},
        {"projection arguments", 1000},
        {"last projection argument", 1268},
        {"end tag", 1272},
        {"end length", 1276},
    };
    for (const Case &c : cases) {
        mrvstruct v = make_dataset(2, 3);
        int r = -1;
        std::string out;
        v.FileDesc = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ASSERT_GE(v.FileDesc, 0);
        {
            // Declared ahead of the limit so that it is destroyed after it; the handler is in
            // place for the whole time during which writes can fail.
            Collected said;
            FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.ok());
            r = write_mrv_header(&v);
            // Copied out because said ends with this block, while the text is checked behind it,
            // when the normal file size limit is back.
            out = said.text;
            // The system's reason, with its code and errno.
            EXPECT_EQ(said.codes, std::vector<mrvMessageCode>{MRV_ESYSTEM}) << c.where;
            EXPECT_EQ(said.errs, std::vector<int>{EFBIG}) << c.where;
        }
        ::close(v.FileDesc);
        EXPECT_EQ(r, 0) << c.where;
        EXPECT_EQ(out, "Error while writing header, write failed: " + std::string(strerror(EFBIG)) +
                           "\n")
            << c.where;
        // A failed new header leaves the position at 0, so that a later attempt with this
        // descriptor counts as a new file again and not as a rewrite.
        EXPECT_EQ(v.FirstGridPos, 0) << c.where;
        // The write that crosses the limit stores what fits, and the attempt to write the
        // remainder then fails. The file therefore ends exactly at the limit.
        EXPECT_EQ(file_size(), c.limit) << c.where;
    }
    // The reserved space is skipped, so a limit at the header's end suffices.
    mrvstruct v = make_dataset(2, 3);
    // The skip over the 10000 reserved bytes is a seek, which does not extend the file and so is
    // not subject to the limit, although the position reaches 11278.
    v.FileDesc = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int r = -1;
    {
        FileSizeLimit limit(1278);
        r = write_mrv_header(&v);
    }
    ::close(v.FileDesc);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(v.FirstGridPos, 11278);
}

TEST_F(HeaderTest, FailedRewriteIsReported) {
    mrvstruct v = make_dataset(2, 3);
    ASSERT_EQ(write_header(v), 1);
    // A rewrite cut short inside the projection arguments: every item in
    // front of them is rewritten, the rest cannot be.
    v.FileDesc = ::open(path.c_str(), O_WRONLY);
    int r = -1;
    std::string out;
    {
        Collected said;
        // The file already has 1278 bytes, but the limit applies to the offset of a write and not
        // to growth, so overwriting beyond 1000 fails as well.
        FileSizeLimit limit(1000);
        r = write_mrv_header(&v);
        out = said.text;
    }
    ::close(v.FileDesc);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out,
              "Error while writing header, write failed: " + std::string(strerror(EFBIG)) + "\n");
    // Unlike a new header that fails, a failed rewrite keeps the position, since the grids are
    // still stored there.
    EXPECT_EQ(v.FirstGridPos, 11278);
}

TEST_F(HeaderTest, EveryWriteOfTheHeaderIsChecked) {
    // 2 variables, 3 steps: tag and length of each item, then its payload
    // (index and value separately): 2 + 3 + 3 + 3 + 2 * 4 + 2 * 4 + 6 * 4 + 3 + 3
    // + 4 * 4 + 4 * 4 + 3 + 3 + 4 + 3 + 4 + 2 = 108 writes.
    for (bool rewrite : {false, true}) {
        mrvstruct v = make_dataset(2, 3);
        if (rewrite) {
            ASSERT_EQ(write_header(v), 1);
        }
        // Opened without O_TRUNC, as the second round works on the file made just above; in the
        // first round O_CREAT makes it. The same descriptor then serves all the runs below.
        v.FileDesc = ::open(path.c_str(), O_WRONLY | O_CREAT, 0666);
        ASSERT_GE(v.FileDesc, 0);
        inject::fd = v.FileDesc;
        inject::fail_at = 0;
        inject::calls = 0;
        // A header that was written leaves 11278 here, which would turn the next run into a
        // rewrite. The value is therefore set before every run, according to the round.
        v.FirstGridPos = rewrite ? 11278 : 0;
        // An unhindered run with fail_at at 0 only counts the calls and provides the bytes that
        // the later runs are compared with. If the writer starts to batch or split its writes, the
        // 108 here and in the loop has to follow.
        ASSERT_EQ(write_mrv_header(&v), 1);
        ASSERT_EQ(inject::calls, 108);
        const ByteVec whole = contents();
        for (bool short_write : {false, true}) {
            for (int k = 1; k <= 108; ++k) {
                inject::fail_at = k;
                inject::calls = 0;
                inject::short_write = short_write;
                v.FirstGridPos = rewrite ? 11278 : 0;
                int r = -1;
                // Empties the file so that bytes of the previous run cannot pass for output of
                // this one. Truncating does not move the descriptor's offset, so the runs depend
                // on the writer seeking to the start itself.
                ASSERT_EQ(::ftruncate(v.FileDesc, 0), 0);
                const std::string out = mrvtest::capture_stdout([&] { r = write_mrv_header(&v); });
                const std::string where = "write " + std::to_string(k) +
                                          (short_write ? " short" : " failed") +
                                          (rewrite ? " in a rewrite" : " in a new header");
                if (short_write) {
                    // A write cut short is finished by the next one: the
                    // header is whole and nothing is said.
                    EXPECT_EQ(r, 1) << where;
                    EXPECT_EQ(out, "") << where;
                    // The cut call is followed by one more call for the single byte left over,
                    // hence 108 + 1. That extra call has number k + 1 and so passes the hook
                    // unharmed.
                    EXPECT_EQ(inject::calls, 109) << where;
                    EXPECT_TRUE(contents() == whole) << where;
                    continue;
                }
                EXPECT_EQ(r, 0) << where;
                EXPECT_EQ(out, "Error while writing header, write failed: " +
                                   std::string(strerror(ENOSPC)) + "\n")
                    << where;
                if (!rewrite) {
                    EXPECT_EQ(v.FirstGridPos, 0) << k;
                }
            }
        }
        // Disarms the hook before the descriptor is closed; otherwise the next file opened could
        // get the same number and be counted.
        inject::fd = -1;
        inject::fail_at = 0;
        ::close(v.FileDesc);
        v.FileDesc = -1;
    }
}

TEST_F(HeaderTest, FullDeviceAndUnseekableTargetsFail) {
    mrvstruct v = make_dataset(1, 1);
    // Writes to this Linux device fail with ENOSPC while seeks on it succeed, so the failure comes
    // from the first write and not from positioning.
    v.FileDesc = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(v.FileDesc, 0);
    int r = -1;
    std::string out = mrvtest::capture_stdout([&] { r = write_mrv_header(&v); });
    ::close(v.FileDesc);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out,
              "Error while writing header, write failed: " + std::string(strerror(ENOSPC)) + "\n");
    EXPECT_EQ(v.FirstGridPos, 0);

    // A pipe cannot hold a header that is rewritten in place: refused
    // before anything is written into it.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::fcntl(p[0], F_SETFL, O_NONBLOCK);
    // Started afresh so that FirstGridPos is 0 and the pipe is tried as a new file; the refusal
    // thus holds for new headers too, not just for rewrites.
    v = make_dataset(1, 1);
    v.FileDesc = p[1];
    out = mrvtest::capture_stdout([&] { r = write_mrv_header(&v); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out,
              "Error while writing header, seek failed: " + std::string(strerror(ESPIPE)) + "\n");
    char c;
    // The read end is non-blocking, so an empty pipe gives -1 at once. Without that the call would
    // wait forever, because the write end is still open. A single stray byte from the writer would
    // give 1.
    EXPECT_EQ(::read(p[0], &c, 1), -1);  // empty
    ::close(p[0]);
    ::close(p[1]);
}

// ---- reading: round trip ------------------------------------------------------

TEST_F(HeaderTest, ReadGivesBackWhatWasWritten) {
    for (int mode : {1, 2, 4}) {
        mrvstruct w = make_dataset(2, 3);
        w.CompressMode = mode;
        // The longest texts that still have a NUL: 9 characters in a field of 10, and 19 in the
        // units field of 20.
        std::memcpy(w.VarName[1], "ABCDEFGHI", 10);
        std::memcpy(w.Units[0], "1234567890123456789", 20);
        w.MinVal[1] = -5.0f;
        w.MaxVal[1] = 7.0f;
        ASSERT_EQ(write_header(w), 1);

        mrvstruct v;
        mrvInitStruct(&v);
        std::string out;
        ASSERT_EQ(read_header_file(v, out), 1) << mode;
        EXPECT_EQ(out, "") << mode;
        EXPECT_EQ(v.NumTimes, 3);
        EXPECT_EQ(v.NumVars, 2);
        EXPECT_EQ(v.Nr, 10);
        EXPECT_EQ(v.Nc, 10);
        // Whole arrays are compared, so this also shows that the reader leaves the entries of
        // unused variables and steps as mrvInitStruct set them.
        EXPECT_EQ(0, std::memcmp(v.Nl, w.Nl, sizeof v.Nl));
        EXPECT_EQ(0, std::memcmp(v.LowLev, w.LowLev, sizeof v.LowLev));
        EXPECT_EQ(0, std::memcmp(v.VarName, w.VarName, sizeof v.VarName));
        EXPECT_EQ(0, std::memcmp(v.Units, w.Units, sizeof v.Units));
        EXPECT_EQ(0, std::memcmp(v.TimeStamp, w.TimeStamp, sizeof v.TimeStamp));
        EXPECT_EQ(0, std::memcmp(v.DateStamp, w.DateStamp, sizeof v.DateStamp));
        // Compared as bytes and for the 2 variables only. A comparison of floats would accept 0
        // for the minus zero of variable 0.
        EXPECT_EQ(0, std::memcmp(v.MinVal, w.MinVal, 2 * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(v.MaxVal, w.MaxVal, 2 * sizeof(float)));
        EXPECT_EQ(v.VerticalSystem, 1);
        EXPECT_EQ(0, std::memcmp(v.VertArgs, w.VertArgs, sizeof v.VertArgs));
        EXPECT_EQ(v.Projection, 1);
        EXPECT_EQ(0, std::memcmp(v.ProjArgs, w.ProjArgs, sizeof v.ProjArgs));
        EXPECT_EQ(v.CompressMode, mode);
        // The source descriptor said 7.1; what comes back is the version the writer puts into each
        // file.
        EXPECT_EQ(std::string(v.FileVersion), "4.3");
        EXPECT_EQ(v.FileFormat, 0);
        EXPECT_EQ(v.FirstGridPos, 11278);
        // Grid sizes are not stored as items; the reader works them out again from the dimensions,
        // level counts and mode, and they must agree with the writer's.
        EXPECT_EQ(v.GridSize[0], w.GridSize[0]);
        EXPECT_EQ(v.GridSize[1], w.GridSize[1]);
        EXPECT_EQ(v.SumGridSizes, w.SumGridSizes);
    }
}

// ---- reading: headers built by hand ---------------------------------------------

struct Item {
    // An item as encode() lays it out. Tag and payload can be combined freely, so a test can state
    // a length that contradicts the payload or give a known tag a payload of the wrong shape.
    int32_t tag;
    Bytes payload;
    std::optional<int32_t> length;  // when it is not the payload's size
};
using Items = std::vector<Item>;

Bytes i4(int32_t x) { return Bytes().i4(x); }
Bytes f4(float x) { return Bytes().f4(x); }
Bytes index_i4(int32_t i, int32_t x) { return Bytes().i4(i).i4(x); }
Bytes index_f4(int32_t i, float x) { return Bytes().i4(i).f4(x); }

// The payload of an argument list: the count and then the reals, so it has 4 + 4 * n bytes.
// reals(3, 1, 1) holds the count 3 and the values 1, 2 and 3 in 16 bytes.
Bytes reals(int32_t n, float first, float step) {
    Bytes b;
    b.i4(n);
    for (int k = 0; k < n; ++k) b.f4(first + step * static_cast<float>(k));
    return b;
}

// A small valid header: nvars variables of 2 levels on a 3 x 4 grid, one step.
Items base_items(int nvars = 1) {
    // The items stand in the order the writer uses, which matters because the reader applies them
    // one by one. The tests look items up by tag and change, drop or add single ones. The end item
    // carries a length of 10000 with no payload behind it.
    Items h = {{TAG_ID, {}, {}},
               {TAG_VERSION, Bytes().text("4.3", 10), {}},
               {TAG_NUMTIMES, i4(1), {}},
               {TAG_NUMVARS, i4(nvars), {}}};
    for (int i = 0; i < nvars; ++i)
        h.push_back({TAG_VARNAME, Bytes().i4(i).text(numbered("T", i), 10), {}});
    for (int i = 0; i < nvars; ++i) h.push_back({TAG_UNITS, Bytes().i4(i).text("K", 20), {}});
    h.push_back({TAG_TIMESTAMP, index_i4(0, 120000), {}});
    h.push_back({TAG_DATESTAMP, index_i4(0, 99123), {}});
    h.push_back({TAG_NR, i4(3), {}});
    h.push_back({TAG_NC, i4(4), {}});
    for (int i = 0; i < nvars; ++i) {
        h.push_back({TAG_NL, index_i4(i, 2), {}});
        h.push_back({TAG_LOWLEV, index_i4(i, 0), {}});
    }
    for (int i = 0; i < nvars; ++i) {
        h.push_back({TAG_MINVAL, index_f4(i, -1.0f), {}});
        h.push_back({TAG_MAXVAL, index_f4(i, 1.0f), {}});
    }
    h.push_back({TAG_COMPRESSMODE, i4(1), {}});
    h.push_back({TAG_VERTICALSYSTEM, i4(1), {}});
    h.push_back({TAG_VERTARGS, reals(101, 0.5f, 0.25f), {}});
    h.push_back({TAG_PROJECTION, i4(1), {}});
    h.push_back({TAG_PROJARGS, reals(100, 1.0f, 0.5f), {}});
    h.push_back({TAG_END, {}, 10000});
    return h;
}

ByteVec encode(const Items &items) {
    Bytes b;
    for (const Item &it : items) {
        // Without an explicit length the payload's size is used, so a payload of the wrong size
        // gets an honest length. An explicit length changes only the number and not the bytes that
        // follow it.
        b.i4(it.tag).i4(it.length ? *it.length : static_cast<int32_t>(it.payload.b.size()));
        b.b.insert(b.b.end(), it.payload.b.begin(), it.payload.b.end());
    }
    return b.b;
}

// Gives the first item with the tag; with several variables that is the item of variable 0. When
// there is none the test is marked as failed, and index 0 is returned so that the caller can still
// go on.
size_t find(const Items &items, int32_t tag) {
    for (size_t k = 0; k < items.size(); ++k)
        if (items[k].tag == tag) return k;
    ADD_FAILURE() << "no item " << tag;
    return 0;
}

void insert_before(Items &items, int32_t tag, const Item &item) {
    // Repeated calls with the same tag keep the order of the calls, since each new item goes
    // directly in front of the anchor and thus behind those added earlier.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(find(items, tag)), item);
}

void replace(Items &items, int32_t tag, const Item &item) { items[find(items, tag)] = item; }

// A descriptor with guard bytes on both sides: the reader must never touch
// anything outside it.
struct Guarded {
    // The struct lies between the two filled arrays, so a write slightly past either end of it
    // changes a guard byte, which intact() then notices. Writes that stay inside the struct but
    // hit the wrong field are not seen this way; the tests check those fields directly.
    unsigned char before[64];
    mrvstruct v;
    unsigned char after[64];
    Guarded() {
        std::memset(before, 0xA5, sizeof before);
        std::memset(after, 0xA5, sizeof after);
        mrvInitStruct(&v);
    }
    bool intact() const {
        for (unsigned char c : before)
            if (c != 0xA5) return false;
        for (unsigned char c : after)
            if (c != 0xA5) return false;
        return true;
    }
};

// Establishes that the unmodified items are valid and cause no message. The tests below rest on
// this: whatever the reader says there comes from the one change they make.
TEST_F(HeaderTest, HandBuiltHeaderReadsSilently) {
    Guarded g;
    std::string out;
    ASSERT_EQ(read_header(encode(base_items(2)), g.v, out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(g.v.NumVars, 2);
    EXPECT_EQ(std::string(g.v.VarName[1]), "T1");
    EXPECT_EQ(g.v.Nl[1], 2);
    EXPECT_EQ(g.v.TimeStamp[0], 120000);
    EXPECT_EQ(g.v.DateStamp[0], 99123);
    EXPECT_EQ(g.v.VertArgs[100], 0.5f + 0.25f * 100);
    EXPECT_EQ(g.v.ProjArgs[99], 1.0f + 0.5f * 99);
    // 3 x 4 x 2 codes plus a ga and gb per level.
    EXPECT_EQ(g.v.GridSize[0], 40);
    EXPECT_EQ(g.v.SumGridSizes, 80);
    // The first grid lies behind the header's bytes plus the end item's length, here 10000.
    EXPECT_EQ(g.v.FirstGridPos, static_cast<int32_t>(encode(base_items(2)).size()) + 10000);
    EXPECT_TRUE(g.intact());
}

// The version is compared as text, not as a number: 10.0 sorts in front of 4.3 because '1' is less
// than '4', so it gives no warning, and 4.3a sorts behind 4.3 and does. The byte E9 counts as 233
// and not as a negative character. A newer version is a warning only, and the read succeeds.
TEST_F(HeaderTest, NewerVersionsWarn) {
    struct Case {
        std::string text;  // exactly 10 bytes go into the file
        bool warns;
    };
    const std::vector<Case> cases = {
        {"4.3", false},
        {"4.2", false},
        {"4.4", true},
        {"5.0", true},
        {"4.3a", true},
        {"10.0", false},
        {std::string("4.3\0zzz", 7), false},
        {"\xE9", true},
        {"4.31234567", true},  // fills the field: no NUL
    };
    for (const Case &c : cases) {
        Items h = base_items();
        replace(h, TAG_VERSION, {TAG_VERSION, Bytes().text(c.text, 10), {}});
        Guarded g;
        std::string out;
        EXPECT_EQ(read_header(encode(h), g.v, out), 1) << c.text;
        // The text in the warning ends at the first NUL or after 10 bytes, whichever comes first.
        // 4.31234567 fills the field with no NUL, so the reader must not look for one beyond it.
        const std::string shown = std::string(c.text.c_str(), strnlen(c.text.c_str(), 10));
        const std::string want = c.warns ? "Warning: Trying to read a version " + shown +
                                               " file, you should upgrade Morvane.\n"
                                         : "";
        EXPECT_EQ(out, want) << c.text;
        // All 10 bytes are kept as they were in the file, including those behind a NUL, although
        // the comparison and the message ignore them.
        EXPECT_EQ(0, std::memcmp(g.v.FileVersion, Bytes().text(c.text, 10).b.data(), 10)) << c.text;
        EXPECT_TRUE(g.intact());
    }
}

TEST_F(HeaderTest, VersionWithEmbeddedNulIsTakenToItsNul) {
    Items h = base_items();
    // The explicit count of 7 is needed to carry the bytes behind the NUL into the string; a plain
    // literal would end at 4.9.
    replace(h, TAG_VERSION, {TAG_VERSION, Bytes().text(std::string("4.9\0abc", 7), 10), {}});
    Guarded g;
    std::string out;
    EXPECT_EQ(read_header(encode(h), g.v, out), 1);
    EXPECT_EQ(out, "Warning: Trying to read a version 4.9 file, you should upgrade Morvane.\n");
}

TEST_F(HeaderTest, SingleLevelCountAppliesToTheVariablesReadSoFar) {
    // A descriptor used for an update keeps the level counts no item sets.
    auto without_nl = [] {
        Items h = base_items(2);
        Items kept;
        for (const Item &it : h)
            if (it.tag != TAG_NL) kept.push_back(it);
        return kept;
    };
    struct Case {
        const char *what;
        bool before_numvars;
    };
    for (const Case &c : {Case{"after NUMVARS", false}, Case{"before NUMVARS", true}}) {
        Items h = without_nl();
        // This item sets the count of every variable known at that point. Behind NUMVARS there are
        // 2, so Nl[0] and Nl[1] become 7. In front of it the count is still the initial one and
        // nothing is set.
        const Item all = {TAG_NL_ALL, i4(7), {}};
        if (c.before_numvars)
            insert_before(h, TAG_NUMVARS, all);
        else
            insert_before(h, TAG_VARNAME, all);
        Guarded g;
        // A value different from the 7 in the file, so that entries the item did not touch can be
        // told apart.
        for (int i = 0; i < MAXVARS; ++i) g.v.Nl[i] = 4;
        std::string out;
        EXPECT_EQ(read_header(encode(h), g.v, out), 1) << c.what;
        EXPECT_EQ(out, "") << c.what;
        for (int i = 0; i < MAXVARS; ++i)
            EXPECT_EQ(g.v.Nl[i], (!c.before_numvars && i < 2) ? 7 : 4) << c.what << " var " << i;
    }
}

TEST_F(HeaderTest, OlderProjectionItemsFollowTheProjection) {
    // Where each of the items 3001..3013 lands, per projection 0..4 (-1:
    // skipped).
    const int where[13][5] = {
        {0, 0, -1, -1, 0},   {1, 1, -1, -1, 1},   {2, 2, -1, -1, 2},   {3, 3, 5, 4, 3},
        {-1, -1, 0, -1, -1}, {-1, -1, 1, -1, -1}, {-1, -1, 2, -1, -1}, {-1, -1, 3, -1, -1},
        {-1, -1, 4, 1, 5},   {-1, -1, -1, 0, 4},  {-1, -1, -1, 2, -1}, {-1, -1, -1, 3, -1},
        {-1, -1, -1, -1, 6},
    };
    for (int p = 0; p <= 4; ++p) {
        Items h = base_items();
        // The projection item comes ahead of the older ones, since those are inserted in front of
        // the end item; by then the reader knows which column of the table applies.
        replace(h, TAG_PROJECTION, {TAG_PROJECTION, i4(p), {}});
        for (int k = 0; k < 13; ++k)
            insert_before(h, TAG_END, {TAG_PROJ_NORTH + k, f4(static_cast<float>(k + 1)), {}});
        // Begins with the list from the PROJARGS item, which the older items then overwrite one
        // entry at a time. Item k carries the value k + 1: with projection 2, tag 3004 puts 4 into
        // entry 5 and tag 3009 puts 9 into entry 4.
        float want[MAXPROJARGS];
        for (int k = 0; k < MAXPROJARGS; ++k) want[k] = 1.0f + 0.5f * static_cast<float>(k);
        for (int k = 0; k < 13; ++k)
            if (where[k][p] >= 0) want[where[k][p]] = static_cast<float>(k + 1);
        Guarded g;
        std::string out;
        EXPECT_EQ(read_header(encode(h), g.v, out), 1) << p;
        EXPECT_EQ(out, "") << p;
        EXPECT_EQ(g.v.Projection, p);
        for (int k = 0; k < MAXPROJARGS; ++k) EXPECT_EQ(g.v.ProjArgs[k], want[k]) << p << " " << k;
    }
}

TEST_F(HeaderTest, OlderProjectionItemsAheadOfTheProjectionAreSkipped) {
    Items h = base_items();
    // Copied before the erase, as the item is put back behind the older ones further down.
    const Item projection = h[find(h, TAG_PROJECTION)];
    h.erase(h.begin() + static_cast<std::ptrdiff_t>(find(h, TAG_PROJECTION)));
    // The value -77 occurs nowhere in the base list, so an item applied in spite of the unknown
    // projection would show in the final comparison.
    for (int k = 0; k < 13; ++k) insert_before(h, TAG_END, {TAG_PROJ_NORTH + k, f4(-77.0f), {}});
    insert_before(h, TAG_END, projection);
    Guarded g;
    std::string out;
    EXPECT_EQ(read_header(encode(h), g.v, out), 1);
    EXPECT_EQ(out, "");
    for (int k = 0; k < MAXPROJARGS; ++k)
        EXPECT_EQ(g.v.ProjArgs[k], 1.0f + 0.5f * static_cast<float>(k)) << k;
}

TEST_F(HeaderTest, OlderVerticalItemsStoreTheirValues) {
    Items h = base_items();
    // Bottom goes to entry 0 and increment to entry 1, while a height names its own entry. All
    // four come behind the VERTARGS list and replace values from it; entry 2 keeps 0.5 + 0.25 * 2
    // = 1.
    insert_before(h, TAG_END, {TAG_VERT_BOTTOM, f4(2.5f), {}});
    insert_before(h, TAG_END, {TAG_VERT_INCREMENT, f4(0.75f), {}});
    insert_before(h, TAG_END, {TAG_VERT_HEIGHT, index_f4(7, 9.5f), {}});
    // 100 is the last valid index of the 101 entries.
    insert_before(h, TAG_END, {TAG_VERT_HEIGHT, index_f4(100, 42.0f), {}});
    Guarded g;
    std::string out;
    EXPECT_EQ(read_header(encode(h), g.v, out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(g.v.VertArgs[0], 2.5f);
    EXPECT_EQ(g.v.VertArgs[1], 0.75f);
    EXPECT_EQ(g.v.VertArgs[2], 0.5f + 0.25f * 2);
    EXPECT_EQ(g.v.VertArgs[7], 9.5f);
    EXPECT_EQ(g.v.VertArgs[100], 42.0f);
    EXPECT_TRUE(g.intact());
}

TEST_F(HeaderTest, ShortArgumentListsFillTheFirstEntries) {
    Items h = base_items();
    replace(h, TAG_VERTARGS, {TAG_VERTARGS, reals(2, 10.0f, 1.0f), {}});
    replace(h, TAG_PROJARGS, {TAG_PROJARGS, reals(4, 50.0f, 0.25f), {}});
    Guarded g;
    // Marks every entry, so the first one that the short list does not reach is recognizable:
    // entry 2 for the vertical arguments and entry 4 for the projection.
    for (float &x : g.v.VertArgs) x = -3.0f;
    for (float &x : g.v.ProjArgs) x = -4.0f;
    std::string out;
    EXPECT_EQ(read_header(encode(h), g.v, out), 1);
    EXPECT_EQ(g.v.VertArgs[0], 10.0f);
    EXPECT_EQ(g.v.VertArgs[1], 11.0f);
    EXPECT_EQ(g.v.VertArgs[2], -3.0f);
    EXPECT_EQ(g.v.ProjArgs[3], 50.75f);
    EXPECT_EQ(g.v.ProjArgs[4], -4.0f);
}

// The value is kept and the read succeeds, with one message when the item is read and another from
// the check of the finished descriptor. An unknown projection is treated differently and ends the
// read.
TEST_F(HeaderTest, BadVerticalSystemIsReportedAndReadingGoesOn) {
    Items h = base_items();
    replace(h, TAG_VERTICALSYSTEM, {TAG_VERTICALSYSTEM, i4(7), {}});
    Guarded g;
    std::string out;
    EXPECT_EQ(read_header(encode(h), g.v, out), 1);
    EXPECT_EQ(out,
              "Error: bad vertical coordinate system: 7\nVerticalSystem = 7, must be in 0..3\n");
    EXPECT_EQ(g.v.VerticalSystem, 7);
    EXPECT_EQ(g.v.FirstGridPos, static_cast<int32_t>(encode(h).size()) + 10000);
}

TEST_F(HeaderTest, FailedVerificationDoesNotStopTheRead) {
    Items h = base_items();
    replace(h, TAG_NR, {TAG_NR, i4(500), {}});
    replace(h, TAG_COMPRESSMODE, {TAG_COMPRESSMODE, i4(3), {}});
    Guarded g;
    std::string out;
    EXPECT_EQ(read_header(encode(h), g.v, out), 1);
    EXPECT_EQ(out,
              "Too many rows: 500 (400 is maximum)\nBad CompressMode: 3 (must be 1, 2 or 4)\n");
    // The sizes are worked out from the values as read, even though the check has complained about
    // them: 500 * 4 * 2 points of 3 bytes plus 16 make 12016.
    EXPECT_EQ(g.v.GridSize[0], 500 * 4 * 2 * 3 + 16);
}

TEST_F(HeaderTest, FileWithoutCompressModeStoresOneBytePerPoint) {
    Items h = base_items();
    h.erase(h.begin() + static_cast<std::ptrdiff_t>(find(h, TAG_COMPRESSMODE)));
    Guarded g;
    // The mode is set to 1 when the file does not state it. This differs from the level counts,
    // which keep the caller's values when no item sets them.
    g.v.CompressMode = 4;  // a descriptor given for an update
    std::string out;
    EXPECT_EQ(read_header(encode(h), g.v, out), 1);
    EXPECT_EQ(g.v.CompressMode, 1);
    EXPECT_EQ(g.v.GridSize[0], 3 * 4 * 2 + 16);
}

TEST_F(HeaderTest, UnknownItemsAreReportedAndSkipped) {
    Items h = base_items();
    // The payload looks like an item that would change the variables.
    insert_before(h, TAG_NR, {1009, Bytes().i4(TAG_NUMVARS).i4(4).i4(25), {}});
    insert_before(h, TAG_NR, {4242, {}, {}});
    Guarded g;
    std::string out;
    EXPECT_EQ(read_header(encode(h), g.v, out), 1);
    EXPECT_EQ(out, "Unknown tag: 1009  length=12\nUnknown tag: 4242  length=0\n");
    EXPECT_EQ(g.v.NumVars, 1);
    EXPECT_EQ(g.v.Nr, 3);
}

TEST_F(HeaderTest, EndOfFileBeforeTheEndItem) {
    const Items base = base_items();
    const ByteVec full = encode(base);
    // These are the first 26 bytes; the offsets below are counted from here, where the NUMTIMES
    // item starts. The name case adds the two count items of 12 bytes each, then tag and length,
    // the index and 3 of the 10 characters.
    const ByteVec upto_version = encode({base[0], base[1]});
    const size_t vertargs =
        encode(Items(base.begin(),
                     base.begin() + static_cast<std::ptrdiff_t>(find(base, TAG_VERTARGS))))
            .size();
    struct Case {
        const char *what;
        size_t keep;
    };
    // The cuts fall on and between field borders. Even a file that ends cleanly after a whole item
    // is an error, because only the end item finishes a header. In the vertical arguments the cut
    // comes after ten reals and half of the eleventh.
    const std::vector<Case> cases = {
        {"after a complete item", upto_version.size()},
        {"inside a tag", upto_version.size() + 2},
        {"after a tag", upto_version.size() + 4},
        {"inside a length", upto_version.size() + 6},
        {"inside a value", upto_version.size() + 10},
        {"inside a name", upto_version.size() + 12 + 12 + 8 + 4 + 3},
        {"inside the vertical arguments", vertargs + 8 + 4 + 40 + 2},
        {"right before the end item", full.size() - 8},
    };
    for (const Case &c : cases) {
        Guarded g;
        std::string out;
        EXPECT_EQ(
            read_header(ByteVec(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.keep)),
                        g.v, out),
            0)
            << c.what;
        EXPECT_EQ(out, "Error while reading header, premature EOF\n") << c.what;
        EXPECT_TRUE(g.intact());
    }
}

TEST_F(HeaderTest, OtherFilesAreNotMrvFiles) {
    struct Case {
        const char *what;
        ByteVec bytes;
    };
    // The identifier counts only in its exact byte order and with a length of 0. The two values
    // next to the compmrv range, ending in 7F and 84, make sure that the range is not taken too
    // wide.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"three bytes", {'M', 'R', 'V'}},
        {"identifier without length", {0x4D, 0x52, 0x56, 0x0A}},
        {"identifier with a length", Bytes().i4(TAG_ID).i4(4).i4(0).b},
        {"identifier in the other byte order", Bytes().u4(0x0A56524Du).i4(0).i4(1000).b},
        {"below the compmrv range", Bytes().u4(0x8080807Fu).zeros(64).b},
        {"above the compmrv range", Bytes().u4(0x80808084u).zeros(64).b},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}},
    };
    for (const Case &c : cases) {
        Guarded g;
        std::string out;
        EXPECT_EQ(read_header(c.bytes, g.v, out), 0) << c.what;
        EXPECT_EQ(out, "Error: not a mrv file\n") << c.what;
        // The format field is not changed for a file that is refused.
        EXPECT_EQ(g.v.FileFormat, 0) << c.what;
    }
}

TEST_F(HeaderTest, CompmrvFilesGoToTheOlderFormatReader) {
    // A sized compmrv header: one variable, one step, a 2 x 3 grid of 2 levels.
    Bytes sized;
    sized.u4(0x80808082u).i4(1).i4(1).i4(1).i4(2).i4(3).i4(2).f4(0.5f).f4(0.25f);
    sized.f4(1.0f).f4(2.0f).text("TEMP", 8).f4(-3.0f).f4(4.0f).i4(3600).i4(36000);
    sized.f4(50.0f).f4(-10.0f).zeros(8 * 2 + 8);
    struct Case {
        uint32_t id;
        ByteVec bytes;
    };
    const std::vector<Case> cases = {
        {0x80808080u, Bytes().u4(0x80808080u).zeros(4000).b},
        {0x80808081u, Bytes().u4(0x80808081u).zeros(4000).b},
        {0x80808082u, sized.b},
        {0x80808083u, Bytes().u4(0x80808083u).zeros(4000).b},
    };
    for (const Case &c : cases) {
        Guarded g;
        std::string out;
        // For three of the identifiers the rest is zeros and the outcome is not stated here; what
        // counts is that both ways of reading agree. The sized file is also checked by its values
        // behind the loop.
        const int r = read_header(c.bytes, g.v, out);
        EXPECT_EQ(static_cast<uint32_t>(g.v.FileFormat), c.id);

        // The same file read by the older-format reader directly.
        mrvstruct direct;
        mrvInitStruct(&direct);
        // Set by hand because read_mrv_header stores the identifier before it hands the file on,
        // and the descriptors are compared as a whole.
        direct.FileFormat = static_cast<int32_t>(c.id);
        const int fd = ::open(path.c_str(), O_RDONLY);
        direct.FileDesc = fd;
        int rd = -1;
        const std::string out_direct =
            mrvtest::capture_stdout([&] { rd = read_comp_header(fd, &direct); });
        ::close(fd);
        // The helper has reset the other descriptor in the same way; a leftover file number would
        // make the comparison of the structs fail.
        direct.FileDesc = -1;
        EXPECT_EQ(r, rd) << std::hex << c.id;
        EXPECT_EQ(out, out_direct) << std::hex << c.id;
        EXPECT_EQ(0, std::memcmp(&g.v, &direct, sizeof direct)) << std::hex << c.id;
        EXPECT_TRUE(g.intact());
    }
    Guarded g;
    std::string out;
    ASSERT_EQ(read_header(sized.b, g.v, out), 1);
    EXPECT_EQ(g.v.NumVars, 1);
    EXPECT_EQ(g.v.Nr, 2);
    EXPECT_EQ(g.v.Nc, 3);
    EXPECT_EQ(std::string(g.v.VarName[0]), "TEMP");
}

// ---- reading: damaged headers ------------------------------------------------------

struct Damage {
    const char *what;
    void (*apply)(Items &);
    std::string message;
};

const std::string bad_item = "Error while reading header, bad item ";
const std::string out_of_range = "Error while reading header, tag ";

// Each case spoils one thing, and the comparison of the whole output shows that the reader stops
// at the first problem with a single message. The guard bytes show that a bad index or count was
// not used to store anything just outside the descriptor.
TEST_F(HeaderTest, DamagedHeadersAreRefusedWithOneMessage) {
    const std::vector<Damage> cases = {
        {"version of 9 bytes",
         [](Items &h) {
             replace(h, TAG_VERSION, {TAG_VERSION, Bytes().text("4.3", 9), {}});
         },
         bad_item + "(tag 1000, length 9)\n"},
        {"step count of 8 bytes",
         [](Items &h) {
             replace(h, TAG_NUMTIMES, {TAG_NUMTIMES, index_i4(1, 1), {}});
         },
         bad_item + "(tag 1001, length 8)\n"},
        {"name of 13 bytes",
         [](Items &h) {
             replace(h, TAG_VARNAME, {TAG_VARNAME, Bytes().i4(0).text("T", 9), {}});
         },
         bad_item + "(tag 1003, length 13)\n"},
        {"units of 28 bytes",
         [](Items &h) {
             replace(h, TAG_UNITS, {TAG_UNITS, Bytes().i4(0).text("K", 24), {}});
         },
         bad_item + "(tag 1015, length 28)\n"},
        {"level count without index",
         [](Items &h) {
             replace(h, TAG_NL, {TAG_NL, i4(2), {}});
         },
         bad_item + "(tag 1007, length 4)\n"},
        {"single level count of 0 bytes",
         [](Items &h) {
             insert_before(h, TAG_END, {TAG_NL_ALL, {}, {}});
         },
         bad_item + "(tag 1006, length 0)\n"},
        {"older projection item of 8 bytes",
         [](Items &h) {
             insert_before(h, TAG_END, {TAG_PROJ_NORTH, index_f4(1, 2.0f), {}});
         },
         bad_item + "(tag 3001, length 8)\n"},
        {"negative length of a known item",
         [](Items &h) {
             replace(h, TAG_NUMTIMES, {TAG_NUMTIMES, {}, -4});
         },
         bad_item + "(tag 1001, length -4)\n"},
        {"negative length of an unknown item",
         [](Items &h) {
             // The length of an unknown item is checked too: skipping by -4 would move back into
             // the item instead of past it.
             insert_before(h, TAG_NR, {1009, {}, -4});
         },
         bad_item + "(tag 1009, length -4)\n"},
        {"negative end length",
         [](Items &h) {
             replace(h, TAG_END, {TAG_END, {}, -1});
         },
         bad_item + "(tag 9999, length -1)\n"},
        {"reserved space beyond 2 GB",
         [](Items &h) {
             // The header's own size plus this length no longer fits the 32-bit position of the
             // first grid.
             replace(h, TAG_END, {TAG_END, {}, INT32_MAX});
         },
         bad_item + "(tag 9999, length 2147483647)\n"},
        {"102 vertical arguments",
         [](Items &h) {
             // The payload has the right size for its count, 4 + 102 * 4 bytes, so only the limit
             // of 101 entries can refuse it.
             replace(h, TAG_VERTARGS, {TAG_VERTARGS, reals(102, 0.5f, 0.25f), {}});
         },
         out_of_range + "2100: value 102 out of range\n"},
        {"-1 vertical arguments",
         [](Items &h) {
             // Both the count and the size are wrong here, as in no list of -1 reals. The message
             // names the count, so the range is checked ahead of the length.
             replace(h, TAG_VERTARGS, {TAG_VERTARGS, i4(-1), {}});
         },
         out_of_range + "2100: value -1 out of range\n"},
        {"101 projection arguments",
         [](Items &h) {
             replace(h, TAG_PROJARGS, {TAG_PROJARGS, reals(101, 1.0f, 0.5f), {}});
         },
         out_of_range + "3100: value 101 out of range\n"},
        {"vertical count 3 in 20 bytes",
         [](Items &h) {
             // Three reals take 16 bytes with the count; the added fourth makes 20. A count within
             // range must also match the length exactly.
             Bytes p = reals(3, 1.0f, 1.0f);
             p.f4(4.0f);
             replace(h, TAG_VERTARGS, {TAG_VERTARGS, p, {}});
         },
         bad_item + "(tag 2100, length 20)\n"},
        {"projection count 100 in 400 bytes",
         [](Items &h) {
             Bytes p = reals(100, 1.0f, 0.5f);
             // Cuts the last real off the 404 bytes while the count still says 100.
             p.b.resize(400);
             replace(h, TAG_PROJARGS, {TAG_PROJARGS, p, {}});
         },
         bad_item + "(tag 3100, length 400)\n"},
        {"projection arguments of 2 bytes",
         [](Items &h) {
             // Too short even for the count, which therefore must not be read before the length is
             // looked at.
             replace(h, TAG_PROJARGS, {TAG_PROJARGS, Bytes().zeros(2), {}});
         },
         bad_item + "(tag 3100, length 2)\n"},
        {"name of variable 30",
         [](Items &h) {
             // Valid indexes run from 0 to 29, so 30 is the first bad one; the cases below try the
             // same border, or -1, for the other items that carry an index.
             replace(h, TAG_VARNAME, {TAG_VARNAME, Bytes().i4(30).text("T", 10), {}});
         },
         out_of_range + "1003: value 30 out of range\n"},
        {"name of variable -1",
         [](Items &h) {
             replace(h, TAG_VARNAME, {TAG_VARNAME, Bytes().i4(-1).text("T", 10), {}});
         },
         out_of_range + "1003: value -1 out of range\n"},
        {"units of variable 30",
         [](Items &h) {
             replace(h, TAG_UNITS, {TAG_UNITS, Bytes().i4(30).text("K", 20), {}});
         },
         out_of_range + "1015: value 30 out of range\n"},
        {"levels of variable 30",
         [](Items &h) {
             replace(h, TAG_NL, {TAG_NL, index_i4(30, 2), {}});
         },
         out_of_range + "1007: value 30 out of range\n"},
        {"low level of variable -1",
         [](Items &h) {
             replace(h, TAG_LOWLEV, {TAG_LOWLEV, index_i4(-1, 0), {}});
         },
         out_of_range + "1008: value -1 out of range\n"},
        {"minimum of variable 30",
         [](Items &h) {
             replace(h, TAG_MINVAL, {TAG_MINVAL, index_f4(30, 0.0f), {}});
         },
         out_of_range + "1012: value 30 out of range\n"},
        {"maximum of variable 2147483647",
         [](Items &h) {
             replace(h, TAG_MAXVAL, {TAG_MAXVAL, index_f4(INT32_MAX, 0.0f), {}});
         },
         out_of_range + "1013: value 2147483647 out of range\n"},
        {"time of step 400",
         [](Items &h) {
             // The first index behind the 400 steps a descriptor holds.
             replace(h, TAG_TIMESTAMP, {TAG_TIMESTAMP, index_i4(400, 0), {}});
         },
         out_of_range + "1010: value 400 out of range\n"},
        {"date of step -1",
         [](Items &h) {
             replace(h, TAG_DATESTAMP, {TAG_DATESTAMP, index_i4(-1, 99001), {}});
         },
         out_of_range + "1011: value -1 out of range\n"},
        {"height of level 101",
         [](Items &h) {
             insert_before(h, TAG_END, {TAG_VERT_HEIGHT, index_f4(101, 1.0f), {}});
         },
         out_of_range + "2003: value 101 out of range\n"},
        {"height of level -1",
         [](Items &h) {
             insert_before(h, TAG_END, {TAG_VERT_HEIGHT, index_f4(-1, 1.0f), {}});
         },
         out_of_range + "2003: value -1 out of range\n"},
        {"31 variables",
         [](Items &h) {
             // A count may equal the limit of 30, unlike an index, so the first bad value is 31;
             // for steps it is 401.
             replace(h, TAG_NUMVARS, {TAG_NUMVARS, i4(31), {}});
         },
         out_of_range + "1002: value 31 out of range\n"},
        {"-1 variables",
         [](Items &h) {
             replace(h, TAG_NUMVARS, {TAG_NUMVARS, i4(-1), {}});
         },
         out_of_range + "1002: value -1 out of range\n"},
        {"401 steps",
         [](Items &h) {
             replace(h, TAG_NUMTIMES, {TAG_NUMTIMES, i4(401), {}});
         },
         out_of_range + "1001: value 401 out of range\n"},
        {"-1 steps",
         [](Items &h) {
             replace(h, TAG_NUMTIMES, {TAG_NUMTIMES, i4(-1), {}});
         },
         out_of_range + "1001: value -1 out of range\n"},
        {"projection 5",
         [](Items &h) {
             replace(h, TAG_PROJECTION, {TAG_PROJECTION, i4(5), {}});
         },
         "Error while reading header, bad projection (5)\n"},
        {"projection -1",
         [](Items &h) {
             replace(h, TAG_PROJECTION, {TAG_PROJECTION, i4(-1), {}});
         },
         "Error while reading header, bad projection (-1)\n"},
    };
    for (const Damage &c : cases) {
        Items h = base_items();
        c.apply(h);
        Guarded g;
        std::string out;
        EXPECT_EQ(read_header(encode(h), g.v, out), 0) << c.what;
        EXPECT_EQ(out, c.message) << c.what;
        EXPECT_TRUE(g.intact()) << c.what;
    }
}

TEST_F(HeaderTest, DamagedItemLeavesItsFieldAlone) {
    Items h = base_items();
    // Placed early and twice as long as the item should be. If the reader stored the value before
    // checking the length, Nr would become 77 and not stay 5.
    insert_before(h, TAG_NUMTIMES, {TAG_NR, index_i4(77, 78), {}});
    Guarded g;
    g.v.Nr = 5;
    std::string out;
    EXPECT_EQ(read_header(encode(h), g.v, out), 0);
    EXPECT_EQ(out, bad_item + "(tag 1004, length 8)\n");
    EXPECT_EQ(g.v.Nr, 5);
    EXPECT_EQ(g.v.NumTimes, 0);  // nothing behind the damaged item was read
}

// When the file has no item for a count, the caller's value remains in force and has to pass the
// same range check. The message names the tag that would have carried it, although this header
// does not contain it.
TEST_F(HeaderTest, CountsCarriedByTheCallersDescriptorMustFit) {
    struct Case {
        const char *what;
        int32_t tag;
        int32_t numvars, numtimes;
        std::string message;
    };
    for (const Case &c :
         {Case{"variables", TAG_NUMVARS, 50, 1, out_of_range + "1002: value 50 out of range\n"},
          Case{"steps", TAG_NUMTIMES, 1, -3, out_of_range + "1001: value -3 out of range\n"}}) {
        Items h = base_items();
        h.erase(h.begin() + static_cast<std::ptrdiff_t>(find(h, c.tag)));
        Guarded g;
        g.v.NumVars = c.numvars;
        g.v.NumTimes = c.numtimes;
        std::string out;
        EXPECT_EQ(read_header(encode(h), g.v, out), 0) << c.what;
        EXPECT_EQ(out, c.message) << c.what;
        EXPECT_TRUE(g.intact());
    }
}

TEST_F(HeaderTest, GridSizesBeyond32BitsAreRefused) {
    struct Case {
        const char *what;
        void (*apply)(Items &);
        std::string message;
    };
    const std::vector<Case> cases = {
        {"30 variables of 400 x 800 x 100 reals",
         [](Items &h) {
             // Replaces the whole list, as 30 variables need their own names, units and level
             // items. The single level count is added at the end, behind NUMVARS and the separate
             // counts of 2, so it overrides them with 100.
             h = base_items(30);
             replace(h, TAG_NR, {TAG_NR, i4(MAXROWS), {}});
             replace(h, TAG_NC, {TAG_NC, i4(MAXCOLUMNS), {}});
             replace(h, TAG_COMPRESSMODE, {TAG_COMPRESSMODE, i4(4), {}});
             insert_before(h, TAG_END, {TAG_NL_ALL, i4(100), {}});
         },
         "Error while reading header, dataset too large: 3840024000 bytes per time step (at most "
         "2147483647)\n"},
        {"negative rows",
         [](Items &h) {
             // Too many rows are only reported, but negative rows give a size that cannot be used,
             // so after the same kind of message the read fails.
             replace(h, TAG_NR, {TAG_NR, i4(-5), {}});
         },
         "Too few rows: -5 (2 is minimum)\nError while reading header, bad grid size for variable "
         "0\n"},
        {"sizes beyond 64 bits",
         [](Items &h) {
             // The product of the three values is near 2 to the 93rd, so a size worked out without
             // an overflow check could wrap to something that looks usable.
             replace(h, TAG_NR, {TAG_NR, i4(INT32_MAX), {}});
             replace(h, TAG_NC, {TAG_NC, i4(INT32_MAX), {}});
             replace(h, TAG_COMPRESSMODE, {TAG_COMPRESSMODE, i4(INT32_MAX), {}});
         },
         "Too many rows: 2147483647 (400 is maximum)\nToo many columns: 2147483647 (800 is "
         "maximum)\nBad CompressMode: 2147483647 (must be 1, 2 or 4)\nError while reading header, "
         "bad grid size for variable 0\n"},
    };
    for (const Case &c : cases) {
        Items h = base_items();
        c.apply(h);
        Guarded g;
        std::string out;
        EXPECT_EQ(read_header(encode(h), g.v, out), 0) << c.what;
        EXPECT_EQ(out, c.message) << c.what;
        EXPECT_TRUE(g.intact()) << c.what;
    }
}

TEST_F(HeaderTest, HugeSkipsOnlySeek) {
    // An unknown item claiming 2 GB is skipped by a seek; the read then ends
    // at the end of the file.
    Items h = base_items();
    // The length is claimed but no payload follows. Seeking past the end of a file is not an error
    // in itself, so the unknown item is reported as usual and the missing data shows only when the
    // next tag is read.
    insert_before(h, TAG_END, {1009, {}, INT32_MAX});
    Guarded g;
    std::string out;
    EXPECT_EQ(read_header(encode(h), g.v, out), 0);
    EXPECT_EQ(out,
              "Unknown tag: 1009  length=2147483647\nError while reading header, premature EOF\n");
}

TEST(Ltell, IsTheCurrentOffset) {
    mrvtest::TempDir dir;
    const std::string path = dir.file("x");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ltell(fd), 0);
    // This goes through the write() defined at the top, which passes it on because the hook is not
    // armed.
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    EXPECT_EQ(ltell(fd), 5);
    ::lseek(fd, int64_t{3} << 32, SEEK_SET);  // beyond 32 bits
    // 3 * 2^32 is 12884901888; an offset held in 32 bits would come out as 0. No data is written
    // there, so the file stays at 5 bytes.
    EXPECT_EQ(ltell(fd), int64_t{3} << 32);
    EXPECT_EQ(ltell(fd), int64_t{3} << 32);  // asking does not move
    ::close(fd);
    // An invalid descriptor gives -1, the failure value of lseek, and not an offset of 0.
    EXPECT_EQ(ltell(-1), -1);
}

}  // namespace
