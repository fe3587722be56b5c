// grib_source_test.cpp - the GRIB reader on files made at test time from
// ecCodes' samples: messages in any order, GRIB1 beside GRIB2, what each
// message means (variables, levels, validity times, missing points), grids
// and scanning modes, selections, and damaged input refused cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "grib_maker.h"
#include "grib_source.h"

namespace {

using gribmake::bytes;
using ncb::grib::grib_reader;

// The process id in the name keeps test processes that run at once in one directory off each
// other's files. Within a process the same name comes back on each turn of a loop, which works
// because the file_guard of the turn before has already removed its file.
std::string scratch(const std::string &name) {
    return "grib_source_" + std::to_string(getpid()) + "_" + name + ".grib";
}

// Removes the file when the scope ends, also when a failed ASSERT returns early from the test. The
// tests declare it before the described that reads the file, so the reader is destroyed first and
// the file unlinked after it.
struct file_guard {
    std::string path;
    explicit file_guard(std::string p) : path(std::move(p)) {}
    ~file_guard() { unlink(path.c_str()); }
};

// The value of point (i, j, level k) of a variable in a buffer of one step.
double at(const ncb::source_variable &v, const std::vector<float> &buf, size_t i, size_t j,
          size_t k) {
    // The strides may be negative or in any order, so the sum is made in signed arithmetic and
    // turned into an index only at the end. With offset 0 and strides 1, 8 and 40, point (3, 2, 1)
    // is element 3 + 16 + 40 = 59.
    const ncb::step_layout &l = v.layout;
    return buf[static_cast<size_t>(l.offset + static_cast<ptrdiff_t>(i) * l.stride[0] +
                                   static_cast<ptrdiff_t>(j) * l.stride[1] +
                                   static_cast<ptrdiff_t>(k) * l.stride[2])];
}

// Keeps the reader beside the dataset it described, because step_values goes back to the reader
// with indices into that dataset. After a refusal ok is false and why holds the message.
struct described {
    grib_reader reader;
    ncb::dataset ds;
    std::string why;
    bool ok = false;
};

// describe runs only if open succeeded, so why comes from the call that failed. The default
// request names no variable and sets no range, which the tests take to mean the whole file.
void describe_file(const std::string &path, described *d, const ncb::source_request &req = {}) {
    d->ok = d->reader.open(path, &d->why) && d->reader.describe(req, &d->ds, &d->why);
}

// Both indices count what describe returned, after any selection: with only u selected, u is
// variable 0. The checks are EXPECT because a gtest ASSERT cannot be used in a function that
// returns a value.
std::vector<float> step_values(described &d, size_t v, size_t s) {
    EXPECT_EQ(d.ds.variables[v].type, ncb::value_type::f32);
    // Filled with -1 so that an element the reader leaves unwritten does not pass for a decoded
    // zero.
    std::vector<float> buf(d.ds.variables[v].elements, -1.0f);
    std::string why;
    EXPECT_TRUE(d.reader.read_step(v, s, buf.data(), &why)) << why;
    return buf;
}

// Two variables on three pressure levels at four six-hourly steps; the value
// says which variable, level and step it is, and where.
double probe(int var, double level, long step, long i, long j) {
    // On the 8 by 5 grid the place adds at most 1.75 + 0.5 = 2.25, less than the 6 between steps,
    // and the levels give 25, 50 and 85. So each variable, level and step has a range of its own:
    // variable 0 ends at 105.25 and variable 1 starts at 125. Within a field some points share a
    // value, such as (1, 0) and (0, 2).
    return 100.0 * var + level / 10.0 + step + 0.25 * i + 0.125 * j;
}

// Makes the same 2 x 3 x 4 = 24 messages in either order, so that the tests can compare what the
// reader makes of the order alone.
std::vector<bytes> series(bool time_major) {
    std::vector<bytes> out;
    const char *names[2] = {"t", "u"};
    // Deliberately in neither rising nor falling order, so the sorted axis 850, 500, 250 cannot
    // come from the order of the messages.
    const double levels[3] = {500, 850, 250};
    gribmake::grid g;
    // Fine enough packing for the 1e-3 tolerance of the comparisons with probe.
    g.bits = 24;
    auto one = [&](int v, double lev, long step) {
        gribmake::field f;
        f.short_name = names[v];
        f.level = lev;
        f.step = step;
        f.value = [=](long i, long j) { return probe(v, lev, step, i, j); };
        out.push_back(gribmake::make(g, f));
    };
    if (time_major) {
        // All fields of one time stand together here; in the other branch the four times of one
        // variable and level do.
        for (long step = 0; step <= 18; step += 6)
            for (int v = 0; v < 2; ++v)
                for (double lev : levels) one(v, lev, step);
    } else {
        for (int v = 0; v < 2; ++v)
            for (double lev : levels)
                for (long step = 0; step <= 18; step += 6) one(v, lev, step);
    }
    return out;
}

TEST(GribReader, MessagesInAnyOrderGiveOneDescriptionAndTheirValues) {
    std::vector<bytes> shuffled = series(true);
    // The fixed seed makes a failure repeatable from run to run.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const std::vector<std::vector<bytes>> orders = {series(false), series(true), shuffled};
    for (size_t o = 0; o < orders.size(); ++o) {
        SCOPED_TRACE("order " + std::to_string(o));
        file_guard f(scratch("order"));
        ASSERT_TRUE(gribmake::write(f.path, orders[o]));
        described d;
        describe_file(f.path, &d);
        ASSERT_TRUE(d.ok) << d.why;
        ASSERT_EQ(d.ds.variables.size(), 2u);
        EXPECT_TRUE(d.ds.skipped.empty());
        for (size_t v = 0; v < 2; ++v) {
            const ncb::source_variable &var = d.ds.variables[v];
            EXPECT_EQ(var.name, v == 0 ? "t" : "u");
            EXPECT_EQ(var.long_name, v == 0 ? "Temperature" : "U component of wind");
            EXPECT_EQ(var.units, v == 0 ? "K" : "m s**-1");
            EXPECT_EQ(var.z.units, "hPa");
            // Pressure is expected falling, from the ground upward, whichever level came first in
            // the file.
            EXPECT_EQ(var.z.values, (std::vector<double>{850, 500, 250}));
            ASSERT_TRUE(var.t.present);
            ASSERT_EQ(var.t.times.size(), 4u);
            for (size_t s = 0; s < 4; ++s) {
                EXPECT_EQ(var.t.times[s].year, 2020);
                EXPECT_EQ(var.t.times[s].hour, static_cast<int>(6 * s));
                // Read through the same reader for one step at a time; level k of the buffer must
                // match z.values[k], so a level sorted on the axis but not in the data fails
                // below.
                const std::vector<float> buf = step_values(d, v, s);
                for (size_t k = 0; k < 3; ++k)
                    for (size_t j = 0; j < 5; ++j)
                        for (size_t i = 0; i < 8; ++i)
                            ASSERT_NEAR(at(var, buf, i, j, k),
                                        probe(static_cast<int>(v), var.z.values[k],
                                              static_cast<long>(6 * s), static_cast<long>(i),
                                              static_cast<long>(j)),
                                        1e-3)
                                << "v " << v << " s " << s << " k " << k;
            }
        }
    }
}

TEST(GribReader, Grib1AndGrib2MessagesInOneFile) {
    gribmake::grid g2;
    // Eight points 2 degrees apart: -4 + 7 * 2 = 10.
    g2.lon_first = -4;  // GRIB1 stores -4, GRIB2 356: one grid
    g2.lon_last = 10;
    gribmake::grid g1 = g2;
    g1.sample = "GRIB1";
    gribmake::field t;
    gribmake::field z;
    z.short_name = "z";
    // Tells i from j: point (3, 2) is 5000 + 30 + 2 = 5032, while swapped indices would give 5023.
    z.value = [](long i, long j) { return 5000.0 + 10 * i + j; };
    file_guard f(scratch("editions"));
    // The GRIB1 message goes first, so it is message 0 and its z is variable 0 in the checks
    // below.
    ASSERT_TRUE(gribmake::write(f.path, {gribmake::make(g1, z), gribmake::make(g2, t)}));
    described d;
    describe_file(f.path, &d);
    ASSERT_TRUE(d.ok) << d.why;
    EXPECT_EQ(d.reader.index().messages[0].edition, 1);
    EXPECT_EQ(d.reader.index().messages[1].edition, 2);
    ASSERT_EQ(d.ds.variables.size(), 2u);
    EXPECT_EQ(d.ds.grids.size(),
              1u);  // the same latitudes and longitudes in both editions
    const std::vector<float> buf = step_values(d, 0, 0);
    EXPECT_NEAR(at(d.ds.variables[0], buf, 3, 2, 0), 5032.0, 0.5);
}

TEST(GribReader, LevelTypesBecomeTheirAxes) {
    gribmake::grid g;
    struct level_case {
        const char *name, *type;
        std::vector<double> levels;
        bool present;
        const char *units, *positive;
        std::vector<double> axis;
    };
    // The levels are given out of order where there are several. Pressure is expected falling,
    // heights and hybrid levels rising, and the surface and mean sea level give no vertical axis
    // at all.
    const std::vector<level_case> cases = {
        {"t", "isobaricInhPa", {500, 1000}, true, "hPa", "down", {1000, 500}},
        {"2t", "heightAboveGround", {2}, true, "m", "up", {2}},
        {"sp", "surface", {0}, false, "", "", {}},
        {"msl", "meanSea", {0}, false, "", "", {}},
        {"q", "hybrid", {3, 1, 2}, true, "1", "", {1, 2, 3}},
        {"z", "heightAboveSea", {1000, 500}, true, "m", "up", {500, 1000}},
    };
    std::vector<bytes> msgs;
    for (const level_case &c : cases)
        for (double lev : c.levels) {
            gribmake::field f;
            f.short_name = c.name;
            f.level_type = c.type;
            f.level = lev;
            msgs.push_back(gribmake::make(g, f));
        }
    // A pressure below 1 hPa is written as isobaricInPa: the same variable.
    gribmake::field low;
    low.level_type = "isobaricInPa";
    low.level = 50;
    msgs.push_back(gribmake::make(g, low));
    file_guard f(scratch("levels"));
    ASSERT_TRUE(gribmake::write(f.path, msgs));
    described d;
    describe_file(f.path, &d);
    ASSERT_TRUE(d.ok) << d.why;
    // Still one variable per row of the table: the isobaricInPa message must join t, not add a
    // seventh.
    ASSERT_EQ(d.ds.variables.size(), cases.size());
    for (size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(cases[n].name);
        const ncb::coordinate_axis &z = d.ds.variables[n].z;
        EXPECT_EQ(d.ds.variables[n].name, cases[n].name);
        EXPECT_EQ(z.present, cases[n].present);
        if (!z.present) continue;
        EXPECT_EQ(z.units, cases[n].units);
        EXPECT_EQ(z.positive, cases[n].positive);
        std::vector<double> want = cases[n].axis;
        // 50 Pa is 50 / 100 = 0.5 hPa. It is the lowest pressure, so it ends the falling axis of
        // t: 1000, 500, 0.5.
        if (n == 0) want.push_back(0.5);
        EXPECT_EQ(z.values, want);
    }
}

TEST(GribReader, DepthsAndMissingPointsFromTheBitmap) {
    gribmake::grid g;
    gribmake::field f;
    f.short_name = "t";  // any parameter; the level type is what matters here
    f.level_type = "depthBelowSea";
    f.level = 10;
    // Missing points lie on diagonals: (1, 2) is missing because 1 + 2 divides by 3, while (1, 1)
    // holds 1.0. A bitmap applied with i and j shifted would put them elsewhere.
    f.value = [](long i, long j) { return (i + j) % 3 == 0 ? gribmake::missing : 1.0 * i; };
    file_guard file(scratch("depth"));
    ASSERT_TRUE(gribmake::write(file.path, {gribmake::make(g, f)}));
    described d;
    describe_file(file.path, &d);
    ASSERT_TRUE(d.ok) << d.why;
    const ncb::source_variable &v = d.ds.variables[0];
    EXPECT_EQ(v.z.positive, "down");
    EXPECT_EQ(v.z.units, "m");
    EXPECT_EQ(v.z.values, std::vector<double>{10});
    ASSERT_EQ(v.rules.marks.size(), 1u);
    const std::vector<float> buf = step_values(d, 0, 0);
    for (size_t j = 0; j < 5; ++j)
        for (size_t i = 0; i < 8; ++i) {
            // Compared exactly, since a missing point must hold the mark itself and not a value
            // near it; a reader of the rules finds missing points by that equality.
            if ((i + j) % 3 == 0)
                EXPECT_EQ(at(v, buf, i, j, 0), v.rules.marks[0]);
            else
                EXPECT_NEAR(at(v, buf, i, j, 0), static_cast<double>(i), 1e-3);
        }
}

// Every scanning mode: the axes run the way the message scans and the
// layout finds each point, so value(lon, lat) comes out wherever it lies.
TEST(GribReader, ScanningModesFollowTheAxes) {
    // The three low bits of mode are three independent switches, so 0 to 7 covers each
    // combination. Mode 5, for example, is i negative and j consecutive, with j running southward.
    for (int mode = 0; mode < 8; ++mode) {
        gribmake::grid g;
        g.i_negative = mode & 1;
        g.j_positive = mode & 2;
        g.j_consecutive = mode & 4;
        g.bits = 24;
        // The first point must lie at the corner where the scan starts, or the corners would
        // contradict the direction. Scanning i negatively turns the longitudes 10 to 24 into 24 to
        // 10.
        if (g.i_negative) std::swap(g.lon_first, g.lon_last);
        if (g.j_positive) std::swap(g.lat_first, g.lat_last);
        SCOPED_TRACE("scanning mode " + std::to_string(mode));
        // Copied after the swaps, so the function below sees the corners as they are written to
        // the message.
        const gribmake::grid shape = g;
        gribmake::field f;
        // i and j count from the first point along the scan, so the place is worked out from
        // there. In mode 1, point (3, 0) lies at longitude 24 - 6 = 18 and latitude 50, and its
        // value is 1000 + 180 + 50 = 1230.
        f.value = [shape](long i, long j) {
            const double lon = shape.lon_first + (shape.i_negative ? -2.0 : 2.0) * i;
            const double lat = shape.lat_first + (shape.j_positive ? 5.0 : -5.0) * j;
            return 1000.0 + lon * 10 + lat;
        };
        file_guard file(scratch("scan"));
        ASSERT_TRUE(gribmake::write(file.path, {gribmake::make(g, f)}));
        described d;
        describe_file(file.path, &d);
        ASSERT_TRUE(d.ok) << d.why;
        const ncb::horizontal_grid &hg = d.ds.grids[0];
        const ncb::source_variable &v = d.ds.variables[0];
        ASSERT_EQ(hg.x.values.size(), 8u);
        ASSERT_EQ(hg.y.values.size(), 5u);
        // The expected values below come from the axes the reader returned, not from the grid
        // written. An axis turned round without its data, or data turned without its axis,
        // therefore fails.
        const std::vector<float> buf = step_values(d, 0, 0);
        for (size_t j = 0; j < 5; ++j)
            for (size_t i = 0; i < 8; ++i)
                ASSERT_NEAR(at(v, buf, i, j, 0), 1000.0 + hg.x.values[i] * 10 + hg.y.values[j],
                            1e-3);
    }
}

TEST(GribReader, ProjectedGridsAsCfMappings) {
    struct grid_case {
        const char *sample, *type, *mapping;
    };
    const std::vector<grid_case> cases = {
        {"rotated_ll_pl_grib2", "rotated_ll", "rotated_latitude_longitude"},
        {"polar_stereographic_pl_grib2", "polar_stereographic", "polar_stereographic"},
        {"regular_ll_pl_grib2", "lambert", "lambert_conformal_conic"},
        {"regular_ll_pl_grib2", "regular_ll", "latitude_longitude"},
    };
    for (const grid_case &c : cases) {
        SCOPED_TRACE(c.type);
        gribmake::grid g;
        g.sample = c.sample;
        g.type = c.type;
        // A rotated grid is centred on its own equator. Five rows from 10 to -10 keep the 5 degree
        // spacing of the default rows from 50 to 30. The type is compared as std::string because
        // two char pointers would compare addresses.
        g.lat_first = c.type == std::string("rotated_ll") ? 10 : g.lat_first;
        g.lat_last = c.type == std::string("rotated_ll") ? -10 : g.lat_last;
        g.lad = g.latin1;  // grid lengths true where the cone touches
        file_guard file(scratch("mapping"));
        const bytes m = gribmake::make(g, gribmake::field());
        ASSERT_TRUE(gribmake::write(file.path, {m}));
        described d;
        describe_file(file.path, &d);
        ASSERT_TRUE(d.ok) << d.why;
        const ncb::horizontal_grid &hg = d.ds.grids[0];
        EXPECT_EQ(hg.mapping.name, c.mapping);
        // The axes' spacing is the message's, on the plane of the mapping.
        const double step = hg.x.values[1] - hg.x.values[0];
        // Projected axes are in metres and the others in degrees, so the units decide which
        // spacing to expect.
        if (hg.x.units == "m")
            EXPECT_NEAR(step, 50000.0, 1.0);
        else
            EXPECT_NEAR(step, 2.0, 1e-9);
        if (c.type == std::string("rotated_ll")) {
            // The mapping gives the rotated north pole, GRIB the south pole, and the two are
            // antipodes: a south pole at -40, 20 gives a north pole at 40 and 20 - 180 = -160.
            EXPECT_DOUBLE_EQ(hg.mapping.get("grid_north_pole_latitude", 0), 40.0);
            EXPECT_DOUBLE_EQ(hg.mapping.get("grid_north_pole_longitude", 0), -160.0);
        }
    }
}

TEST(GribReader, GridsAnMrvFileCannotHoldAreRefusedByName) {
    gribmake::grid g;
    g.sample = "reduced_gg_pl_32_grib2";
    file_guard file(scratch("gauss"));
    ASSERT_TRUE(gribmake::write(file.path, {gribmake::make(g, gribmake::field())}));
    described d;
    describe_file(file.path, &d);
    EXPECT_FALSE(d.ok);
    // The search text stops inside the parenthesis, so the test fixes the variable's name and the
    // grid type but not what follows.
    EXPECT_NE(d.why.find("'t' lies on a Gaussian grid (reduced_gg"), std::string::npos) << d.why;
    EXPECT_NE(d.why.find("cdo remapbil"), std::string::npos) << d.why;
    EXPECT_TRUE(ncb::grib::unsupported_grid("sh").find("spectral") != std::string::npos);
    EXPECT_TRUE(ncb::grib::unsupported_grid("regular_gg").find("Gaussian") != std::string::npos);
    // An empty answer means that the grid type can be held.
    EXPECT_TRUE(ncb::grib::unsupported_grid("lambert").empty());
}

TEST(GribReader, SelectionsCutAxesAndSteps) {
    file_guard f(scratch("select"));
    ASSERT_TRUE(gribmake::write(f.path, series(false)));
    ncb::source_request req;
    req.names = {"u"};
    // Ranges count from 1 and include both ends: 2:5 of the longitudes 10, 12, 14 and on gives 12,
    // 14, 16, 18, and 3:4 of the latitudes 50, 45, 40, 35, 30 gives 40, 35.
    req.range[0] = {true, 2, 5};
    req.range[1] = {true, 3, 4};
    req.range[2] = {true, 2, 3};
    req.range[3] = {true, 2, 4};
    // Steps 2 to 4 taken by twos are the second and the fourth, 06 and 18 hours.
    req.stride_t = 2;
    described d;
    describe_file(f.path, &d, req);
    ASSERT_TRUE(d.ok) << d.why;
    ASSERT_EQ(d.ds.variables.size(), 1u);
    const ncb::source_variable &v = d.ds.variables[0];
    const ncb::horizontal_grid &hg = d.ds.grids[0];
    EXPECT_EQ(hg.x.values, (std::vector<double>{12, 14, 16, 18}));
    EXPECT_EQ(hg.y.values, (std::vector<double>{40, 35}));
    // The range counts along the sorted axis 850, 500, 250. Counted in file order, 500, 850, 250,
    // it would have given 850 and 250.
    EXPECT_EQ(v.z.values, (std::vector<double>{500, 250}));
    ASSERT_EQ(v.t.times.size(), 2u);
    EXPECT_EQ(v.t.times[1].hour, 18);
    const std::vector<float> buf = step_values(d, 0, 1);
    // The indices into the buffer start again at 0 after the cut: point (0, 0, 1) is point (1, 2)
    // of the full grid at 250 hPa.
    EXPECT_NEAR(at(v, buf, 0, 0, 1), probe(1, 250, 18, 1, 2), 1e-3);
    EXPECT_NEAR(at(v, buf, 3, 1, 0), probe(1, 500, 18, 4, 3), 1e-3);

    // Clears the earlier names and ranges, so the next refusal can only come from the level range.
    // A range past the end is refused, not shortened to fit.
    req = {};
    req.range[2] = {true, 2, 9};
    described bad;
    describe_file(f.path, &bad, req);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.why, "the range 2:9 lies outside the 3 levels of 't'");
    req = {};
    req.names = {"nosuch"};
    described none;
    describe_file(f.path, &none, req);
    EXPECT_EQ(none.why, "no variable 'nosuch' (its shortNames are 't', 'u')");
}

