// core_test.cpp - what only nc2mrv's converter core does: thirty variables
// in one file, the storage modes of --bytes, and the grid mappings the
// plug-in cannot express.  Fixtures are CDL made here and turned into
// NetCDF with ncgen.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nc_test_support.h"

using nctest::mrv_file;
using nctest::run_result;

namespace {

// Writes the CDL to a text file, has ncgen build the NetCDF file from it and returns the path of
// the result. A refusal by ncgen is only recorded, since ASSERT cannot be used in a function that
// returns a value; the path comes back either way and the test goes on.
std::string to_nc(const mrvtest::TempDir &dir, const std::string &cdl, const std::string &name) {
    const std::string text = dir.file(name + ".cdl"), nc = dir.file(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // text before ncgen opens it.
    std::ofstream(text) << cdl;
    const run_result r = nctest::run(NCGEN_PATH, {"-o", nc, text});
    EXPECT_EQ(r.status, 0) << "ncgen refused:\n" << cdl << r.err;
    // The tests end by comparing the whole folder listing, so the CDL text must not stay behind.
    unlink(text.c_str());
    return nc;
}

// `count` variables v1, v2 ... on one 4 x 3 grid; variable k holds
// 100 k + 10 row + column at (lat row, lon column), and one variable on
// another grid after them.
std::string many_variables(int count) {
    // Declarations and values are collected side by side because CDL wants all variables declared
    // before the data section starts.
    std::string vars, data;
    for (int k = 1; k <= count; ++k) {
        vars += " float v" + std::to_string(k) + "(lat, lon) ; v" + std::to_string(k) +
                ":units = \"u" + std::to_string(k) + "\" ;\n";
        // Values follow the order of the dimensions (lat, lon), with lon running fastest: v2 at j
        // = 1, i = 3 is 200 + 10 + 3 = 213. The last point, j = 2 and i = 3, ends the list with a
        // semicolon instead of a comma.
        data += " v" + std::to_string(k) + " = ";
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i)
                data += std::to_string(100 * k + 10 * j + i) + (j == 2 && i == 3 ? " ;\n" : ", ");
    }
    // The variable named other shares lat but lies on lon2 with its 5 points, so it can never join
    // the grid of v1. It gets no values, as only its shape matters.
    return "netcdf many {\ndimensions:\n lon = 4 ; lat = 3 ; lon2 = 5 ;\nvariables:\n"
           " float lon(lon) ; lon:units = \"degrees_east\" ;\n"
           " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
           " float lon2(lon2) ; lon2:units = \"degrees_east\" ;\n" +
           vars +
           " float other(lat, lon2) ;\ndata:\n lon = 10, 11, 12, 13 ;\n lat = 40, 41, 42 ;\n"
           " lon2 = 0, 1, 2, 3, 4 ;\n" +
           data + "}\n";
}

}  // namespace

TEST(Nc2mrvCore, ThirtyVariablesOnOneGridGoIntoOneFile) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in takes eight variables";
    mrvtest::TempDir dir;
    // One variable more than a file holds, so that a single run has to report both the skipped
    // grid and the cut at 30.
    const std::string in = to_nc(dir, many_variables(31), "many.nc"), out = dir.file("m.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole error text is compared, so the order of the two notices counts, and the 31 found
    // do not include the skipped variable. Both are notices only: the status stays 0.
    EXPECT_EQ(r.err,
              "nc2mrv: " + in +
                  ": skipped: 'other' lies on another grid (5 x 3 points) than 'v1' (4 x 3)\n"
                  "nc2mrv: " +
                  in + ": 31 variables found, exporting the first 30 (name others with -v)\n");
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    // An ASSERT, because the loop below indexes the descriptor and its grids up to this count.
    ASSERT_EQ(m.v->NumVars, MAXVARS);
    for (int k = 0; k < MAXVARS; ++k) {
        EXPECT_EQ(m.name(k), "v" + std::to_string(k + 1));
        EXPECT_EQ(std::string(m.v->Units[k]), "u" + std::to_string(k + 1));
        // k counts from 0 and the names from 1: at k = 2, row 0, column 1 the value of v3 is 300 +
        // 20 + 1 = 321. The values of one grid spread over 23, so a step of the one-byte packing
        // is about 0.09, just inside the tolerance of 0.1.
        const std::vector<float> g = m.grid(0, k);
        // Row 0 is the north (lat 42), column 0 the west (lon 10).
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                EXPECT_NEAR(m.at(g, row, col, 0), 100.0f * (k + 1) + 10.0f * (2 - row) + col, 0.1f)
                    << "v" << k + 1 << " row " << row << " column " << col;
    }

    // Thirty named pass, thirty-one are refused before anything is read.
    std::vector<std::string> args = {in, "-o", out};
    // Starting at v2 makes exactly thirty names and takes in v31, the one the run without names
    // left out; it must turn up at the last index, 29.
    for (int k = 2; k <= 31; ++k) args.insert(args.end(), {"-v", "v" + std::to_string(k)});
    const run_result named = nctest::nc2mrv(args);
    ASSERT_EQ(named.status, 0) << named.err;
    mrv_file n(out);
    ASSERT_NE(n.v, nullptr);
    EXPECT_EQ(n.v->NumVars, MAXVARS);
    EXPECT_EQ(n.name(29), "v31");
    // The thirty-first name. Status 2 and the pointer to --help mark an error of the command line.
    args.insert(args.end(), {"-v", "v1"});
    const run_result too_many = nctest::nc2mrv(args);
    EXPECT_EQ(too_many.status, 2);
    EXPECT_EQ(too_many.err, "nc2mrv: at most 30 variables can be exported (31 named with -v)\n"
                            "Try 'nc2mrv --help' for more information.\n");
    // Named variables on two grids are refused, not skipped.
    const run_result two = nctest::nc2mrv({in, "-o", dir.file("t.mrv"), "-v", "v1", "-v", "other"});
    // Status 1, not 2: the command line is well formed, and it is the content of the file that
    // rules the export out.
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.err, "nc2mrv: " + in +
                           ": 'other' lies on another grid (5 x 3 points) than 'v1' (4 x 3); an "
                           "mrv file holds one grid: export them into separate files\n");
    // The refused export must not have created t.mrv; m.mrv is left from the runs that succeeded.
    EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"m.mrv", "many.nc"}));
}

