// write_fault_test.cpp - writes that fail at each point in turn.  This
// program's own write() stands in for the system's (the library and the
// plug-in call it by name), counts the writes to files and fails the chosen
// one: once (a passing I/O error), or from there on with the chosen write cut
// short (a disk that fills in the middle of a transfer).  For every write of
// creation, grid storage and close, the run must report a failure with its
// message, and never report success.  A write interrupted by a signal, or
// cut short once, is no failure: the run writes the file whole.
#include <sys/syscall.h>

#include <array>
#include <cerrno>

#include "fault_support.h"
#include "host.h"

namespace {

enum class Fault { none, once, full, interrupted, cut_once };

struct Injector {
    Fault fault = Fault::none;
    long fail_at = 0;  // 1-based number of the write that fails
    long count = 0;    // writes to files (descriptors above 2) so far
};
Injector injector;

}  // namespace

// The fault of the write that is counted now, if any: the bytes to let
// through (a disk that fills in the middle of the transfer), or -1 with errno
// set, or n for a write that goes through.
static size_t injected(size_t n, bool *fail) {
    *fail = false;
    const long k = ++injector.count;
    if (k == injector.fail_at && injector.fault == Fault::interrupted) {
        errno = EINTR;
        *fail = true;
        return 0;
    }
    if (injector.fault == Fault::cut_once) return k == injector.fail_at && n > 1 ? n / 2 : n;
    if (k == injector.fail_at) {
        if (injector.fault == Fault::full && n > 1) return n / 2;
        errno = injector.fault == Fault::full ? ENOSPC : EIO;
        *fail = true;
        return 0;
    }
    if (injector.fault == Fault::full && k > injector.fail_at) {
        errno = ENOSPC;
        *fail = true;
        return 0;
    }
    return n;
}

// Visible, so that the plug-in loaded with dlopen binds to it as well.  The
// library writes a record's ga and gb with write() and its packed values
// with pwrite() (pwrite64 in the 32-bit build, which the header's renaming
// gives this definition too).
extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void *buf, size_t n) {
    if (fd > 2 && injector.fault != Fault::none) {
        bool fail;
        n = injected(n, &fail);
        if (fail) return -1;
    }
    return static_cast<ssize_t>(syscall(SYS_write, fd, buf, n));
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void *buf, size_t n,
                                                                 off_t at) {
    if (fd > 2 && injector.fault != Fault::none) {
        bool fail;
        n = injected(n, &fail);
        if (fail) return -1;
    }
#if defined(SYS_pwrite64)
    // The 32-bit call takes the 64-bit offset as two words, low one first.
    if (sizeof(long) == 4)
        return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buf, n,
                                            static_cast<long>(static_cast<uint64_t>(at)),
                                            static_cast<long>(static_cast<uint64_t>(at) >> 32)));
    return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buf, n, at));
#else
    return static_cast<ssize_t>(syscall(SYS_pwrite, fd, buf, n, at));
#endif
}