TEST(GribReader, RepeatedFieldsAndDamagedFilesAreRefused) {
    const bytes m = gribmake::make(gribmake::grid(), gribmake::field());
    ASSERT_FALSE(m.empty());
    struct bad_case {
        const char *what;
        std::vector<bytes> content;
        const char *message;
    };
    // The whole message is 259 bytes, so half of it is 129. Both numbers stand in the expected
    // text below, and a change to the maker's default grid or field that alters the message size
    // must change them too.
    bytes cut(m.begin(), m.begin() + static_cast<ptrdiff_t>(m.size() / 2));
    bytes junk(300, 'x');
    bytes broken = m;
    broken[7] = 9;  // no such edition
    bytes unended = m;
    unended.back() = '8';
    // Sections 4 to 7 twice: two fields in one message.
    bytes twofold;
    {
        std::vector<std::pair<size_t, size_t>> sections;  // offset, length
        // A GRIB2 message starts with a 16-byte section 0; each later section opens with its
        // length in four bytes, highest first, and then its number. The loop stops at the closing
        // 7777: at position 255 of 259, 255 + 4 is no longer below 259.
        for (size_t pos = 16; pos + 4 < m.size();) {
            const size_t n = static_cast<size_t>(m[pos]) << 24 |
                             static_cast<size_t>(m[pos + 1]) << 16 |
                             static_cast<size_t>(m[pos + 2]) << 8 | m[pos + 3];
            sections.push_back({pos, n});
            pos += n;
        }
        // Leaves off the closing 7777, which must come after the repeated sections.
        twofold.assign(m.begin(), m.begin() + static_cast<ptrdiff_t>(m.size() - 4));
        for (const auto &[pos, n] : sections)
            if (m[pos + 4] >= 4)
                twofold.insert(twofold.end(), m.begin() + static_cast<ptrdiff_t>(pos),
                               m.begin() + static_cast<ptrdiff_t>(pos + n));
        for (char c : std::string("7777")) twofold.push_back(static_cast<unsigned char>(c));
        // The total length stands in bytes 8 to 15, highest byte first: k = 0 takes the top eight
        // bits and k = 7 the lowest. It must match the longer message, or the reader would meet a
        // wrong length before it could count the fields.
        const uint64_t total = twofold.size();
        for (int k = 0; k < 8; ++k)
            twofold[8 + static_cast<size_t>(k)] = static_cast<unsigned char>(total >> (56 - 8 * k));
    }
    bytes overlong = m;
    // This is the third byte of the four-byte length, worth 256 each, so the length becomes at
    // least 16 * 256 = 4096.
    overlong[16 + 2] = 0x10;  // section 1 claims more bytes than the message has
    const std::vector<bad_case> cases = {
        {"two fields in one message",
         {twofold},
         "message 1 (byte 0) cannot be read: it holds 2 fields, which this "
         "reader does not "
         "split"},
        {"a section past the end", {overlong}, "message 1 (byte 0) cannot be read: its section 1"},
        {"twice", {m, m}, "'t' has two messages (1 and 2) for 500 hPa at 2020-01-01 00:00"},
        {"cut short",
         {m, cut},
         "message 2 (byte 259) cannot be read: it claims 259 bytes, and the "
         "input ends after "
         "129"},
        {"no end mark", {unended}, "message 1 (byte 0) cannot be read: it does not end in 7777"},
        {"no GRIB at all", {junk}, "holds no GRIB message"},
        {"empty", {}, "holds no GRIB message"},
        {"unknown edition", {broken}, "message 1 (byte 0) cannot be read: unknown edition 9"},
    };
    ncb::grib::quiet_eccodes quiet;
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        file_guard f(scratch("bad"));
        // Written as raw bytes, so damaged content reaches the reader as it is, and the case
        // without content leaves a file of zero bytes.
        std::FILE *fp = std::fopen(f.path.c_str(), "wb");
        for (const bytes &b : c.content) std::fwrite(b.data(), 1, b.size(), fp);
        std::fclose(fp);
        described d;
        describe_file(f.path, &d);
        EXPECT_FALSE(d.ok);
        EXPECT_NE(d.why.find(c.message), std::string::npos) << d.why;
    }
}

