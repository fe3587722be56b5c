// header_reads_test.cpp - a header of thousands of items is read in a few
// system calls, and the grids still lie where the descriptor says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mrv.h"
#include "dataset_fixture.h"
#include "test_support.h"

namespace {

using mrvtest::Desc;
using mrvtest::make_desc;
using mrvtest::TempDir;

// The read system calls this process has made so far (Linux /proc).
long read_calls() {
    FILE *f = std::fopen("/proc/self/io", "r");
    if (!f) return -1;
    char line[128];
    long n = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "syscr:", 6) == 0) n = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return n;
}

TEST(HeaderReads, ThousandsOfItemsTakeAFewReadCalls) {
    TempDir dir;
    const std::string path = dir.file("many.mrv");
    Desc v = make_desc(3, 4, 2, std::vector<int>(MAXVARS, 1), MAXTIMES);
    for (int i = 0; i < MAXVARS; ++i) {
        const std::string units = "u" + std::to_string(i);
        std::memcpy(v->Units[i], units.c_str(), units.size() + 1);
    }
    ASSERT_EQ(1, mrvCreateFile(path.c_str(), v.get()));
    std::vector<float> g(12);
    for (int t = 0; t < MAXTIMES; t += 133)
        for (int var = 0; var < MAXVARS; var += 7) {
            for (size_t k = 0; k < g.size(); ++k) g[k] = static_cast<float>(t + var + k);
            ASSERT_EQ(1, mrvWriteGrid(v.get(), t, var, g.data()));
        }
    ASSERT_EQ(1, mrvCloseFile(v.get()));

    const long before = read_calls();
    ASSERT_GE(before, 0) << "no /proc/self/io";
    Desc r(mrvOpenFile(path.c_str(), nullptr));
    const long calls = read_calls() - before;
    ASSERT_NE(nullptr, r);
    // 400 steps and 30 variables are some 2,000 items and 8,000 fields.
    EXPECT_LT(calls, 20) << calls << " read calls for the header";
    EXPECT_EQ(v->FirstGridPos, r->FirstGridPos);
    for (int t = 0; t < MAXTIMES; ++t) {
        EXPECT_EQ(v->DateStamp[t], r->DateStamp[t]);
        EXPECT_EQ(v->TimeStamp[t], r->TimeStamp[t]);
    }
    for (int i = 0; i < MAXVARS; ++i) {
        EXPECT_STREQ(v->VarName[i], r->VarName[i]);
        EXPECT_STREQ(v->Units[i], r->Units[i]);
    }
    // The grids are read from the place the header gives.
    std::vector<float> back(12);
    ASSERT_EQ(1, mrvReadGrid(r.get(), 266, 28, back.data()));
    for (size_t k = 0; k < back.size(); ++k)
        EXPECT_NEAR(266 + 28 + static_cast<float>(k), back[k], 0.01f);
    EXPECT_EQ(1, mrvCloseFile(r.get()));
}

}  // namespace
