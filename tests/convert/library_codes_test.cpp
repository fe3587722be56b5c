// The library's messages reach the converters with their code as the
// core's refusal: each library code's counterpart, and a real refusal of
// the library (a file that is no mrv file) routed to standard error with
// its text unchanged and its code kept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "bridge_messages.h"
#include "convert_cli.h"
#include "mrv.h"
#include "test_support.h"

namespace {

TEST(LibraryCodes, EachLibraryCodeBecomesTheCoresCode) {
    using ncb::problem;
    struct row {
        mrvMessageCode code;
        int error;
        problem want;
        int want_error;
    };
    const row rows[] = {
        {MRV_NOTE, 0, problem::none, 0},
        {MRV_EBADARG, 0, problem::usage, 0},
        {MRV_EINVALID, 0, problem::cannot_represent, 0},
        {MRV_ELIMIT, 0, problem::limit, 0},
        {MRV_ENOTMRV, 0, problem::not_this_format, 0},
        {MRV_EDAMAGED, 0, problem::damaged, 0},
        {MRV_ESTATE, 0, problem::usage, 0},
        {MRV_ESYSTEM, ENOSPC, problem::system, ENOSPC},
        {MRV_ENOMEM, 0, problem::system, ENOMEM},
        {MRV_EFATAL, 0, problem::usage, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(static_cast<int>(r.code));
        const ncb::refusal got = ncb::library_refusal(r.code, r.error, "the library's text");
        EXPECT_STREQ(ncb::problem_name(got.code), ncb::problem_name(r.want));
        EXPECT_EQ(got.error, r.want_error);
        EXPECT_EQ(got.text, "the library's text");
    }
}

// What one library call hands the handler in force.
struct caught {
    mrvMessageCode code = MRV_NOTE;
    int error = -1;
    std::string text;
};
void catch_message(mrvMessageCode code, int error, const char *text, void *user) {
    caught *c = static_cast<caught *>(user);
    c->code = code;
    c->error = error;
    c->text = text;
}

// Standard error of the calls run, caught in a file.
template <class Run>
std::string stderr_of(const mrvtest::TempDir &dir, Run run) {
    const std::string path = dir.file("stderr.txt");
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
    close(fd);
    run();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LibraryCodes, ALibraryRefusalIsRoutedWithItsCodeAndItsTextUnchanged) {
    mrvtest::TempDir dir;
    const std::string junk = dir.file("junk.mrv");
    std::ofstream(junk) << "this is a text file, not an mrv file, but long enough to be read\n"
                        << std::string(2000, 'x');
    // The library's own message for it, caught first.
    caught lib;
    mrvSetMessageCodeHandler(catch_message, &lib);
    EXPECT_EQ(mrvOpenFile(junk.c_str(), nullptr), nullptr);
    EXPECT_EQ(lib.code, MRV_ENOTMRV) << lib.text;
    ASSERT_FALSE(lib.text.empty());

    ncb::start_messages("nc2mrv");
    const std::string err = stderr_of(dir, [&] {
        ncb::route_library_messages();
        EXPECT_EQ(mrvOpenFile(junk.c_str(), nullptr), nullptr);
    });
    mrvSetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(err, "nc2mrv: " + lib.text + "\n");
    const ncb::refusal &r = ncb::last_library_refusal();
    EXPECT_STREQ(ncb::problem_name(r.code), "not this format");
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.text, lib.text);
}

}  // namespace