namespace {

// Writes of a run without a fault (counted, none failing).
template <class F>
long count_writes(F &&run) {
    injector = {Fault::once, 0, 0};
    run();
    const long n = injector.count;
    injector = {};
    return n;
}

using Writer = faults::Run (*)(const std::string &);

struct Way {
    const char *name;
    Writer write;
};

const Way kWays[] = {{"simple writer", faults::write_simple},
                     {"direct operations", faults::write_direct}};

TEST(WriteFaults, EveryWriteOfCreationGridsAndCloseIsChecked) {
    mrvtest::TempDir tmp;
    for (const Way &way : kWays) {
        SCOPED_TRACE(way.name);
        const std::string ref_path = tmp.file("reference.mrv");
        const std::vector<unsigned char> reference = [&] {
            EXPECT_TRUE(way.write(ref_path).all_succeeded());
            return mrvtest::read_file(ref_path);
        }();
        const long writes = count_writes([&] { way.write(ref_path); });
        // The header's items, the grids' three transfers each, the header again.
        ASSERT_GT(writes, 2 * (faults::kTimes * faults::kVars * 3));
        for (Fault fault : {Fault::once, Fault::full}) {
            for (long k = 1; k <= writes; ++k) {
                SCOPED_TRACE(
                    (fault == Fault::once ? "write failing once: " : "disk full from write: ") +
                    std::to_string(k));
                const std::string path = tmp.file("out.mrv");
                injector = {fault, k, 0};
                const faults::Run run = way.write(path);
                injector = {};
                faults::expect_sound(run, path, reference, fault == Fault::full ? ENOSPC : EIO);
                EXPECT_FALSE(run.all_succeeded()) << "a failed write was reported as success";
                unlink(path.c_str());
            }
        }
    }
}

// A signal that interrupts a write, or a write that moves only part of its
// bytes, at any point of creation, grid storage and close: every call
// succeeds silently and the file is the one written without it.
TEST(WriteFaults, AnInterruptedOrShortWriteIsFinished) {
    mrvtest::TempDir tmp;
    for (const Way &way : kWays) {
        SCOPED_TRACE(way.name);
        const std::string ref_path = tmp.file("reference.mrv");
        ASSERT_TRUE(way.write(ref_path).all_succeeded());
        const std::vector<unsigned char> reference = mrvtest::read_file(ref_path);
        const long writes = count_writes([&] { way.write(ref_path); });
        for (Fault fault : {Fault::interrupted, Fault::cut_once}) {
            for (long k = 1; k <= writes; ++k) {
                SCOPED_TRACE((fault == Fault::interrupted ? "interrupted write " : "short write ") +
                             std::to_string(k));
                const std::string path = tmp.file("out.mrv");
                injector = {fault, k, 0};
                const faults::Run run = way.write(path);
                injector = {};
                EXPECT_TRUE(run.all_succeeded());
                faults::expect_sound(run, path, reference);
                unlink(path.c_str());
            }
        }
    }
}

TEST(WriteFaults, UpdatingAFileReportsEveryFailedWrite) {
    mrvtest::TempDir tmp;
    const std::string ref_path = tmp.file("reference.mrv");
    ASSERT_TRUE(faults::write_direct(ref_path).all_succeeded());
    const std::vector<unsigned char> reference = mrvtest::read_file(ref_path);
    const std::string header_path = tmp.file("header.mrv");
    faults::write_header_only(header_path);
    const std::vector<unsigned char> header = mrvtest::read_file(header_path);

    const std::string path = tmp.file("out.mrv");
    mrvtest::write_file(path, header);
    const long writes = count_writes([&] { faults::write_update(path); });
    ASSERT_GT(writes, faults::kTimes * faults::kVars * 3);
    for (Fault fault : {Fault::once, Fault::full}) {
        for (long k = 1; k <= writes; ++k) {
            SCOPED_TRACE(std::to_string(k));
            mrvtest::write_file(path, header);
            injector = {fault, k, 0};
            const faults::Run run = faults::write_update(path);
            injector = {};
            faults::expect_sound(run, path, reference, fault == Fault::full ? ENOSPC : EIO);
            EXPECT_FALSE(run.all_succeeded()) << "a failed write was reported as success";
        }
    }
}

// The plug-in's writes go through the same write(): each failing one reaches
// the host as a failure with the library's lines printed above it.
TEST(WriteFaults, ThePlugInHandsEveryFailedWriteToTheHost) {
    std::string error;
    mrvhost::Plugin *p = mrvhost::load_plugin(WRITEMRV_PATH, "writemrv", &error);
    ASSERT_NE(p, nullptr) << error;
    mrvhost::set_options(p, {.check_arguments = true});
    mrvtest::TempDir tmp;
    std::array<mrvhost::Argument, mrvhost::kMaxArgs> args;
    mrvhost::Argument &a = args[0];
    a.present = true;
    a.axes[0] = mrvhost::regular_axis(1, 6, 0.0, 1.0, "LON", "degrees_east");
    a.axes[1] = mrvhost::regular_axis(1, 5, 0.0, 1.0, "LAT", "degrees_north");
    a.axes[2] = mrvhost::regular_axis(1, 2, 0.0, 1.0, "HEIGHT", "km");
    a.axes[3] = mrvhost::regular_axis(1, 2, 1.0, 1.0, "TIME", "days");
    a.axes[3].dates = {"01-JAN-1990 00:00:00", "02-JAN-1990 00:00:00"};
    a.name = "T";
    a.allocate();
    for (size_t i = 0; i < a.data.size(); ++i) a.data[i] = static_cast<float>(i);
    args[8].present = true;
    args[8].text = tmp.file("out.mrv");

    mrvhost::Result r;
    long writes =
        count_writes([&] { mrvtest::capture_stdout([&] { r = mrvhost::evaluate(p, args); }); });
    ASSERT_FALSE(r.bailed_out) << r.trimmed();
    ASSERT_GT(writes, 6);
    for (long k = 1; k <= writes; ++k) {
        SCOPED_TRACE(std::to_string(k));
        injector = {Fault::once, k, 0};
        const std::string out = mrvtest::capture_stdout([&] { r = mrvhost::evaluate(p, args); });
        injector = {};
        EXPECT_TRUE(r.bailed_out) << "a failed write was reported as success";
        EXPECT_FALSE(r.host_refused);
        const std::string msg = r.trimmed();
        // An I/O error is not a full disk: the system's own reason is given.
        if (msg.find("Error during mrv file write.") != std::string::npos) {
            EXPECT_EQ(out, "Error in mrvWrite[Compressed]Grid: write failed: " +
                               std::string(std::strerror(EIO)) + "\n");
        } else {
            EXPECT_TRUE(msg == "(Above are mrvcreate error msgs.) Error during mrv file create." ||
                        msg == "(Above are mrvclose error msgs.) Error during mrv file close.")
                << msg;
            EXPECT_NE(out.find(std::strerror(EIO)), std::string::npos) << out;
        }
    }
    mrvhost::unload_plugin(p);
}

}  // namespace
