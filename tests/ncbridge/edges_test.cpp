// edges_test.cpp - the NetCDF bridge on the edges of what files hold: marks
// written in another type than their variable, levels of two families,
// sizes whose products wrap, signals and file-size limits during a write,
// the permissions of a replaced file, levels ordered by `positive`,
// pressures reaching 0 mb, groups, and steps without a date.  Every
// fixture is CDL written here and turned into NetCDF with ncgen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "nc_test_support.h"

using nctest::mrv_file;
using nctest::run_result;

namespace {

// A 3 x 3 grid on lon and lat (0, 1, 2 each), with the caller's extra
// dimensions, variables and data.
std::string grid3(const std::string &dims, const std::string &vars, const std::string &data) {
    return "netcdf f {\ndimensions:\n lon = 3 ; lat = 3 ;\n" + dims +
           "variables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
           " float lat(lat) ; lat:units = \"degrees_north\" ;\n" +
           vars + "data:\n lon = 0, 1, 2 ;\n lat = 0, 1, 2 ;\n" + data + "}\n";
}

bool missing(float x) { return x >= 1.0e30f; }

}  // namespace

// A missing_value written without a type suffix in CDL is a double; on a
// float variable it marks the float nearest to it, as netCDF-C and xarray
// read it.  The other values keep their own size.
TEST(Nc2mrvEdges, MarksInAnotherTypeThanTheVariableAreComparedInItsType) {
    const struct {
        const char *decl;  // the variable v, its attributes
        const char *values;
        std::vector<bool> missing;  // of the first three values (row 2)
        float second;               // the second value as read
    } cases[] = {
        {"float v(lat, lon) ; v:missing_value = 1e20 ;", "1e20, 2, 3", {true, false, false}, 2.0f},
        {"float v(lat, lon) ; v:_FillValue = 1e20f ; v:missing_value = 1e20 ;",
         "5, 1e20, 3",
         {false, true, false},
         0.0f},
        {"short v(lat, lon) ; v:missing_value = -999. ;", "-999, 2, 3", {true, false, false}, 2.0f},
        {"byte v(lat, lon) ; v:_Unsigned = \"true\" ; v:missing_value = 255 ;",
         "-1, 2, 3",
         {true, false, false},
         2.0f},
        // A mark the type cannot hold marks nothing.
        {"short v(lat, lon) ; v:missing_value = 1e20 ;", "-1, 2, 3", {false, false, false}, 2.0f},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in =
            nctest::cdl_to_nc(dir,
                              grid3("", std::string(" ") + c.decl + "\n",
                                    std::string(" v = ") + c.values + ", 4, 5, 6, 7, 8, 9 ;\n"),
                              "m.nc");
        const std::string out = dir.file("m.mrv");
        const run_result r = nctest::nc2mrv({in, "-o", out});
        ASSERT_EQ(r.status, 0) << c.decl << ": " << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        const std::vector<float> g = m.grid(0, 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(missing(m.at(g, 2, k, 0)), c.missing[static_cast<size_t>(k)])
                << c.decl << " value " << k;
        // The grid keeps the spread of its valid values: 9 is read as 9.
        EXPECT_NEAR(m.at(g, 0, 2, 0), 9.0f, 0.1f) << c.decl;
        if (!c.missing[1]) {
            EXPECT_NEAR(m.at(g, 2, 1, 0), c.second, 0.1f) << c.decl;
        }
    }
}

// Dimensions of 2^21 x 2^21 x 2^22 points multiply to 2^64, which wraps to
// 0 in 64 bits: the count is refused before anything is read.  The file is
// netCDF-4, whose unwritten chunks take no room.
TEST(Nc2mrvEdges, SizesWhoseProductWrapsRoundAreRefusedBeforeReading) {
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(
        dir,
        "netcdf huge {\ndimensions:\n lon = 2097152 ; lat = 2097152 ; lev = 4194304 ;\n"
        "variables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
        " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
        " float lev(lev) ; lev:units = \"m\" ; lev:positive = \"up\" ;\n"
        " float v(lev, lat, lon) ; v:_ChunkSizes = 1, 64, 64 ;\n}\n",
        "huge.nc", "nc4");
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("huge.mrv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": 'v' selects 2097152 x 2097152 x 4194304 x 1 points, more than this "
                         "machine can address; select fewer with --x, --y, --z and --t\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"huge.nc"});
}
