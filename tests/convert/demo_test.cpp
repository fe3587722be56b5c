// demo_test.cpp - the main job, examples/demo.sh, run as a user runs it: it
// must leave the sample ocean, its mrv file, the pictures, the page for a web
// browser and the NetCDF file written back, and report a valid file whose
// every grid was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc_test_support.h"

#ifdef MRVVIEW_PATH
TEST(Demo, TheMainJobWritesTheOceanItsMrvFileAndThePictures) {
    mrvtest::TempDir dir;
    const std::string out = dir.file("demo out");
    const nctest::run_result r =
        nctest::run("/bin/bash", {DEMO_SCRIPT, out}, {"MRV_BUILD_DIR=" BUILD_DIR});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(out +
                         "/ocean.mrv: mrv 4.3, 5 variables, 12 time steps, 34 rows x 72 columns, "
                         "1 byte per point, valid, check passed"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(nctest::files_in(out),
              (std::vector<std::string>{"ocean.mrv", "ocean.nc", "ocean_back.nc", "ocean_page",
                                        "ssh_january.png", "temp_1000m_february.png",
                                        "temp_surface_august.png"}));
    for (const char *png :
         {"ssh_january.png", "temp_1000m_february.png", "temp_surface_august.png"}) {
        const std::vector<unsigned char> b = mrvtest::read_file(out + "/" + png);
        ASSERT_GT(b.size(), 8u) << png;
        EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 4), "PNG") << png;
    }
    // The page, and where it is: one grid file per variable and step.
    EXPECT_NE(r.out.find("the page for a web browser: " + out + "/ocean_page/index.html\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(mrvtest::read_file(out + "/ocean_page/index.html").empty());
    EXPECT_FALSE(mrvtest::read_file(out + "/ocean_page/data/v05_t012.js").empty());
    // The file written back holds the ocean's variables.
    nctest::nc_reader back(out + "/ocean_back.nc");
    for (const char *v : {"temp", "salt", "ssh", "u", "v"}) EXPECT_TRUE(back.has_var(v)) << v;
}
#endif

TEST(Demo, TheMainJobNeedsItsOutputFolder) {
    const nctest::run_result r =
        nctest::run("/bin/bash", {DEMO_SCRIPT}, {"MRV_BUILD_DIR=" BUILD_DIR});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: examples/demo.sh OUTDIR\n");
}
