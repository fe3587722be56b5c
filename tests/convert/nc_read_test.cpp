// nc_read_test.cpp - what the bridge reads from NetCDF files made from the
// CDL fixtures: axes found by each rule, grids told from other variables,
// every dimension order brought into X fastest, latitudes turned to increase,
// missing points in their several forms, unpacking and the time axis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host_grid.h"
#include "nc_read.h"
#include "nc_test_support.h"

namespace {

// Holds a NetCDF file open for the length of a test. The tests declare it after their TempDir, and
// locals are destroyed in reverse order, so the file is closed before the directory object goes.
struct opened {
    ncb::nc_file f;
    explicit opened(const std::string &path) {
        std::string why;
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and
        // cannot stand in a constructor. A failed open is therefore recorded and the test goes on.
        EXPECT_TRUE(ncb::open_file(path, &f, &why)) << why;
    }
    ~opened() { ncb::close_file(&f); }
};

// Reads one variable whole (or with a selection); fails the test on error.
ncb::grid read(const ncb::nc_file &f, const std::string &name, const ncb::selection &sel = {}) {
    ncb::var_info v;
    ncb::grid g;
    std::string why;
    // describe_variable fills v, which read_grid then needs, so the order is fixed. Both checks
    // are non-fatal since the function returns a value; after a failure the caller still gets g,
    // which is why some tests assert the counts before indexing.
    EXPECT_TRUE(ncb::describe_variable(f, name, &v, &why)) << why;
    EXPECT_TRUE(ncb::read_grid(f, v, sel, &g, &why)) << why;
    return g;
}

// Gives the reason a variable is refused. A variable that is taken for a grid yields "accepted",
// so a comparison with an expected message fails readably instead of matching a stale or empty
// text.
std::string refusal(const ncb::nc_file &f, const std::string &name) {
    ncb::var_info v;
    std::string why;
    return ncb::describe_variable(f, name, &v, &why) ? "accepted" : why;
}

// Zero-based indices, X fastest and T slowest, with no bounds check. With counts 4, 3, 2 the point
// i=1, j=2, k=1, l=0 lies at 1 + 4 * (2 + 3 * 1) = 21.
float at(const ncb::grid &g, size_t i, size_t j, size_t k = 0, size_t l = 0) {
    return g.data[i + g.count[0] * (j + g.count[1] * (k + g.count[2] * l))];
}

}  // namespace

TEST(NcAxes, AttributesNameTheAxisByTheFirstRuleThatApplies) {
    // Rows whose attributes disagree fix the precedence: axis, then units, then standard_name. The
    // rows with "t", "Degrees_North" and "Up" fix that case is ignored. A bare "m" or "degrees" is
    // ambiguous and must give no axis; "m" needs a telling name or a positive attribute beside it.
    const struct {
        const char *axis, *units, *standard_name, *positive;
        int kind;
    } cases[] = {
        {"X", "", "", "", ncb::axis_x},
        {"t", "", "", "", ncb::axis_t},
        {"Y", "degrees_east", "longitude", "", ncb::axis_y},  // axis beats units and name
        {"Z", "days since 2000-01-01", "", "", ncb::axis_z},
        {"", "degrees_east", "", "", ncb::axis_x},
        {"", "degreeE", "", "", ncb::axis_x},
        {"", "Degrees_North", "", "", ncb::axis_y},
        {"", "degree_N", "", "", ncb::axis_y},
        {"", "seconds since 1970-01-01", "", "", ncb::axis_t},
        {"", "hPa", "", "", ncb::axis_z},
        {"", "Pa", "", "", ncb::axis_z},
        {"", "degrees_north", "longitude", "", ncb::axis_y},  // units beat the name
        {"", "", "longitude", "", ncb::axis_x},
        {"", "", "grid_latitude", "", ncb::axis_y},
        {"", "", "time", "", ncb::axis_t},
        {"", "m", "depth", "", ncb::axis_z},
        {"", "m", "height", "", ncb::axis_z},
        {"", "", "air_pressure", "", ncb::axis_z},
        {"", "1", "atmosphere_sigma_coordinate", "", ncb::axis_z},
        {"", "1", "ocean_s_coordinate", "", ncb::axis_z},
        {"", "m", "", "down", ncb::axis_z},
        {"", "m", "", "Up", ncb::axis_z},
        {"", "m", "", "", ncb::no_axis},
        {"", "degrees", "", "", ncb::no_axis},
        {"W", "", "", "", ncb::no_axis},
        {"", "", "sea_water_temperature", "", ncb::no_axis},
        {"", "", "", "sideways", ncb::no_axis},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ncb::axis_from_attributes(c.axis, c.units, c.standard_name, c.positive), c.kind)
            << "axis '" << c.axis << "' units '" << c.units << "' standard_name '"
            << c.standard_name << "' positive '" << c.positive << "'";
}

