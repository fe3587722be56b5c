// plugin_misuse_test.cpp - exports that are valid but meet an unlucky host
// or an unusual axis: work arrays aligned to 4 bytes only, pressure levels
// reaching 0 mb, and evaluations that follow others in the same process.
#include <sys/stat.h>

#include <filesystem>

#include "plugin_fixture.h"

using namespace plugtest;

namespace {

Argument on_z(Argument a, const std::vector<double> &z, const char *units, bool backward) {
    a.axes[2] = axis_of(z, units);
    a.axes[2].backward = backward;
    fill_pattern(a);
    return a;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The host options of the shared module for one scope, restored after.
struct NarrowWork {
    NarrowWork() {
        mrvhost::HostOptions o;
        o.narrow_work_alignment = true;
        mrvhost::set_options(plugin(), o);
    }
    ~NarrowWork() { mrvhost::set_options(plugin(), mrvhost::HostOptions{}); }
};

TEST(PluginMisuse, WorkArraysAlignedToFourBytesServeEveryExport) {
    NarrowWork narrow;
    struct Case {
        const char *what;
        int nx, ny, nt;
    };
    // The longest coordinate range of each case is the one that fills work
    // array 2 exactly: T for the first, X and Y for the others.
    const Case cases[] = {
        {"two variables on 3 x 3 with 100 steps", 3, 3, 100},
        {"two variables on 40 x 3", 40, 3, 0},
        {"two variables on 3 x 30 with 2 steps", 3, 30, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Export e;
        e.v(1) = gridded(c.nx, c.ny, 0, c.nt);
        e.v(2) = gridded(c.nx, c.ny, 0, c.nt);
        const Outcome r = e.run();
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        const int last = c.nt > 0 ? c.nt - 1 : 0;
        EXPECT_EQ(f.v->NumTimes, last + 1);
        EXPECT_NEAR(f.at(f.grid(last, 1), c.ny, 1, 1), pattern(0, 0, 0, last, c.nx, c.ny), 0.5);
    }
}

// Work array 1 holds the levels stored, however high up its Z axis a range
// is taken: 100 levels at Z 901 to 1000 need 100 levels of room, no more.
TEST(PluginMisuse, LevelsTakenHighUpAZAxisAreWrittenInARoomOfTheirSize) {
    Export e;
    e.v(1) = gridded(4, 3);
    e.v(1).axes[2] = mrvhost::regular_axis(901, 100, 0.0, 1.0, "Z", "km");
    fill_pattern(e.v(1));
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed();
    EXPECT_EQ(r.result.work_hi[0][0], 4 * 3 * 100);
    File f(e.path);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->Nl[0], 100);
    const std::vector<float> g = f.grid(0, 0);
    for (int lev : {1, 50, 100})
        EXPECT_NEAR(f.at(g, 1, 4, lev), pattern(3, 2, lev - 1, 0, 4, 3), 0.5) << lev;
}

// Variables whose axes pass the checks are read at their own subscripts:
// the same counts, each from its own lower bound (or the one element of an
// axis without subscripts).
TEST(PluginMisuse, AgreeingVariablesAreReadAtTheirOwnSubscripts) {
    struct Case {
        const char *what;
        std::function<void(Export &)> setup;
        int steps;
    };
    const Case cases[] = {
        {"V1 at one step, V2 without T",
         [](Export &e) {
             e.v(1) = gridded(4, 3, 0, 1);
             e.v(2) = gridded(4, 3);
         },
         1},
        {"V1 without T, V2 at one step of subscript 5",
         [](Export &e) {
             e.v(1) = gridded(4, 3);
             e.v(2) = gridded(4, 3);
             e.v(2).axes[3] = time_axis(daily(1), 5);
             fill_pattern(e.v(2));
         },
         1},
        {"V2 on X 11 to 14 and T 4 to 6 at V1's coordinates",
         [](Export &e) {
             e.v(1) = gridded(4, 3, 0, 3);
             e.v(2) = gridded(4, 3, 0, 3);
             e.v(2).axes[0] = mrvhost::regular_axis(11, 4, 10.0, 2.5);
             e.v(2).axes[3] = time_axis(daily(3), 4);
             fill_pattern(e.v(2));
         },
         3},
        {"V2 on Y 7 to 9 at V1's coordinates",
         [](Export &e) {
             e.v(1) = gridded(4, 3, 0, 2);
             e.v(2) = gridded(4, 3, 0, 2);
             e.v(2).axes[1] = mrvhost::regular_axis(7, 3, -5.0, 2.0);
             fill_pattern(e.v(2));
         },
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Export e;
        c.setup(e);
        // V2's values stand apart from V1's.
        for (float &x : e.v(2).data) x += 500.0f;
        const Outcome r = e.run();
        ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed() << r.out;
        File f(e.path);
        ASSERT_NE(f.v, nullptr);
        EXPECT_EQ(f.v->NumTimes, c.steps);
        for (int t = 0; t < c.steps; ++t) {
            const std::vector<float> g1 = f.grid(t, 0), g2 = f.grid(t, 1);
            // Row 3 holds the first Y point, row 1 the last.
            EXPECT_NEAR(f.at(g1, 3, 1, 1), pattern(0, 0, 0, t, 4, 3), 0.5) << t;
            EXPECT_NEAR(f.at(g2, 3, 1, 1), 500.0f + pattern(0, 0, 0, t, 4, 3), 0.5) << t;
            EXPECT_NEAR(f.at(g2, 1, 4, 1), 500.0f + pattern(3, 2, 0, t, 4, 3), 0.5) << t;
        }
    }
}

// Pressure levels that reach 0 mb have no increasing heights, so they are
// written by the generic rule: the host's values, negated and reversed on a
// backward axis, under the listed-levels system.
TEST(PluginMisuse, PressureLevelsReachingZeroFollowTheGenericRule) {
    Export e;
    e.v(1) = on_z(gridded(4, 3), {0, 100, 500, 1000}, "mb", true);
    e.v(2) = gridded(4, 3);
    const Outcome r = e.run();
    ASSERT_FALSE(r.result.bailed_out) << r.result.trimmed() << r.out;
    File f(e.path);
    ASSERT_NE(f.v, nullptr);
    EXPECT_EQ(f.v->VerticalSystem, 2);
    const float want[4] = {-1000.0f, -500.0f, -100.0f, 0.0f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f.v->VertArgs[k], want[k]) << k;
    EXPECT_EQ(f.v->Nl[0], 4);
    EXPECT_EQ(f.v->LowLev[0], 0);
    EXPECT_EQ(f.v->LowLev[1], 3);  // the single level sits at 0
    // Level 1 (-1000) is the last Z point of the backward axis.
    const std::vector<float> g = f.grid(0, 0);
    EXPECT_NEAR(f.at(g, 3, 1, 1), pattern(0, 0, 3, 0, 4, 3), 0.5);
    EXPECT_NEAR(f.at(g, 3, 1, 4), pattern(0, 0, 0, 0, 4, 3), 0.5);

    // The same pressures listed downward are out of sequence by that rule:
    // refused by the level merge, before anything is created.
    Export down;
    down.v(1) = on_z(gridded(4, 3), {1000, 500, 100, 0}, "mb", false);
    const Outcome d = down.run();
    ASSERT_TRUE(d.result.bailed_out);
    EXPECT_NE(d.result.trimmed().find("Levels for argument 1 not sequential"), std::string::npos)
        << d.result.trimmed();
    EXPECT_FALSE(exists(down.path));

    // Pressures above 0 keep the pressure system.
    Export above;
    above.v(1) = on_z(gridded(4, 3), {1000, 500, 100, 10}, "mb", false);
    const Outcome a = above.run();
    ASSERT_FALSE(a.result.bailed_out) << a.result.trimmed();
    File fa(above.path);
    ASSERT_NE(fa.v, nullptr);
    EXPECT_EQ(fa.v->VerticalSystem, 3);
}

// The same arguments give the same bytes, after any earlier evaluation: the
// export after others equals the export by a module loaded afresh.
TEST(PluginMisuse, AnExportDoesNotDependOnEarlierEvaluations) {
    mrvtest::TempDir dir;
    // A copy of the module at a path of its own loads as a second, fresh
    // instance with its own static tables.
    const std::string copy = dir.file("writemrv_fresh.so");
    std::filesystem::copy_file(WRITEMRV_PATH, copy);

    auto second = [](Export &e) {
        e.v(1) = on_z(gridded(4, 3, 0, 2), {0, 1}, "km", false);
        e.v(2) = gridded(4, 3, 0, 2);
    };
    // Earlier evaluations with more levels, more steps and more variables.
    {
        Export first;
        first.v(1) = on_z(gridded(5, 4, 0, 3), {0, 1, 2, 3, 4, 5, 6}, "km", false);
        first.v(2) = on_z(gridded(5, 4, 0, 3), {2, 3}, "km", false);
        first.v(3) = gridded(5, 4, 0, 3);
        ASSERT_FALSE(first.run().result.bailed_out);
    }
    Export after;
    second(after);
    ASSERT_FALSE(after.run().result.bailed_out);

    std::string error;
    mrvhost::Plugin *fresh = mrvhost::load_plugin(copy, "writemrv", &error);
    ASSERT_NE(fresh, nullptr) << error;
    Export alone;
    second(alone);
    mrvhost::Result r;
    mrvtest::capture_stdout([&] { r = mrvhost::evaluate(fresh, alone.args); });
    mrvhost::unload_plugin(fresh);
    ASSERT_FALSE(r.bailed_out) << r.trimmed();

    const std::vector<unsigned char> a = mrvtest::read_file(after.path);
    const std::vector<unsigned char> b = mrvtest::read_file(alone.path);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the file written after other evaluations differs from a fresh one";
}

}  // namespace