TEST(GribReader, ReadsFromMemoryAsFromAFile) {
    const std::vector<bytes> msgs = series(true);
    bytes all;
    for (const bytes &b : msgs) all.insert(all.end(), b.begin(), b.end());
    grib_reader r;
    std::string why;
    ASSERT_TRUE(r.open_memory(all.data(), all.size(), &why)) << why;
    ncb::dataset ds;
    ASSERT_TRUE(r.describe({}, &ds, &why)) << why;
    ASSERT_EQ(ds.variables.size(), 2u);
    std::vector<float> buf(ds.variables[1].elements);
    // Threads are set between describe and read_step, and must not change the values. The point
    // checked is the far corner of the last level: 100 + 25 + 18 + 1.75 + 0.5 = 145.25.
    r.set_threads(3);
    ASSERT_TRUE(r.read_step(1, 3, buf.data(), &why)) << why;
    EXPECT_NEAR(at(ds.variables[1], buf, 7, 4, 2), probe(1, 250, 18, 7, 4), 1e-3);
}

}  // namespace

namespace {

// Multiplying by deg turns degrees into radians, dividing by it turns them back.
constexpr double pi = 3.14159265358979323846, deg = pi / 180.0;

// Latitude and longitude (degrees east) of a point of a CF mapping's
// plane, by the mapping's own inverse formulas on the sphere.
void cf_inverse(const ncb::grid_mapping &m, double x, double y, double *lat, double *lon) {
    // Used by the two projections in metres; the rotated grid works on angles alone.
    const double r = m.get("earth_radius", 6371229.0);
    if (m.name == "rotated_latitude_longitude") {
        // The rotated origin lies 90 degrees from the rotated north pole.
        const double clat = (90.0 - m.get("grid_north_pole_latitude", 90)) * deg;
        // The meridian on which the rotated origin lies. For a rotated north pole at 40, -160 the
        // origin comes out at latitude 90 - 40 = 50 and longitude -340, which is 20; lon_gap takes
        // care of the full turn.
        const double clon = m.get("grid_north_pole_longitude", 0) - 180.0;
        const double a = y * deg, b = x * deg;
        const double px = std::cos(a) * std::cos(b), py = std::cos(a) * std::sin(b);
        const double pz = std::sin(a);
        // Turns the unit vector in the plane of x and z, which carries the rotated origin up to
        // its true latitude; y is the axis of the turn and stays as it is.
        const double qx = px * std::cos(clat) - pz * std::sin(clat);
        const double qz = px * std::sin(clat) + pz * std::cos(clat);
        *lat = std::asin(qz) / deg;
        *lon = std::atan2(py, qx) / deg + clon;
    } else if (m.name == "polar_stereographic") {
        const double lad = m.get("standard_parallel", 90) * deg;
        // Scale at the pole that makes lengths true at the standard parallel: 1 for 90 degrees,
        // about 0.933 for 60. The absolute value lets a southern parallel such as -60 give the
        // same scale.
        const double k0 = (1 + std::sin(std::fabs(lad))) / 2;
        // Angle from the pole to the point, so the latitude is 90 degrees less c, with the sign of
        // the hemisphere.
        const double c = 2 * std::atan(std::hypot(x, y) / (2 * r * k0));
        // Away from the pole along the central meridian, y falls in the north and rises in the
        // south, hence the sign of y in the longitude.
        const bool south = m.get("latitude_of_projection_origin", 90) < 0;
        *lat = (south ? -1 : 1) * std::asin(std::cos(c)) / deg;
        *lon =
            m.get("straight_vertical_longitude_from_pole", 0) + std::atan2(x, south ? y : -y) / deg;
    } else {
        const std::vector<double> &sp = m.parameters.at("standard_parallel");
        const double p1 = sp.front() * deg, p2 = sp.back() * deg;
        // With one parallel, or two equal ones, the logarithms would give 0 / 0, so the tangent
        // cone takes the sine of that parallel: about 0.707 for 45 degrees. The parallels 30 and
        // 60 give about 0.716.
        const double n = sp.size() == 1 || p1 == p2
                             ? std::sin(p1)
                             : std::log(std::cos(p1) / std::cos(p2)) /
                                   std::log(std::tan(pi / 4 + p2 / 2) / std::tan(pi / 4 + p1 / 2));
        const double f = std::cos(p1) * std::pow(std::tan(pi / 4 + p1 / 2), n) / n;
        const double p0 = m.get("latitude_of_projection_origin", 0) * deg;
        const double rho0 = r * f / std::pow(std::tan(pi / 4 + p0 / 2), n);
        // A southern cone has a negative n and so a negative f. Turning the sign of rho with it
        // keeps r * f / rho positive for the power, and keeps the angle measured from the central
        // meridian.
        const double s = n > 0 ? 1 : -1;
        const double rho = s * std::hypot(x, rho0 - y);
        const double theta = std::atan2(s * x, s * (rho0 - y));
        *lat = (2 * std::atan(std::pow(r * f / rho, 1 / n)) - pi / 2) / deg;
        *lon = m.get("longitude_of_central_meridian", 0) + theta / n / deg;
    }
}

// Distance round the circle: 356 and -4 are 0 apart, and 359.995 and 0.004 only 0.009.
double lon_gap(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

}  // namespace

// The axes and mapping of each projected grid put every point where ecCodes
// says it lies.  ecCodes 2.28 places the points of polar stereographic and
// Lambert grids as if they scanned east and north whatever their scanning
// mode says, so those grids scan that way here (as most producers' do);
// ScanningModesOfProjectedGrids checks the other modes.
TEST(GribReader, ProjectedGridPointsLieWhereEcCodesPutsThem) {
    struct grid_case {
        const char *what;
        gribmake::grid g;
    };
    std::vector<grid_case> cases;
    gribmake::grid rot;
    rot.sample = "rotated_ll_pl_grib2";
    rot.type = "rotated_ll";
    // Counts, corners and spacing have to agree: 11 * 2 = 22 degrees from -11 to 11, and 8 * 2 =
    // 16 from 8 to -8.
    rot.ni = 12;
    rot.nj = 9;
    rot.lat_first = 8;
    rot.lat_last = -8;
    rot.lon_first = -11;
    rot.lon_last = 11;
    rot.di = rot.dj = 2;
    rot.sp_lat = -35;
    rot.sp_lon = 15;
    cases.push_back({"rotated", rot});
    gribmake::grid ps;
    ps.sample = "polar_stereographic_pl_grib2";
    ps.type = "polar_stereographic";
    ps.ni = 10;
    ps.nj = 7;
    ps.lat_first = 35;
    ps.lon_first = -120;
    ps.lov = -100;
    ps.lad = 60;
    ps.dx = ps.dy = 400000;
    ps.j_positive = true;
    cases.push_back({"polar north", ps});
    gribmake::grid pss = ps;
    pss.south_pole = true;
    pss.lat_first = -40;
    pss.lad = -60;
    pss.j_positive = true;
    cases.push_back({"polar south", pss});
    gribmake::grid lam;
    lam.type = "lambert";
    lam.ni = 11;
    lam.nj = 8;
    lam.lat_first = 20;
    lam.lon_first = -125;
    lam.lov = -95;
    lam.latin1 = 30;
    lam.latin2 = 60;
    lam.lad = 30;
    lam.dx = lam.dy = 300000;
    lam.j_positive = true;
    cases.push_back({"lambert secant", lam});
    gribmake::grid tangent = lam;
    tangent.latin2 = tangent.latin1 = tangent.lad = 45;
    cases.push_back({"lambert tangent", tangent});
    // The 300 km are true at 45 degrees, but the mapping's plane is true at 30 and 60. Between
    // them its scale is about 0.966, so the axis spacing must come out near 290 km; axes that kept
    // 300 km would drift away from the points.
    gribmake::grid mid = lam;
    mid.lad = 45;
    cases.push_back({"lambert, lengths given between the parallels", mid});
    for (const grid_case &c : cases) {
        SCOPED_TRACE(c.what);
        const gribmake::bytes m = gribmake::make(c.g, gribmake::field());
        gribmake::decoded truth;
        ASSERT_TRUE(gribmake::decode(m, &truth));
        file_guard file(scratch("points"));
        ASSERT_TRUE(gribmake::write(file.path, {m}));
        described d;
        describe_file(file.path, &d);
        ASSERT_TRUE(d.ok) << d.why;
        const ncb::horizontal_grid &hg = d.ds.grids[0];
        const size_t ni = hg.x.values.size(), nj = hg.y.values.size();
        // Guards the indexing of truth below, which would run past its arrays if the reader gave
        // more points.
        ASSERT_EQ(ni * nj, truth.lat.size());
        for (size_t j = 0; j < nj; ++j)
            for (size_t i = 0; i < ni; ++i) {
                double lat, lon;
                cf_inverse(hg.mapping, hg.x.values[i], hg.y.values[j], &lat, &lon);
                // Holds because these grids store their points row by row; with j consecutive the
                // index would be i * nj + j.
                const size_t k = j * ni + i;
                ASSERT_NEAR(lat, truth.lat[k], 0.01) << "point " << i << ", " << j;
                ASSERT_LE(lon_gap(lon, truth.lon[k]), 0.01) << "point " << i << ", " << j;
            }
    }
}

TEST(GribReader, ValidityTimeIsReferencePlusStep) {
    struct time_case {
        long date, time, step;
        int year, month, day, hour, minute;
    };
    // Times are written as hours and minutes, 2330 being 23:30, and steps are hours. The cases
    // cross a year's end, enter a leap day (28 February 2020 23:30 plus 1 hour is 29 February
    // 00:30), and go 240 hours, ten days, into a new year.
    const std::vector<time_case> cases = {
        {20201231, 1800, 12, 2021, 1, 1, 6, 0},
        {20200228, 2330, 1, 2020, 2, 29, 0, 30},
        {19991231, 0, 240, 2000, 1, 10, 0, 0},
    };
    std::vector<bytes> msgs;
    for (const time_case &c : cases) {
        gribmake::field f;
        f.date = c.date;
        f.time = c.time;
        f.step = c.step;
        msgs.push_back(gribmake::make(gribmake::grid(), f));
    }
    gribmake::grid g1;
    g1.sample = "GRIB1";
    gribmake::field f1;
    f1.date = 20201231;
    f1.time = 1800;
    f1.step = 12;  // the same instant as the first, in the other edition
    msgs.push_back(gribmake::make(g1, f1));
    file_guard file(scratch("times"));
    ASSERT_TRUE(gribmake::write(file.path, msgs));
    grib_reader r;
    std::string why;
    // open alone fills the index with the validity times, so this test does not call describe.
    ASSERT_TRUE(r.open(file.path, &why)) << why;
    ASSERT_EQ(r.index().messages.size(), 4u);
    for (size_t n = 0; n < 4; ++n) {
        // The fourth message is the GRIB1 one and must give the time of the first case.
        const time_case &c = cases[n == 3 ? 0 : n];
        const ncb::civil &v = r.index().messages[n].valid;
        EXPECT_EQ(v.year, c.year) << n;
        EXPECT_EQ(v.month, c.month) << n;
        EXPECT_EQ(v.day, c.day) << n;
        EXPECT_EQ(v.hour, c.hour) << n;
        EXPECT_EQ(v.minute, c.minute) << n;
    }
}

// A projected grid's axes run the way its scanning mode says: x westward
// when i scans negatively, y southward unless j scans positively, from the
// first point.
TEST(GribReader, ScanningModesOfProjectedGrids) {
    for (const char *type : {"polar_stereographic", "lambert"})
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(std::string(type) + " mode " + std::to_string(mode));
            gribmake::grid g;
            g.type = type;
            g.sample = g.type == "lambert" ? "regular_ll_pl_grib2" : "polar_stereographic_pl_grib2";
            g.lat_first = 50;
            g.lon_first = 5;
            // Puts the first point on the central meridian. Unlike the latitude and longitude
            // grids, these have no last corner to swap: the first point, spacing and scanning mode
            // fix the rest.
            g.lov = 5;
            // Lengths are given at the parallel where the plane is true, so the spacing stays
            // 50000 m without scaling.
            g.latin1 = g.latin2 = g.lad = 60;
            g.i_negative = mode & 1;
            g.j_positive = mode & 2;
            file_guard file(scratch("pscan"));
            ASSERT_TRUE(gribmake::write(file.path, {gribmake::make(g, gribmake::field())}));
            described d;
            describe_file(file.path, &d);
            ASSERT_TRUE(d.ok) << d.why;
            const ncb::horizontal_grid &hg = d.ds.grids[0];
            EXPECT_DOUBLE_EQ(hg.x.values[1] - hg.x.values[0], g.i_negative ? -50000.0 : 50000.0);
            EXPECT_DOUBLE_EQ(hg.y.values[1] - hg.y.values[0], g.j_positive ? 50000.0 : -50000.0);
            double lat, lon;
            // Element 0 of both axes must lead back to the message's first point in each mode,
            // which fails if an axis is reversed to run east or north.
            cf_inverse(hg.mapping, hg.x.values[0], hg.y.values[0], &lat, &lon);
            EXPECT_NEAR(lat, 50.0, 1e-6);
            EXPECT_NEAR(lon, 5.0, 1e-6);
        }
}
