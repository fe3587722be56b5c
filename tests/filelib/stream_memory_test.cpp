// stream_memory_test.cpp - what a grid write or read of the largest grid
// (400 x 800 x 100 reals, 128 MB) costs in memory beyond the caller's grid:
// at most 8 MiB of peak resident size in every mode, at most 1000 minor page
// faults for a write, and no memory advised for huge pages (the library
// advises none, so no mapping of the caller's, next to its grid or
// anywhere, may gain the flag).  A program of its own, so that the peak
// resident size of the process is that of the grid when the calls begin.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>

#include "mrv.h"
#include "dataset_fixture.h"
#include "test_support.h"

namespace {

using mrvtest::capture_stdout;
using mrvtest::Desc;
using mrvtest::make_desc;
using mrvtest::TempDir;

constexpr int NR = 400, NC = 800, NL = 100;
constexpr size_t POINTS = size_t(NR) * NC * NL;
constexpr long LIMIT_KIB = 8 * 1024;  // memory beyond the grid, in the units of ru_maxrss
constexpr long FAULT_LIMIT = 1000;

// The caller's grid in a mapping of its own, with a small mapping of the
// caller's right after it and one right before it, where advice that reached
// past the library's own memory would land.
struct CallerMemory {
    size_t bytes = POINTS * sizeof(float);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    unsigned char *all = nullptr;  // guard page, grid, guard page
    float *grid = nullptr;
    CallerMemory() {
        void *m = mmap(nullptr, bytes + 2 * page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        all = static_cast<unsigned char *>(m);
        // Three mappings of the caller's: the pages either side have other
        // protections, so the kernel keeps them apart from the grid's.
        mprotect(all, page, PROT_READ);
        mprotect(all + page + bytes, page, PROT_READ);
        grid = reinterpret_cast<float *>(all + page);
    }
    ~CallerMemory() {
        if (all) munmap(all, bytes + 2 * page);
    }
};

// The start addresses of the mappings whose flags include huge-page advice.
std::set<std::string> advised_mappings() {
    std::set<std::string> advised;
    std::ifstream smaps("/proc/self/smaps");
    std::string line, current;
    while (std::getline(smaps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') != std::string::npos && line.find(':') > line.find(' '))
            current = line.substr(0, line.find('-'));
        if (line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" hg ") != std::string::npos)
            advised.insert(current);
    }
    return advised;
}

long peak_kib() {
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

long minor_faults() {
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    return r.ru_minflt;
}

TEST(StreamMemory, LargestGridWritesAndReadsNeedLittleMemoryAndAdviseNone) {
    CallerMemory mem;
    ASSERT_NE(mem.grid, nullptr);
    for (size_t i = 0; i < POINTS; ++i)
        mem.grid[i] = i % 61 == 3 ? 1.0e35f : static_cast<float>(250.0 + 30.0 * std::sin(1e-4 * i));
    const std::set<std::string> advised_before = advised_mappings();
    TempDir dir;
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::string path = dir.file("big.mrv");
        Desc v = make_desc(NR, NC, mode, {NL}, 1);
        ASSERT_EQ(capture_stdout([&] { ASSERT_EQ(mrvCreateFile(path.c_str(), v.get()), 1); }), "");
        // Ten writes: advice past a buffer's end lands on a neighbour in some
        // of them only, as the addresses of the buffers fall.
        for (int k = 0; k < 10; ++k) {
            const long peak = peak_kib(), faults = minor_faults();
            ASSERT_EQ(mrvWriteGrid(v.get(), 0, 0, mem.grid), 1);
            EXPECT_LE(peak_kib() - peak, LIMIT_KIB) << "KiB of peak memory beyond the grid";
            EXPECT_LE(minor_faults() - faults, FAULT_LIMIT) << "minor page faults of one write";
        }
        ASSERT_EQ(mrvCloseFile(v.get()), 1);
        Desc r(mrvOpenFile(path.c_str(), nullptr));
        ASSERT_NE(r, nullptr);
        for (bool fill : {false, true}) {
            const long peak = peak_kib();
            ASSERT_EQ(fill ? mrvReadGridFill(r.get(), 0, 0, mem.grid, 0.0f)
                           : mrvReadGrid(r.get(), 0, 0, mem.grid),
                      1);
            EXPECT_LE(peak_kib() - peak, LIMIT_KIB) << "KiB of peak memory beyond the grid";
        }
        mrvCloseFile(r.get());
        unlink(path.c_str());
        EXPECT_TRUE(advised_mappings() == advised_before)
            << "a mapping gained huge-page advice during grid writes and reads";
    }
}

}  // namespace
