// nc2mrv_test.cpp - nc2mrv run as a program with the real writemrv plug-in
// on NetCDF files made from the CDL fixtures, the mrv files it writes read
// back through the library: where every value lands, the dates of each
// calendar, regions and strides, the choice of variables, the search for
// the plug-in, the progress line, and every failure with its message.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "nc_test_support.h"

using nctest::mrv_file;
using nctest::run_result;

namespace {

// Half a packing step of the grid and a little: the largest distance of a
// value from what it was written as.
float tolerance(const std::vector<float> &written) {
    float lo = 1e30f, hi = -1e30f;
    for (float x : written)
        if (x < 1e30f) {
            lo = std::fmin(lo, x);
            hi = std::fmax(hi, x);
        }
    return hi > lo ? (hi - lo) / 254.0f * 1.01f + 1e-3f : 1e-3f;
}

std::vector<int> dates(const mrv_file &m) {
    return std::vector<int>(m.v->DateStamp, m.v->DateStamp + m.v->NumTimes);
}
std::vector<int> times(const mrv_file &m) {
    return std::vector<int>(m.v->TimeStamp, m.v->TimeStamp + m.v->NumTimes);
}

}  // namespace

// orders.cdl: the value at 1-based indices (x, y, z, t) is 1000 t + 100 z +
// 10 y + x.  In the file row 0 is the north edge (the last latitude) and
// level 0 the deepest point (depth is positive down).
TEST(Nc2mrv, EveryValueLandsInItsRowColumnAndLevelWhateverTheDimensionOrder) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "orders.cdl", "orders.nc"), out = dir.file("o.mrv");
    const run_result r =
        nctest::nc2mrv({in, "-o", out, "-v", "tzyx", "-v", "xyt", "-v", "zxty", "-v", "yx"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    ASSERT_EQ(m.v->NumVars, 4);
    ASSERT_EQ(m.v->NumTimes, 2);
    EXPECT_EQ(m.v->Nr, 3);
    EXPECT_EQ(m.v->Nc, 4);
    EXPECT_EQ(dates(m), (std::vector<int>{1, 32}));
    EXPECT_EQ(times(m), (std::vector<int>{0, 0}));
    const char *names[] = {"tzyx", "xyt", "zxty", "yx"};
    const int levels[] = {2, 1, 2, 1};
    for (int var = 0; var < 4; ++var) {
        EXPECT_EQ(m.name(var), names[var]);
        ASSERT_EQ(m.v->Nl[var], levels[var]) << names[var];
    }
    // The merged levels: 50 m down, then the surface, where the one-level
    // variables sit.
    EXPECT_EQ(m.v->VerticalSystem, 2);
    EXPECT_FLOAT_EQ(m.v->VertArgs[0], -0.05f);
    EXPECT_EQ(m.v->VertArgs[1], 0.0f);
    EXPECT_EQ(m.v->LowLev[1], 1);
    EXPECT_EQ(m.v->LowLev[3], 1);
    for (int step = 0; step < 2; ++step) {
        for (int var = 0; var < 4; ++var) {
            const std::vector<float> g = m.grid(step, var);
            std::vector<float> want(g.size());
            for (int lev = 0; lev < levels[var]; ++lev)
                for (int col = 0; col < 4; ++col)
                    for (int row = 0; row < 3; ++row) {
                        const int t = var == 3 ? 1 : step + 1;  // yx has no time: repeated
                        const int z = levels[var] == 1 ? 1 : 2 - lev;
                        want[static_cast<size_t>(row + 3 * (col + 4 * lev))] =
                            1000.0f * t + 100.0f * z + 10.0f * (3 - row) + (col + 1);
                    }
            const float tol = tolerance(want);
            for (size_t p = 0; p < g.size(); ++p)
                ASSERT_NEAR(g[p], want[p], tol) << names[var] << " step " << step << " point " << p;
        }
    }
}

// Values of 1e30 or more that are not the file's missing mark become
// missing points (the format's mark) and are said, with their count, on
// both routes; the fill value is not counted.
TEST(Nc2mrv, ValuesOf1e30OrMoreAreSaid) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "huge.cdl", "huge.nc"), out = dir.file("h.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("nc2mrv: " + in +
                         ": note: 'hv': 2 values of 1e30 or more are stored as missing, the "
                         "format's mark\n"),
              std::string::npos)
        << r.err;
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    size_t missing = 0;
    for (int t = 0; t < 2; ++t)
        for (float v : m.grid(t, 0)) missing += v >= MRV_MISSING_MARK;
    EXPECT_EQ(missing, 3u);
}

