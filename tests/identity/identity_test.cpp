// identity_test.cpp - the files written by this tree's mrv_identity_writer
// are sound, and byte for byte those of the same program built for the other
// word size (the 32-bit tree for a 64-bit build, and the reverse).  When the
// other tree has not been built the comparison is skipped, unless
// MRV_REQUIRE_PEER is set (./dev test sets it once both trees are built).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mrv.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the writer into a fresh folder; the exit status, with its standard
// error kept for the failure message.
int run_writer(const std::string &program, const std::string &dir, std::string *errors) {
    const std::string err = dir + ".err";
    const std::string command = "'" + program + "' '" + dir + "' >/dev/null 2>'" + err + "'";
    const int status = std::system(command.c_str());
    std::vector<unsigned char> text = mrvtest::read_file(err);
    errors->assign(text.begin(), text.end());
    std::remove(err.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::vector<unsigned char>> files_in(const std::string &dir) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = mrvtest::read_file(e.path().string());
    return files;
}

// The path of the other tree's writer: MRV_IDENTITY_PEER (a build folder)
// when set, else the folder the build was configured with.
std::string peer_writer() {
    const char *env = std::getenv("MRV_IDENTITY_PEER");
    const std::string dir = env && *env ? env : MRV_IDENTITY_PEER_DIR;
    return dir + "/tests/identity/mrv_identity_writer";
}

// The files the writer must leave, each opening with the library and giving
// back every grid it holds.
const char *const kExpected[] = {"direct_mode1.mrv",
                                 "direct_mode2.mrv",
                                 "direct_mode4.mrv",
                                 "direct_small_mode1.mrv",
                                 "direct_small_mode2.mrv",
                                 "simple_pressure.mrv",
                                 "simple_cylindrical.mrv",
                                 "fortran.mrv",
                                 "plugin.mrv"};

TEST(Identity, EveryWayWritesAFileThatReadsBack) {
    mrvtest::TempDir tmp;
    const std::string dir = tmp.file("own");
    ASSERT_TRUE(fs::create_directory(dir));
    std::string errors;
    ASSERT_EQ(run_writer(MRV_IDENTITY_WRITER, dir, &errors), 0) << errors;
    const auto files = files_in(dir);
    ASSERT_EQ(files.size(), std::size(kExpected));
    for (const char *name : kExpected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(files.count(name), 1u);
        mrvstruct *v = mrvOpenFile((dir + "/" + name).c_str(), nullptr);
        ASSERT_NE(v, nullptr);
        EXPECT_GE(v->NumTimes, 1);
        EXPECT_GE(v->NumVars, 1);
        size_t grids = 0;
        for (int t = 0; t < v->NumTimes; ++t) {
            for (int var = 0; var < v->NumVars; ++var) {
                std::vector<float> g(static_cast<size_t>(v->Nr) * v->Nc * v->Nl[var]);
                std::string out = mrvtest::capture_stdout(
                    [&] { EXPECT_EQ(mrvReadGrid(v, t, var, g.data()), 1) << t << " " << var; });
                EXPECT_EQ(out, "");
                // Every grid holds values, not only missing points.
                size_t valid = 0;
                for (float x : g) valid += x < 1.0e30f;
                EXPECT_GT(valid, g.size() / 2);
                ++grids;
            }
        }
        EXPECT_GT(grids, 0u);
        EXPECT_EQ(mrvCloseFile(v), 1);
        mrvFreeStruct(v);
    }
}

TEST(Identity, ThirtyTwoAndSixtyFourBitBuildsWriteTheSameBytes) {
    const std::string peer = peer_writer();
    if (access(peer.c_str(), X_OK) != 0) {
        if (std::getenv("MRV_REQUIRE_PEER"))
            FAIL() << "the other word size's writer is missing: " << peer;
        GTEST_SKIP() << "the other word size's tree is not built (no " << peer
                     << "); build the m32 and release presets to compare";
    }
    mrvtest::TempDir tmp;
    const std::string own = tmp.file("own"), other = tmp.file("other");
    ASSERT_TRUE(fs::create_directory(own));
    ASSERT_TRUE(fs::create_directory(other));
    std::string errors;
    ASSERT_EQ(run_writer(MRV_IDENTITY_WRITER, own, &errors), 0) << errors;
    ASSERT_EQ(run_writer(peer, other, &errors), 0) << peer << ": " << errors;
    const auto a = files_in(own), b = files_in(other);
    ASSERT_EQ(a.size(), std::size(kExpected));
    ASSERT_EQ(b.size(), a.size());
    for (const auto &[name, bytes] : a) {
        SCOPED_TRACE(name);
        ASSERT_EQ(b.count(name), 1u);
        const std::vector<unsigned char> &theirs = b.at(name);
        ASSERT_EQ(bytes.size(), theirs.size());
        size_t first = bytes.size();
        for (size_t i = 0; i < bytes.size() && first == bytes.size(); ++i)
            if (bytes[i] != theirs[i]) first = i;
        EXPECT_EQ(first, bytes.size()) << "first differing byte at offset " << first;
    }
}

}  // namespace
