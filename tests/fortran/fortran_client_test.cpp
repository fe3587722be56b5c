// Runs the Fortran client (built by gfortran) into a scratch folder and reads
// its file back through the C interface: every name, unit, stamp, level and
// value must be what the Fortran program meant.
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "mrv.h"
#include "test_support.h"

#ifndef MRV_FORTRAN_CLIENT
#error "MRV_FORTRAN_CLIENT must name the Fortran client program"
#endif
#ifndef MRV_FORTRAN_MESSAGES
#error "MRV_FORTRAN_MESSAGES must name the Fortran message handler program"
#endif

namespace {

// Runs a command and returns what it printed; status receives its exit status.
std::string run(const std::string &command, int &status) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int raw = pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// The value the Fortran program writes at 0-based row r, column c, level l
// of variable var at step t (the formula of its header comment).
float expected_value(int r, int c, int l, int t, int var) {
    if (((r + 1) + (c + 1) + (l + 1) + (t + 1) + (var + 1)) % 7 == 0) return 1.0e35f;
    return static_cast<float>(100 * (var + 1) + 10 * (t + 1) + r) + 0.25f * static_cast<float>(c) +
           3.0f * static_cast<float>(l);
}

TEST(FortranClient, WritesADatasetThatReadsBackThroughTheCInterface) {
    mrvtest::TempDir dir;
    const std::string path = dir.file("fortran.mrv");
    int status = -1;
    const std::string out =
        run(std::string("'") + MRV_FORTRAN_CLIENT + "' '" + path + "' 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "Error: must call mrvCreate before mrvWrite\n"
                   "Error: bad variable number in mrvSetUnits\n"
                   "Error: mrvClose: no file to close\n");

    std::unique_ptr<mrvstruct, void (*)(mrvstruct *)> v(nullptr, mrvFreeStruct);
    EXPECT_EQ(mrvtest::capture_stdout([&] { v.reset(mrvOpenFile(path.c_str(), nullptr)); }), "");
    ASSERT_TRUE(v) << "the Fortran client wrote no readable file at " << path;

    EXPECT_EQ(v->NumTimes, 3);
    EXPECT_EQ(v->NumVars, 3);
    EXPECT_EQ(v->Nr, 4);
    EXPECT_EQ(v->Nc, 5);
    EXPECT_EQ(v->CompressMode, 2);
    const char *names[3] = {"temp", "slp", "wind_spee"};
    // Short literals count as padded with blanks up to 19 characters.
    const std::string units[3] = {"degC" + std::string(15, ' '), "hPa" + std::string(16, ' '),
                                  "metres per second s"};
    const int nl[3] = {3, 1, 2}, lowlev[3] = {0, 2, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(v->VarName[i], strnlen(v->VarName[i], 10)), names[i]) << i;
        EXPECT_EQ(std::string(v->Units[i], strnlen(v->Units[i], 20)), units[i]) << i;
        EXPECT_EQ(v->Nl[i], nl[i]) << i;
        EXPECT_EQ(v->LowLev[i], lowlev[i]) << i;
    }
    const int times[3] = {0, 63000, 120000}, dates[3] = {99365, 1, 1};
    for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(v->TimeStamp[t], times[t]) << t;
        EXPECT_EQ(v->DateStamp[t], dates[t]) << t;
    }
    EXPECT_EQ(v->Projection, 1);
    const float proj[4] = {50.0f, 20.0f, 1.0f, 1.5f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v->ProjArgs[k], proj[k]) << k;
    EXPECT_EQ(v->VerticalSystem, 2);
    const float vert[3] = {0.1f, 0.6f, 1.5f};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v->VertArgs[k], vert[k]) << k;

    // Every grid, within one packing step: a level spans at most 3 + 1 = 4,
    // so a step is at most 4 / 65534.
    const float tolerance = 4.0f / 65534.0f + 1.0e-4f;
    std::vector<float> grid(4 * 5 * 3);
    for (int var = 0; var < 3; ++var) {
        float lo = 1.0e35f, hi = -1.0e35f;
        for (int t = 0; t < 3; ++t) {
            ASSERT_EQ(mrvReadGrid(v.get(), t, var, grid.data()), 1);
            for (int l = 0; l < nl[var]; ++l)
                for (int c = 0; c < 5; ++c)
                    for (int r = 0; r < 4; ++r) {
                        const float want = expected_value(r, c, l, t, var);
                        const float got = grid[r + 4 * (c + 5 * l)];
                        if (want == 1.0e35f) {
                            EXPECT_EQ(got, 1.0e35f) << var << t << l << c << r;
                            continue;
                        }
                        EXPECT_NEAR(got, want, tolerance)
                            << var << " " << t << " " << l << " " << c << " " << r;
                        if (want < lo) lo = want;
                        if (want > hi) hi = want;
                    }
        }
        EXPECT_EQ(v->MinVal[var], lo) << var;
        EXPECT_EQ(v->MaxVal[var], hi) << var;
    }
    EXPECT_EQ(mrvCloseFile(v.get()), 1);
}

// A Fortran program installs a handler written in Fortran: the refusals of
// mrvcreate and mrvclose reach it one text each, and none is printed by the
// library until the program removes the handler again.
TEST(FortranClient, TakesTheLibraryMessagesThroughAHandler) {
    mrvtest::TempDir dir;
    int status = -1;
    const std::string out =
        run("cd '" + dir.path() + "' && '" + MRV_FORTRAN_MESSAGES + "' 2>&1", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "handled: Error: numtimes invalid\n"
                   "handled: Error: mrvClose: no file to close\n"
                   "calls: 2\n"
                   "Error: mrvClose: no file to close\n");
}

}  // namespace
