// crashers_test.cpp - the inputs kept in this folder, and the seeds the
// fuzz targets start from, replayed through each target's own checks: the
// library must refuse what it cannot read with a message and never crash,
// read or write outside its arrays, or report a failure as success.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> targets() {
    std::vector<std::string> list;
    std::stringstream s(REPLAY_TARGETS);
    for (std::string t; std::getline(s, t, ',');) list.push_back(t);
    return list;
}

// Runs a program; its exit status, with what it wrote on standard error.
int run(const std::string &command, const std::string &scratch, std::string *errors) {
    const std::string err = scratch + "/stderr.txt";
    const int status = std::system((command + " 2>'" + err + "'").c_str());
    const std::vector<unsigned char> text = mrvtest::read_file(err);
    errors->assign(text.begin(), text.end());
    fs::remove(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A hex text: pairs of hex digits, with blanks, line ends and comments
// (from # to the end of the line) between them.
bool decode_hex(const std::string &text, std::vector<unsigned char> *out) {
    out->clear();
    int high = -1;
    bool comment = false;
    for (char c : text) {
        if (comment) {
            comment = c != '\n';
            continue;
        }
        if (c == '#') {
            comment = true;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            const int d =
                std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
            if (high < 0) {
                high = d;
            } else {
                out->push_back(static_cast<unsigned char>(high * 16 + d));
                high = -1;
            }
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return high < 0;
}

TEST(Crashers, TheSeedsPassEveryTargetsChecks) {
    mrvtest::TempDir tmp;
    std::string errors;
    const std::string seeds = tmp.file("seeds");
    ASSERT_EQ(
        run(std::string("'") + MAKE_SEEDS + "' '" + seeds + "' >/dev/null", tmp.path(), &errors), 0)
        << errors;
    for (const std::string &t : targets()) {
        SCOPED_TRACE(t);
        const std::string dir = seeds + "/" + t;
        ASSERT_TRUE(fs::is_directory(dir));
        const size_t count = static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
        EXPECT_GT(count, 3u);
        EXPECT_EQ(
            run("'" REPLAY_DIR "/replay_" + t + "' '" + dir + "' >/dev/null", tmp.path(), &errors),
            0)
            << errors;
        EXPECT_NE(errors.find("replay: " + std::to_string(count) + " inputs"), std::string::npos)
            << errors;
    }
}

TEST(Crashers, EveryKeptInputRunsCleanly) {
    mrvtest::TempDir tmp;
    size_t kept = 0;
    for (const std::string &t : targets()) {
        const fs::path dir = fs::path(CRASHERS_DIR) / t;
        if (!fs::is_directory(dir)) continue;
        for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
            if (e.path().extension() != ".hex") continue;
            SCOPED_TRACE(e.path().string());
            const std::vector<unsigned char> text = mrvtest::read_file(e.path().string());
            std::vector<unsigned char> bytes;
            ASSERT_TRUE(decode_hex(std::string(text.begin(), text.end()), &bytes))
                << "not a hex text";
            const std::string input = tmp.file(e.path().stem().string());
            mrvtest::write_file(input, bytes);
            std::string errors;
            EXPECT_EQ(run("'" REPLAY_DIR "/replay_" + t + "' '" + input + "' >/dev/null",
                          tmp.path(), &errors),
                      0)
                << errors;
            ++kept;
        }
    }
    if (kept == 0) GTEST_SKIP() << "no input kept yet in " << CRASHERS_DIR << "/<target>/*.hex";
}

#ifdef GRIB2MRV_PATH
// Inputs on which ecCodes stops the process itself (an assertion in its
// value decoder): grib2mrv refuses each with one line naming the message and
// status 1, and leaves no file beside its output.
TEST(Crashers, KeptGribInputsAreRefusedByGrib2mrv) {
    const fs::path dir = fs::path(CRASHERS_DIR) / "grib2mrv";
    size_t kept = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".hex") continue;
        SCOPED_TRACE(e.path().string());
        mrvtest::TempDir tmp;
        const std::vector<unsigned char> text = mrvtest::read_file(e.path().string());
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(decode_hex(std::string(text.begin(), text.end()), &bytes)) << "not a hex text";
        const std::string input = tmp.file("in.grib");
        mrvtest::write_file(input, bytes);
        const fs::path out = fs::path(tmp.path()) / "out";
        fs::create_directory(out);
        std::string errors;
        EXPECT_EQ(run("'" GRIB2MRV_PATH "' '" + input + "' -o '" + (out / "x.mrv").string() + "'",
                      tmp.path(), &errors),
                  1)
            << errors;
        EXPECT_NE(errors.find("in.grib: message 1 (byte 0) cannot be decoded"), std::string::npos)
            << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        EXPECT_TRUE(fs::is_empty(out)) << "a file is left beside the output";
        ++kept;
    }
    EXPECT_GT(kept, 0u);
}

// Inputs on which ecCodes faults (reads outside its buffers): grib2mrv ends
// by the fault, or the sanitizer's report of it, and leaves no file behind.
TEST(Crashers, KeptGribInputsThatCrashEcCodesLeaveNoFile) {
    const fs::path dir = fs::path(CRASHERS_DIR) / "grib2mrv_fault";
    size_t kept = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".hex") continue;
        SCOPED_TRACE(e.path().string());
        mrvtest::TempDir tmp;
        const std::vector<unsigned char> text = mrvtest::read_file(e.path().string());
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(decode_hex(std::string(text.begin(), text.end()), &bytes)) << "not a hex text";
        const std::string input = tmp.file("in.grib");
        mrvtest::write_file(input, bytes);
        const fs::path out = fs::path(tmp.path()) / "out";
        fs::create_directory(out);
        std::string errors;
        EXPECT_NE(run("'" GRIB2MRV_PATH "' '" + input + "' -o '" + (out / "x.mrv").string() + "'",
                      tmp.path(), &errors),
                  0)
            << errors;
        EXPECT_TRUE(fs::is_empty(out)) << "a file is left beside the output";
        ++kept;
    }
    EXPECT_GT(kept, 0u);
}
#endif

}  // namespace