TEST(Nc2mrv, DatesOfEveryCalendarReachTheFileExactly) {
    // Years outside what the stamps hold are moved with --shift-years; the
    // leap rule of the calendar applies to the years as given.
    const struct {
        const char *units, *calendar, *values, *shift;
        std::vector<int> dates, times;
    } cases[] = {
        // 29-FEB and 30-FEB of a 360-day year: days 59 and 60 of that
        // year, moved in proportion onto 366 days.
        {"days since 2000-02-29", "360_day", "0, 1", "", {59, 60}, {0, 0}},
        {"days since 2001-02-27 06:00:00",
         "noleap",
         "0, 1, 2",
         "",
         {1058, 1059, 1060},
         {60000, 60000, 60000}},
        {"days since 2000-02-28", "365_day", "0, 1", "", {59, 61}, {0, 0}},  // 28-FEB, 01-MAR-2000
        {"days since 2000-02-28", "standard", "0, 1", "", {59, 60}, {0, 0}},
        {"days since 2000-02-28", "all_leap", "0, 1, 2", "", {59, 60, 61}, {0, 0, 0}},
        {"days since 1900-02-28", "julian", "0, 1", "100", {59, 60}, {0, 0}},     // 29-FEB-1900
        {"days since 1900-02-28", "gregorian", "0, 1", "100", {59, 61}, {0, 0}},  // 01-MAR-1900
        {"days since 1900-02-28", "proleptic_gregorian", "0, 1", "100", {59, 61}, {0, 0}},
        {"days since 1582-10-01", "standard", "0, 3, 4", "400", {82274, 82277, 82288}, {0, 0, 0}},
        {"days since 1582-10-01", "julian", "0, 3, 4", "400", {82274, 82277, 82278}, {0, 0, 0}},
        {"days since 1582-10-01",
         "proleptic_gregorian",
         "0, 3, 4",
         "400",
         {82274, 82277, 82278},
         {0, 0, 0}},
        {"hours since 1999-12-31 23:00:00", "standard", "0, 2", "", {99365, 1}, {230000, 10000}},
        {"minutes since 2012-06-30 23:59:00 +02:00",
         "standard",
         "0, 90.5",
         "",
         {12182, 12182},
         {215900, 232930}},
        // Before the reference date: one step, and several.
        {"days since 2000-01-03", "standard", "-2", "", {1}, {0}},
        {"hours since 2000-01-03", "standard", "-48, -24, 6", "", {1, 2, 3}, {0, 0, 60000}},
        // A series that ends before its reference, shifted back into range.
        {"days since 2100-01-01", "standard", "0, 1", "-100", {1, 2}, {0, 0}},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const int nt = static_cast<int>(c.dates.size());
        const std::string in = nctest::make_nc(dir, "timeaxis.cdl", "t.nc",
                                               {{"@UNITS@", c.units},
                                                {"@CALENDAR@", c.calendar},
                                                {"@NT@", std::to_string(nt)},
                                                {"@TIMES@", c.values}});
        const std::string out = dir.file("t.mrv");
        std::vector<std::string> args = {in, "-o", out};
        if (*c.shift) args.insert(args.end(), {"--shift-years", c.shift});
        const run_result r = nctest::nc2mrv(args);
        ASSERT_EQ(r.status, 0) << c.units << " " << c.calendar << ": " << r.err;
        if (*c.shift) {
            EXPECT_EQ(r.err, std::string("nc2mrv: every time is shifted by ") + c.shift +
                                 " years: the file holds the shifted dates\n");
        }
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(dates(m), c.dates) << c.units << " " << c.calendar;
        EXPECT_EQ(times(m), c.times) << c.units << " " << c.calendar;
    }
}

