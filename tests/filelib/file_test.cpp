// file_test.cpp - creating, opening, updating and closing files, and the
// placement, storage and fetching of grids, checked on real files on disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "mrv.h"
#include "friends/tool_access.h"
#include "private/internal.h"
#include "dataset_fixture.h"
#include "test_support.h"

namespace {

using mrvtest::Bytes;
using mrvtest::capture_stdout;
using mrvtest::read_file;
using mrvtest::TempDir;
using mrvtest::write_file;

using mrvtest::Desc;
using mrvtest::make_desc;

// The product is the length of the caller's array for one grid. It must come from a descriptor
// with good counts, since callers turn the int into a vector size, where a negative product would
// become an enormous one.
int points(const mrvstruct *v, int var) { return v->Nr * v->Nc * v->Nl[var]; }

// Reads four bytes with the most significant first, so the bytes 00 00 2C 0E give 11278. The
// access through at() throws when the four bytes run past the end, which ends the test with an
// error instead of reading stray memory.
int32_t be_i32(const std::vector<unsigned char> &b, size_t off) {
    uint32_t u = 0;
    // The word is gathered unsigned because shifting a set bit into or past the sign bit of a
    // signed int would not be well defined for tags and negative values.
    for (int k = 0; k < 4; ++k) u = (u << 8) | b.at(off + k);
    return static_cast<int32_t>(u);
}

float be_f32(const std::vector<unsigned char> &b, size_t off) {
    uint32_t u = static_cast<uint32_t>(be_i32(b, off));
    float f;
    // Copying the bits reinterprets the word as a float without converting its value and without
    // breaking the aliasing rules.
    std::memcpy(&f, &u, 4);
    return f;
}

// Offset of the payload of the header item with this tag (and, when index is
// 0 or more, this leading index), or -1.
long find_item(const std::vector<unsigned char> &b, int32_t tag, int index) {
    // Items follow one another as tag, payload length and payload, so the walk steps 8 + len bytes
    // at a time. The result points at the payload. For an item that leads with an index, as MinVal
    // does with its variable number, the value itself lies 4 bytes further on.
    size_t off = 0;
    while (off + 8 <= b.size()) {
        int32_t t = be_i32(b, off);
        int32_t len = be_i32(b, off + 4);
        // The index is compared after the tag matches, so the payload of an unrelated item is not
        // taken for an index. A caller passes -1 for items that have no leading index.
        if (t == tag && (index < 0 || be_i32(b, off + 8) == index))
            return static_cast<long>(off + 8);
        // This test stands after the match so that the end item itself can be looked up. Stopping
        // here keeps the walk out of the reserve and the grids, and a negative length would
        // otherwise send it backwards or round in circles.
        if (t == TAG_END || len < 0) return -1;
        off += 8 + static_cast<size_t>(len);
    }
    return -1;
}

// The number of open file descriptors of this process.
int open_fds() {
    // The count includes the two dot entries and the descriptor that opendir itself uses, so it is
    // a few too high. That surplus is the same at every call, which is why the tests compare two
    // counts and do not rely on one alone. It gives -1 where /proc cannot be opened.
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// A grid whose every point holds one value: it packs to ga = value, gb = 0
// and code 1 everywhere, so its record can be written out by hand.
std::vector<float> constant_grid(const mrvstruct *v, int var, float value) {
    return std::vector<float>(points(v, var), value);
}

// A grid with a spread of values, different for every step and variable.
std::vector<float> varied_grid(const mrvstruct *v, int time, int var) {
    // The remainder takes the 23 values 0 to 22, so a step's values run from -3 + time to 8 + time
    // in halves. For step 2, variable 1, point 0 the remainder is 7 and the value 3.5 - 3 + 2 =
    // 2.5. The same arguments rebuild the same grid, so nothing needs to be kept between writing
    // and checking.
    std::vector<float> g(points(v, var));
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = static_cast<float>((i * 7 + time * 3 + var) % 23) * 0.5f - 3.0f + time;
    return g;
}

// The record of a constant grid, built from the layout alone.
std::vector<unsigned char> constant_record(int nl, int npts, int mode, float value) {
    // The ga values of all levels come first, then all gb values, then the points. Five levels of
    // 100 points in mode 1 make 20 + 20 + 500 = 540 bytes. In mode 4 a point holds the value
    // itself and not a code, yet ga and gb still stand in front.
    Bytes r;
    for (int l = 0; l < nl; ++l) r.f4(value);
    for (int l = 0; l < nl; ++l) r.f4(0.0f);
    for (int i = 0; i < npts; ++i) {
        if (mode == 1)
            r.u1(1);
        else if (mode == 2)
            r.i2(1);
        else
            r.f4(value);
    }
    return r.b;
}

// True means that the call returned exactly 1. Any text on standard output fails the running test
// as well, but does not change the result, so the caller's ASSERT_TRUE stops on a failed write and
// not on a stray message.
bool write_quiet(mrvstruct *v, int t, int var, const std::vector<float> &g) {
    int ok = 0;
    std::string out = capture_stdout([&] { ok = mrvWriteGrid(v, t, var, g.data()); });
    EXPECT_EQ("", out);
    return ok == 1;
}

// ---- Placement -------------------------------------------------------------

struct PlacementCase {
    // The mode is also the number of bytes that one point takes in the file: 1, 2 or 4.
    int mode;
    // A record takes 8 bytes per level for ga and gb plus mode bytes per point. The grid is 10 x
    // 10 with 5 levels in variable 0 and 3 in variable 1, and sum is the length of one time step,
    // size0 + size1.
    int size0, size1, sum;
    long pos11;  // the record of step 1, variable 1
};

// The fixture carries nothing but the parameter. Each case makes its own folder and descriptor
// inside the test, so the modes share no state.
class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, RecordsLieWhereTheDescriptorSays) {
    const PlacementCase c = GetParam();
    TempDir dir;
    const std::string path = dir.file("place.mrv");
    Desc v = make_desc(10, 10, c.mode, {5, 3}, 3);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    EXPECT_EQ('w', v->Mode);
    EXPECT_GE(v->FileDesc, 0);
    EXPECT_EQ(c.size0, v->GridSize[0]);
    EXPECT_EQ(c.size1, v->GridSize[1]);
    EXPECT_EQ(c.sum, v->SumGridSizes);
    // The header takes 946 bytes plus 118 per variable and 32 per time step, then 10000 of
    // reserve: 946 + 236 + 96 + 10000 = 11278. The compression mode does not enter into it, so all
    // three cases expect the same start.
    EXPECT_EQ(11278, v->FirstGridPos);
    EXPECT_EQ(c.pos11, grid_position(v.get(), 1, 1));
    EXPECT_EQ(11278, grid_position(v.get(), 0, 0));

    // Each record gets a constant of its own, from 1 for step 0, variable 0 to 22 for step 2,
    // variable 1. A record that landed in another's place would therefore show up by its value.
    for (int t = 0; t < 3; ++t)
        for (int var = 0; var < 2; ++var)
            ASSERT_TRUE(
                write_quiet(v.get(), t, var, constant_grid(v.get(), var, 1.0f + 10 * t + var)));
    ASSERT_EQ(1, mrvCloseFile(v.get()));

    std::vector<unsigned char> file = read_file(path);
    // With all six records written the file ends exactly behind the last one, in mode 1 at 11278 +
    // 3 * 864 = 13870.
    ASSERT_EQ(static_cast<size_t>(11278 + 3 * c.sum), file.size());
    for (int t = 0; t < 3; ++t) {
        for (int var = 0; var < 2; ++var) {
            // Offsets from the layout, written out: step t, then the earlier variable.
            size_t at = 11278 + static_cast<size_t>(t) * c.sum + (var == 1 ? c.size0 : 0);
            // This ties the number in the table to the offset worked out here, so that the table,
            // grid_position and the bytes on disk are all held to the same place.
            if (t == 1 && var == 1) {
                EXPECT_EQ(static_cast<size_t>(c.pos11), at);
            }
            std::vector<unsigned char> want = constant_record(
                var == 0 ? 5 : 3, var == 0 ? 500 : 300, c.mode, 1.0f + 10 * t + var);
            ASSERT_EQ(static_cast<size_t>(var == 0 ? c.size0 : c.size1), want.size());
            std::vector<unsigned char> got(file.begin() + at, file.begin() + at + want.size());
            EXPECT_EQ(want, got) << "record of step " << t << ", variable " << var;
        }
    }

