// large_offset_test.cpp - a dataset of the largest kind holds far more than
// 4 GiB: the last grid of 400 steps of 400 x 800 x 10 reals lies past 5 GB.
// It must land at its own place, in the 32-bit build too, and come back from
// there; the places between stay holes, so the file takes little room.
#include <sys/stat.h>

#include <cerrno>

#include "fault_support.h"

namespace {

TEST(LargeOffsets, TheLastGridOfTheLargestDatasetLiesPastFourGigabytes) {
    mrvtest::TempDir dir;
    const std::string path = dir.file("large.mrv");
    mrvstruct *v = mrvNewStruct();
    ASSERT_NE(v, nullptr);
    faults::fill_descriptor(v);
    v->NumTimes = MAXTIMES;
    v->NumVars = 1;
    v->Nr = MAXROWS;
    v->Nc = MAXCOLUMNS;
    v->Nl[0] = 10;
    v->CompressMode = 4;
    for (int t = 0; t < MAXTIMES; ++t) {
        v->TimeStamp[t] = 0;
        v->DateStamp[t] = t < 365 ? 99001 + t : 1 + (t - 365);  // daily from 1 January 1999
    }
    ASSERT_EQ(mrvtest::capture_stdout([&] { ASSERT_EQ(mrvCreateFile(path.c_str(), v), 1); }), "");
    const int64_t points = int64_t(MAXROWS) * MAXCOLUMNS * 10;
    const int64_t record = 8 * 10 + 4 * points;
    ASSERT_EQ(v->GridSize[0], record);
    const int64_t last = int64_t(v->FirstGridPos) + int64_t(MAXTIMES - 1) * record;
    ASSERT_GT(last, int64_t(1) << 32);

    std::vector<float> g(static_cast<size_t>(points));
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<float>(i % 1000) - 0.25f;
    int r = 0;
    const std::string out =
        mrvtest::capture_stdout([&] { r = mrvWriteGrid(v, MAXTIMES - 1, 0, g.data()); });
    if (r == 0 && out.find("write failed") != std::string::npos) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && st.st_size < last)
            GTEST_SKIP() << "skipped: the file system of " << dir.path()
                         << " holds no file of more than 4 GiB (" << std::strerror(errno) << ")";
    }
    ASSERT_EQ(r, 1) << out;
    ASSERT_EQ(out, "");
    ASSERT_EQ(mrvtest::capture_stdout([&] { ASSERT_EQ(mrvCloseFile(v), 1); }), "");

    // The record starts exactly where the descriptor puts it: ga of levels 0
    // and 1, both 1.0 for 4-byte reals, big-endian.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, last + record);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    unsigned char head[8] = {};
    ASSERT_EQ(pread(fd, head, 8, static_cast<off_t>(last)), 8);
    const unsigned char expected[8] = {0x3F, 0x80, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(head, expected, 8), 0);
    close(fd);

    // Read back through the library, and the grid before it is a hole of zeros.
    mrvstruct *rd = nullptr;
    ASSERT_EQ(mrvtest::capture_stdout([&] { rd = mrvOpenFile(path.c_str(), nullptr); }), "");
    ASSERT_NE(rd, nullptr);
    std::vector<float> back(g.size(), -1.0f);
    EXPECT_EQ(mrvtest::capture_stdout([&] { r = mrvReadGrid(rd, MAXTIMES - 1, 0, back.data()); }),
              "");
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(back == g);
    EXPECT_EQ(mrvtest::capture_stdout([&] { r = mrvReadGrid(rd, MAXTIMES - 2, 0, back.data()); }),
              "");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(back.front(), 0.0f);
    EXPECT_EQ(back.back(), 0.0f);
    mrvCloseFile(rd);
    mrvFreeStruct(rd);
    mrvFreeStruct(v);
}

}  // namespace