// --date LO[:HI] picks the steps dated within, as --t would by index.
TEST(Nc2mrv, ADateRangeChoosesTheStepsDatedWithin) {
    mrvtest::TempDir dir;
    // grid.cdl's steps: 2010-01-01, 02-01, 03-01, 04-01, 05-01, 06-01.
    const std::string in = nctest::make_nc(dir, "grid.cdl", "grid.nc"), out = dir.file("g.mrv");
    const struct {
        const char *range;
        std::vector<int> dates;
    } cases[] = {
        {"2010-02-01:2010-04-01", {10032, 10060, 10091}},
        {"2010-03-01", {10060}},
        {"2010-05-15:2011-01-01", {10152}},
        {"2010-01-01T00:00:00:2010-01-01T00:00:00", {10001}},
    };
    for (const auto &c : cases) {
        const run_result r = nctest::nc2mrv({in, "-o", out, "-v", "g", "--date", c.range});
        ASSERT_EQ(r.status, 0) << c.range << ": " << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(dates(m), c.dates) << c.range;
    }
    // No step within, a bad range, and --t beside --date are refused.
    run_result r = nctest::nc2mrv({in, "-o", out, "-v", "g", "--date", "2012-01-01"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no step within 2012-01-01"), std::string::npos) << r.err;
    EXPECT_EQ(nctest::nc2mrv({in, "-o", out, "-v", "g", "--date", "2010-13-01"}).status, 2);
    EXPECT_EQ(
        nctest::nc2mrv({in, "-o", out, "-v", "g", "--date", "2010-01-01", "--t", "1:2"}).status, 2);
}

TEST(Nc2mrv, ARegionAndATimeStrideAreExportedFromTheirFirstPoint) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "grid.cdl", "grid.nc"), out = dir.file("g.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out, "-v", "g", "--x", "2:5", "--y", "2:4",
                                         "--z", "2:3", "--t", "2:6", "--stride-t", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    ASSERT_EQ(m.v->Nc, 4);
    ASSERT_EQ(m.v->Nr, 3);
    ASSERT_EQ(m.v->Nl[0], 2);
    ASSERT_EQ(m.v->NumTimes, 3);
    // Steps 2, 4 and 6: 1 February, 1 April and 1 June 2010.
    EXPECT_EQ(dates(m), (std::vector<int>{10032, 10091, 10152}));
    // North boundary from latitude 4 (55), west boundary 360 - longitude 2.
    EXPECT_EQ(m.v->ProjArgs[0], 55.0f);
    EXPECT_EQ(m.v->ProjArgs[1], 370.0f);
    EXPECT_EQ(m.v->ProjArgs[2], 5.0f);
    EXPECT_EQ(m.v->ProjArgs[3], 10.0f);
    EXPECT_FLOAT_EQ(m.v->VertArgs[0], -0.03f);
    EXPECT_FLOAT_EQ(m.v->VertArgs[1], -0.02f);
    for (int s = 0; s < 3; ++s) {
        const std::vector<float> g = m.grid(s, 0);
        std::vector<float> want(g.size());
        for (int lev = 0; lev < 2; ++lev)
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 3; ++row)
                    want[static_cast<size_t>(row + 3 * (col + 4 * lev))] =
                        10000.0f * (2 + 2 * s) + 1000.0f * (3 - lev) + 100.0f * (4 - row) +
                        (col + 2);
        const float tol = tolerance(want);
        for (size_t p = 0; p < g.size(); ++p)
            ASSERT_NEAR(g[p], want[p], tol) << "step " << s << " point " << p;
    }
}

