// nc_reading_test.cpp - nc2mrv run as a program on NetCDF files whose
// values it reads straight from the file: classic files cut short (an
// interrupted download) are refused before anything is written, and
// NetCDF-4 files of every chunking, filter and byte order are exported
// with the values netCDF-C reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "nc_test_support.h"

using nctest::mrv_file;
using nctest::run_result;

namespace {

// A file of `steps` steps of a 6 x 8 grid of 'ta' on time (a record
// variable when `records`), with 'ps' fixed in time after it.
std::string stepped_cdl(int steps, bool records) {
    std::string cdl = "netcdf cut {\ndimensions:\n  time = ";
    cdl += records ? "UNLIMITED" : std::to_string(steps);
    cdl += " ; lat = 6 ; lon = 8 ;\nvariables:\n"
           "  double time(time) ; time:units = \"days since 2000-01-01\" ;\n"
           "  float lat(lat) ; lat:units = \"degrees_north\" ;\n"
           "  float lon(lon) ; lon:units = \"degrees_east\" ;\n"
           "  float ps(lat, lon) ; ps:units = \"Pa\" ;\n"
           "  float ta(time, lat, lon) ; ta:units = \"K\" ;\ndata:\n  time = ";
    for (int t = 0; t < steps; ++t) cdl += (t ? ", " : "") + std::to_string(t);
    cdl += " ;\n  lat = 0, 1, 2, 3, 4, 5 ;\n  lon = 0, 1, 2, 3, 4, 5, 6, 7 ;\n  ps = ";
    for (int i = 0; i < 48; ++i) cdl += (i ? ", " : "") + std::to_string(100000 + i);
    cdl += " ;\n  ta = ";
    for (int i = 0; i < 48 * steps; ++i) cdl += (i ? ", " : "") + std::to_string(200 + i % 97);
    cdl += " ;\n}\n";
    return cdl;
}

off_t size_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

// netCDF-C hands zeros for values past the end of a classic file; the
// file is refused instead, naming the step and the byte where it ends, on
// each classic format, for record and fixed-size variables alike.
TEST(Nc2mrvReading, AClassicFileCutShortIsRefusedNamingTheStepAndTheByte) {
    struct cut_case {
        const char *kind;
        bool records;
        off_t cut;  // bytes taken off the end
        const char *says;
    };
    // ta's last step holds 192 bytes: 150 of them cut is 80 % of it.
    const cut_case cases[] = {
        {"classic", true, 150, "step 5 of 5 of 'ta' lies past it"},
        {"64-bit offset", true, 150, "step 5 of 5 of 'ta' lies past it"},
        {"cdf5", true, 150, "step 5 of 5 of 'ta' lies past it"},
        {"classic", true, 200 + 150, "step 4 of 5 of 'ta' lies past it"},
        {"classic", false, 150, "the values of 'ta' lie past it"},
        {"64-bit offset", false, 1, "the values of 'ta' lie past it"},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.records ? " records" : " fixed") + " cut " +
                     std::to_string(c.cut));
        mrvtest::TempDir dir;
        const std::string whole =
            nctest::cdl_to_nc(dir, stepped_cdl(5, c.records), "whole.nc", c.kind);
        // The whole file is exported: the check refuses only what is cut.
        const run_result w = nctest::nc2mrv({whole, "-o", dir.file("whole.mrv"), "-v", "ta"});
        ASSERT_EQ(w.status, 0) << w.err;
        {
            mrv_file m(dir.file("whole.mrv"));
            ASSERT_NE(m.v, nullptr);
            ASSERT_EQ(m.v->NumTimes, 5);
            const std::vector<float> g = m.grid(4, 0);
            for (float x : g) EXPECT_GE(x, 199.0f);
        }
        unlink(dir.file("whole.mrv").c_str());
        const std::string cut = dir.file("cut.nc");
        {
            std::vector<unsigned char> b = mrvtest::read_file(whole);
            ASSERT_GT(b.size(), static_cast<size_t>(c.cut));
            b.resize(b.size() - static_cast<size_t>(c.cut));
            mrvtest::write_file(cut, b);
        }
        const off_t ends = size_of(cut);
        for (const char *var : {"ta", "ps"}) {
            const run_result r = nctest::nc2mrv({cut, "-o", dir.file("cut.mrv"), "-v", var});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("cut.nc: the file ends early, at byte " + std::to_string(ends) +
                                 ": " + c.says),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(nctest::files_in(dir.path()),
                      (std::vector<std::string>{"cut.nc", "whole.nc"}));
        }
    }
}