TEST(NcAxes, SpacingIsRegularWithinOneHundredThousandthOfTheFirstStep) {
    // With a first step of 1 the tolerance is 0.00001: 2.000009 is off by 0.000009 and passes,
    // 2.00002 is off by 0.00002 and fails. A lone point counts as regular and so does an even
    // fall, but a zero step, a change of direction or a NaN does not.
    const struct {
        std::vector<double> c;
        bool regular;
    } cases[] = {
        {{5.0}, true},
        {{0, 1, 2, 3}, true},
        {{3, 2, 1}, true},
        {{0, 1, 2.000009, 3}, true},
        {{0, 1, 2.00002, 3}, false},
        {{0, 1, 2, 3.0001}, false},
        {{0.1f, 0.2f, 0.3f, 0.4f}, true},  // single-precision noise passes
        {{0, 0, 0}, false},
        {{0, 1, 0.5}, false},
        {{0, 1, 3}, false},
        {{0, 1, std::nan("")}, false},
    };
    for (const auto &c : cases) {
        // std::to_string prints six decimals, just enough to tell 2.000009 from 2.00002 in a
        // failure message.
        std::string text;
        for (double x : c.c) text += std::to_string(x) + " ";
        EXPECT_EQ(ncb::is_regular(c.c), c.regular) << text;
    }
}

TEST(NcAxes, VerticalUnitsAreGivenInTheSpellingThePlugInKnows) {
    // The factor multiplies the file's coordinate to give the host's: 100000 Pa times 0.01 is 1000
    // mb. Lengths keep their own unit, so km stays km with factor 1 and is not turned into metres.
    const struct {
        const char *in, *out;
        double factor;
    } cases[] = {{"m", "m", 1},        {"metres", "m", 1},     {"Meters", "m", 1},
                 {"km", "km", 1},      {"kilometre", "km", 1}, {"cm", "cm", 1},
                 {"hPa", "mb", 1},     {"millibar", "mb", 1},  {"mbar", "mb", 1},
                 {"Pa", "mb", 0.01},   {"kPa", "mb", 10},      {"level", "level", 1},
                 {"sigma", "sigma", 1}};
    for (const auto &c : cases) {
        // Starts at 0, a factor no case expects, so a call that leaves it unset fails the check.
        double factor = 0;
        EXPECT_EQ(ncb::host_z_units(c.in, &factor), c.out) << c.in;
        EXPECT_EQ(factor, c.factor) << c.in;
    }
}

TEST(NcAxes, EveryRuleFindsItsAxisInAFileAndOtherVariablesAreNoGrids) {
    mrvtest::TempDir dir;
    opened o(nctest::make_nc(dir, "axes.cdl", "axes.nc"));
    // Position 0 is the variable's first, slowest dimension and -1 means it has no such axis. 3,
    // 2, 1, 0 is thus the order t, z, y, x, while 0, 2, 3, 1 is x, t, y, z.
    const struct {
        const char *var;
        int x, y, z, t;  // positions among the variable's dimensions
    } grids[] = {
        {"by_axis", 3, 2, 1, 0},
        {"by_units", 0, 2, 3, 1},
        {"by_name", 2, 1, 0, -1},
        {"single", 2, 1, -1, -1},
    };
    for (const auto &g : grids) {
        ncb::var_info v;
        std::string why;
        // Fatal, because the positions mean nothing when the description failed.
        ASSERT_TRUE(ncb::describe_variable(o.f, g.var, &v, &why)) << g.var << ": " << why;
        EXPECT_EQ(v.position[ncb::axis_x], g.x) << g.var;
        EXPECT_EQ(v.position[ncb::axis_y], g.y) << g.var;
        EXPECT_EQ(v.position[ncb::axis_z], g.z) << g.var;
        EXPECT_EQ(v.position[ncb::axis_t], g.t) << g.var;
    }
    // The whole message is compared here and in the checks below, so a change of wording in the
    // reader has to be made here too.
    EXPECT_EQ(refusal(o.f, "no_lat"), "'no_lat' is not a grid: it has no latitude axis");
    EXPECT_EQ(refusal(o.f, "two_lon"),
              "'two_lon' is not a grid: it has two longitude axes ('x1' and 'x2')");
    EXPECT_EQ(refusal(o.f, "extra"), "'extra' is not a grid: its dimension 'two' (2 points) is no "
                                     "longitude, latitude, vertical or time axis");
    EXPECT_EQ(refusal(o.f, "label"), "'label' is not a grid: its values are not numbers");
    // A coordinate variable is no axis of its own.
    EXPECT_EQ(refusal(o.f, "x1"), "'x1' is not a grid: it has no longitude axis");
    EXPECT_EQ(refusal(o.f, "absent"), "no such variable 'absent'");

    std::vector<std::string> names, skipped;
    std::string why;
    ASSERT_TRUE(ncb::grid_variables(o.f, &names, &why, &skipped)) << why;
    // Vector equality makes the order of the names part of the contract. 'no_lat' and 'x1' must
    // appear in neither list: they are no grids, and they lack the pair of horizontal axes that
    // would earn them a reason in skipped.
    EXPECT_EQ(names, (std::vector<std::string>{"by_axis", "by_units", "by_name", "single"}));
    // Those with a longitude and a latitude axis are named with the reason.
    EXPECT_EQ(skipped, (std::vector<std::string>{refusal(o.f, "two_lon"), refusal(o.f, "extra"),
                                                 refusal(o.f, "label")}));
}