TEST(Nc2mrv, ByDefaultTheFirstEightGridsAreExported) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "many.cdl", "many.nc"), out = dir.file("m.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The plug-in takes eight; the core all nine (up to thirty).
    const int kept = nctest::on_route(8, 9);
    // Names alike in their first nine characters are made unique.
    EXPECT_EQ(r.err, nctest::on_route("nc2mrv: " + in +
                                          ": 9 variables found, exporting the first 8 (name "
                                          "others with -v); left out: 'a9'\n",
                                      std::string()) +
                         "nc2mrv: " + in +
                         ": note: 'temperature_b' is stored as 'tempera_2', since "
                         "'temperature_a' is stored as 'temperatu'\n");
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    ASSERT_EQ(m.v->NumVars, kept);
    const char *names[] = {"a1", "a2", "a3", "a4", "a5", "a6", "temperatu", "tempera_2", "a9"};
    for (int i = 0; i < kept; ++i) {
        EXPECT_EQ(m.name(i), names[i]);
        // Variable k holds 100 k + its position in the file's order.
        EXPECT_NEAR(m.at(m.grid(0, i), 2, 0, 0), 100.0f * (i + 1), 0.05f) << names[i];
    }
    // A file without any time axis gets one step without a date.
    ASSERT_EQ(m.v->NumTimes, 1);
    EXPECT_EQ(m.v->DateStamp[0], 0);
    EXPECT_EQ(m.v->TimeStamp[0], 0);

    const run_result nine = nctest::nc2mrv({in, "-o", out, "-v", "a9", "-v", "a1"});
    ASSERT_EQ(nine.status, 0) << nine.err;
    mrv_file m2(out);
    ASSERT_NE(m2.v, nullptr);
    EXPECT_EQ(m2.name(0), "a9");
    EXPECT_EQ(m2.name(1), "a1");
}

TEST(Nc2mrv, OutputNamesThePlugInCouldNotTakeAreWrittenAllTheSame) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "many.cdl", "many.nc");
    std::string deep = dir.path();
    while (deep.size() < 140) {
        deep += "/a_long_folder_name";
        mkdir(deep.c_str(), 0777);
    }
    for (const std::string &out : {dir.file("with blank.mrv"), deep + "/deep.mrv"}) {
        const run_result r = nctest::nc2mrv({in, "-o", out, "-v", "a1"});
        ASSERT_EQ(r.status, 0) << out << ": " << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr) << out;
        EXPECT_EQ(m.name(0), "a1");
    }
    EXPECT_EQ(nctest::files_in(dir.path()),
              (std::vector<std::string>{"a_long_folder_name", "many.nc", "with blank.mrv"}));
}

TEST(Nc2mrv, PressureLevelsBecomeTheFilesPressureSystem) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "values.cdl", "values.nc"), out = dir.file("p.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out, "-v", "upper"});
    ASSERT_EQ(r.status, 0) << r.err;
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    EXPECT_EQ(m.v->VerticalSystem, 3);
    EXPECT_EQ(m.v->VertArgs[0], pressure_to_height(1000.0f));
    EXPECT_EQ(m.v->VertArgs[1], pressure_to_height(850.0f));
    // Level 0 is 1000 mb (Pa in the file); the file's first row is the north.
    const std::vector<float> g = m.grid(0, 0);
    EXPECT_NEAR(m.at(g, 0, 0, 0), 1.0f, 0.1f);
    EXPECT_NEAR(m.at(g, 2, 2, 1), 19.0f, 0.1f);
}

