// read_fault_test.cpp - reads that a signal interrupts or that deliver only
// part of their bytes.  This program's own read() and pread() stand in for
// the system's (the library calls them by name), count the reads of files
// and disturb the chosen one.  Neither is a failure: a file opens and every
// grid reads back with the values of an undisturbed read.
#include <sys/syscall.h>

#include <cerrno>
#include <cmath>

#include "fault_support.h"

namespace {

enum class Fault { none, interrupted, cut_once };

struct Injector {
    Fault fault = Fault::none;
    long fail_at = 0;  // 1-based number of the read that is disturbed
    long count = 0;    // reads of files (descriptors above 2) so far
};
Injector injector;

// The bytes to ask the system for, or -1 with errno set for an interrupted call.
long disturbed(int fd, size_t n) {
    if (fd <= 2 || injector.fault == Fault::none) return static_cast<long>(n);
    if (++injector.count != injector.fail_at) return static_cast<long>(n);
    if (injector.fault == Fault::interrupted) {
        errno = EINTR;
        return -1;
    }
    return static_cast<long>(n > 1 ? n / 2 : n);
}

}  // namespace

extern "C" ssize_t read(int fd, void *buf, size_t n) {
    const long m = disturbed(fd, n);
    if (m < 0) return -1;
    return static_cast<ssize_t>(syscall(SYS_read, fd, buf, static_cast<size_t>(m)));
}

extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t at) {
    const long m = disturbed(fd, n);
    if (m < 0) return -1;
    const size_t k = static_cast<size_t>(m);
#if defined(SYS_pread64)
    // The 32-bit call takes the 64-bit offset as two words, low one first.
    if (sizeof(long) == 4)
        return static_cast<ssize_t>(syscall(SYS_pread64, fd, buf, k,
                                            static_cast<long>(static_cast<uint64_t>(at)),
                                            static_cast<long>(static_cast<uint64_t>(at) >> 32)));
    return static_cast<ssize_t>(syscall(SYS_pread64, fd, buf, k, at));
#else
    return static_cast<ssize_t>(syscall(SYS_pread, fd, buf, k, at));
#endif
}

namespace {

// Every grid of the file, read with mrvReadGrid, mrvReadGridFill and
// mrvReadCompressedGrid into one vector, and the calls' results and lines.
struct Readback {
    std::vector<float> values;
    std::vector<unsigned char> codes;
    bool ok = true;
    std::string out;
};

// The library's lines go to a handler: capturing standard output would read
// a file too, while the reads are counted.
void take_line(mrvMessageCode, int, const char *text, void *user) {
    *static_cast<std::string *>(user) += std::string(text) + "\n";
}

Readback read_back(mrvstruct *v) {
    Readback r;
    mrvSetMessageCodeHandler(take_line, &r.out);
    [&] {
        for (int t = 0; t < faults::kTimes; ++t)
            for (int var = 0; var < faults::kVars; ++var) {
                const size_t n = static_cast<size_t>(faults::kRows) * faults::kCols *
                                 static_cast<size_t>(faults::kLevels[var]);
                std::vector<float> g(n), h(n), ga(faults::kLevels[var]), gb(ga.size());
                std::vector<unsigned char> c(n * faults::kCompress);
                r.ok = mrvReadGrid(v, t, var, g.data()) == 1 && r.ok;
                r.ok = mrvReadGridFill(v, t, var, h.data(), -7.0f) == 1 && r.ok;
                r.ok =
                    mrvReadCompressedGrid(v, t, var, ga.data(), gb.data(), c.data()) == 1 && r.ok;
                r.values.insert(r.values.end(), g.begin(), g.end());
                r.values.insert(r.values.end(), h.begin(), h.end());
                r.values.insert(r.values.end(), ga.begin(), ga.end());
                r.values.insert(r.values.end(), gb.begin(), gb.end());
                r.codes.insert(r.codes.end(), c.begin(), c.end());
            }
    }();
    mrvSetMessageCodeHandler(nullptr, nullptr);
    return r;
}

bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(ReadFaults, AnInterruptedOrShortReadIsFinished) {
    mrvtest::TempDir tmp;
    const std::string path = tmp.file("data.mrv");
    ASSERT_TRUE(faults::write_direct(path).all_succeeded());

    mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
    ASSERT_NE(v, nullptr);
    const Readback reference = read_back(v);
    ASSERT_TRUE(reference.ok) << reference.out;
    ASSERT_EQ(reference.out, "");
    // Reads of the grids only: the header's are counted apart below.
    injector = {Fault::interrupted, 0, 0};
    read_back(v);
    const long grid_reads = injector.count;
    injector = {};
    mrvCloseFile(v);
    mrvFreeStruct(v);
    ASSERT_GT(grid_reads, faults::kTimes * faults::kVars * 3);

    for (Fault fault : {Fault::interrupted, Fault::cut_once}) {
        for (long k = 1; k <= grid_reads; ++k) {
            SCOPED_TRACE((fault == Fault::interrupted ? "interrupted read " : "short read ") +
                         std::to_string(k));
            v = mrvOpenFile(path.c_str(), nullptr);
            ASSERT_NE(v, nullptr);
            injector = {fault, k, 0};
            const Readback r = read_back(v);
            injector = {};
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(same_bits(r.values, reference.values));
            EXPECT_TRUE(r.codes == reference.codes);
            mrvCloseFile(v);
            mrvFreeStruct(v);
        }
    }
}

// A signal during any read of the header does not stop the open.
TEST(ReadFaults, AnInterruptedHeaderReadIsMadeAgain) {
    mrvtest::TempDir tmp;
    const std::string path = tmp.file("data.mrv");
    ASSERT_TRUE(faults::write_direct(path).all_succeeded());
    injector = {Fault::interrupted, 0, 0};
    mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
    const long header_reads = injector.count;
    injector = {};
    ASSERT_NE(v, nullptr);
    mrvCloseFile(v);
    mrvFreeStruct(v);
    ASSERT_GE(header_reads, 1);
    for (long k = 1; k <= header_reads; ++k) {
        SCOPED_TRACE(k);
        injector = {Fault::interrupted, k, 0};
        std::string out;
        mrvSetMessageCodeHandler(take_line, &out);
        v = mrvOpenFile(path.c_str(), nullptr);
        mrvSetMessageCodeHandler(nullptr, nullptr);
        injector = {};
        EXPECT_NE(v, nullptr);
        EXPECT_EQ(out, "");
        if (v) {
            mrvCloseFile(v);
            mrvFreeStruct(v);
        }
    }
}

}  // namespace
