// wild_test.cpp - nc2mrv on the NetCDF files the common producers write:
// years the stamps cannot hold, unsigned and range-limited values, times
// before the reference or in other units, single levels beside level sets,
// levels without a unit, float32 grids, decreasing vertical axes, mixed
// grids, the calendars without Gregorian dates, and the plug-in's messages.
// Every fixture is CDL written here and turned into NetCDF with ncgen.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nc_read.h"
#include "nc_test_support.h"

using nctest::mrv_file;
using nctest::run_result;

namespace {

// The CDL text turned into dir/name with ncgen (format option `kind`).
std::string make_cdl(const mrvtest::TempDir &dir, const std::string &cdl, const std::string &name,
                     const std::string &kind = "") {
    const std::string text = dir.file(name + ".cdl"), nc = dir.file(name);
    std::ofstream(text) << cdl;
    std::vector<std::string> args;
    if (!kind.empty()) args = {"-k", kind};
    args.insert(args.end(), {"-o", nc, text});
    const run_result r = nctest::run(NCGEN_PATH, args);
    EXPECT_EQ(r.status, 0) << "ncgen refused:\n" << cdl << r.err;
    unlink(text.c_str());
    return nc;
}

// A 3 x 3 grid of `var` (declared by the caller, with its attributes) on
// lon and lat, with extra dimensions and variables.
std::string small_file(const std::string &dims, const std::string &vars, const std::string &data) {
    return "netcdf f {\ndimensions:\n lon = 3 ; lat = 3 ;\n" + dims +
           "variables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
           " float lat(lat) ; lat:units = \"degrees_north\" ;\n" +
           vars + "data:\n lon = 0, 1, 2 ;\n lat = 0, 1, 2 ;\n" + data + "}\n";
}

std::string time_file(const std::string &units, const std::string &calendar,
                      const std::string &values, size_t n) {
    return small_file(" time = " + std::to_string(n) + " ;\n",
                      " double time(time) ; time:units = \"" + units + "\" ; time:calendar = \"" +
                          calendar + "\" ;\n float sst(time, lat, lon) ;\n",
                      " time = " + values + " ;\n");
}

std::string join(const std::vector<double> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.9g", v[i]);
        s += (i ? ", " : "") + std::string(buf);
    }
    return s;
}

std::vector<int> stamps(const int32_t *a, int n) { return std::vector<int>(a, a + n); }

// Day number of a step, from the library, with its time of day in seconds.
double instant(const mrv_file &m, int t) {
    return mrvYYDDDtoDays(m.v->DateStamp[t]) * 86400.0 + mrvHHMMSStoSeconds(m.v->TimeStamp[t]);
}

}  // namespace

TEST(Nc2mrvWild, YearsTheStampsCannotHoldAreRefusedUnlessShifted) {
    const struct {
        const char *units, *values;
        size_t n;
        const char *years;
    } cases[] = {
        {"days since 1850-01-01", "0, 1", 2, "1850 to 1850"},
        {"days since 2100-01-01", "0", 1, "2100 to 2100"},
        // Across 2049 to 2050: the years, not an order that looks wrong.
        {"days since 2049-12-31", "0, 1", 2, "2049 to 2050"},
        {"days since 1949-12-31", "0, 1", 2, "1949 to 1950"},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in = make_cdl(dir, time_file(c.units, "standard", c.values, c.n), "t.nc");
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("t.mrv")});
        EXPECT_EQ(r.status, 1) << c.units;
        EXPECT_EQ(r.err, "nc2mrv: " + in + ": time axis 'time' reaches the years " + c.years +
                             "; an mrv file holds the years 1950 to 2049 only (--shift-years N "
                             "moves every time by N years)\n");
        EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"t.nc"});
    }
    // A series from 1850, shifted by a century, keeps its days and times.
    mrvtest::TempDir dir;
    const std::string in = make_cdl(
        dir, time_file("hours since 1852-02-28 00:00", "standard", "0, 30, 54", 3), "t.nc");
    const std::string out = dir.file("t.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out, "--shift-years", "100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "nc2mrv: every time is shifted by 100 years: the file holds the shifted dates\n");
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    // 28-FEB-1952 00:00, 29-FEB 06:00, 01-MAR 06:00 (1852 and 1952 are leap years).
    EXPECT_EQ(stamps(m.v->DateStamp, 3), (std::vector<int>{52059, 52060, 52061}));
    EXPECT_EQ(stamps(m.v->TimeStamp, 3), (std::vector<int>{0, 60000, 60000}));
    // 29 February moved into a common year does not exist.
    const std::string leap =
        make_cdl(dir, time_file("days since 1852-02-29", "standard", "0", 1), "l.nc");
    const run_result bad = nctest::nc2mrv({leap, "-o", out, "--shift-years", "99"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("falls on a day the year does not have"), std::string::npos) << bad.err;
}