// The failures, each with its one line on standard error; nothing is left
// in the output's folder.
TEST(Nc2mrv, EveryFailureSaysWhyAndLeavesNoFile) {
    const struct {
        const char *fixture;
        std::vector<std::string> args;  // after IN and -o OUT
        int status;
        std::string err;  // with IN for the input's path, MIN for the fewest points
        // What the converter core says instead, when it differs; "-" for an
        // input the core takes.
        std::string core_err = "";
        int core_status = -1;  // -1: the same
    } cases[] = {
        {"orders.cdl", {"-v", "absent"}, 1, "nc2mrv: IN: no such variable 'absent'\n"},
        {"axes.cdl",
         {"-v", "no_lat"},
         1,
         "nc2mrv: IN: 'no_lat' is not a grid: it has no latitude axis\n"},
        {"axes.cdl", {"-v", "x1"}, 1, "nc2mrv: IN: 'x1' is not a grid: it has no longitude axis\n"},
        {"irregular.cdl",
         {},
         1,
         "nc2mrv: Morvane uses only equally spaced X-axis.  Regrid the data in x.\n",
         "nc2mrv: IN: 'v': its longitudes ('lon') are not evenly spaced, and an mrv grid needs "
         "even spacing; regrid it first onto a regular longitude-latitude grid, e.g. cdo "
         "remapbil,r360x180 IN.nc OUT.nc\n"},
        {"grid.cdl",
         {"-v", "g", "-v", "short_t"},
         1,
         "nc2mrv: IN: 'short_t' has 3 time steps and 'g' 6: all variables need the same steps\n"},
        {"orders.cdl",
         {"--x", "1:9"},
         1,
         "nc2mrv: IN: the range 1:9 lies outside the 4 points of 'lon'\n"},
        {"orders.cdl",
         {"-v", "yx", "--z", "1"},
         1,
         "nc2mrv: IN: --z: no variable exported has a vertical axis\n"},
        {"orders.cdl",
         {"-v", "yx", "--stride-t", "2"},
         1,
         "nc2mrv: IN: --stride-t: no variable exported has a time axis\n"},
        {"axes.cdl",
         {"-v", "by_axis", "--x", "1:2"},
         1,
         "nc2mrv: IN: 'by_axis' has 2 points on its longitude axis 'x1'; an mrv grid needs at "
         "least 3\n",
         "-"},
        {"axes.cdl",
         {"-v", "by_axis", "--x", "1"},
         1,
         "nc2mrv: IN: 'by_axis' has 1 point on its longitude axis 'x1'; an mrv grid needs at "
         "least MIN\n"},
        {"many.cdl",
         {"-v", "a1", "--y", "2"},
         1,
         "nc2mrv: IN: 'a1' has 1 point on its latitude axis 'lat'; an mrv grid needs at least "
         "MIN\n"},
        {"many.cdl",
         {"-v", "a1", "-v", "a2", "-v", "a3", "-v", "a4", "-v", "a5", "-v", "a6", "-v", "a7", "-v",
          "a8", "-v", "a9"},
         2,
         "nc2mrv: at most 8 variables can be exported (9 named with -v)\nTry 'nc2mrv --help' for "
         "more information.\n",
         "nc2mrv: IN: no such variable 'a7'\n",
         1},
        {"orders.cdl",
         {"--x", "3:1"},
         2,
         "nc2mrv: --x: '3:1' is not a range LO:HI of indices from 1\nTry 'nc2mrv --help' for more "
         "information.\n"},
        {"orders.cdl",
         {"--stride-t", "0"},
         2,
         "nc2mrv: --stride-t: '0' is not a whole number of 1 or more\nTry 'nc2mrv --help' for more "
         "information.\n"},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in = nctest::make_nc(dir, c.fixture, "in.nc"), out = dir.file("out.mrv");
        std::vector<std::string> args = {in, "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!nctest::via_plugin() && c.core_err == "-") continue;
        const run_result r = nctest::nc2mrv(args);
        std::string err = nctest::via_plugin() || c.core_err.empty() ? c.err : c.core_err;
        const size_t at = err.find("IN");
        if (at != std::string::npos) err.replace(at, 2, in);
        const size_t min = err.find("MIN");
        if (min != std::string::npos) err.replace(min, 3, nctest::min_points());
        const int status = nctest::via_plugin() || c.core_status < 0 ? c.status : c.core_status;
        EXPECT_EQ(r.status, status) << c.fixture << " " << c.err;
        EXPECT_EQ(r.err, err) << c.fixture;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"in.nc"}) << c.err;
    }
}

TEST(Nc2mrv, TimeAxesThatCannotBeReadAreRefused) {
    const struct {
        const char *units, *calendar, *err;
    } cases[] = {
        {"days since 2000-01-01", "lunar", "unknown calendar 'lunar' of time axis 'time'"},
        {"weeks since 2000-01-01", "standard",
         "time axis 'time': unknown time unit 'weeks' (seconds, minutes, hours or days since a "
         "date)"},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in = nctest::make_nc(
            dir, "timeaxis.cdl", "t.nc",
            {{"@UNITS@", c.units}, {"@CALENDAR@", c.calendar}, {"@NT@", "2"}, {"@TIMES@", "0, 1"}});
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("t.mrv")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "nc2mrv: " + in + ": " + c.err + "\n");
        EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"t.nc"});
    }
    // Units without a reference date make no time axis at all: the variable
    // then has a dimension that is no axis, and is skipped with the reason.
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(
        dir, "timeaxis.cdl", "t.nc",
        {{"@UNITS@", "days"}, {"@CALENDAR@", "standard"}, {"@NT@", "2"}, {"@TIMES@", "0, 1"}});
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("t.mrv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": skipped: 'sst' is not a grid: its dimension 'time' (2 points) "
                         "is no longitude, latitude, vertical or time axis\n"
                         "nc2mrv: " +
                         in + ": no variable with a longitude and a latitude axis to export\n");
}

