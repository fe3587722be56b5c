// plugin_levels_test.cpp - the variables' Z axes as the file's levels: the
// merged list, each variable's run of it, the grid level of every Z point,
// and pressure levels in the library's pressure system.
#include <cmath>

#include "plugin_fixture.h"

using namespace plugtest;

namespace {

// Brace lists fill the members in order, so {{1, 2}} is a forward axis at 1 and 2 km, and {{}} is
// a variable without a Z axis.
struct ZAxisDef {
    std::vector<double> coords;  // empty: no Z axis
    std::string units = "km";
    bool backward = false;
};

// A 3 x 3 variable on the given Z axis, one step.
Argument on_z(const ZAxisDef &z, int lo = 1) {
    // gridded() gives no Z axis here, so a definition with empty coords leaves the variable a
    // single 3 x 3 level.
    Argument a = gridded(3, 3);
    if (!z.coords.empty()) {
        // The upper bound follows from lo and the number of coordinates: three coordinates from lo
        // = 3 give subscripts 3 to 5.
        a.axes[2] = axis_of(z.coords, z.units, lo);
        a.axes[2].backward = z.backward;
    }
    // Needed after the axis change, because the fill in gridded() covered one level only. Values
    // count from the position within the axis, so lo does not alter them: point k starts at 9 * k.
    fill_pattern(a);
    return a;
}

std::vector<double> range_of(double first, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(first + i);
    return v;
}

// Entry m of vars becomes argument m + 1, and nl and lowlev need one entry for each variable.
// lowlev is the 0-based place in the merged list where the variable's own levels begin: with 0, 1,
// 2, 3 and 1, 2 the second variable has nl 2 and lowlev 1.
struct MergeCase {
    const char *what;
    std::vector<ZAxisDef> vars;
    int vertical;
    std::vector<float> levels;  // VertArgs in use
    std::vector<int> nl, lowlev;
};

TEST(PluginLevels, ZAxesMergeIntoOneAscendingList) {
    // Recognised length units end up in km, so 500 m is expected as 0.5 and 100000 cm as 1. A
    // variable without Z adds a level at 0 when the list lacks one: beside 1, 2, 3 the list grows
    // to four and the first variable starts at lowlev 1.
    const MergeCase cases[] = {
        {"metres", {{{0, 500, 1000}, "m"}}, 2, {0.0f, 0.5f, 1.0f}, {3}, {0}},
        {"backward km negated and reversed",
         {{{0, 1, 2}, "km", true}},
         2,
         {-2.0f, -1.0f, 0.0f},
         {3},
         {0}},
        {"centimetres", {{{0, 100000}, "cm"}}, 2, {0.0f, 1.0f}, {2}, {0}},
        {"upper-case METERS", {{{0, 250}, "METERS"}}, 2, {0.0f, 0.25f}, {2}, {0}},
        {"capitalised Meters is not a length unit",
         {{{0, 500}, "Meters"}},
         2,
         {0.0f, 500.0f},
         {2},
         {0}},
        {"unknown units keep their values",
         {{{1, 2, 3}, "levels"}},
         2,
         {1.0f, 2.0f, 3.0f},
         {3},
         {0}},
        {"a run inside another", {{{0, 1, 2, 3}}, {{1, 2}}}, 2, {0, 1, 2, 3}, {4, 2}, {0, 1}},
        {"a single level sits at 0", {{{1, 2, 3}}, {{}}}, 2, {0, 1, 2, 3}, {3, 1}, {1, 0}},
        {"m and km share their levels",
         {{{500, 1000}, "m"}, {{0.5, 1.0}, "km"}},
         2,
         {0.5f, 1.0f},
         {2, 2},
         {0, 0}},
        {"every variable on one level", {{{}}, {{5.0}}}, 0, {0.0f, 1.0f}, {1, 1}, {0, 0}},
        {"mixed pressure and length keep the generic rule",
         {{{300, 500}, "mb"}, {{0, 1}, "km"}},
         2,
         {0, 1, 300, 500},
         {2, 2},
         {2, 0}},
        {"100 levels over two variables",
         {{range_of(0, 60)}, {range_of(60, 40)}},
         2,
         [] {
             std::vector<float> v;
             for (int i = 0; i < 100; ++i) v.push_back(static_cast<float>(i));
             return v;
         }(),
         {60, 40},
         {0, 60}},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new Export for each case brings its own folder, so no case can read a file left by
        // another.
        Export e;
        for (size_t m = 0; m < c.vars.size(); ++m) e.v(static_cast<int>(m) + 1) = on_z(c.vars[m]);
        const Outcome r = e.run();
        // A failed ASSERT leaves the whole test, so the remaining cases do not run after it.
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed() << r.out;
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        EXPECT_EQ(f.v->VerticalSystem, c.vertical);
        // Exact comparison works since the expected values, such as 0.25 and 0.5, have exact float
        // forms. Entries past the listed ones are not checked.
        for (size_t k = 0; k < c.levels.size(); ++k) EXPECT_EQ(f.v->VertArgs[k], c.levels[k]) << k;
        for (size_t m = 0; m < c.vars.size(); ++m) {
            EXPECT_EQ(f.v->Nl[m], c.nl[m]) << m;
            EXPECT_EQ(f.v->LowLev[m], c.lowlev[m]) << m;
        }
    }
}

// Level of the grid (1-based) that holds the Z point at position k (0-based)
// of a 3 x 3 variable: found by the value of its first point.
int grid_level_of(const File &f, const std::vector<float> &g, int var, int k) {
    // Row 3, column 1 holds the first Y and first X point, where the pattern is 9 * k. Levels thus
    // differ by 9 there, and a tolerance of 0.5 absorbs packing loss without confusing two of
    // them.
    for (int lev = 1; lev <= f.v->Nl[var]; ++lev)
        if (std::fabs(f.at(g, 3, 1, lev) - pattern(0, 0, k, 0, 3, 3)) < 0.5f) return lev;
    // No level matched. Callers must test for 0 before using the result as lev - 1.
    return 0;
}

TEST(PluginLevels, GridLevelsAgreeWithTheLevelValues) {
    struct Case {
        const char *what;
        bool backward;
        std::vector<int> level_of_point;  // grid level of Z subscripts 3, 4, 5
    };
    const Case cases[] = {
        {"forward: first Z point is level 1", false, {1, 2, 3}},
        {"backward: first Z point is the top level", true, {3, 2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Export e;
        // Starting at subscript 3 keeps subscript and position apart, so a mix-up of the two would
        // show.
        e.v(1) = on_z({{0, 1, 2}, "km", c.backward}, 3);
        const Outcome r = e.run();
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        const std::vector<float> g = f.grid(0, 0);
        for (int k = 0; k < 3; ++k) {
            const int lev = grid_level_of(f, g, 0, k);
            ASSERT_GE(lev, 1);
            EXPECT_EQ(lev, c.level_of_point[k]) << "Z subscript " << k + 3;
            // The level value of that grid level is the point's own.
            const float z = static_cast<float>(k);
            // On the backward axis point k = 2 lies on level 1 with the value -2. For k = 0 the
            // expected value is negative zero, which compares equal to 0.
            EXPECT_EQ(f.v->VertArgs[lev - 1], c.backward ? -z : z);
        }
    }
}

TEST(PluginLevels, LargerZIncrementTakesTheSubscriptsItReads) {
    Export e;
    e.v(1) = on_z({{0, 1, 2, 3, 4, 5}, "km"});
    // Set after the fill, so the data still holds all six Z points and only the reading stride
    // changes. Level 2 must then show the point at position 2, whose first value is 18, not 9.
    e.v(1).axes[2].incr = 2;  // subscripts 1, 3 and 5
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
    File f(e.path);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->Nl[0], 3);
    EXPECT_EQ(f.v->VertArgs[0], 0.0f);
    EXPECT_EQ(f.v->VertArgs[1], 2.0f);
    EXPECT_EQ(f.v->VertArgs[2], 4.0f);
    const std::vector<float> g = f.grid(0, 0);
    for (int lev = 1; lev <= 3; ++lev)
        EXPECT_NEAR(f.at(g, 3, 1, lev), pattern(0, 0, 2 * (lev - 1), 0, 3, 3), 0.5) << lev;
}

// Pressure levels: the library's system 3, highest pressure at the bottom.
struct PressureCase {
    const char *what;
    std::vector<double> coords;
    const char *units;
    bool backward;
};

TEST(PluginLevels, PressureLevelsUseThePressureSystemFromTheBottomUp) {
    // Index lev - 1 gives the pressure expected on grid level lev, whichever way the host lists
    // the axis and whether or not it is backward.
    const std::vector<float> bottom_up = {1000, 850, 700, 500, 300};
    const PressureCase cases[] = {
        {"listed downward, not backward", {1000, 850, 700, 500, 300}, "mb", false},
        {"listed downward, backward", {1000, 850, 700, 500, 300}, "mb", true},
        {"listed upward, not backward", {300, 500, 700, 850, 1000}, "mb", false},
        {"listed upward, backward, MB", {300, 500, 700, 850, 1000}, "MB", true},
    };
    for (const PressureCase &c : cases) {
        SCOPED_TRACE(c.what);
        Export e;
        e.v(1) = on_z({c.coords, c.units, c.backward});
        const Outcome r = e.run();
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed() << r.out;
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        EXPECT_EQ(f.v->VerticalSystem, 3);
        ASSERT_EQ(f.v->Nl[0], 5);
        const std::vector<float> g = f.grid(0, 0);
        for (int lev = 1; lev <= 5; ++lev) {
            const float p = bottom_up[lev - 1];
            // The stored level is a height, compared exactly with the library's own conversion;
            // the way back to pressure is allowed a small rounding error.
            EXPECT_EQ(f.v->VertArgs[lev - 1], pressure_to_height(p)) << lev;
            EXPECT_NEAR(height_to_pressure(f.v->VertArgs[lev - 1]), p, 1e-3f) << lev;
            // The grid level holds the host's Z point of that pressure.
            size_t k = 0;
            while (c.coords[k] != p) ++k;
            // For the axes listed upward 1000 mb is at k = 4, so level 1 must read 36; for those
            // listed downward it is at k = 0 and reads 0.
            EXPECT_NEAR(f.at(g, 3, 1, lev), pattern(0, 0, static_cast<int>(k), 0, 3, 3), 0.5)
                << lev;
        }
    }
}

TEST(PluginLevels, PressureVariablesShareLevelsAndSingleLevelsSitAtTheBottom) {
    Export e;
    // The three variables merge to 1000, 850, 700, 500. The first fills the lower three levels,
    // the second starts one level up at 850, and the third, without Z, takes the bottom level.
    e.v(1) = on_z({{1000, 850, 700}, "mb"});
    e.v(2) = on_z({{500, 700, 850}, "mb", true});
    e.v(3) = on_z({});
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed() << r.out;
    File f(e.path);
    ASSERT_NE(f.v, nullptr);
    EXPECT_EQ(f.v->VerticalSystem, 3);
    const float p[] = {1000, 850, 700, 500};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f.v->VertArgs[k], pressure_to_height(p[k])) << k;
    EXPECT_EQ(f.v->LowLev[0], 0);
    EXPECT_EQ(f.v->LowLev[1], 1);
    EXPECT_EQ(f.v->LowLev[2], 0);
    EXPECT_EQ(f.v->Nl[2], 1);
    // V2's lowest level is its 850 mb point, its third Z point.
    const std::vector<float> g = f.grid(0, 1);
    EXPECT_NEAR(f.at(g, 3, 1, 1), pattern(0, 0, 2, 0, 3, 3), 0.5);
    // Level 3 of this variable is its 500 mb point, listed first, so the expected value is 0 where
    // level 1 reads 18.
    EXPECT_NEAR(f.at(g, 3, 1, 3), pattern(0, 0, 0, 0, 3, 3), 0.5);
}

}  // namespace
