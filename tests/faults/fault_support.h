// fault_support.h - what the fault tests share: one dataset written the ways
// users write it (simple writer, direct operations, update of an existing
// file, the plug-in through the stand-in host), every call's result and
// printed lines recorded, and the rule every run must keep: a call that
// fails says why and returns 0, a call that succeeds prints nothing, and a
// run in which every call succeeded leaves exactly the bytes of the same run
// on a sound disk.
#ifndef MRV_FAULT_SUPPORT_H
#define MRV_FAULT_SUPPORT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mrv.h"
#include "test_support.h"

namespace faults {

// The dataset: 3 steps of 2 variables on a 30 x 40 grid, 3 and 2 levels,
// two bytes per point, so its grids span several pages of a disk.
constexpr int kTimes = 3, kVars = 2, kRows = 30, kCols = 40;
constexpr int kLevels[kVars] = {3, 2};
constexpr int kCompress = 2;

inline std::vector<float> grid_values(int t, int var) {
    std::vector<float> g(static_cast<size_t>(kRows) * kCols * kLevels[var]);
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = i % 17 == 4 ? 1.0e35f : static_cast<float>(i % 101) * 0.5f - 3.0f * t + var;
    return g;
}

// What calls print on standard output, for tests that make thousands of
// calls: one scratch file for the whole test, standard output sent to it for
// the length of each call only (so the test's own reports still show).
class Capture {
public:
    Capture() {
        char path[] = "/tmp/mrv_faults_XXXXXX";
        fd_ = mkstemp(path);
        if (fd_ >= 0) unlink(path);
    }
    ~Capture() {
        if (fd_ >= 0) close(fd_);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    template <class F>
    std::string operator()(F &&fn) {
        if (fd_ < 0) return "<capture failed>";
        std::fflush(stdout);
        if (ftruncate(fd_, 0) != 0) return "<capture failed>";
        const off_t start = lseek(fd_, 0, SEEK_SET);
        const int saved = dup(STDOUT_FILENO);
        dup2(fd_, STDOUT_FILENO);
        fn();
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        const off_t end = lseek(fd_, 0, SEEK_END);
        std::string out(static_cast<size_t>(end - start), '\0');
        if (!out.empty() &&
            pread(fd_, out.data(), out.size(), start) != static_cast<ssize_t>(out.size()))
            return "<capture failed>";
        return out;
    }

private:
    int fd_ = -1;
};

struct Call {
    std::string what;
    int result;
    std::string out;  // what the call printed
};

struct Run {
    std::vector<Call> calls;
    bool all_succeeded() const {
        for (const Call &c : calls)
            if (c.result != 1) return false;
        return !calls.empty();
    }
    // Records one call: its result and everything it printed.
    void call(const std::string &what, const std::function<int()> &fn) {
        int r = 0;
        std::string out = mrvtest::capture_stdout([&] { r = fn(); });
        calls.push_back({what, r, out});
    }
};

inline void fill_descriptor(mrvstruct *v) {
    v->NumTimes = kTimes;
    v->NumVars = kVars;
    v->Nr = kRows;
    v->Nc = kCols;
    for (int i = 0; i < kVars; ++i) v->Nl[i] = kLevels[i];
    std::memcpy(v->VarName[0], "T", 2);
    std::memcpy(v->VarName[1], "SPEED", 6);
    std::memcpy(v->Units[0], "K", 2);
    for (int t = 0; t < kTimes; ++t) {
        v->TimeStamp[t] = 10000 * t;
        v->DateStamp[t] = 99100 + t;
    }
    v->CompressMode = kCompress;
    v->Projection = 1;
    v->ProjArgs[0] = 60.0f;
    v->ProjArgs[1] = 20.0f;
    v->ProjArgs[2] = 0.5f;
    v->ProjArgs[3] = 0.5f;
    v->VerticalSystem = 1;
    v->VertArgs[0] = 0.0f;
    v->VertArgs[1] = 1.5f;
}

// Through the simple writer, as the plug-in writes.
inline Run write_simple(const std::string &path) {
    Run run;
    mrvstruct d;
    mrvInitStruct(&d);
    fill_descriptor(&d);
    char names[kVars * 10] = {};
    std::memcpy(names, d.VarName, sizeof names);
    run.call("mrvCreate", [&] {
        return mrvCreate(path.c_str(), kTimes, kVars, kRows, kCols, d.Nl, names, d.TimeStamp,
                         d.DateStamp, kCompress, d.Projection, d.ProjArgs, d.VerticalSystem,
                         d.VertArgs);
    });
    run.call("mrvSetUnits", [&] { return mrvSetUnits(1, "K"); });
    for (int t = 1; t <= kTimes; ++t)
        for (int var = 1; var <= kVars; ++var)
            run.call("mrvWrite",
                     [&] { return mrvWrite(t, var, grid_values(t - 1, var - 1).data()); });
    run.call("mrvClose_", [] { return mrvClose_(); });
    return run;
}

// Through the direct operations, grids in reverse order.
inline Run write_direct(const std::string &path) {
    Run run;
    mrvstruct *v = mrvNewStruct();
    if (!v) return run;
    fill_descriptor(v);
    run.call("mrvCreateFile", [&] { return mrvCreateFile(path.c_str(), v); });
    for (int t = kTimes - 1; t >= 0; --t)
        for (int var = kVars - 1; var >= 0; --var)
            run.call("mrvWriteGrid",
                     [&] { return mrvWriteGrid(v, t, var, grid_values(t, var).data()); });
    run.call("mrvCloseFile", [&] { return mrvCloseFile(v); });
    mrvFreeStruct(v);
    return run;
}

// A file holding the header and no grid yet, as a writer leaves it right
// after creation: the grids' places are holes.
inline void write_header_only(const std::string &path) {
    mrvstruct *v = mrvNewStruct();
    ASSERT_NE(v, nullptr);
    fill_descriptor(v);
    std::string out = mrvtest::capture_stdout([&] {
        ASSERT_EQ(mrvCreateFile(path.c_str(), v), 1);
        ASSERT_EQ(mrvCloseFile(v), 1);
    });
    EXPECT_EQ(out, "");
    mrvFreeStruct(v);
}

// The grids written into an existing file opened for update.
inline Run write_update(const std::string &path) {
    Run run;
    mrvstruct *v = nullptr;
    run.call("mrvUpdateFile", [&] {
        v = mrvUpdateFile(path.c_str(), nullptr);
        return v ? 1 : 0;
    });
    if (!v) return run;
    for (int t = 0; t < kTimes; ++t)
        for (int var = 0; var < kVars; ++var)
            run.call("mrvWriteGrid",
                     [&] { return mrvWriteGrid(v, t, var, grid_values(t, var).data()); });
    run.call("mrvCloseFile", [&] { return mrvCloseFile(v); });
    mrvFreeStruct(v);
    return run;
}

// The lines a failed call may print when the system failed its writes with
// err.  Creation names the file and its reason, a grid write blames the disk
// only when the system says it is full, and a header that cannot be written
// says why; no failure is silent.
inline std::vector<std::string> failure_lines(const Call &c, const std::string &path, int err) {
    const std::string reason = std::strerror(err);
    const std::string grid_write =
        err == ENOSPC ? "Error in mrvWrite[Compressed]Grid: write failed, disk full?\n"
                      : "Error in mrvWrite[Compressed]Grid: write failed: " + reason + "\n";
    const std::string create = "Error in mrvCreateSimpleFile: unable to create " + path + "\n";
    const std::string open = "Error in mrvCreateFile: open failed: " + reason + "\n";
    const std::string header = "Error while writing header, write failed: " + reason + "\n";
    const std::string close = "Error in mrvCloseFile: close failed: " + reason + "\n";
    if (c.what == "mrvCreate") return {open + create, header + create};
    if (c.what == "mrvCreateFile") return {open, header};
    if (c.what == "mrvWrite" || c.what == "mrvWriteGrid") return {grid_write};
    if (c.what == "mrvClose_" || c.what == "mrvCloseFile")
        return {header, close, header + close, "Error in mrvCloseFile: bad mrvstruct argument\n"};
    return {};
}

// The rule every run keeps (see the top of this file).  The calls after a
// failed creation may fail for want of a dataset, with their own lines.
inline void expect_sound(const Run &run, const std::string &path,
                         const std::vector<unsigned char> &reference, int err = ENOSPC) {
    ASSERT_FALSE(run.calls.empty());
    const bool created = run.calls[0].result == 1;
    for (const Call &c : run.calls) {
        SCOPED_TRACE(c.what);
        if (c.result == 1) {
            EXPECT_EQ(c.out, "") << "a call that succeeded printed something";
            continue;
        }
        EXPECT_EQ(c.result, 0);
        if (!created && &c != &run.calls[0]) {
            // Without a file the grid writes refuse with their own line.
            if (c.what == "mrvWrite" || c.what == "mrvWriteGrid") {
                EXPECT_FALSE(c.out.empty());
            }
            continue;
        }
        const std::vector<std::string> lines = failure_lines(c, path, err);
        bool known = false;
        for (const std::string &l : lines) known = known || c.out == l;
        EXPECT_TRUE(known) << "unexpected message: \"" << c.out << "\"";
    }
    if (run.all_succeeded()) {
        EXPECT_TRUE(mrvtest::read_file(path) == reference)
            << "every call succeeded but the file differs from one written on a sound disk";
    }
}

}  // namespace faults

#endif