TEST(Nc2mrv, AFailedExportLeavesAnEarlierFileAsItWas) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "irregular.cdl", "in.nc"),
                      out = dir.file("keep.mrv");
    mrvtest::write_file(out, {'o', 'l', 'd'});
    const run_result r = nctest::nc2mrv({in, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mrvtest::read_file(out), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"in.nc", "keep.mrv"}));

    const run_result missing = nctest::nc2mrv({dir.file("none.nc"), "-o", out});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "nc2mrv: " + dir.file("none.nc") + ": No such file or directory\n");
}

TEST(Nc2mrv, ThePlugInIsFoundByOptionEnvironmentOrTheBuildTree) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "many.cdl", "many.nc"), out = dir.file("m.mrv");
    const std::string bogus = "MRV_PLUGIN=" + dir.file("nowhere.so");
    // From the build tree, with nothing said.
    run_result r =
        nctest::run(NC2MRV_PATH, {in, "-o", out, "-v", "a1", "--via-plugin"}, {"MRV_PLUGIN="});
    EXPECT_EQ(r.status, 0) << r.err;
    // The environment is asked before the build tree ...
    r = nctest::run(NC2MRV_PATH, {in, "-o", out, "-v", "a1", "--via-plugin"}, {bogus});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("nc2mrv: cannot load the plug-in: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("nowhere.so"), std::string::npos) << r.err;
    // ... and the option before the environment.
    r = nctest::run(NC2MRV_PATH,
                    {in, "-o", out, "-v", "a1", "--via-plugin", "--plugin", WRITEMRV_PATH},
                    {bogus});
    EXPECT_EQ(r.status, 0) << r.err;
    // The converter core needs no plug-in at all.
    r = nctest::run(NC2MRV_PATH, {in, "-o", out, "-v", "a1"}, {bogus});
    EXPECT_EQ(r.status, 0) << r.err;
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    EXPECT_EQ(m.name(0), "a1");
}

TEST(Nc2mrv, OnATerminalAProgressLineTellsTheStages) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "grid.cdl", "grid.nc"), out = dir.file("g.mrv");
    int master = -1;
    std::fflush(stdout);
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // On the route of this run.
        execl(NC2MRV_PATH, NC2MRV_PATH, in.c_str(), "-o", out.c_str(), "-v", "g", "--plugin",
              WRITEMRV_PATH, nctest::via_plugin() ? "--via-plugin" : static_cast<char *>(nullptr),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string screen;
    char buf[256];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) screen.append(buf, static_cast<size_t>(n));
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0) << screen;
    EXPECT_NE(screen.find("nc2mrv: reading " + in), std::string::npos) << screen;
    EXPECT_NE(screen.find("nc2mrv: exporting 1 variable, 6 steps"), std::string::npos) << screen;
    // The core tells each step as it is written.
    if (!nctest::via_plugin()) {
        EXPECT_NE(screen.find("nc2mrv: step 6 of 6 written"), std::string::npos) << screen;
    }
    const std::string done = "\r\033[Knc2mrv: done: 6 grids written to " + out;
    ASSERT_NE(screen.find(done), std::string::npos) << screen;
    EXPECT_EQ(screen.substr(screen.find(done) + done.size()), "\r\n");  // the terminal's newline
}

#ifdef CMAKE_COMMAND_PATH
// Installed into a fresh prefix, nc2mrv finds the plug-in installed beside it.
TEST(Nc2mrv, AnInstalledCopyFindsTheInstalledPlugIn) {
    mrvtest::TempDir dir;
    const std::string prefix = dir.file("prefix");
    const run_result inst =
        nctest::run(CMAKE_COMMAND_PATH, {"--install", BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    const std::string in = nctest::make_nc(dir, "many.cdl", "many.nc"), out = dir.file("m.mrv");
    const run_result r =
        nctest::run(prefix + "/bin/nc2mrv", {in, "-o", out, "-v", "a2"}, {"MRV_PLUGIN="});
    ASSERT_EQ(r.status, 0) << r.err;
    nctest::mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    EXPECT_EQ(m.name(0), "a2");
}
#endif