// Each value of orders.cdl encodes its own indices, so every element of the
// transposed grid can be checked against where it stands.
TEST(NcRead, EveryDimensionOrderComesOutWithXFastest) {
    mrvtest::TempDir dir;
    opened o(nctest::make_nc(dir, "orders.cdl", "orders.nc"));
    for (const char *name : {"tzyx", "xyt", "zxty", "yx"}) {
        const ncb::grid g = read(o.f, name);
        // Fatal checks on the counts and the size come before the loops because at() indexes
        // unchecked.
        ASSERT_EQ(g.count[0], 4u) << name;
        ASSERT_EQ(g.count[1], 3u) << name;
        ASSERT_EQ(g.data.size(), g.count[0] * g.count[1] * g.count[2] * g.count[3]) << name;
        // The digits of a value are its one-based t, z, y and x, so 1232 is l=0, k=1, j=2, i=1. An
        // axis the variable lacks has index 0 and shows the digit 1. The values are small whole
        // numbers that float holds exactly, so equality is fair.
        for (size_t l = 0; l < g.count[3]; ++l)
            for (size_t k = 0; k < g.count[2]; ++k)
                for (size_t j = 0; j < g.count[1]; ++j)
                    for (size_t i = 0; i < g.count[0]; ++i)
                        ASSERT_EQ(at(g, i, j, k, l),
                                  1000.0f * (l + 1) + 100.0f * (k + 1) + 10.0f * (j + 1) + (i + 1))
                            << name << " at " << i << "," << j << "," << k << "," << l;
    }
    const ncb::grid g = read(o.f, "tzyx");
    EXPECT_EQ(g.axes[ncb::axis_x].coords, (std::vector<double>{10, 20, 30, 40}));
    EXPECT_EQ(g.axes[ncb::axis_y].coords, (std::vector<double>{-10, 0, 10}));
    EXPECT_EQ(g.axes[ncb::axis_z].coords, (std::vector<double>{0, 50}));
    // Depth is marked by this flag and not by negated coordinates, which stay 0 and 50. The flag
    // is separate from reversed, which tells that the points were turned round.
    EXPECT_TRUE(g.axes[ncb::axis_z].backward);
    EXPECT_EQ(g.axes[ncb::axis_z].units, "m");
    EXPECT_EQ(g.axes[ncb::axis_t].dates,
              (std::vector<std::string>{"01-JAN-2000 00:00:00", "01-FEB-2000 00:00:00"}));
    EXPECT_FALSE(read(o.f, "xyt").axes[ncb::axis_z].present);
    EXPECT_FALSE(read(o.f, "yx").axes[ncb::axis_t].present);
}

