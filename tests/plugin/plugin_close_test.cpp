// plugin_close_test.cpp - an export whose file cannot be closed.  This
// program defines close() and exports it, so the module's calls land here;
// it closes the descriptor but reports a failure for the file it is told.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <climits>
#include <filesystem>

#include "plugin_fixture.h"

namespace {

std::string failing_path;  // empty: every close succeeds as usual
int failed_closes = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) int close(int fd) {
    using close_fn = int (*)(int);
    static const close_fn real = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "close"));
    if (!failing_path.empty()) {
        char link[64], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && failing_path == std::string(target, static_cast<size_t>(n))) {
            real(fd);
            ++failed_closes;
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}

namespace {

using namespace plugtest;

TEST(PluginClose, AFailedCloseIsReportedAndReleasesTheFile) {
    Export e;
    e.v(1) = gridded(4, 3, 2, 2);
    failing_path = std::filesystem::canonical(e.dir.path()).string() + "/out.mrv";
    const int before = open_descriptors();
    const Outcome r = e.run();
    failing_path.clear();
    EXPECT_EQ(failed_closes, 1);
    ASSERT_TRUE(r.result.bailed_out);
    std::string expected = "(Above are mrvclose error msgs.) Error during mrv file close. ";
    expected.resize(255, ' ');
    EXPECT_EQ(r.result.message, expected);
    EXPECT_NE(r.out.find("Error in mrvCloseFile: close failed: " + std::string(std::strerror(EIO)) +
                         "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(open_descriptors(), before);

    // The grids are in the file, and the writer serves the next export.
    {
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        EXPECT_NEAR(f.at(f.grid(1, 0), 3, 1, 2), pattern(0, 0, 1, 1, 4, 3), 0.5);
    }
    Export next;
    next.v(1) = gridded(3, 3);
    const Outcome again = next.run();
    EXPECT_FALSE(again.result.bailed_out) << again.result.trimmed();
}

}  // namespace