// stored 118 and 200 (written -56 as a signed byte) mean 11.8 and 20.0;
// 255 is the fill value; shorts as unsigned with a scale, 65535 missing.
TEST(Nc2mrvWild, UnsignedBytesAndShortsAreReadAsUnsigned) {
    mrvtest::TempDir dir;
    const std::string in =
        make_cdl(dir,
                 small_file("",
                            " byte b(lat, lon) ; b:_Unsigned = \"true\" ; b:scale_factor = 0.1f ;"
                            " b:_FillValue = -1b ;\n"
                            " short s(lat, lon) ; s:_Unsigned = \"true\" ; s:_FillValue = -1s ;"
                            " s:add_offset = 1.f ;\n"
                            " byte plain(lat, lon) ;\n",
                            " b = 118, -56, -1, 0, 1, 2, 3, 4, 127 ;\n"
                            " s = 40000, -1, 1, 2, 3, 4, 5, 6, -25536 ;\n"
                            " plain = 118, -56, 0, 1, 2, 3, 4, 5, 6 ;\n"),
                 "u.nc");
    const std::string out = dir.file("u.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    ASSERT_EQ(m.v->NumVars, 3);
    // Row 0 is the north edge (lat 2), so the file's first values are in row 2.
    const std::vector<float> b = m.grid(0, 0), s = m.grid(0, 1), p = m.grid(0, 2);
    // A packing step of each grid's spread, and a little.
    const float tb = 20.0f / 254.0f * 1.01f, ts = 40001.0f / 254.0f * 1.01f;
    EXPECT_NEAR(m.at(b, 2, 0, 0), 11.8f, tb);
    EXPECT_NEAR(m.at(b, 2, 1, 0), 20.0f, tb);
    EXPECT_GE(m.at(b, 2, 2, 0), 1.0e30f);  // the fill value 255
    EXPECT_NEAR(m.at(b, 0, 2, 0), 12.7f, tb);
    EXPECT_NEAR(m.at(s, 2, 0, 0), 40001.0f, ts);
    EXPECT_GE(m.at(s, 2, 1, 0), 1.0e30f);
    EXPECT_NEAR(m.at(s, 0, 2, 0), 40001.0f, ts);  // -25536 is 40000 unsigned
    // Without _Unsigned a byte stays signed.
    EXPECT_NEAR(m.at(p, 2, 1, 0), -56.0f, 174.0f / 254.0f * 1.01f);
}

TEST(Nc2mrvWild, ValuesOutsideTheValidRangeAreMissing) {
    const struct {
        const char *atts;
        std::vector<bool> missing;  // of the stored values -999, 0, 50, 100, 101, 1e6
    } cases[] = {
        {"v:valid_range = 0.f, 100.f ;", {true, false, false, false, true, true}},
        {"v:valid_min = 0.f ;", {true, false, false, false, false, false}},
        {"v:valid_max = 100.f ;", {false, false, false, false, true, true}},
        {"v:valid_range = 0.f, 100.f ; v:valid_max = 101.f ;",
         {true, false, false, false, false, true}},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in =
            make_cdl(dir,
                     small_file("", std::string(" float v(lat, lon) ; ") + c.atts + "\n",
                                " v = -999, 0, 50, 100, 101, 1e6, 1, 2, 3 ;\n"),
                     "v.nc");
        const std::string out = dir.file("v.mrv");
        const run_result r = nctest::nc2mrv({in, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        const std::vector<float> g = m.grid(0, 0);
        for (int k = 0; k < 6; ++k) {
            // File value k is at lat k / 3 (row 2 - k / 3), lon k % 3.
            const float x = m.at(g, 2 - k / 3, k % 3, 0);
            EXPECT_EQ(x >= 1.0e30f, c.missing[static_cast<size_t>(k)]) << c.atts << " value " << k;
        }
    }
    // Packed values: the range is in the stored values.
    mrvtest::TempDir dir;
    const std::string in = make_cdl(
        dir,
        small_file("", " short v(lat, lon) ; v:scale_factor = 0.5f ; v:valid_range = 0s, 10s ;\n",
                   " v = -2, 0, 10, 11, 4, 5, 6, 7, 8 ;\n"),
        "p.nc");
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("p.mrv")});
    ASSERT_EQ(r.status, 0) << r.err;
    mrv_file m(dir.file("p.mrv"));
    ASSERT_NE(m.v, nullptr);
    const std::vector<float> g = m.grid(0, 0);
    EXPECT_GE(m.at(g, 2, 0, 0), 1.0e30f);
    EXPECT_NEAR(m.at(g, 2, 2, 0), 5.0f, 0.05f);
    EXPECT_GE(m.at(g, 1, 0, 0), 1.0e30f);
    EXPECT_EQ(m.v->MaxVal[0], 5.0f);
}

// The same instants in hours and in minutes export together; other
// instants are refused with the step that differs.
TEST(Nc2mrvWild, TimesAreComparedAsInstantsWhateverTheirUnits) {
    const std::string cdl_head = " a_t = 3 ; b_t = 3 ;\n";
    auto file = [&](const std::string &b_values) {
        return small_file(cdl_head,
                          " double a_t(a_t) ; a_t:units = \"hours since 2000-01-01\" ;\n"
                          " double b_t(b_t) ; b_t:units = \"minutes since 1999-12-31 00:00\" ;\n"
                          " float a(a_t, lat, lon) ;\n float b(b_t, lat, lon) ;\n",
                          " a_t = 0, 6, 12 ;\n b_t = " + b_values + " ;\n");
    };
    mrvtest::TempDir dir;
    const std::string in = make_cdl(dir, file("1440, 1800, 2160"), "same.nc");
    const std::string out = dir.file("same.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    EXPECT_EQ(m.v->NumVars, 2);
    EXPECT_EQ(stamps(m.v->TimeStamp, 3), (std::vector<int>{0, 60000, 120000}));
    EXPECT_EQ(stamps(m.v->DateStamp, 3), (std::vector<int>{1, 1, 1}));

    const std::string other = make_cdl(dir, file("1440, 1800, 2161"), "other.nc");
    const run_result o = nctest::nc2mrv({other, "-o", dir.file("o.mrv")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "nc2mrv: " + other +
                         ": 'b' is at other times than 'a' (step 3: 2000-01-01 12:01:00 against "
                         "2000-01-01 12:00:00)\n");
}

// A single-level variable at a level of another variable's set lands on
// that level; one at no such level is said to be stored without one.
TEST(Nc2mrvWild, ASingleLevelGoesOnTheSameLevelOfAnotherVariable) {
    const std::string dims = " plev = 5 ; p850 = 1 ; p600 = 1 ; z = 3 ; z2 = 1 ;\n";
    const std::string vars =
        " double plev(plev) ; plev:units = \"hPa\" ;\n"
        " double p850(p850) ; p850:units = \"Pa\" ;\n"
        " double p600(p600) ; p600:units = \"hPa\" ;\n"
        " float z(z) ; z:units = \"m\" ; z:positive = \"up\" ;\n"
        " float z2(z2) ; z2:units = \"km\" ; z2:positive = \"up\" ;\n"
        " float ta(plev, lat, lon) ;\n float u850(p850, lat, lon) ;\n"
        " float x600(p600, lat, lon) ;\n float h(z, lat, lon) ;\n float h1(z2, lat, lon) ;\n";
    std::vector<double> ta, u(9, 7.0), x(9, 9.0), h(27), h1(9, 3.0);
    for (int k = 0; k < 45; ++k) ta.push_back(k / 9);  // level k holds k
    for (int k = 0; k < 27; ++k) h[static_cast<size_t>(k)] = k / 9;
    const std::string data = " plev = 1000, 925, 850, 700, 500 ;\n p850 = 85000 ;\n p600 = 600 ;\n"
                             " z = 0, 500, 1000 ;\n z2 = 1 ;\n"
                             " ta = " +
                             join(ta) + " ;\n u850 = " + join(u) + " ;\n x600 = " + join(x) +
                             " ;\n h = " + join(h) + " ;\n h1 = " + join(h1) + " ;\n";
    mrvtest::TempDir dir;
    const std::string in = make_cdl(dir, small_file(dims, vars, data), "l.nc");
    const std::string out = dir.file("l.mrv");
    const struct {
        std::vector<std::string> vars;
        int low;  // of the second variable
        std::string err;
    } cases[] = {
        {{"ta", "u850"}, 2, ""},
        {{"h", "h1"}, 2, ""},
        {{"ta", "x600"},
         0,
         "nc2mrv: " + in +
             ": 'x600': its one level (600 mb) is none of the other variables' levels; it is "
             "stored without a level of its own\n"},
    };
    for (const auto &c : cases) {
        const run_result r = nctest::nc2mrv({in, "-o", out, "-v", c.vars[0], "-v", c.vars[1]});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(m.v->Nl[1], 1);
        EXPECT_EQ(m.v->LowLev[1], c.low) << c.vars[1];
        EXPECT_NEAR(m.at(m.grid(0, 1), 1, 1, 0),
                    m.name(1) == "u850" ? 7.0f
                    : m.name(1) == "h1" ? 3.0f
                                        : 9.0f,
                    0.01f);
        // The first variable keeps its levels and values.
        const std::vector<float> g = m.grid(0, 0);
        for (int k = 0; k < m.v->Nl[0]; ++k) EXPECT_NEAR(m.at(g, 0, 0, k), k, 0.02f);
    }
}

// Levels without a length or pressure unit keep their values; evenly spaced
// ones become the file's generic levels and come back without a unit.
// Levels without a unit that grow upward (positive = "down" reverses them:
// edges_test.cpp).
TEST(Nc2mrvWild, DimensionlessLevelsKeepTheirValues) {
    const struct {
        const char *atts, *values;
        int system;
        std::vector<float> levels;  // VertArgs as stored
        const char *err;
    } cases[] = {
        {"lev:units = \"1\" ; lev:positive = \"up\" ; "
         "lev:standard_name = \"atmosphere_sigma_coordinate\" ;",
         "0.9, 0.5, 0.2",
         2,
         {0.2f, 0.5f, 0.9f},
         ": warning: the levels without a length or pressure unit are not evenly spaced; the "
         "file keeps their values as heights in km\n"},
        {"lev:standard_name = \"model_level_number\" ; lev:positive = \"up\" ;",
         "1, 2, 3",
         0,
         {1.0f, 1.0f},
         ""},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        std::vector<double> v;
        for (int k = 0; k < 27; ++k) v.push_back(k / 9);
        const std::string in =
            make_cdl(dir,
                     small_file(" lev = 3 ;\n",
                                std::string(" double lev(lev) ; ") + c.atts +
                                    "\n float q(lev, lat, lon) ;\n",
                                std::string(" lev = ") + c.values + " ;\n q = " + join(v) + " ;\n"),
                     "d.nc");
        const std::string out = dir.file("d.mrv"), back = dir.file("back.nc");
        run_result r = nctest::nc2mrv({in, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, *c.err ? "nc2mrv: " + in + c.err : "");
        {
            mrv_file m(out);
            ASSERT_NE(m.v, nullptr);
            EXPECT_EQ(m.v->VerticalSystem, c.system);
            for (size_t k = 0; k < c.levels.size(); ++k)
                EXPECT_FLOAT_EQ(m.v->VertArgs[k], c.levels[k]) << c.values;
        }
        r = nctest::mrv2nc({out, "-o", back});
        ASSERT_EQ(r.status, 0) << r.err;
        nctest::nc_reader b(back);
        // The level coordinate is no depth in metres: the original values
        // in increasing order.
        std::string level;
        for (const char *name : {"level", "height", "depth", "plev"})
            if (b.has_var(name)) level = name;
        ASSERT_NE(level, "depth");
        std::vector<double> got = b.values(level), want;
        for (float x : (c.system == 0 ? std::vector<float>{1, 2, 3} : c.levels)) want.push_back(x);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) EXPECT_FLOAT_EQ(got[k], want[k]) << level;
        EXPECT_EQ(b.text(level, "units"), c.system == 0 ? "1" : "km");
    }
}

TEST(Nc2mrvWild, UnitsLongerThanTheFileKeepsAreNamed) {
    mrvtest::TempDir dir;
    const std::string in = make_cdl(
        dir,
        small_file("", " float f(lat, lon) ; f:units = \"kg m-2 s-1 of water equivalent\" ;\n", ""),
        "u.nc");
    const std::string out = dir.file("u.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "nc2mrv: warning: the units of 'f' are cut to 19 characters: "
                     "'kg m-2 s-1 of water'\n");
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    EXPECT_EQ(std::string(m.v->Units[0]), "kg m-2 s-1 of water");
}

// A 0.1 degree grid stored in float32 is even to the rounding of float32.
TEST(Nc2mrvWild, Float32CoordinatesOfAnEvenGridAreEven) {
    std::vector<double> lon, lat;
    for (int i = 0; i < 40; ++i) lon.push_back(static_cast<float>(350.0 + 0.1 * i));
    for (int j = 0; j < 30; ++j) lat.push_back(static_cast<float>(-60.0 + 0.1 * j));
    mrvtest::TempDir dir;
    const std::string in =
        make_cdl(dir,
                 "netcdf f {\ndimensions:\n lon = 40 ; lat = 30 ;\nvariables:\n"
                 " float lon(lon) ; lon:units = \"degrees_east\" ;\n"
                 " float lat(lat) ; lat:units = \"degrees_north\" ;\n float v(lat, lon) ;\n"
                 "data:\n lon = " +
                     join(lon) + " ;\n lat = " + join(lat) + " ;\n}\n",
                 "f.nc");
    ASSERT_FALSE(ncb::is_regular(lon));  // not within the tolerance for doubles
    EXPECT_TRUE(ncb::is_regular(lon, true));
    const std::string out = dir.file("f.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    EXPECT_EQ(m.v->Nc, 40);
    EXPECT_NEAR(m.v->ProjArgs[3], 0.1f, 1e-4f);
    // An uneven float32 axis is still refused.
    lon[20] += 0.01;
    const std::string bad =
        make_cdl(dir,
                 "netcdf f {\ndimensions:\n lon = 40 ; lat = 30 ;\nvariables:\n"
                 " float lon(lon) ; lon:units = \"degrees_east\" ;\n"
                 " float lat(lat) ; lat:units = \"degrees_north\" ;\n float v(lat, lon) ;\n"
                 "data:\n lon = " +
                     join(lon) + " ;\n lat = " + join(lat) + " ;\n}\n",
                 "b.nc");
    EXPECT_EQ(nctest::nc2mrv({bad, "-o", out}).status, 1);
}

// Heights listed from the top and depths from the bottom are turned round
// with their data, as latitudes are.
TEST(Nc2mrvWild, DecreasingHeightsAndDepthsAreTurnedRound) {
    const struct {
        const char *atts, *values;
        std::vector<float> levels;  // VertArgs, from the bottom
        int bottom;                 // file index of the bottom level
    } cases[] = {
        {"z:units = \"m\" ; z:positive = \"up\" ;", "10000, 5000, 0", {0.0f, 5.0f, 10.0f}, 2},
        {"z:units = \"m\" ; z:positive = \"down\" ;", "500, 100, 10", {-0.5f, -0.1f, -0.01f}, 0},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        std::vector<double> v;
        for (int k = 0; k < 27; ++k) v.push_back(k / 9);  // file level k holds k
        const std::string in = make_cdl(
            dir,
            small_file(" z = 3 ;\n",
                       std::string(" float z(z) ; ") + c.atts + "\n float q(z, lat, lon) ;\n",
                       std::string(" z = ") + c.values + " ;\n q = " + join(v) + " ;\n"),
            "z.nc");
        const std::string out = dir.file("z.mrv");
        const run_result r = nctest::nc2mrv({in, "-o", out});
        ASSERT_EQ(r.status, 0) << c.values << ": " << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        ASSERT_EQ(m.v->Nl[0], 3);
        const std::vector<float> g = m.grid(0, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(m.v->VertArgs[k], c.levels[static_cast<size_t>(k)]) << c.values;
            // The lowest height is the file's last point, the deepest depth its first.
            const int file_level = c.bottom == 0 ? k : 2 - k;
            EXPECT_NEAR(m.at(g, 1, 1, k), file_level, 0.01f) << c.values << " level " << k;
        }
    }
}

// Without -v, the variables on the first one's grid are exported and the
// others named.
TEST(Nc2mrvWild, WithoutNamesTheFirstVariablesGridIsExported) {
    mrvtest::TempDir dir;
    const std::string in =
        make_cdl(dir,
                 small_file(" lon2 = 4 ;\n",
                            " float lon2(lon2) ; lon2:units = \"degrees_east\" ;\n"
                            " float a(lat, lon) ;\n float b(lat, lon2) ;\n float c(lat, lon) ;\n",
                            " lon2 = 0, 2, 4, 6 ;\n"),
                 "g.nc");
    const std::string out = dir.file("g.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": skipped: 'b' lies on another grid (4 x 3 points) than 'a' (3 x 3)\n");
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    ASSERT_EQ(m.v->NumVars, 2);
    EXPECT_EQ(m.name(0), "a");
    EXPECT_EQ(m.name(1), "c");
    // Named with -v, the two grids are still refused by the plug-in.
    EXPECT_EQ(nctest::nc2mrv({in, "-o", out, "-v", "a", "-v", "b"}).status, 1);
}

// The variable a refusal concerns is found whichever argument holds it:
// here the second of three, on longitudes of its own.
TEST(Nc2mrvWild, PlugInRefusalsNameTheVariableTheyConcern) {
    mrvtest::TempDir dir;
    const std::string in =
        make_cdl(dir,
                 small_file(" lon2 = 3 ;\n",
                            " float lon2(lon2) ; lon2:units = \"degrees_east\" ;\n"
                            " float a(lat, lon) ;\n float b(lat, lon2) ;\n float c(lat, lon) ;\n",
                            " lon2 = 10, 11, 12 ;\n"),
                 "g.nc");
    const run_result r =
        nctest::nc2mrv({in, "-o", dir.file("g.mrv"), "-v", "a", "-v", "b", "-v", "c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              nctest::on_route("nc2mrv: b: Morvane X axes for all variables must  be the "
                               "same.\n",
                               ("nc2mrv: " + in +
                                ": 'b' lies on another grid (3 x 3 points) than 'a' (3 x 3); "
                                "an mrv file holds one grid: export them into separate "
                                "files\n")
                                   .c_str()));
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"g.nc"});
}

// The plug-in's messages about an argument name the NetCDF variable.
TEST(Nc2mrvWild, PlugInMessagesNameTheVariable) {
    mrvtest::TempDir dir;
    std::vector<double> v(36, 1.0);
    const std::string in =
        make_cdl(dir,
                 small_file(" z4 = 4 ; z2 = 2 ;\n",
                            " float z4(z4) ; z4:units = \"km\" ; z4:positive = \"up\" ;\n"
                            " float z2(z2) ; z2:units = \"km\" ; z2:positive = \"up\" ;\n"
                            " float deep(z4, lat, lon) ;\n float gappy(z2, lat, lon) ;\n",
                            " z4 = 0, 1, 2, 3 ;\n z2 = 0, 2 ;\n"),
                 "m.nc");
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("m.mrv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              nctest::on_route("nc2mrv: gappy:  IF levels for different variables intersect they "
                               "must be in sequence with no skips.  Levels for argument 2 not "
                               "sequential\n",
                               ("nc2mrv: " + in +
                                ": the levels of 'gappy' are not one unbroken run of the levels "
                                "of all variables together (the variables' levels must follow one "
                                "another without gaps or overlaps); export it on its own\n")
                                   .c_str()));
}

// The calendars without Gregorian dates: a daily 360-day year, a daily
// all_leap common year and a six-hourly noleap leap year, through the real
// plug-in; the stamps increase strictly and keep the series' days.
TEST(Nc2mrvWild, CalendarsWithoutGregorianDatesGetIncreasingStamps) {
    const struct {
        const char *calendar, *units;
        int per_day, days;
        int first_year, year_days;  // Gregorian year of the series
        size_t distinct;            // dates in the file
    } cases[] = {
        // Every 360-day day its own date; 28 and 29 February of all_leap
        // share one; noleap skips 29 February.
        {"360_day", "days since 2001-01-01", 1, 360, 2001, 365, 360},
        {"all_leap", "days since 2001-01-01", 1, 366, 2001, 365, 365},
        {"noleap", "hours since 2000-01-01", 4, 365, 2000, 366, 365},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.calendar);
        mrvtest::TempDir dir;
        const int n = c.per_day * c.days;
        std::vector<double> t;
        for (int i = 0; i < n; ++i) t.push_back(c.per_day == 1 ? i : 6.0 * i);
        const std::string in =
            make_cdl(dir, time_file(c.units, c.calendar, join(t), static_cast<size_t>(n)), "c.nc");
        // The file holds at most 400 steps: a long series goes in parts.
        std::vector<double> all;
        std::vector<int> dates;
        for (int lo = 1; lo <= n; lo += 400) {
            const int hi = std::min(n, lo + 399);
            const std::string out = dir.file("c.mrv");
            const run_result r = nctest::nc2mrv(
                {in, "-o", out, "--t", std::to_string(lo) + ":" + std::to_string(hi)});
            ASSERT_EQ(r.status, 0) << r.err;
            const bool told = std::string(c.calendar) != "noleap";
            EXPECT_EQ(r.err, told ? "nc2mrv: " + in + ": time axis 'time' is in the " + c.calendar +
                                        " calendar: stored as Gregorian dates (" +
                                        ncb::gregorian_rule(c.calendar[0] == '3'
                                                                ? ncb::calendar::day360
                                                                : ncb::calendar::all_leap) +
                                        ")\n"
                                  : "");
            mrv_file m(out);
            ASSERT_NE(m.v, nullptr);
            ASSERT_EQ(m.v->NumTimes, hi - lo + 1);
            for (int s = 0; s < m.v->NumTimes; ++s) {
                all.push_back(instant(m, s));
                dates.push_back(m.v->DateStamp[s]);
            }
        }
        ASSERT_EQ(all.size(), static_cast<size_t>(n));
        for (size_t i = 1; i < all.size(); ++i) ASSERT_LT(all[i - 1], all[i]) << "step " << i;
        const int yy = c.first_year % 100;
        EXPECT_EQ(dates.front(), yy * 1000 + 1);
        EXPECT_EQ(dates.back(), yy * 1000 + c.year_days);
        std::vector<int> distinct(dates.begin(), dates.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_EQ(distinct.size(), c.distinct);
    }
}

// A file whose only step has no date keeps its stamps; mrv2nc marks the
// time as a placeholder and mrvinfo says so, while dated files get neither.
TEST(Nc2mrvWild, AStepWithoutADateIsMarkedAsSuch) {
    mrvtest::TempDir dir;
    const struct {
        std::string cdl;
        bool dated;
    } cases[] = {
        {small_file("", " float f(lat, lon) ;\n", ""), false},
        {time_file("days since 2000-01-01", "standard", "0", 1), true},
    };
    for (const auto &c : cases) {
        const std::string in = make_cdl(dir, c.cdl, "d.nc"), mrv = dir.file("d.mrv"),
                          back = dir.file("d_back.nc");
        ASSERT_EQ(nctest::nc2mrv({in, "-o", mrv}).status, 0);
        {
            mrv_file m(mrv);
            ASSERT_NE(m.v, nullptr);
            EXPECT_EQ(m.v->DateStamp[0] == 0, !c.dated);
        }
        ASSERT_EQ(nctest::mrv2nc({mrv, "-o", back}).status, 0);
        nctest::nc_reader b(back);
        EXPECT_EQ(b.text("time", "mrv_no_date"),
                  c.dated ? "<none>"
                          : "the mrv file gives step 1 no date: its time is a placeholder, not a "
                            "real date");
#ifdef MRVINFO_PATH
        const run_result info = nctest::run(MRVINFO_PATH, {mrv});
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(info.out.find("Time axis: step 1 has no date (date stamp 0): its date is no "
                                "real date\n") != std::string::npos,
                  !c.dated)
            << info.out;
#endif
    }
}

// What an mrv file cannot hold is refused before anything is read, with the
// options that select less.  The file is netCDF-4, whose unwritten chunks
// take no room.
TEST(Nc2mrvWild, SelectionsTooLargeForTheFileAreRefusedFirst) {
    mrvtest::TempDir dir;
    std::vector<double> hours, lon, lat;
    for (int i = 0; i < 900; ++i) hours.push_back(i);
    for (int i = 0; i < 800; ++i) lon.push_back(i * 0.25);
    for (int j = 0; j < 400; ++j) lat.push_back(-50 + j * 0.25);
    const std::string in = make_cdl(
        dir,
        "netcdf big {\ndimensions:\n lon = 800 ; lat = 400 ; time = 900 ;\nvariables:\n"
        " float lon(lon) ; lon:units = \"degrees_east\" ;\n"
        " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
        " double time(time) ; time:units = \"hours since 2000-01-01\" ;\n"
        " float big(time, lat, lon) ; big:_ChunkSizes = 1, 400, 800 ;\ndata:\n time = " +
            join(hours) + " ;\n lon = " + join(lon) + " ;\n lat = " + join(lat) + " ;\n}\n",
        "big.nc", "nc4");
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("big.mrv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": the selection has 900 time steps, more than the 400 an mrv file "
                         "holds; export fewer steps with --t LO:HI or --stride-t N\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"big.nc"});
}

// CDO's standard atmosphere is one column: a grid of one point each way.
TEST(Nc2mrvWild, AGridTooSmallFromCdoIsNamedWithTheMinimum) {
#ifndef CDO_PATH
    GTEST_SKIP() << "cdo not installed (Debian cdo)";
#else
    mrvtest::TempDir dir;
    const std::string in = dir.file("stdatm.nc");
    const run_result made = nctest::run(CDO_PATH, {"-s", "-f", "nc", "stdatm,0,1000,5000", in});
    ASSERT_EQ(made.status, 0) << made.err;
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("s.mrv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": 'P' has 1 point on its longitude axis 'lon'; an mrv grid needs at "
                         "least " +
                         nctest::min_points() + "\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"stdatm.nc"});
#endif
}

// The library inside the plug-in speaks through its message handler: its
// lines reach standard error, before the plug-in's own, and standard output
// stays empty.  A folder of /proc refuses the file even to root.
TEST(Nc2mrvWild, LibraryMessagesReachStandardErrorOnly) {
    mrvtest::TempDir dir;
    const std::string in = make_cdl(dir, small_file("", " float f(lat, lon) ;\n", ""), "f.nc");
    const run_result r = nctest::nc2mrv({in, "-o", "/proc/f.mrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("nc2mrv: Error in mrvCreateFile: ", 0), 0u) << r.err;
    const std::string last = nctest::on_route(
        "nc2mrv: (Above are mrvcreate error msgs.) Error during mrv file create.\n",
        ("nc2mrv: " + in + ": cannot create the mrv file (the library's reasons are above)\n")
            .c_str());
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}

// Wherever the plug-in can express the input, its route and the converter
// core's give the same file: byte-identical grids, the same names, levels,
// low levels, value ranges and stamps.  The headers differ only in the
// projection (0 through the plug-in, 1 direct), in the last digits of the
// increments of float32 axes (the core takes them from the whole axis, the
// plug-in from the first two points) and in the units, which the plug-in
// pads with blanks to the file's 19 characters.
TEST(Nc2mrvRoutes, BothRoutesWriteTheSameGridsAndDescriptor) {
#ifndef MRVCOMPARE_PATH
    GTEST_SKIP() << "mrvcompare not built";
#else
    std::vector<double> lon, lat;
    for (int i = 0; i < 40; ++i) lon.push_back(static_cast<float>(350.0 + 0.1 * i));
    for (int j = 0; j < 30; ++j) lat.push_back(static_cast<float>(-60.0 + 0.1 * j));
    const std::string float32_grid =
        "netcdf f {\ndimensions:\n lon = 40 ; lat = 30 ; time = 2 ;\nvariables:\n"
        " float lon(lon) ; lon:units = \"degrees_east\" ;\n"
        " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
        " double time(time) ; time:units = \"hours since 2001-02-03\" ;\n"
        " float v(time, lat, lon) ;\n"
        "data:\n lon = " +
        join(lon) + " ;\n lat = " + join(lat) + " ;\n time = 0, 6 ;\n}\n";
    const struct {
        const char *what;
        std::string cdl;  // empty: the fixture file
        const char *fixture;
        std::vector<std::string> args;
    } cases[] = {
        {"dimension orders", "", "orders.cdl", {}},
        {"missing marks, packing, pressure levels, a westward grid", "", "values.cdl", {}},
        {"eight grids",
         "",
         "many.cdl",
         {"-v", "a1", "-v", "a2", "-v", "a3", "-v", "a4", "-v", "a5", "-v", "a6", "-v",
          "temperature_a", "-v", "temperature_b"}},
        {"a time axis", "", "grid.cdl", {"-v", "g"}},
        {"a region and a stride", "", "grid.cdl", {"-v", "g", "--t", "2:6", "--stride-t", "2"}},
        {"float32 coordinates of an even grid", float32_grid, "", {}},
        {"unsigned bytes and a valid range",
         small_file("",
                    " byte u(lat, lon) ; u:_Unsigned = \"true\" ;\n"
                    " short r(lat, lon) ; r:valid_range = 0s, 100s ;\n",
                    " u = 0, 1, 127, 128, 200, 255, 3, 4, 5 ;\n r = -5, 0, 50, 100, 101, 7, 8, "
                    "9, 10 ;\n"),
         "",
         {}},
        {"a single level beside a level set",
         small_file(" depth = 3 ; one = 1 ;\n",
                    " float depth(depth) ; depth:units = \"m\" ; depth:positive = \"down\" ;\n"
                    " float one(one) ; one:units = \"m\" ; one:positive = \"down\" ;\n"
                    " float t(depth, lat, lon) ;\n float sst(one, lat, lon) ;\n",
                    " depth = 0, 10, 20 ;\n one = 10 ;\n"),
         "",
         {}},
        {"levels without a unit",
         small_file(" lev = 3 ;\n",
                    " float lev(lev) ; lev:axis = \"Z\" ;\n float q(lev, lat, lon) ;\n",
                    " lev = 1, 2, 3 ;\n"),
         "",
         {}},
        {"falling levels whose positive has blanks and capitals",
         small_file(" lev = 3 ;\n",
                    " float lev(lev) ; lev:axis = \"Z\" ; lev:positive = \" Down \" ;\n"
                    " float q(lev, lat, lon) ;\n",
                    " lev = 3, 2, 1 ;\n"),
         "",
         {}},
        {"the 360-day calendar",
         time_file("days since 2000-01-01", "360_day", "0, 30, 359", 3),
         "",
         {}},
        {"shifted years",
         time_file("days since 1850-01-01", "noleap", "0, 365", 2),
         "",
         {"--shift-years", "150"}},
        // Records of odd sizes, padded in the file between the variables.
        {"short and byte records",
         small_file(
             " time = UNLIMITED ;\n",
             " double time(time) ; time:units = \"days since 2000-01-01\" ;\n"
             " short s(time, lat, lon) ;\n byte b(time, lat, lon) ;\n"
             " short s2(time, lat, lon) ; s2:scale_factor = 0.5 ;\n",
             " time = 0, 1, 2 ;\n s = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "
             "17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27 ;\n b = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "
             "11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27 ;\n s2 = -1, "
             "-2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16, -17, -18, -19, "
             "-20, -21, -22, -23, -24, -25, -26, -27 ;\n"),
         "",
         {}},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in = c.cdl.empty() ? nctest::make_nc(dir, c.fixture, "in.nc")
                                             : make_cdl(dir, c.cdl, "in.nc");
        const std::string a = dir.file("plugin.mrv"), b = dir.file("core.mrv");
        std::vector<std::string> args = {in};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> pa = args, ca = args;
        pa.insert(pa.end(), {"-o", a});
        ca.insert(ca.end(), {"-o", b});
        const run_result p = nctest::nc2mrv_on(true, pa), k = nctest::nc2mrv_on(false, ca);
        ASSERT_EQ(p.status, 0) << c.what << ": " << p.err;
        ASSERT_EQ(k.status, 0) << c.what << ": " << k.err;
        EXPECT_EQ(p.err, k.err) << c.what;
        const run_result cmp = nctest::run(MRVCOMPARE_PATH, {a, b});
        // Every difference is one of the three expected kinds, and the
        // grids do not differ at all.
        std::istringstream lines(cmp.out);
        std::string line;
        bool projection = false;
        while (std::getline(lines, line)) {
            if (line == "Projection: 0 != 1") {
                projection = true;
                continue;
            }
            if (line.find(" differ: ") != std::string::npos) {
                EXPECT_NE(line.find(", 0 grid points"), std::string::npos)
                    << c.what << ": " << line;
                continue;
            }
            const size_t u = line.find(" Units: \"");
            if (u != std::string::npos) {
                // "A   " != "A": the same text, blank-padded by the plug-in.
                const size_t q1 = line.find('"', u + 8), q2 = line.find('"', q1 + 1);
                const size_t q3 = line.find('"', q2 + 1), q4 = line.find('"', q3 + 1);
                std::string padded = line.substr(q1 + 1, q2 - q1 - 1);
                const std::string plain = line.substr(q3 + 1, q4 - q3 - 1);
                while (!padded.empty() && padded.back() == ' ') padded.pop_back();
                EXPECT_EQ(padded, plain) << c.what << ": " << line;
                continue;
            }
            // Increments of float32 axes, in their last digits only.
            if (line.rfind("ProjArgs[2]: ", 0) == 0 || line.rfind("ProjArgs[3]: ", 0) == 0) {
                float x = 0, y = 0;
                ASSERT_EQ(std::sscanf(line.c_str() + 13, "%f != %f", &x, &y), 2) << line;
                EXPECT_NEAR(x, y, 4e-6f * std::fabs(x)) << c.what << ": " << line;
                continue;
            }
            ADD_FAILURE() << c.what << ": unexpected difference: " << line;
        }
        EXPECT_TRUE(projection) << c.what << ":\n" << cmp.out;
        mrv_file pm(a), km(b);
        ASSERT_NE(pm.v, nullptr);
        ASSERT_NE(km.v, nullptr);
        EXPECT_EQ(pm.v->Projection, 0);
        EXPECT_EQ(km.v->Projection, 1);
    }
#endif
}