TEST(NcRead, ARegionAndATimeStrideSelectTheirPoints) {
    mrvtest::TempDir dir;
    opened o(nctest::make_nc(dir, "orders.cdl", "orders.nc"));
    ncb::selection sel;
    // A range is {set, first, last}, counted from 1 with both ends included: 2 to 4 takes the
    // coordinates 20, 30 and 40.
    sel.r[ncb::axis_x] = {true, 2, 4};
    sel.r[ncb::axis_y] = {true, 3, 3};
    // Depths count from the lowest level: level 1 is the deepest (50 m).
    sel.r[ncb::axis_z] = {true, 1, 1};
    sel.stride_t = 2;
    const ncb::grid g = read(o.f, "zxty", sel);
    ASSERT_EQ(g.count[0], 3u);
    ASSERT_EQ(g.count[1], 1u);
    ASSERT_EQ(g.count[2], 1u);
    ASSERT_EQ(g.count[3], 1u);
    // Read by digits: first step, second level (50 m), third latitude, longitudes 2 to 4.
    EXPECT_EQ(g.data, (std::vector<float>{1232, 1233, 1234}));
    EXPECT_EQ(g.axes[ncb::axis_x].coords, (std::vector<double>{20, 30, 40}));
    EXPECT_EQ(g.axes[ncb::axis_z].coords, (std::vector<double>{50}));

    // A fresh selection drops the earlier ranges and stride, which would otherwise narrow the next
    // read as well.
    sel = ncb::selection();
    sel.r[ncb::axis_t] = {true, 2, 2};
    const ncb::grid t = read(o.f, "xyt", sel);
    EXPECT_EQ(t.axes[ncb::axis_t].dates, (std::vector<std::string>{"01-FEB-2000 00:00:00"}));
    EXPECT_EQ(at(t, 0, 0), 2111.0f);

    sel = ncb::selection();
    // The end lies one past the three latitudes. The range must be refused, not clipped to 2:3.
    // describe_variable and read_grid are called directly because read() would count the refusal
    // as a test failure.
    sel.r[ncb::axis_y] = {true, 2, 4};
    ncb::var_info v;
    ncb::grid g2;
    std::string why;
    ASSERT_TRUE(ncb::describe_variable(o.f, "yx", &v, &why));
    EXPECT_FALSE(ncb::read_grid(o.f, v, sel, &g2, &why));
    EXPECT_EQ(why, "the range 2:4 lies outside the 3 points of 'lat'");
}