    // And the reading side finds the same grids.
    Desc r(mrvOpenFile(path.c_str(), nullptr));
    // Given a null descriptor, the open allocates one, and r releases it at the end of the test.
    // Closing the file is a separate step that leaves the descriptor itself alive.
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(c.pos11, grid_position(r.get(), 1, 1));
    for (int t = 0; t < 3; ++t) {
        for (int var = 0; var < 2; ++var) {
            // No grid holds a negative value, so a point that the read left untouched would still
            // be -1 and fail below.
            std::vector<float> g(points(r.get(), var), -1.0f);
            ASSERT_EQ(1, mrvReadGrid(r.get(), t, var, g.data()));
            // Exact equality is fair here because a constant grid unpacks as value * 1 + 0, which
            // loses nothing. Grids with a spread of values need a tolerance in the packed modes.
            for (float x : g) ASSERT_EQ(1.0f + 10 * t + var, x);
        }
    }
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

// Mode 1 gives 40 + 500 and 24 + 300 bytes, mode 2 gives 40 + 1000 and 24 + 600, mode 4 gives 40 +
// 2000 and 24 + 1200. The last number is 11278 + sum + size0, for mode 1 11278 + 864 + 540 =
// 12682.
INSTANTIATE_TEST_SUITE_P(Modes, Placement,
                         ::testing::Values(PlacementCase{1, 540, 324, 864, 12682},
                                           PlacementCase{2, 1040, 624, 1664, 13982},
                                           PlacementCase{4, 2040, 1224, 3264, 16582}));

TEST(FileAccess, GridsWrittenInReverseOrderGiveTheSameFile) {
    TempDir dir;
    for (int mode : {1, 2}) {
        std::vector<unsigned char> files[2];
        for (int reverse = 0; reverse < 2; ++reverse) {
            // The second mode uses the same two names again, which works because creating a file
            // empties an existing one.
            const std::string path = dir.file("order" + std::to_string(reverse) + ".mrv");
            Desc v = make_desc(10, 10, mode, {5, 3}, 3);
            ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
            for (int k = 0; k < 6; ++k) {
                // Written backwards, k = 0 gives n = 5, which is step 2, variable 1. The first
                // write then lands at the far end of the file and the later ones fill the gap in
                // front of it.
                int n = reverse ? 5 - k : k;
                int t = n / 2, var = n % 2;
                ASSERT_TRUE(write_quiet(v.get(), t, var, varied_grid(v.get(), t, var)));
            }
            ASSERT_EQ(1, mrvCloseFile(v.get()));
            files[reverse] = read_file(path);
        }
        ASSERT_EQ(static_cast<size_t>(11278 + 3 * (mode == 1 ? 864 : 1664)), files[0].size());
        // The comparison takes in the header too, so the stored ranges must not depend on the
        // order of the writes any more than the records do.
        EXPECT_EQ(files[0], files[1]) << "mode " << mode;
    }
}

// ---- Values and ranges -----------------------------------------------------

TEST(FileAccess, WriteWidensTheRangeAndCloseStoresItInTheHeader) {
    TempDir dir;
    const std::string path = dir.file("range.mrv");
    Desc v = make_desc(4, 3, 1, {2, 1}, 2);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    // Two levels of 4 x 3 points make 24 values, enough for i % 13 to run through all of 0 to 12,
    // so both -5 and 7 occur. The grid goes to step 1 first, so widening does not depend on
    // starting at step 0.
    std::vector<float> g(points(v.get(), 0));
    for (size_t i = 0; i < g.size(); ++i) g[i] = -5.0f + static_cast<float>(i % 13);  // -5 .. 7
    ASSERT_TRUE(write_quiet(v.get(), 1, 0, g));
    EXPECT_EQ(-5.0f, v->MinVal[0]);
    EXPECT_EQ(7.0f, v->MaxVal[0]);
    // Variable 1 has received no grid and keeps the empty range, whose minimum lies above its
    // maximum. Any ordinary value is below the one and above the other, so the first grid sets
    // both ends.
    EXPECT_EQ(1.0e35f, v->MinVal[1]);
    EXPECT_EQ(-1.0e35f, v->MaxVal[1]);

    // A narrower grid later keeps the range.
    ASSERT_TRUE(write_quiet(v.get(), 0, 0, constant_grid(v.get(), 0, 1.0f)));
    EXPECT_EQ(-5.0f, v->MinVal[0]);
    EXPECT_EQ(7.0f, v->MaxVal[0]);
    ASSERT_EQ(1, mrvCloseFile(v.get()));
    // A close marks the descriptor as having no file, which is what lets a second close be told
    // apart from the first.
    EXPECT_EQ(-1, v->FileDesc);
    EXPECT_EQ(0, v->Mode);

    std::vector<unsigned char> file = read_file(path);
    long minpos = find_item(file, TAG_MINVAL, 0);
    long maxpos = find_item(file, TAG_MAXVAL, 0);
    ASSERT_GT(minpos, 0);
    ASSERT_GT(maxpos, 0);
    // The 4 bytes skipped are the variable's index, which leads the payload.
    EXPECT_EQ(-5.0f, be_f32(file, minpos + 4));
    EXPECT_EQ(7.0f, be_f32(file, maxpos + 4));
    // A variable without any grid stores the empty range as it is, so a later update can widen it
    // in the same way as a fresh descriptor.
    EXPECT_EQ(1.0e35f, be_f32(file, find_item(file, TAG_MINVAL, 1) + 4));
    EXPECT_EQ(-1.0e35f, be_f32(file, find_item(file, TAG_MAXVAL, 1) + 4));
    // The rewrite still ends at the reserved space.
    EXPECT_EQ(10000, be_i32(file, find_item(file, TAG_END, -1) - 4));

    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(-5.0f, r->MinVal[0]);
    EXPECT_EQ(7.0f, r->MaxVal[0]);
    std::vector<float> back(g.size());
    ASSERT_EQ(1, mrvReadGrid(r.get(), 1, 0, back.data()));
    // The values span 12, from -5 to 7, and the one-byte codes 0 to 254 divide that into 254
    // steps. A value may thus come back off by up to one step, about 0.047.
    for (size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], back[i], 12.0 / 254) << i;
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

TEST(FileAccess, UpdateRewritesOneGridInPlaceAndWidensTheHeader) {
    TempDir dir;
    const std::string path = dir.file("update.mrv");
    {
        // The inner block ends the creating descriptor's life before the update begins, so
        // everything the updater knows about the layout has to come from the file.
        Desc v = make_desc(10, 10, 1, {5, 3}, 3);
        ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
        for (int t = 0; t < 3; ++t)
            for (int var = 0; var < 2; ++var)
                ASSERT_TRUE(write_quiet(v.get(), t, var, varied_grid(v.get(), t, var)));
        ASSERT_EQ(1, mrvCloseFile(v.get()));
    }
    const std::vector<unsigned char> before = read_file(path);
    // The range of variable 1 is kept from the file as created, because the update touches
    // variable 0 alone and must store this pair again unchanged.
    const float min1 = be_f32(before, find_item(before, TAG_MINVAL, 1) + 4);
    const float max1 = be_f32(before, find_item(before, TAG_MAXVAL, 1) + 4);

    Desc u(mrvUpdateFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, u);
    EXPECT_EQ('w', u->Mode);
    // The layout comes from the header: the record of (2, 0).
    const size_t at = 11278 + 2 * 864;
    ASSERT_EQ(static_cast<int64_t>(at), grid_position(u.get(), 2, 0));
    std::vector<float> g(500, 3.0f);
    // Variable 0 so far ranges from -3 to 10 over the three steps, so these two points widen both
    // ends. With 100 points to a level they lie in different levels, the first and the fourth.
    g[7] = -100.0f;
    g[300] = 200.0f;
    ASSERT_TRUE(write_quiet(u.get(), 2, 0, g));
    EXPECT_EQ(-100.0f, u->MinVal[0]);
    EXPECT_EQ(200.0f, u->MaxVal[0]);
    // A file opened for update reads too.
    std::vector<float> back(500);
    ASSERT_EQ(1, mrvReadGrid(u.get(), 2, 0, back.data()));
    // The lowest value of the grid must return to within a thousandth. The highest may be off by
    // one code step of the range 300, which is 300 / 254 or about 1.18.
    EXPECT_NEAR(-100.0f, back[7], 1e-3);
    EXPECT_NEAR(200.0f, back[300], 300.0 / 254);
    ASSERT_EQ(1, mrvCloseFile(u.get()));

    const std::vector<unsigned char> after = read_file(path);
    ASSERT_EQ(before.size(), after.size());
    // Both positions are taken past the variable index, so that the loop below excuses exactly the
    // four bytes of each value and still checks the index and the item's tag and length.
    const long minpos = find_item(after, TAG_MINVAL, 0) + 4;
    const long maxpos = find_item(after, TAG_MAXVAL, 0) + 4;
    EXPECT_EQ(-100.0f, be_f32(after, minpos));
    EXPECT_EQ(200.0f, be_f32(after, maxpos));
    EXPECT_EQ(min1, be_f32(after, find_item(after, TAG_MINVAL, 1) + 4));
    EXPECT_EQ(max1, be_f32(after, find_item(after, TAG_MAXVAL, 1) + 4));
    // Every other byte, header included, stands as it was; the record changed.
    size_t changed_in_record = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        bool in_range = (i >= static_cast<size_t>(minpos) && i < static_cast<size_t>(minpos) + 4) ||
                        (i >= static_cast<size_t>(maxpos) && i < static_cast<size_t>(maxpos) + 4);
        bool in_record = i >= at && i < at + 540;
        if (in_record) {
            // Changes inside the record are counted, not demanded byte by byte, because an old and
            // a new byte may happen to be equal. The check after the loop then asks for at least
            // one.
            changed_in_record += before[i] != after[i];
        } else if (!in_range) {
            ASSERT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
    EXPECT_GT(changed_in_record, 0u);
}

// Two updaters of one file, each closing in turn: the header ends with the
// range of both writers' grids, not with the last one's alone.
TEST(FileAccess, TwoUpdatersOfOneFileKeepBothRanges) {
    TempDir dir;
    const std::string path = dir.file("two.mrv");
    {
        // No grid is written here, so the file starts with the empty range and both updaters read
        // the same one. Each grid has 2 levels of 100 points, which is the 200 values filled in
        // below.
        Desc v = make_desc(10, 10, 2, {2}, 2);
        ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
        ASSERT_EQ(1, mrvCloseFile(v.get()));
    }
    // Both descriptors are opened before either writes, so neither can have learned the other's
    // range from the header it read.
    Desc first(mrvUpdateFile(path.c_str(), nullptr));
    Desc second(mrvUpdateFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    std::vector<float> high(200), low(200);
    for (size_t i = 0; i < high.size(); ++i) {
        // The first writer covers 5000 to 5000 + 1.25 * 199 = 5248.75, the second 0 to 2.5 * 199 =
        // 497.5. The two ranges do not overlap, so the loss of either one would be visible in the
        // header.
        high[i] = 5000.0f + 2.5f * static_cast<float>(i) / 2.0f;
        low[i] = 2.5f * static_cast<float>(i);
    }
    ASSERT_TRUE(write_quiet(first.get(), 0, 0, high));
    ASSERT_TRUE(write_quiet(second.get(), 1, 0, low));
    // The order of the closes matters. When the second descriptor closes, it has seen 0 to 497.5
    // itself, and the 5248.75 stands in the file alone. Its close must join the two ranges, since
    // storing its own would wipe out the first writer's.
    ASSERT_EQ(1, mrvCloseFile(first.get()));
    ASSERT_EQ(1, mrvCloseFile(second.get()));
    const std::vector<unsigned char> after = read_file(path);
    EXPECT_EQ(0.0f, be_f32(after, find_item(after, TAG_MINVAL, 0) + 4));
    EXPECT_EQ(5248.75f, be_f32(after, find_item(after, TAG_MAXVAL, 0) + 4))
        << "the first writer's range was lost";
    // The second writer's descriptor holds what its close stored.
    EXPECT_EQ(0.0f, second->MinVal[0]);
    EXPECT_EQ(5248.75f, second->MaxVal[0]);
}

// A named pipe is no file: opening it to read or to update returns at once
// with a message instead of waiting for a writer that never comes (the
// update's read-write open is its own writer and would wait for its own
// header).  Each call runs in a child that a timeout ends.
TEST(FileAccess, APipeIsRefusedAtOnceByOpenAndUpdate) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.mrv");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct Case {
        const char *op;
        // Both functions have this signature, so one table can drive them, with a name that serves
        // for the message and for the output file.
        mrvstruct *(*open)(const char *, mrvstruct *);
    };
    for (const Case &c : {Case{"mrvOpenFile", mrvOpenFile}, Case{"mrvUpdateFile", mrvUpdateFile}}) {
        SCOPED_TRACE(c.op);
        const std::string out_path = dir.file(std::string(c.op) + ".out");
        // A fork copies the unwritten part of the stdio buffer. Emptied here, it cannot be written
        // a second time by the child and end up in the text that is compared below.
        std::fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child sends its standard output to a file, which the parent can still read after
            // killing the child or seeing it end.
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            mrvstruct *v = c.open(fifo.c_str(), nullptr);
            // The flush is needed because _exit ends the process without writing out stdio
            // buffers, and it is used so that the exit handlers inherited from the parent do not
            // run in the child. The exit status carries the result: 0 when the open gave null.
            std::fflush(stdout);
            _exit(v == nullptr ? 0 : 1);
        }
        int status = -1;
        pid_t done = 0;
        // With WNOHANG waitpid returns 0 as long as the child runs, so the loop ends either on the
        // child's id or after 500 waits of 10 ms. A done that is still 0 means that the child
        // hangs.
        for (int waited = 0; waited < 500 && done == 0; ++waited) {  // 5 s at most
            done = waitpid(child, &status, WNOHANG);
            if (done == 0) usleep(10000);
        }
        if (done == 0) {
            // After the kill a second, blocking wait collects the child so that no dead process is
            // left. The next operation is then tried all the same.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the open of a pipe hangs";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "a descriptor came back for a pipe";
        const std::vector<unsigned char> printed = read_file(out_path);
        EXPECT_EQ("Error in " + std::string(c.op) + ": not a regular file, nothing read\n",
                  std::string(printed.begin(), printed.end()));
    }
}

TEST(FileAccess, UpdateKeepsTheCallersFieldsThatTheHeaderDoesNotCarry) {
    TempDir dir;
    const std::string path = dir.file("keep.mrv");
    {
        Desc v = make_desc(4, 4, 1, {1}, 1);
        ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
        ASSERT_EQ(1, mrvCloseFile(v.get()));
    }
    Desc mine(mrvNewStruct());
    // The value is a mark in a field that the header does not store. If it survives the update,
    // the caller's descriptor was filled in and not started afresh.
    mine->QuarnFile[0][0] = 77;
    // A caller's descriptor comes back as the result. It stays owned by mine, so the result must
    // not be put into a second owner.
    ASSERT_EQ(mine.get(), mrvUpdateFile(path.c_str(), mine.get()));
    EXPECT_EQ(77, mine->QuarnFile[0][0]);
    EXPECT_EQ(4, mine->Nr);
    ASSERT_EQ(1, mrvCloseFile(mine.get()));

    // Opening for reading starts from a fresh descriptor.
    ASSERT_EQ(mine.get(), mrvOpenFile(path.c_str(), mine.get()));
    EXPECT_EQ(0, mine->QuarnFile[0][0]);
    EXPECT_EQ('r', mine->Mode);
    ASSERT_EQ(1, mrvCloseFile(mine.get()));
}

// ---- Reading what is not there ---------------------------------------------

TEST(FileAccess, AGridNeverWrittenReadsBackAsZeros) {
    TempDir dir;
    const std::string path = dir.file("hole.mrv");
    Desc v = make_desc(10, 10, 2, {5, 3}, 3);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    // Writing just the last record of the last step stretches the file over all the earlier ones.
    // They become a hole, which the system reads back as zero bytes.
    ASSERT_TRUE(write_quiet(v.get(), 2, 1, varied_grid(v.get(), 2, 1)));
    ASSERT_EQ(1, mrvCloseFile(v.get()));

    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, r);
    // The arrays start with values other than zero, so the zeros found after the call must have
    // come out of the file.
    std::vector<float> ga(5, 9.0f), gb(5, 9.0f);
    std::vector<uint16_t> codes(500, 0xABCD);
    std::string out;
    int ok = 0;
    out = capture_stdout(
        [&] { ok = mrvReadCompressedGrid(r.get(), 1, 0, ga.data(), gb.data(), codes.data()); });
    EXPECT_EQ(1, ok);
    EXPECT_EQ("", out);
    for (int l = 0; l < 5; ++l) {
        EXPECT_EQ(0.0f, ga[l]);
        EXPECT_EQ(0.0f, gb[l]);
    }
    for (uint16_t c : codes) ASSERT_EQ(0, c);
    std::vector<float> g(500, 9.0f);
    // The zero record unpacks as 0 * 0 + 0, so the hole appears to a reader as a grid of zeros and
    // not as missing data or an error.
    ASSERT_EQ(1, mrvReadGrid(r.get(), 0, 0, g.data()));
    for (float x : g) ASSERT_EQ(0.0f, x);
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

TEST(FileAccess, AGridAtOrBeyondTheEndOfTheFileFails) {
    TempDir dir;
    const std::string path = dir.file("short.mrv");
    {
        Desc v = make_desc(10, 10, 1, {5, 3}, 3);
        ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
        // The one record written is that of variable 1 in step 0, so the file ends with it at
        // 11278 + 540 + 324 = 12142. That is also where the record of step 1, variable 0 would
        // begin.
        ASSERT_TRUE(write_quiet(v.get(), 0, 1, varied_grid(v.get(), 0, 1)));
        ASSERT_EQ(1, mrvCloseFile(v.get()));
    }
    const std::vector<unsigned char> full = read_file(path);
    ASSERT_EQ(static_cast<size_t>(11278 + 540 + 324), full.size());
    const std::string msg = "Error in mrvReadCompressedGrid: read failed, bad file?\n";
    // The record cut has 3 levels: 12 bytes of ga, 12 of gb and 300 codes. Keeping 20 of its bytes
    // leaves ga whole and 8 bytes of gb, keeping 3 breaks the first ga value, and one byte less
    // than the full file loses the last code.
    struct Case {
        size_t keep;  // bytes of the file kept
        int time, var;
    };
    // The record (1, 0) lies wholly beyond the end; (0, 1) is cut in its
    // codes, in its gb, in its ga, and just at its start.
    const Case cases[] = {{full.size(), 1, 0},
                          {full.size() - 1, 0, 1},
                          {11278 + 540 + 20, 0, 1},
                          {11278 + 540 + 3, 0, 1},
                          {11278 + 540, 0, 1}};
    for (const Case &c : cases) {
        write_file(path, std::vector<unsigned char>(full.begin(), full.begin() + c.keep));
        Desc r(mrvOpenFile(path.c_str(), nullptr));
        ASSERT_NE(nullptr, r);
        std::vector<float> g(points(r.get(), c.var));
        // The result is set to 1 before each call, so the 0 found afterwards can only have been
        // returned by the call. The other tests of failures use the same device.
        int ok = 1;
        // Each reading call names itself.
        EXPECT_EQ("Error in mrvReadGrid: read failed, bad file?\n",
                  capture_stdout([&] { ok = mrvReadGrid(r.get(), c.time, c.var, g.data()); }))
            << "kept " << c.keep;
        EXPECT_EQ(0, ok);
        ok = 1;
        EXPECT_EQ("Error in mrvReadGridFill: read failed, bad file?\n", capture_stdout([&] {
                      ok = mrvReadGridFill(r.get(), c.time, c.var, g.data(), -1.0f);
                  }))
            << "kept " << c.keep;
        EXPECT_EQ(0, ok);
        // Five levels and 500 codes fit the larger of the two variables, so the same buffers serve
        // every case.
        float ga[5], gb[5];
        std::vector<unsigned char> codes(500);
        ok = 1;
        EXPECT_EQ(msg, capture_stdout([&] {
                      ok = mrvReadCompressedGrid(r.get(), c.time, c.var, ga, gb, codes.data());
                  }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ(1, mrvCloseFile(r.get()));
    }
}

// The four grid operations behind one signature, for tables of cases.
using GridOpFn = int (*)(mrvstruct *, int, int, float *, float *, float *, unsigned char *);
// The signature takes a plain grid as well as ga, gb and codes. Each entry uses the arrays that
// its operation needs and ignores the rest, so a test can pass all of them to all four.
struct GridOp {
    const char *name;
    const char *varword;  // how its variable message names the variable
    // Tells which operations need a descriptor open for writing. On one open for reading they
    // would stop with a different message, so such tests must leave them out.
    bool writes;
    GridOpFn op;
};
// The lambdas capture nothing, which is what allows them to become plain function pointers. The
// word for the variable differs for mrvReadCompressedGrid, and because the tests compare whole
// messages the table has to carry that difference.
const GridOp grid_ops[] = {
    {"mrvWriteGrid", "variable", true,
     [](mrvstruct *d, int t, int var, float *g, float *, float *, unsigned char *) {
         return mrvWriteGrid(d, t, var, g);
     }},
    {"mrvWriteCompressedGrid", "variable", true,
     [](mrvstruct *d, int t, int var, float *, float *a, float *b, unsigned char *c) {
         return mrvWriteCompressedGrid(d, t, var, a, b, c);
     }},
    {"mrvReadGrid", "variable", false,
     [](mrvstruct *d, int t, int var, float *g, float *, float *, unsigned char *) {
         return mrvReadGrid(d, t, var, g);
     }},
    {"mrvReadCompressedGrid", "var", false,
     [](mrvstruct *d, int t, int var, float *, float *a, float *b, unsigned char *c) {
         return mrvReadCompressedGrid(d, t, var, a, b, c);
     }},
};

// ---- Argument checks -------------------------------------------------------

TEST(FileAccess, EveryGridOperationRefusesABadStepOrVariable) {
    TempDir dir;
    const std::string path = dir.file("range.mrv");
    Desc v = make_desc(4, 4, 1, {2, 2}, 3);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    ASSERT_TRUE(write_quiet(v.get(), 0, 0, constant_grid(v.get(), 0, 2.0f)));
    const std::vector<unsigned char> file_before = read_file(path);
    // A copy of the whole descriptor is compared byte for byte at the end, so a refused call that
    // altered a range, a size or the mode would be noticed.
    const mrvstruct desc_before = *v;

    std::vector<float> data(32, 4.0f), ga(2, 1.0f), gb(2, 0.0f);
    std::vector<unsigned char> codes(32, 1);
    struct ArgCase {
        int time, var;
        bool bad_time;  // which of the two is reported
    };
    // The cases lie just outside the limits of 3 steps and 2 variables, and at the arrays' own
    // sizes. With both arguments bad, as in (-1, -1), the step is reported, which fixes the order
    // of the two checks.
    const ArgCase args[] = {{-1, 0, true}, {3, 0, true},  {-1, -1, true},      {0, -1, false},
                            {0, 2, false}, {2, 2, false}, {1, MAXVARS, false}, {MAXTIMES, 0, true}};
    for (const GridOp &op : grid_ops) {
        for (const ArgCase &a : args) {
            int ok = 1;
            std::string out = capture_stdout([&] {
                ok = op.op(v.get(), a.time, a.var, data.data(), ga.data(), gb.data(), codes.data());
            });
            // For step 0, variable 2 of mrvReadCompressedGrid this gives "Error in
            // mrvReadCompressedGrid: bad var argument (2)" and a line end.
            std::string want = std::string("Error in ") + op.name +
                               (a.bad_time ? ": bad timestep argument (" + std::to_string(a.time)
                                           : std::string(": bad ") + op.varword + " argument (" +
                                                 std::to_string(a.var)) +
                               ")\n";
            EXPECT_EQ(want, out);
            EXPECT_EQ(0, ok) << op.name;
        }
    }
    EXPECT_EQ(0, std::memcmp(&desc_before, v.get(), sizeof desc_before));
    for (float x : data) EXPECT_EQ(4.0f, x);
    EXPECT_EQ(1, mrvCloseFile(v.get()));
    // With two variables and three steps the header proper ends at 1278 and the reserve at 11278.
    // Comparing from 1278 onwards therefore covers the reserve and the one stored grid, and leaves
    // out the part that the close writes again.
    std::vector<unsigned char> file_after = read_file(path);
    ASSERT_EQ(file_before.size(), file_after.size());
    // Only the header's range items may differ: the close rewrote them.
    EXPECT_TRUE(std::equal(file_before.begin() + 11278 - 10000, file_before.end(),
                           file_after.begin() + 11278 - 10000));
}

TEST(FileAccess, GridWritesNeedAFileOpenForWriting) {
    TempDir dir;
    const std::string path = dir.file("ro.mrv");
    {
        Desc v = make_desc(4, 4, 1, {2}, 1);
        ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
        ASSERT_EQ(1, mrvCloseFile(v.get()));
    }
    const std::vector<unsigned char> before = read_file(path);
    Desc reading(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, reading);
    // This descriptor has had no file created or opened for it. It gets the same message as one
    // open for reading, since neither is in write mode.
    Desc none = make_desc(4, 4, 1, {2}, 1);  // no file at all
    std::vector<float> g(32, 1.0f), ga(2, 1.0f), gb(2, 0.0f);
    std::vector<unsigned char> codes(32, 1);
    for (mrvstruct *d : {reading.get(), none.get()}) {
        // The grids passed hold 1 where the range is still empty, so a write that widened the
        // range before checking the mode would change the descriptor and fail the comparison.
        const mrvstruct keep = *d;
        int ok = 1;
        EXPECT_EQ("Error in mrvWriteGrid: file opened for reading, not writing.\n",
                  capture_stdout([&] { ok = mrvWriteGrid(d, 0, 0, g.data()); }));
        EXPECT_EQ(0, ok);
        ok = 1;
        EXPECT_EQ("Error in mrvWriteCompressedGrid: file opened for reading, not writing.\n",
                  capture_stdout([&] {
                      ok = mrvWriteCompressedGrid(d, 0, 0, ga.data(), gb.data(), codes.data());
                  }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ(0, std::memcmp(&keep, d, sizeof keep)) << "the range is not widened";
    }
    EXPECT_EQ(1, mrvCloseFile(reading.get()));
    // Closing a file that was opened for reading must not rewrite its header, so the bytes are the
    // same as before, range items included.
    EXPECT_EQ(before, read_file(path));
}

TEST(FileAccess, CloseTwiceIsRefusedTheSecondTime) {
    TempDir dir;
    // One pass closes a file opened for reading and the other one opened for update, because the
    // first close does more work in the second case but must leave the same state.
    for (int update = 0; update < 2; ++update) {
        const std::string path = dir.file("twice.mrv");
        {
            Desc v = make_desc(4, 4, 1, {2}, 1);
            ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
            ASSERT_EQ(1, mrvCloseFile(v.get()));
        }
        Desc v(update ? mrvUpdateFile(path.c_str(), nullptr) : mrvOpenFile(path.c_str(), nullptr));
        ASSERT_NE(nullptr, v);
        EXPECT_EQ(update ? 'w' : 'r', v->Mode);
        EXPECT_EQ(1, mrvCloseFile(v.get()));
        EXPECT_EQ(-1, v->FileDesc);
        EXPECT_EQ(0, v->Mode);
        // The copy is taken after the first close, so the comparison shows that the refused close
        // left every field alone.
        const mrvstruct keep = *v;
        int ok = 1;
        EXPECT_EQ("Error in mrvCloseFile: bad mrvstruct argument\n",
                  capture_stdout([&] { ok = mrvCloseFile(v.get()); }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ(0, std::memcmp(&keep, v.get(), sizeof keep));
    }
    // A null descriptor gets the same answer as one that has no file.
    int ok = 1;
    EXPECT_EQ("Error in mrvCloseFile: bad mrvstruct argument\n",
              capture_stdout([&] { ok = mrvCloseFile(nullptr); }));
    EXPECT_EQ(0, ok);
}

TEST(FileAccess, OpeningAMissingFileFailsSilently) {
    TempDir dir;
    const std::string path = dir.file("absent.mrv");
    Desc mine = make_desc(4, 4, 1, {2}, 1);
    const mrvstruct keep = *mine;
    // The pointer is set to something other than null before each call, so a null afterwards is
    // the call's own result.
    mrvstruct *got = mine.get();
    EXPECT_EQ("", capture_stdout([&] { got = mrvOpenFile(path.c_str(), nullptr); }));
    EXPECT_EQ(nullptr, got);
    got = mine.get();
    EXPECT_EQ("", capture_stdout([&] { got = mrvUpdateFile(path.c_str(), nullptr); }));
    EXPECT_EQ(nullptr, got);
    got = mine.get();
    EXPECT_EQ("", capture_stdout([&] { got = mrvOpenFile(path.c_str(), mine.get()); }));
    EXPECT_EQ(nullptr, got);
    got = mine.get();
    EXPECT_EQ("", capture_stdout([&] { got = mrvUpdateFile(path.c_str(), mine.get()); }));
    EXPECT_EQ(nullptr, got);
    // When the file itself cannot be opened, a caller's descriptor stays exactly as it was, even
    // in the call that would start it afresh for reading. That differs from a file that opens but
    // has a bad header.
    EXPECT_EQ(0, std::memcmp(&keep, mine.get(), sizeof keep));
    EXPECT_FALSE(std::filesystem::exists(path)) << "opening never creates";
}

TEST(FileAccess, CreateReportsAFailedOpen) {
    TempDir dir;
    Desc v = make_desc(4, 4, 1, {2}, 1);
    // These are values that a descriptor could hold from an earlier use. A create that fails must
    // not leave them there, or a later close would act on a descriptor number that it does not
    // own.
    v->FileDesc = 5;
    v->Mode = 'r';
    int ok = 1;
    // The parent folder does not exist, and creating a file does not create folders, so the system
    // answers ENOENT.
    const std::string path = dir.file("no/such/folder.mrv");
    EXPECT_EQ("Error in mrvCreateFile: open failed: " + std::string(strerror(ENOENT)) + "\n",
              capture_stdout([&] { ok = mrvCreateFile(path.c_str(), v.get()); }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(-1, v->FileDesc);
    EXPECT_EQ(0, v->Mode);
}

TEST(FileAccess, CreateTruncatesAnExistingFile) {
    TempDir dir;
    const std::string path = dir.file("old.mrv");
    // The old file is longer than the new header with its whole reserve, 11096 bytes, so
    // overwriting without truncating would leave old bytes behind.
    write_file(path, std::vector<unsigned char>(50000, 0x5A));
    Desc v = make_desc(4, 4, 1, {2}, 1);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    ASSERT_EQ(1, mrvCloseFile(v.get()));
    std::vector<unsigned char> file = read_file(path);
    // The header alone, 946 + 118 + 32 bytes: the reserve behind it is never
    // written, and no old byte is left.
    EXPECT_EQ(1096u, file.size());
    // The first byte belongs to the new header and is no longer the filler 0x5A.
    EXPECT_EQ(0x4D, file[0]);
}

// A failed open closes the file it opened and releases a descriptor it
// allocated; a caller's descriptor is left with no file.
TEST(FileAccess, AFailedOpenReleasesWhatItTook) {
    TempDir dir;
    const std::string junk = dir.file("junk.mrv");
    // The junk file is long enough to be read but starts with a word that is not the expected tag.
    // The other file starts correctly and stops after its second item, so the reader fails at two
    // different stages.
    write_file(junk, Bytes().u4(0x12345678).zeros(40).b);
    const std::string cut = dir.file("cut.mrv");
    write_file(cut, Bytes().u4(TAG_ID).i4(0).i4(TAG_NUMTIMES).i4(4).i4(1).b);
    struct Case {
        const std::string *path;
        const char *msg;
    };
    const Case cases[] = {{&junk, "Error: not a mrv file\n"},
                          {&cut, "Error while reading header, premature EOF\n"}};
    for (const Case &c : cases) {
        for (int update = 0; update < 2; ++update) {
            for (int own = 0; own < 2; ++own) {
                // The count is taken before the call and outside the capture, so that the two
                // counts differ by what the call left open and by nothing else.
                const int fds = open_fds();
                // Half of the cases pass a descriptor that the test owns, the other half pass null
                // and make the call allocate one that it must release itself.
                Desc mine(own ? mrvNewStruct() : nullptr);
                mrvstruct *got = mine.get();
                std::string out = capture_stdout([&] {
                    got = update ? mrvUpdateFile(c.path->c_str(), mine.get())
                                 : mrvOpenFile(c.path->c_str(), mine.get());
                });
                EXPECT_EQ(c.msg, out);
                EXPECT_EQ(nullptr, got);
                EXPECT_EQ(fds, open_fds()) << "the file is closed again";
                if (own) {
                    EXPECT_EQ(-1, mine->FileDesc);
                    EXPECT_EQ(0, mine->Mode);
                    // Closing it again is the ordinary refusal, not a double close.
                    EXPECT_EQ("Error in mrvCloseFile: bad mrvstruct argument\n",
                              capture_stdout([&] { mrvCloseFile(mine.get()); }));
                }
            }
        }
    }
}

TEST(FileAccess, OpenAndCloseLeaveNoDescriptorBehind) {
    TempDir dir;
    const std::string path = dir.file("fds.mrv");
    // This count is the base for the whole test. The descriptors r and u are still alive at the
    // last check, so it is the closes, not the release of the structs, that bring the count back.
    const int fds = open_fds();
    Desc v = make_desc(4, 4, 1, {2}, 1);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    ASSERT_EQ(1, mrvCloseFile(v.get()));
    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(fds + 1, open_fds());
    ASSERT_EQ(1, mrvCloseFile(r.get()));
    Desc u(mrvUpdateFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, u);
    ASSERT_EQ(1, mrvCloseFile(u.get()));
    EXPECT_EQ(fds, open_fds());
}

// ---- Failing transfers -----------------------------------------------------

// Each failure in the system's words (the disk is blamed only when the
// system says it is full), and a grid that did not reach the file leaves the
// range the header will hold as it was.
TEST(FileAccess, FailingTransfersAreReportedAndLeaveTheRangeAlone) {
    TempDir dir;
    const std::string path = dir.file("fail.mrv");
    Desc v = make_desc(4, 4, 1, {2}, 2);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    ASSERT_EQ(1, mrvCloseFile(v.get()));

    // Each case stops the transfer at a different point. A pipe cannot seek, so it fails before
    // any byte is written. A file opened for reading seeks but refuses the write with EBADF. The
    // device /dev/full takes the seek and then reports ENOSPC.
    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    struct Case {
        const char *what;
        int fd;
        std::string msg;
    };
    const int readonly = open(path.c_str(), O_RDONLY);
    // The device exists on Linux but not everywhere, so a failed open here drops that case instead
    // of failing the test.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(readonly, 0);
    std::vector<Case> cases = {
        {"a pipe", pipefd[1],
         "Error in mrvWrite[Compressed]Grid: seek failed: " + std::string(strerror(ESPIPE)) + "\n"},
        {"a read-only file", readonly,
         "Error in mrvWrite[Compressed]Grid: write failed: " + std::string(strerror(EBADF)) + "\n"},
    };
    if (full >= 0)
        cases.push_back(
            {"a full disk", full, "Error in mrvWrite[Compressed]Grid: write failed, disk full?\n"});
    for (const Case &c : cases) {
        Desc u(mrvUpdateFile(path.c_str(), nullptr));
        ASSERT_NE(nullptr, u);
        // The file's true descriptor is set aside while a failing one takes its place. It must be
        // back before the close, or the close would shut the descriptor of the case and leave the
        // file open.
        const int own = u->FileDesc;
        const float min_before = u->MinVal[0], max_before = u->MaxVal[0];
        u->FileDesc = c.fd;
        std::vector<float> g(32, 1.0f);
        // The values -2 and 9 would widen the range at both ends, so an update of the range ahead
        // of a failed write would be seen.
        g[3] = -2.0f;
        g[4] = 9.0f;
        int ok = 1;
        EXPECT_EQ(c.msg, capture_stdout([&] { ok = mrvWriteGrid(u.get(), 1, 0, g.data()); }))
            << c.what;
        EXPECT_EQ(0, ok);
        EXPECT_EQ(min_before, u->MinVal[0]) << c.what;
        EXPECT_EQ(max_before, u->MaxVal[0]) << c.what;
        float ga[2] = {1, 1}, gb[2] = {0, 0};
        unsigned char codes[32] = {};
        ok = 1;
        EXPECT_EQ(c.msg, capture_stdout(
                             [&] { ok = mrvWriteCompressedGrid(u.get(), 1, 0, ga, gb, codes); }));
        EXPECT_EQ(0, ok);
        // The caller's arrays are given back as they were.
        EXPECT_EQ(1.0f, ga[1]);
        EXPECT_EQ(0.0f, gb[1]);
        u->FileDesc = own;
        // The same grid written whole widens the range.
        EXPECT_EQ("", capture_stdout([&] { ok = mrvWriteGrid(u.get(), 1, 0, g.data()); }));
        EXPECT_EQ(1, ok);
        EXPECT_EQ(-2.0f, u->MinVal[0]);
        EXPECT_EQ(9.0f, u->MaxVal[0]);
        // In this mode the close leaves the header alone. The file therefore keeps the empty
        // range, and each following case starts from it instead of from -2 to 9, which would hide
        // a wrongly widened range.
        u->Mode = 'r';  // close without rewriting the header
        EXPECT_EQ(1, mrvCloseFile(u.get()));
    }
    close(pipefd[0]);
    close(pipefd[1]);
    close(readonly);
    if (full >= 0) close(full);
    // The header takes 946 + 118 + 64 + 10000 = 11128 bytes and each record 16 + 32 = 48. The
    // grids went to step 1, so the file ends behind the second record at 11224, with the first one
    // left as a hole.
    const std::vector<unsigned char> file = read_file(path);
    EXPECT_EQ(946u + 118 + 64 + 10000 + 2 * (2 * 8 + 4 * 4 * 2), file.size())
        << "only the whole writes were stored";
}

TEST(FileAccess, CloseFailsWhenTheHeaderOrTheCloseFails) {
    TempDir dir;
    const std::string path = dir.file("close.mrv");
    Desc v = make_desc(4, 4, 1, {2}, 1);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    // A header rewrite that cannot be written: the result is 0 though the
    // close itself succeeds.
    const int own = v->FileDesc;
    const int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        // The close works on the full device from here on, while own keeps the number of the real
        // file, which the descriptor no longer knows.
        v->FileDesc = full;
        int ok = 1;
        EXPECT_EQ("Error while writing header, write failed: " + std::string(strerror(ENOSPC)) +
                      "\n",
                  capture_stdout([&] { ok = mrvCloseFile(v.get()); }));
        EXPECT_EQ(0, ok);
        EXPECT_EQ(-1, v->FileDesc);
        EXPECT_EQ(0, v->Mode);
        // Asking for the flags of a closed descriptor gives -1. The close has thus given the
        // descriptor back even though it reports failure, and the caller must not close it again.
        EXPECT_EQ(-1, fcntl(full, F_GETFD)) << "the descriptor was closed";
    }
    // A descriptor that is not open at all: neither the header nor the close
    // can succeed.
    v->FileDesc = 1 << 20;
    // The mode has to be set again because the close above cleared it, and the header is rewritten
    // for a file open for writing.
    v->Mode = 'w';
    int ok = 1;
    const std::string ebadf = strerror(EBADF);
    // Both messages appear, the header's first. A failed rewrite does not stop the close from
    // being attempted, and each step reports its own error.
    EXPECT_EQ("Error while writing header, seek failed: " + ebadf +
                  "\nError in mrvCloseFile: close failed: " + ebadf + "\n",
              capture_stdout([&] { ok = mrvCloseFile(v.get()); }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(-1, v->FileDesc);
    EXPECT_EQ(0, v->Mode);
    // The real file was taken out of the descriptor above, so the test has to close it itself.
    close(own);
}

// ---- Damaged descriptors ---------------------------------------------------

struct Damage {
    // Each case has one field out of bounds and the others in order, so the message can name just
    // that field.
    int mode, nr, nc, nl;
    // When this is false the test ends after the damage in memory, because no descriptor would
    // come out of the damaged header.
    bool readable;     // the header reader hands such a header out
    const char *what;  // the message's end
};

// A header assembled by hand with whatever counts the case gives.
std::vector<unsigned char> damaged_header(const Damage &d) {
    // Each item is written as tag, payload length and payload, and the length counts a leading
    // index or count as well. A variable name therefore takes 4 + 10 = 14 bytes, a level count 4 +
    // 4 = 8, and the four projection arguments 4 + 16 = 20.
    Bytes h;
    h.u4(TAG_ID).i4(0);
    h.i4(TAG_VERSION).i4(10).text("4.3", 10);
    h.i4(TAG_NUMTIMES).i4(4).i4(1);
    h.i4(TAG_NUMVARS).i4(4).i4(1);
    h.i4(TAG_VARNAME).i4(14).i4(0).text("T", 10);
    h.i4(TAG_TIMESTAMP).i4(8).i4(0).i4(0);
    h.i4(TAG_DATESTAMP).i4(8).i4(0).i4(96001);
    h.i4(TAG_NR).i4(4).i4(d.nr);
    h.i4(TAG_NC).i4(4).i4(d.nc);
    h.i4(TAG_NL).i4(8).i4(0).i4(d.nl);
    h.i4(TAG_LOWLEV).i4(8).i4(0).i4(0);
    h.i4(TAG_COMPRESSMODE).i4(4).i4(d.mode);
    h.i4(TAG_VERTICALSYSTEM).i4(4).i4(1);
    h.i4(TAG_VERTARGS).i4(12).i4(2).f4(0.0f).f4(1.0f);
    h.i4(TAG_PROJECTION).i4(4).i4(1);
    h.i4(TAG_PROJARGS).i4(20).i4(4).f4(50.0f).f4(-10.0f).f4(1.0f).f4(1.0f);
    // The reserve is 100 bytes here and not 10000, so the first grid would lie right behind these
    // zeros. The reader takes the length from the item.
    h.i4(TAG_END).i4(100).zeros(100);
    h.zeros(4096);  // bytes where a grid would lie
    return h.b;
}

// Every grid operation refuses the descriptor with one message and touches
// neither the caller's arrays nor the file.
void expect_refused(mrvstruct *v, const Damage &d) {
    // The arrays are made as large as the damaged counts claim, so even an operation that went by
    // those counts would stay inside them and show itself by changed values. Counts of zero or
    // less are raised to 1 to keep a valid size.
    const size_t claimed =
        static_cast<size_t>(std::max(1, d.nr)) * std::max(1, d.nc) * std::max(1, d.nl);
    std::vector<float> data(claimed, 6.0f), ga(std::max(1, d.nl), 6.0f),
        gb(std::max(1, d.nl), 6.0f);
    // Four bytes per point is the widest mode, so the codes have room whatever mode the case
    // claims.
    std::vector<unsigned char> codes(claimed * 4, 6);
    for (const GridOp &op : grid_ops) {
        // On a descriptor open for reading the writing operations complain about the mode and not
        // about the damage, so they are tried on the update side alone.
        if (op.writes && v->Mode != 'w') continue;
        int ok = 1;
        EXPECT_EQ(std::string("Error in ") + op.name + ": " + d.what, capture_stdout([&] {
                      ok = op.op(v, 0, 0, data.data(), ga.data(), gb.data(), codes.data());
                  }));
        EXPECT_EQ(0, ok) << op.name;
    }
    // Every array was filled with 6 beforehand. A single other value would mean that an operation
    // had begun its work before it checked the counts.
    for (float x : data) ASSERT_EQ(6.0f, x);
    for (float x : ga) ASSERT_EQ(6.0f, x);
    for (float x : gb) ASSERT_EQ(6.0f, x);
    for (unsigned char c : codes) ASSERT_EQ(6, c);
}

class DamagedDescriptor : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedDescriptor, GridOperationsRefuseIt) {
    const Damage d = GetParam();
    TempDir dir;

    // A descriptor damaged in memory, on a good file open for update.
    const std::string good = dir.file("good.mrv");
    {
        Desc v = make_desc(4, 4, 1, {2}, 1);
        ASSERT_EQ(1, mrvCreateFile(good.c_str(), v.get()));
        // The good file holds a real grid, so the comparison with good_bytes would reveal a record
        // written over it as well as a changed header.
        ASSERT_TRUE(write_quiet(v.get(), 0, 0, varied_grid(v.get(), 0, 0)));
        ASSERT_EQ(1, mrvCloseFile(v.get()));
    }
    const std::vector<unsigned char> good_bytes = read_file(good);
    {
        Desc v(mrvUpdateFile(good.c_str(), nullptr));
        ASSERT_NE(nullptr, v);
        // The fields are altered after the update has read the good header. This shows that each
        // operation checks the descriptor it is given and does not rely on checks made when the
        // file was opened.
        v->CompressMode = d.mode;
        v->Nr = d.nr;
        v->Nc = d.nc;
        v->Nl[0] = d.nl;
        expect_refused(v.get(), d);
        v->Mode = 'r';  // close without a rewrite
        EXPECT_EQ(1, mrvCloseFile(v.get()));
    }
    EXPECT_EQ(good_bytes, read_file(good));

    // The same damage in a header on disk, opened for reading and for update.
    if (!d.readable) return;
    const std::string path = dir.file("damaged.mrv");
    const std::vector<unsigned char> bytes = damaged_header(d);
    write_file(path, bytes);
    for (int update = 0; update < 2; ++update) {
        mrvstruct *v = nullptr;
        // The reader may print messages about such a header. They are swallowed and not compared,
        // since the test is about the operations that follow.
        capture_stdout([&] {
            v = update ? mrvUpdateFile(path.c_str(), nullptr) : mrvOpenFile(path.c_str(), nullptr);
        });
        ASSERT_NE(nullptr, v) << "the reader hands out the damaged descriptor";
        // The owner releases the descriptor on every way out of the loop body, also when an
        // assertion ends the test early.
        Desc owner(v);
        EXPECT_EQ(d.mode, v->CompressMode);
        expect_refused(v, d);
        // Verification refuses to rewrite such a header.
        int ok = 1;
        capture_stdout([&] { ok = mrvCloseFile(v); });
        // Closing after an update has to write the header and fails when that is refused. Closing
        // after a read has nothing to write and succeeds.
        EXPECT_EQ(update ? 0 : 1, ok);
    }
    EXPECT_EQ(bytes, read_file(path)) << "nothing was written";
}

// Modes other than 1, 2 and 4 are bad, and so are counts of zero, negative counts and counts one
// above a limit: 101 levels, 401 rows or 801 columns. The case with 150 levels has just 2 x 2
// points, so the level limit holds however small the grid is.
INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedDescriptor,
    ::testing::Values(Damage{3, 4, 4, 2, true, "bad CompressMode (3)\n"},
                      Damage{0, 4, 4, 2, true, "bad CompressMode (0)\n"},
                      Damage{-1, 4, 4, 2, false, "bad CompressMode (-1)\n"},
                      Damage{1, 4, 4, MAXLEVELS + 1, true, "bad level count (101)\n"},
                      Damage{2, 2, 2, 150, true, "bad level count (150)\n"},
                      Damage{1, 4, 4, 0, true, "bad level count (0)\n"},
                      Damage{1, 4, 4, -3, false, "bad level count (-3)\n"},
                      Damage{1, MAXROWS + 1, 2, 1, true, "bad row count (401)\n"},
                      Damage{1, 0, 4, 1, true, "bad row count (0)\n"},
                      Damage{1, 2, MAXCOLUMNS + 1, 1, true, "bad column count (801)\n"},
                      Damage{4, 4, -2, 1, false, "bad column count (-2)\n"}));

// Counts above the arrays' sizes bound the indices too, so no field past an
// array's end is ever read.
TEST(FileAccess, IndicesBeyondTheArraysAreRefusedWhateverTheCounts) {
    Desc v = make_desc(4, 4, 1, {2}, 1);
    // With the counts raised by 10, an index equal to MAXVARS or MAXTIMES is below the count and
    // would pass a test against the count alone. The size of the arrays has to be checked as well.
    v->NumVars = MAXVARS + 10;
    v->NumTimes = MAXTIMES + 10;
    // The descriptor is set to write mode without any file, so the two writing operations get past
    // their mode check and must stop at the index.
    v->Mode = 'w';
    std::vector<float> data(32), ga(2), gb(2);
    std::vector<unsigned char> codes(32);
    struct Case {
        int time, var;
        bool bad_time;
    };
    for (const GridOp &op : grid_ops) {
        for (Case c :
             {Case{MAXTIMES, 0, true}, Case{0, MAXVARS, false}, Case{0, MAXVARS + 5, false}}) {
            const std::string want =
                std::string("Error in ") + op.name +
                (c.bad_time
                     ? ": bad timestep argument (" + std::to_string(c.time)
                     : std::string(": bad ") + op.varword + " argument (" + std::to_string(c.var)) +
                ")\n";
            int ok = 1;
            EXPECT_EQ(want, capture_stdout([&] {
                          ok = op.op(v.get(), c.time, c.var, data.data(), ga.data(), gb.data(),
                                     codes.data());
                      }));
            EXPECT_EQ(0, ok);
        }
    }
}

TEST(FileAccess, TheLevelLimitItselfIsAccepted) {
    TempDir dir;
    const std::string path = dir.file("limit.mrv");
    Desc v = make_desc(2, 2, 1, {MAXLEVELS, 1}, 1);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    // Each of the 100 levels has 4 points with the values 0 to 3. The range of 3 gives the
    // tolerance of 3 / 254 used at the end.
    std::vector<float> g(4 * MAXLEVELS);
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<float>(i % 4);
    ASSERT_TRUE(write_quiet(v.get(), 0, 0, g));
    ASSERT_EQ(1, mrvCloseFile(v.get()));
    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, r);
    std::vector<float> back(g.size());
    ASSERT_EQ(1, mrvReadGrid(r.get(), 0, 0, back.data()));
    for (size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], back[i], 3.0 / 254) << i;
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

// ---- Older format ----------------------------------------------------------

// A compmrv file of the sized variant: one step, one variable, 2 x 2 points,
// one level; its record has scale 2, offset 10 and the bytes 20, 246, 127, 0.
std::vector<unsigned char> compmrv_file() {
    // The parts add up to 28 bytes of counts, 8 of increments, 4 for the height, 8 for the name, 8
    // each for range, time stamp and corner, and 12 for the one record, 84 in all.
    Bytes b;
    b.u4(0x80808082u).i4(1).i4(1).i4(1).i4(2).i4(2).i4(1);  // G, vars, steps, rows, cols, nl
    b.f4(1.0f).f4(1.0f);                                    // increments
    b.f4(0.5f);                                             // the one height
    b.text("TEMP", 8);
    b.f4(-10.0f).f4(5.0f);   // range
    b.i4(3600).i4(35000);    // seconds, days
    b.f4(50.0f).f4(-10.0f);  // north, west
    b.f4(2.0f).f4(10.0f).u1(20).u1(246).u1(127).u1(0);
    return b.b;
}

TEST(FileAccess, GridsOfACompmrvFileAreReadAndNeverWritten) {
    TempDir dir;
    const std::string path = dir.file("old.comp");
    const std::vector<unsigned char> bytes = compmrv_file();
    ASSERT_EQ(84u, bytes.size());
    write_file(path, bytes);

    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, r);
    // The first word of the file is kept as the format. The grid operations go by it when they
    // choose the older layout for reading and refuse to write.
    EXPECT_EQ(static_cast<int32_t>(0x80808082u), r->FileFormat);
    float g[4] = {};
    ASSERT_EQ(1, mrvReadGrid(r.get(), 0, 0, g));
    // The bytes are signed and unpack as (byte - offset) / scale. So 20 gives (20 - 10) / 2 = 5,
    // 246 is -10 and gives -10, and 0 gives -5. The byte 127 marks a missing value and comes back
    // as 1.0e35.
    EXPECT_EQ(5.0f, g[0]);
    EXPECT_EQ(-10.0f, g[1]);
    EXPECT_EQ(1.0e35f, g[2]);
    EXPECT_EQ(-5.0f, g[3]);
    // A short record of the older format fails without a message.
    Desc r2 = make_desc(2, 2, 1, {1}, 1);
    *r2 = *r;
    // The copy uses the same open file as r, so it must not be closed on its own. With 3 x 2
    // points it asks for 6 codes where the file ends after 4.
    r2->Nr = 3;  // claims more codes than the file holds
    unsigned char codes[6];
    float ga[1], gb[1];
    int ok = 1;
    EXPECT_EQ("",
              capture_stdout([&] { ok = mrvReadCompressedGrid(r2.get(), 0, 0, ga, gb, codes); }));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(1, mrvCloseFile(r.get()));

    // Opening such a file for update is allowed, and refusal comes later: both kinds of write
    // fail, and so does the close, which would have to write a header in this format.
    Desc u(mrvUpdateFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, u);
    EXPECT_EQ('w', u->Mode);
    ok = 1;
    EXPECT_EQ("Error in mrvWriteGrid: can't write grids into a compmrv format file.\n",
              capture_stdout([&] { ok = mrvWriteGrid(u.get(), 0, 0, g); }));
    EXPECT_EQ(0, ok);
    ok = 1;
    unsigned char four[4] = {1, 2, 3, 4};
    EXPECT_EQ("Error in mrvWriteCompressedGrid: can't write grids into a compmrv format file.\n",
              capture_stdout([&] { ok = mrvWriteCompressedGrid(u.get(), 0, 0, ga, gb, four); }));
    EXPECT_EQ(0, ok);
    ok = 1;
    EXPECT_EQ("Error: mrv library can't write compmrv format files.\n",
              capture_stdout([&] { ok = mrvCloseFile(u.get()); }));
    EXPECT_EQ(0, ok);
    // The file is released even though the close returned 0.
    EXPECT_EQ(-1, u->FileDesc);
    EXPECT_EQ(bytes, read_file(path));
}

// ---- Large files -----------------------------------------------------------

// 29 variables of 400 x 800 x 100 points and one of a single level, one byte
// per point: a time step takes 29 * 32000800 + 320008 = 928343208 bytes, so
// the record of step 4, variable 29 starts at
// 14678 + 4 * 928343208 + 29 * 32000800 = 4641410710, beyond 4 GiB.
TEST(LargeFile, AGridFarBeyondFourGiBIsStoredAndReadBack) {
    // Thirty variables and six steps give 946 + 3540 + 192 + 10000 = 14678. The arithmetic is done
    // in 64 bits, since the offsets that follow do not fit into 32.
    constexpr int64_t first = 946 + 118 * 30 + 32 * 6 + 10000;
    constexpr int64_t at = 4641410710LL;
    // One level needs 4 bytes for ga and 4 for gb, followed by 320000 one-byte codes.
    constexpr int64_t record = 8 + 400 * 800;
    static_assert(first == 14678);
    static_assert(at == first + 4 * (29 * (800 + 32000000LL) + record) + 29 * (800 + 32000000LL));
    TempDir dir;

    // The file system must keep a sparse file of that size.
    struct rlimit fsize;
    if (getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur != RLIM_INFINITY &&
        static_cast<int64_t>(fsize.rlim_cur) < at + record)
        GTEST_SKIP() << "the file size limit is below " << at + record << " bytes";
    {
        // A single byte is written at the last position that the test will use, and the space that
        // the file then takes is measured. Below 64 MiB the gap is a true hole. Otherwise the test
        // would fill more than 4 GiB of disk, so it is skipped.
        const std::string probe = dir.file("probe");
        int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        char one = 1;
        bool sparse = pwrite(fd, &one, 1, static_cast<off_t>(at + record - 1)) == 1;
        struct stat st;
        sparse =
            sparse && fstat(fd, &st) == 0 && static_cast<int64_t>(st.st_blocks) * 512 < (64 << 20);
        // The probe is closed and removed before the decision, so a skipped test leaves nothing
        // open and no large file.
        close(fd);
        unlink(probe.c_str());
        if (!sparse)
            GTEST_SKIP() << "the file system does not keep a sparse file of " << at + record
                         << " bytes";
    }

    const std::string path = dir.file("large.mrv");
    std::vector<int> levels(30, 100);
    levels[29] = 1;
    Desc v = make_desc(400, 800, 1, levels, 6);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    EXPECT_EQ(first, v->FirstGridPos);
    // The length of one step still fits into a signed 32-bit number, whose largest value is
    // 2147483647. It is the position, a multiple of it, that needs 64 bits.
    EXPECT_EQ(928343208, v->SumGridSizes);
    EXPECT_EQ(at, grid_position(v.get(), 4, 29));
    // The next record after the last variable of step 4 is the first of step 5, so the step
    // boundary beyond 4 GiB is checked as well.
    EXPECT_EQ(at + record, grid_position(v.get(), 5, 0));

    // Codes equal to the values: 0 .. 254 give ga 1 and gb 0.
    std::vector<float> g(400 * 800);
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<float>(i % 255);
    // This is the one grid written. All the records before it stay a hole and take no space.
    ASSERT_TRUE(write_quiet(v.get(), 4, 29, g));
    ASSERT_EQ(1, mrvCloseFile(v.get()));

    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(at + record, static_cast<int64_t>(st.st_size));
    {
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The raw bytes are read without the library, so a position that came out wrong in the
        // same way for writing and reading would still be caught. With one level, ga lies at 0, gb
        // at 4 and the codes start at 8.
        std::vector<unsigned char> raw(record);
        ASSERT_EQ(static_cast<ssize_t>(record),
                  pread(fd, raw.data(), raw.size(), static_cast<off_t>(at)));
        close(fd);
        EXPECT_EQ(1.0f, be_f32(raw, 0));
        EXPECT_EQ(0.0f, be_f32(raw, 4));
        for (size_t i = 0; i < g.size(); ++i) ASSERT_EQ(i % 255, raw[8 + i]) << i;
    }

    Desc r(mrvOpenFile(path.c_str(), nullptr));
    ASSERT_NE(nullptr, r);
    // The grid holds no negative value, so a point that was not filled in stands out as -1.
    std::vector<float> back(g.size(), -1.0f);
    ASSERT_EQ(1, mrvReadGrid(r.get(), 4, 29, back.data()));
    // A code of 0 comes back as the small value 1e-6 of the one-byte rule.
    for (size_t i = 0; i < g.size(); ++i)
        ASSERT_EQ(i % 255 == 0 ? static_cast<float>(1.0f * 1.0e-6) : g[i], back[i]) << i;
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

TEST(LargeFile, CreateRefusesADatasetWhoseSizesDoNotFit) {
    TempDir dir;
    const std::string path = dir.file("huge.mrv");
    // Each variable takes 800 + 4 * 32000000 = 128000800 bytes, and thirty of them 3840024000,
    // which is more than a step length of type int can hold.
    Desc v = make_desc(400, 800, 4, std::vector<int>(30, 100), 2);
    int ok = 1;
    std::string out = capture_stdout([&] { ok = mrvCreateFile(path.c_str(), v.get()); });
    EXPECT_EQ(0, ok);
    EXPECT_EQ("Error: dataset too large: 3840024000 bytes per time step (at most 2147483647)\n",
              out);
    // The file stays open for writing until the caller closes it.
    EXPECT_EQ('w', v->Mode);
    ok = 1;
    // The close cannot write the header for such sizes and returns 0, but it still releases the
    // file. Its message is discarded here.
    capture_stdout([&] { ok = mrvCloseFile(v.get()); });
    EXPECT_EQ(0, ok);
    EXPECT_EQ(-1, v->FileDesc);
}

// ---- Programming errors and exhausted memory --------------------------------

TEST(FileAccessDeath, GridPositionStopsTheProcessOnABadIndex) {
    // Unlike the grid operations, grid_position has no way to report an error through its result.
    // A bad index ends the process, so callers must check their indices before they call it.
    Desc v = make_desc(4, 4, 1, {2, 2}, 3);
    // No file is created here, so the start of the grids is put in by hand for the two variables
    // and three steps.
    v->FirstGridPos = 11278;
    struct Case {
        int time, var;
    };
    // The cases are one below the first and one above the last valid index, for the step and for
    // the variable. Each runs in a child process, since the call does not return.
    for (Case c : {Case{-1, 0}, Case{3, 0}, Case{0, -1}, Case{0, 2}}) {
        // The message goes to standard output; the child sends that to the
        // standard error that the death test watches.
        EXPECT_DEATH(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                grid_position(v.get(), c.time, c.var);
            },
            "Fatal error in grid_position\\(\\): bad time \\(" + std::to_string(c.time) +
                "\\) or var \\(" + std::to_string(c.var) + "\\)");
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define MRV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Compilers that answer through __has_feature are asked in a nested test, because one without that
// macro could not parse the call in the same line.
#define MRV_TEST_ASAN 1
#endif
#endif

#ifndef MRV_TEST_ASAN
// The size of this process's address space in bytes.
int64_t address_space() {
    // The first number in this file is the total size of the process in pages. The result is -1
    // when it cannot be opened or read.
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long long pages = -1;
    if (std::fscanf(f, "%lld", &pages) != 1) pages = -1;
    std::fclose(f);
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

#endif

// In a child process, with the address space held just above its present
// size and the free memory left in the heap taken in small blocks, not even
// the call's piece buffer (1 MiB, less than the 128 MB grid's packed values)
// can be had: both operations say so, with the bytes they asked for, and fail.
TEST(FileAccessDeath, ExhaustedMemoryIsReported) {
#ifdef MRV_TEST_ASAN
    // The test needs a limit close to the present size, and that cannot be set in such a build.
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
    TempDir dir;
    const std::string path = dir.file("big.mrv");
    // Mode 4 with 32 million points makes a grid of 128 MB. The file is created before the limit
    // is set, and the child processes inherit it open.
    Desc v = make_desc(400, 800, 4, {100}, 1);
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    const size_t n = 400 * 800 * 100;
    for (int reading = 0; reading < 2; ++reading) {
        // The number is the size of the piece buffer, 1024 * 1024 bytes, and not that of the grid.
        // This fixes that the message names the request that actually failed.
        const std::string want = std::string("Error in ") +
                                 (reading ? "mrvReadGrid" : "mrvWriteGrid") +
                                 ": out of memory (needed 1048576 bytes)\n";
        // The limit and the blocks taken belong to the child alone, so the test process keeps its
        // memory. The child checks the result and the message itself and reports them through its
        // exit code.
        EXPECT_EXIT(
            {
                // Untouched, so it costs address space but no memory.
                std::unique_ptr<float[]> data(new float[n]);
                std::string out;
                int ok = 1;
                out = capture_stdout([&] {
                    struct rlimit old, low;
                    getrlimit(RLIMIT_AS, &old);
                    // The hard limit is carried over unchanged and just the soft one lowered. A
                    // process may raise its soft limit again up to the hard one, which the
                    // restoring call below depends on.
                    low = old;
                    // The size is measured now, after the data array exists, so its 128 MB are
                    // counted in and the margin of 32 MiB is all that remains to be used up.
                    low.rlim_cur = static_cast<rlim_t>(address_space() + (32 << 20));
                    setrlimit(RLIMIT_AS, &low);
                    // Blocks of 64 KiB until none is left (kept to the end
                    // of the child), so no free chunk of the heap can serve
                    // a larger request.
                    void *volatile block = nullptr;
                    // The pointer is volatile so that the compiler has to keep the allocations
                    // although the blocks are not used. The loop ends when malloc returns null.
                    do block = std::malloc(64 << 10);
                    while (block);
                    ok = reading ? mrvReadGrid(v.get(), 0, 0, data.get())
                                 : mrvWriteGrid(v.get(), 0, 0, data.get());
                    // The limit goes back up before the capture ends, since collecting the text
                    // and comparing it need memory again.
                    setrlimit(RLIMIT_AS, &old);
                });
                std::fprintf(stderr, "result %d: %s", ok, out.c_str());
                std::_Exit(ok == 0 && out == want ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // The parent closes its file after both children have ended. What the close prints is of no
    // interest to the test.
    capture_stdout([&] { mrvCloseFile(v.get()); });
#endif
}

}  // namespace