TEST(Nc2mrvCore, BytesChoosesTheStorageMode) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in writes one byte per point";
    mrvtest::TempDir dir;
    // Values a byte cannot tell apart: 1000 + a few thousandths.
    const std::string in = to_nc(dir,
                                 "netcdf b {\ndimensions:\n lon = 3 ; lat = 2 ;\nvariables:\n"
                                 " float lon(lon) ; lon:units = \"degrees_east\" ;\n"
                                 " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
                                 " float v(lat, lon) ; v:_FillValue = -9.f ;\n"
                                 "data:\n lon = 0, 1, 2 ;\n lat = 0, 1 ;\n"
                                 " v = 1000, 1000.001, 1000.002, 1000.5, -9, 1001 ;\n}\n",
                                 "b.nc");
    // The CDL lists the row at lat 0 first, which becomes row 1 here; the fill value -9 at lat 1,
    // lon 1 becomes row 0, column 1.
    const float stored[2][3] = {{1000.5f, MRV_MISSING_VALUE, 1001.0f},
                                {1000.0f, 1000.001f, 1000.002f}};  // north row first
    const struct {
        // Text handed to --bytes; null leaves the option out, which pins the default to mode 1.
        const char *bytes;
        int mode;
        // Floats near 1000 lie about 0.00006 apart, more than a two-byte step over a spread of 1,
        // so rounding dominates in mode 2. Mode 4 stores the floats themselves and has to match
        // exactly.
        float tolerance;  // of the values read back (a step and the rounding near 1000)
    } cases[] = {{nullptr, 1, 1.0f / 255 + 1e-4f},
                 {"1", 1, 1.0f / 255 + 1e-4f},
                 {"2", 2, 3e-4f},
                 {"4", 4, 0.0f}};
    for (const auto &c : cases) {
        // Each case writes over the file of the one before, hence the single b.mrv in the final
        // listing.
        const std::string out = dir.file("b.mrv");
        std::vector<std::string> args = {in, "-o", out};
        if (c.bytes) args.insert(args.end(), {"--bytes", c.bytes});
        const run_result r = nctest::nc2mrv(args);
        ASSERT_EQ(r.status, 0) << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(m.v->CompressMode, c.mode);
        const std::vector<float> g = m.grid(0, 0);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col) {
                // Missing points are tested against a threshold, not for one exact value.
                const float want = stored[row][col];
                if (want == MRV_MISSING_VALUE)
                    EXPECT_GE(m.at(g, row, col, 0), 1.0e30f) << c.mode;
                else
                    EXPECT_NEAR(m.at(g, row, col, 0), want, c.tolerance) << c.mode;
            }
        // The range is exact in every mode, and the fill value -9 must not have entered it.
        EXPECT_EQ(m.v->MinVal[0], 1000.0f);
        EXPECT_EQ(m.v->MaxVal[0], 1001.0f);
    }
    // A number of bytes with no storage mode, zero and a word all get the same refusal.
    for (const char *bad : {"3", "0", "8", "two"}) {
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("x.mrv"), "--bytes", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.err, std::string("nc2mrv: --bytes: '") + bad +
                             "' is not 1, 2 or 4\nTry 'nc2mrv --help' for more information.\n");
    }
    // The value 2 is valid for the core; here the first argument selects the plug-in, which must
    // refuse it instead of quietly writing one byte.
    const run_result p = nctest::nc2mrv_on(true, {in, "-o", dir.file("x.mrv"), "--bytes", "2"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "nc2mrv: --bytes 2: the plug-in writes one byte per point\n"
                     "Try 'nc2mrv --help' for more information.\n");
    // No refused run may leave x.mrv behind.
    EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"b.mrv", "b.nc"}));
}