TEST(NcRead, LatitudesRunNorthToSouthAreTurnedToIncrease) {
    mrvtest::TempDir dir;
    opened o(nctest::make_nc(dir, "values.cdl", "values.nc"));
    const ncb::grid g = read(o.f, "listed");
    EXPECT_TRUE(g.axes[ncb::axis_y].reversed);
    EXPECT_FALSE(g.axes[ncb::axis_x].reversed);
    EXPECT_EQ(g.axes[ncb::axis_y].coords, (std::vector<double>{10, 20, 30}));
    // The file's last row (latitude 10) is the first presented.
    EXPECT_EQ(at(g, 0, 0), 7.0f);
    // The last row presented is the file's first. Within a row the order is kept, since X was not
    // turned: 3 is still the third point.
    EXPECT_EQ(at(g, 2, 2), 3.0f);
    EXPECT_EQ(at(g, 0, 2), 1.0f);

    // Longitudes from east to west are turned round as well.
    const ncb::grid w = read(o.f, "westward");
    EXPECT_TRUE(w.axes[ncb::axis_x].reversed);
    EXPECT_EQ(w.axes[ncb::axis_x].coords, (std::vector<double>{0, 1, 2}));
    // The values fall by one from point to point, so a point out of place within its row, or a row
    // out of place, would show.
    EXPECT_EQ(w.data, (std::vector<float>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(NcRead, MissingPointsAreFoundBeforeUnpackingInEveryForm) {
    mrvtest::TempDir dir;
    opened o(nctest::make_nc(dir, "values.cdl", "values.nc"));
    // Each form of missing point must come out as this one number. A NaN left in the data would
    // fail the comparison below, as NaN equals nothing, itself included.
    const float M = 1.0e35f;
    // Rows presented south to north: the file's rows 3, 2, 1.
    const struct {
        const char *name;
        std::vector<float> values;
    } cases[] = {
        {"packed", {103, 103.5f, M, M, 102, 102.5f, 100, 100.5f, 101}},
        {"listed", {7, 8, 9, 4, 5, M, 1, M, 3}},
        {"notanumber", {7, 8, 9, 4, 5, 6, 1, 2, M}},
        {"unset", {7, 8, 9, M, 5, 6, 1, 2, 3}},
        {"whole", {M, 8, 2147483647.0f, 4, 5, 6, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        const ncb::grid g = read(o.f, c.name);
        EXPECT_EQ(g.missing, M);
        EXPECT_EQ(g.data, c.values) << c.name;
    }
    const ncb::grid p = read(o.f, "packed");
    EXPECT_EQ(p.title, "packed values");
    EXPECT_EQ(p.units, "K");
}

TEST(NcRead, PressureInPascalReachesTheHostInMillibars) {
    mrvtest::TempDir dir;
    opened o(nctest::make_nc(dir, "values.cdl", "values.nc"));
    const ncb::grid g = read(o.f, "upper");
    EXPECT_EQ(g.axes[ncb::axis_z].units, "mb");
    // Compared exactly: the scaling from pascal must give 1000 and 850 with no rounding residue.
    EXPECT_EQ(g.axes[ncb::axis_z].coords, (std::vector<double>{1000, 850}));
    EXPECT_TRUE(g.axes[ncb::axis_z].backward);
    EXPECT_EQ(at(g, 0, 0, 1), 17.0f);
}

// Levels read falling are turned to rise, their points with them; a
// positive attribute is read without its blanks and case.
TEST(NcRead, FallingLevelsAreTurnedAndPositiveIsReadWithoutBlanks) {
    mrvtest::TempDir dir;
    // The unit "m" alone makes no axis, so 'lev' is vertical only if " Down " is understood
    // despite its blanks and capital; otherwise 'q' would be refused for its dimension 'lev'.
    opened o(nctest::cdl_to_nc(dir,
                               "netcdf f {\ndimensions:\n lon = 3 ; lat = 2 ; lev = 2 ;\n"
                               "variables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
                               " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
                               " float lev(lev) ; lev:units = \"m\" ; lev:positive = \" Down \" ;\n"
                               " short q(lev, lat, lon) ; q:scale_factor = 0.5 ;\n"
                               "data:\n lon = 0, 1, 2 ;\n lat = 0, 1 ;\n lev = 20, 10 ;\n"
                               " q = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ;\n}\n",
                               "falling.nc"));
    const ncb::grid g = read(o.f, "q");
    EXPECT_TRUE(g.axes[ncb::axis_z].backward);
    EXPECT_TRUE(g.axes[ncb::axis_z].reversed);
    EXPECT_EQ(g.axes[ncb::axis_z].coords, (std::vector<double>{10, 20}));
    // In the file level 20 holds 1 to 6 and level 10 holds 7 to 12. Turned, level 10 comes first,
    // and the scale 0.5 makes its first point 7 * 0.5 = 3.5; level 20 follows from 0.5.
    EXPECT_EQ(g.data, (std::vector<float>{3.5f, 4, 4.5f, 5, 5.5f, 6, 0.5f, 1, 1.5f, 2, 2.5f, 3}));
}

TEST(NcRead, ATimeAxisThatCannotBeReadIsRefusedWithTheReason) {
    // In the last case the times are 0 and 5 days: step 1 is 9999-12-30 itself and is valid, step
    // 2 falls in the year 10000. The message therefore names step 2, counted from 1.
    const struct {
        const char *units, *calendar, *why;
    } cases[] = {
        {"days since 2000-01-01", "lunar", "unknown calendar 'lunar' of time axis 'time'"},
        {"months since 2000-01-01", "standard",
         "time axis 'time': unknown time unit 'months' (seconds, minutes, hours or days since a "
         "date)"},
        {"days since 2001-02-29", "noleap",
         "time axis 'time': the reference date '2001-02-29' does not exist in the noleap calendar"},
        {"days since 9999-12-30", "standard",
         "time axis 'time': step 2 lies outside the years 1 to 9999"},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        // The @...@ marks in the fixture are replaced before the file is made. @NT@ is the number
        // of values in @TIMES@, so the two must be changed together.
        opened o(nctest::make_nc(dir, "timeaxis.cdl", "t.nc",
                                 {{"@UNITS@", c.units},
                                  {"@CALENDAR@", c.calendar},
                                  {"@NT@", "2"},
                                  {"@TIMES@", "0, 5"}}));
        ncb::var_info v;
        ncb::grid g;
        std::string why;
        // The variable must still be described as a grid; the time axis is refused only when
        // read_grid comes to read it.
        ASSERT_TRUE(ncb::describe_variable(o.f, "sst", &v, &why)) << why;
        EXPECT_FALSE(ncb::read_grid(o.f, v, {}, &g, &why)) << c.units;
        EXPECT_EQ(why, c.why);
    }
}
