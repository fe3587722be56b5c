// grib2mrv_test.cpp - grib2mrv run as a program on GRIB files made at test
// time from ecCodes' samples: every value of the mrv file against what
// ecCodes decodes (within a packing step), every grid point's latitude and
// longitude against ecCodes' own, files written variable by variable and
// step by step, many variables, refused grids and every limit refused
// before a file is left.
#include <gtest/gtest.h>
#include <proj.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "grib_maker.h"
#include "nc_test_support.h"

namespace {

using gribmake::bytes;

// Runs the program as a separate process and hands back its exit status and error text. The tests
// lean on three statuses: 0 for a file converted, 1 for input or a selection that is refused, 2
// for a bad command line.
nctest::run_result grib2mrv(const std::vector<std::string> &args) {
    return nctest::run(GRIB2MRV_PATH, args);
}

// Any failure of stat counts as absent, not just a missing name. stat follows symbolic links, so a
// link whose target is gone is absent too.
bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The largest distance between neighbouring codes of a packed level: the
// level's range over the codes a mode has.
double packing_step(const std::vector<double> &values, int bytes) {
    // Starting from opposite infinities lets the first present value set both ends. Missing points
    // must stay out of the range: their mark is no data value and would distort the tolerance.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (double v : values)
        if (v != gribmake::missing) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // Four-byte values have no codes spread over a range, so the tolerance is relative to the
    // maximum, with a floor for small fields: a maximum of 250 allows 0.0025, one of 0.5 allows
    // 1e-5.
    if (bytes == 4) return 1e-5 * std::max(1.0, std::fabs(hi));
    // The divisors are a little below the 256 and 65536 values that one and two bytes can hold, so
    // the step comes out slightly wide. Values from 200 to 225 in one byte give 25 / 250 = 0.1,
    // plus 0.000225 for rounding.
    return (hi - lo) / (bytes == 1 ? 250.0 : 65000.0) + 1e-6 * std::max(1.0, std::fabs(hi));
}

// A message kept together with what it was made from. The bytes do not follow later changes to the
// grid or the field: after such a change they have to be made again, or the test would write the
// old message.
struct message_case {
    gribmake::grid g;
    gribmake::field f;
    bytes m;
};

// The messages of a variable-major series: names x levels x steps.
std::vector<message_case> series(const gribmake::grid &g, const std::vector<std::string> &names,
                                 const std::vector<double> &levels, int steps) {
    std::vector<message_case> out;
    // The nesting fixes where a message lies in the result: variable index times levels times
    // steps, plus level index times steps, plus step index. SelectorsAndYearShift picks a message
    // by this arithmetic, so the loops cannot be reordered alone.
    for (size_t v = 0; v < names.size(); ++v)
        for (double lev : levels)
            for (int s = 0; s < steps; ++s) {
                message_case c;
                c.g = g;
                c.f.short_name = names[v];
                c.f.level = lev;
                c.f.step = 6 * s;
                const double k = static_cast<double>(v);
                // Variable, level, step and point each add their own share, so a field stored in
                // the wrong place shows up as wrong values. The second name at level 850 and s = 3
                // has 200 + 10 + 8.5 + 3 = 221.5 at point (0, 0). The capture is by copy because
                // the function is kept in the case after the loop variables are gone.
                c.f.value = [=](long i, long j) {
                    return 200.0 + 10 * k + lev / 100.0 + s + std::sin(0.7 * i) * 3 + 0.3 * j;
                };
                c.m = gribmake::make(g, c.f);
                out.push_back(c);
            }
    return out;
}

std::string write_grib(const mrvtest::TempDir &dir, const std::string &name,
                       const std::vector<message_case> &cases) {
    std::vector<bytes> all;
    for (const message_case &c : cases) all.push_back(c.m);
    const std::string path = dir.file(name);
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function returning
    // a string cannot do. A failed write is therefore reported and the test runs on.
    EXPECT_TRUE(gribmake::write(path, all));
    return path;
}

// Where point (i, j) of a message's scanning order lands in the mrv grid of
// a message scanning i east and j south (the samples' way).
void compare_values(const nctest::mrv_file &f, int var, int step, int lev, const message_case &c,
                    int bytes) {
    gribmake::decoded d;
    // A failing ASSERT here leaves only this helper; the calling test goes on with its next
    // message. The sizes are checked below before any point is read, because the indexing relies
    // on them.
    ASSERT_TRUE(gribmake::decode(c.m, &d, false));
    const std::vector<float> grid = f.grid(step, var);
    // The tolerance comes from this one message, that is from one level of one variable at one
    // time, so a wide range elsewhere in the file does not loosen the check.
    const double tol = packing_step(d.values, bytes);
    ASSERT_EQ(f.v->Nr, c.g.nj);
    ASSERT_EQ(f.v->Nc, c.g.ni);
    for (long j = 0; j < c.g.nj; ++j)
        for (long i = 0; i < c.g.ni; ++i) {
            // Message values run along i first: with ni = 8, point (3, 2) is value 2 * 8 + 3 = 19.
            // Using j as the row and i as the column holds only for messages that start in the
            // north-west; the tests of other scanning orders find their points by value instead.
            const double want = d.values[static_cast<size_t>(j * c.g.ni + i)];
            const float got = f.at(grid, static_cast<int>(j), static_cast<int>(i), lev);
            // A missing point must carry the exact mark, with no tolerance. Treating it as a
            // number would also hide a present value that was turned into a missing one.
            if (want == gribmake::missing)
                ASSERT_EQ(got, MRV_MISSING_VALUE) << i << "," << j;
            else
                ASSERT_NEAR(got, want, tol) << c.f.short_name << " " << i << "," << j;
        }
}

TEST(Grib2mrv, VariableMajorAndTimeMajorFilesGiveEveryValue) {
    mrvtest::TempDir dir;
    gribmake::grid g;
    g.bits = 24;
    const std::vector<double> levels = {1000, 850, 500};
    const std::vector<message_case> cases = series(g, {"t", "u"}, levels, 3);
    std::vector<message_case> time_major;
    // Regroups the same messages by step. Within a step they keep their variable and level order,
    // so the two files differ in message order alone and must give the same mrv contents.
    for (int s = 0; s < 3; ++s)
        for (const message_case &c : cases)
            if (c.f.step == 6 * s) time_major.push_back(c);
    for (int bytes : {1, 2}) {
        for (const auto &[name, order] :
             std::vector<std::pair<std::string, std::vector<message_case>>>{
                 {"variable_major", cases}, {"time_major", time_major}}) {
            SCOPED_TRACE(name + " " + std::to_string(bytes));
            const std::string in = write_grib(dir, name + ".grib", order);
            const std::string out = dir.file(name + ".mrv");
            const nctest::run_result r =
                grib2mrv({in, "-o", out, "--bytes", std::to_string(bytes)});
            ASSERT_EQ(r.status, 0) << r.err;
            nctest::mrv_file f(out);
            ASSERT_NE(f.v, nullptr);
            ASSERT_EQ(f.v->NumVars, 2);
            ASSERT_EQ(f.v->NumTimes, 3);
            // The first message is a 't' in both orders, and 't' is expected first in both files;
            // the variable numbers used below depend on that.
            EXPECT_EQ(f.name(0), "t");
            EXPECT_EQ(f.name(1), "u");
            EXPECT_EQ(std::string(f.v->Units[0]), "K");
            EXPECT_EQ(f.v->VerticalSystem, 3);  // pressure levels
            EXPECT_EQ(f.v->Nl[0], 3);
            // Stamps: 2020-01-01 at 0, 6 and 12 hours.
            EXPECT_EQ(f.v->DateStamp[2], 20001);
            // Time stamps read as HHMMSS and date stamps as a two-digit year followed by the day
            // of the year: 12:00:00 on 1 January 2020 is 120000 and 20001.
            EXPECT_EQ(f.v->TimeStamp[2], 120000);
            // Walks the original list for both files, not the order written, so each message is
            // looked up by its own name, step and level whatever its place in the input.
            for (const message_case &c : cases) {
                const int var = c.f.short_name == "t" ? 0 : 1;
                // Level 0 is the lowest: 1000 hPa.
                const int lev = static_cast<int>(
                    std::find(levels.begin(), levels.end(), c.f.level) - levels.begin());
                compare_values(f, var, static_cast<int>(c.f.step / 6), lev, c, bytes);
            }
        }
    }
}

TEST(Grib2mrv, Grib1AndGrib2MissingPointsAndManyVariables) {
    mrvtest::TempDir dir;
    std::vector<message_case> cases;
    gribmake::grid g2;
    // Copied first and then given another sample, so that both editions describe the same points.
    // The messages alternate between the two, and all twelve variables have to fit the single grid
    // of one mrv file.
    gribmake::grid g1 = g2;
    g1.sample = "GRIB1";
    const char *names[12] = {"t", "u", "v", "q", "w", "z", "r", "vo", "d", "o3", "cc", "clwc"};
    for (int k = 0; k < 12; ++k) {
        message_case c;
        c.g = k % 2 ? g1 : g2;
        c.f.short_name = names[k];
        // The pattern of missing points shifts with k, so a mix-up of variables shows in the
        // pattern as well as in the values. For k = 3, point (1, 1) is missing since 1 + 1 + 3 =
        // 5, while point (0, 0) holds 30.
        c.f.value = [k](long i, long j) {
            return (i + j + k) % 5 == 0 ? gribmake::missing : 10.0 * k + i - j;
        };
        c.m = gribmake::make(c.g, c.f);
        // An empty message means it could not be made. Stopping here names the parameter at fault,
        // rather than leaving a failure to be traced from the twelve-variable file.
        ASSERT_FALSE(c.m.empty()) << names[k];
        cases.push_back(c);
    }
    const std::string in = write_grib(dir, "twelve.grib", cases);
    const std::string out = dir.file("twelve.mrv");
    const nctest::run_result r = grib2mrv({in, "-o", out, "--bytes", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    nctest::mrv_file f(out);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->NumVars, 12);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(f.name(k), names[k]);
        compare_values(f, k, 0, 0, cases[static_cast<size_t>(k)], 2);
    }
}

// Values of 1e30 or more that are not the message's missing points become
// missing points all the same (the format's mark), and are counted in a
// note naming the variable; missing points are not counted.
TEST(Grib2mrv, ValuesOf1e30OrMoreAreSaid) {
    mrvtest::TempDir dir;
    message_case c;
    c.f.value = [](long i, long j) {
        // Points (0, 0) and (1, 1) are huge and (3, 1) is the message's own missing point. The
        // note must therefore count 2 values, while the file ends up with 3 marks.
        if (i == j && i < 2) return 1e31;
        return i == 3 && j == 1 ? gribmake::missing : 250.0 + i;
    };
    c.g.bits = 24;
    c.m = gribmake::make(c.g, c.f);
    ASSERT_FALSE(c.m.empty());
    const std::string in = write_grib(dir, "huge.grib", {c});
    const std::string out = dir.file("huge.mrv");
    const nctest::run_result r = grib2mrv({in, "-o", out, "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("grib2mrv: " + in +
                         ": note: 't': 2 values of 1e30 or more are stored as missing, the "
                         "format's mark\n"),
              std::string::npos)
        << r.err;
    nctest::mrv_file f(out);
    ASSERT_NE(f.v, nullptr);
    const std::vector<float> g = f.grid(0, 0);
    // Counts marks by size, not by equality. The two huge values and the missing point make 3; any
    // other number means an ordinary value was lost or a huge one kept.
    EXPECT_EQ(std::count_if(g.begin(), g.end(), [](float v) { return v >= 1e30f; }), 3);
}

// Every grid point of the file where ecCodes puts it: values unique to each
// point (4 bytes, kept exactly) tell which message point a grid point is.
TEST(Grib2mrv, EveryGridPointLiesWhereEcCodesPutsIt) {
    // The expected projection code goes with each grid, since a wrong kind of projection could
    // still put a few points nearly right.
    struct grid_case {
        const char *what;
        gribmake::grid g;
        int projection;
    };
    std::vector<grid_case> cases;
    gribmake::grid ll;
    ll.ni = 12;
    ll.nj = 7;
    ll.lat_first = 30;
    ll.lat_last = 60;
    ll.j_positive = true;  // rows stored south to north
    // The columns cross the Greenwich meridian: 12 columns 2 degrees apart run from 350 to 372,
    // which is written as 12. The last longitude is smaller than the first, a case that plain
    // subtraction would get wrong.
    ll.lon_first = 350;
    ll.lon_last = 372 - 360;
    ll.dj = 5;
    cases.push_back({"regular, scanning north", ll, 1});
    gribmake::grid rot;
    rot.sample = "rotated_ll_pl_grib2";
    rot.type = "rotated_ll";
    rot.ni = 12;
    rot.nj = 9;
    rot.lat_first = 8;
    rot.lat_last = -8;
    rot.lon_first = -11;
    rot.lon_last = 11;
    rot.di = rot.dj = 2;
    rot.sp_lat = -35;
    rot.sp_lon = 15;
    cases.push_back({"rotated", rot, 4});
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
    ps.j_positive = true;  // ecCodes 2.28 places these points as if so
    cases.push_back({"polar stereographic", ps, 3});
    // Copied from the northern grid so that only the pole, the first latitude and the latitude of
    // true scale change.
    gribmake::grid pss = ps;
    pss.south_pole = true;
    pss.lat_first = -40;
    pss.lad = -60;
    cases.push_back({"polar stereographic, south", pss, 3});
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
    cases.push_back({"lambert", lam, 2});
    mrvtest::TempDir dir;
    for (const grid_case &c : cases) {
        SCOPED_TRACE(c.what);
        message_case mc;
        mc.g = c.g;
        mc.g.bits = 24;
        // Row and column are packed into one number, which can be undone as long as a row has
        // fewer than 500 points. The 24 bits set above keep the decoded value close enough to
        // round back to it.
        mc.f.value = [](long i, long j) { return 1000.0 * j + i; };
        mc.m = gribmake::make(mc.g, mc.f);
        gribmake::decoded truth;
        ASSERT_TRUE(gribmake::decode(mc.m, &truth));
        const std::string in = write_grib(dir, "grid.grib", {mc});
        const std::string out = dir.file("grid.mrv");
        const nctest::run_result r = grib2mrv({in, "-o", out, "--bytes", "4"});
        ASSERT_EQ(r.status, 0) << r.err;
        nctest::mrv_file f(out);
        ASSERT_NE(f.v, nullptr);
        EXPECT_EQ(f.v->Projection, c.projection);
        const int nr = f.v->Nr, nc = f.v->Nc;
        ASSERT_EQ(static_cast<size_t>(nr) * nc, truth.lat.size());
        std::vector<double> lat(truth.lat.size()), lon(truth.lat.size());
        ASSERT_EQ(
            mrvGridLatLonArray(f.v->Projection, f.v->ProjArgs, nr, nc, lat.data(), lon.data()), 1);
        const std::vector<float> grid = f.grid(0, 0);
        for (int row = 0; row < nr; ++row)
            for (int col = 0; col < nc; ++col) {
                const double v = f.at(grid, row, col, 0);
                // Undoes the packing: 5007 rounds to j = 5 after the division, and 5007 - 5000
                // leaves i = 7. The range check that follows guards the index into the message's
                // coordinates against an unexpected value.
                const long j = std::lround(v / 1000.0), i = std::lround(v - 1000.0 * j);
                ASSERT_TRUE(i >= 0 && i < c.g.ni && j >= 0 && j < c.g.nj) << v;
                const size_t k = static_cast<size_t>(j * c.g.ni + i);
                // The two layouts differ: mrv coordinates run down each column, message points
                // along each row. With 7 rows, row 2 and column 3 is entry 2 + 7 * 3 = 23 here.
                const size_t p = static_cast<size_t>(row + nr * col);
                ASSERT_NEAR(lat[p], truth.lat[k], 0.01) << "row " << row << " col " << col;
                // Longitudes may differ by whole turns, such as -120 against 240. The remainder
                // brings the difference to within half a turn, so only a real distance counts.
                ASSERT_LE(std::fabs(std::remainder(lon[p] - truth.lon[k], 360.0)), 0.01)
                    << "row " << row << " col " << col;
            }
        // Rows run north to south: the north-west corner is the northernmost
        // point of the first column.
        for (int row = 1; row < nr; ++row)
            EXPECT_GT(lat[0], lat[static_cast<size_t>(row)] - 1e-9) << row;
    }
}

// An oblate earth (WGS 84) is placed on its ellipsoid, the file's sphere
// fitted to it, and one line says how far its points lie at worst: every
// point within that distance of where PROJ puts the message's points (the
// first point and the spacing true at LaD on the ellipsoid; ecCodes 2.28
// places no point of an oblate polar stereographic grid).
TEST(Grib2mrv, AnOblateEarthIsSaidWithItsWorstDistance) {
    gribmake::grid ps;
    ps.sample = "polar_stereographic_pl_grib2";
    ps.type = "polar_stereographic";
    ps.ni = 60;
    ps.nj = 50;
    ps.lat_first = 30;
    ps.lon_first = -100;
    ps.lov = -45;
    ps.lad = 60;
    ps.dx = ps.dy = 100000;
    ps.j_positive = true;
    ps.shape_of_the_earth = 5;
    ps.bits = 24;
    message_case mc;
    mc.g = ps;
    mc.f.value = [](long i, long j) { return 1000.0 * j + i; };
    mc.m = gribmake::make(mc.g, mc.f);
    ASSERT_FALSE(mc.m.empty());
    const double d = 3.14159265358979323846 / 180.0;
    gribmake::decoded truth;
    // These parameters repeat the grid's settings above by hand: true scale at ps.lad, central
    // meridian ps.lov, the northern pole and the same ellipsoid. Change one side and the other
    // must follow, or the reference points belong to another grid.
    PJ *p = proj_create(nullptr, "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-45 +ellps=WGS84");
    ASSERT_NE(p, nullptr);
    const PJ_COORD first =
        proj_trans(p, PJ_FWD, proj_coord(ps.lon_first * d, ps.lat_first * d, 0, 0));
    // Steps in metres from the projected first point, northwards in j, and turns each position
    // back into degrees. The points are appended row by row so that entry j * ni + i matches the
    // packed value read back later. PROJ works in radians here, hence the factor d on the way in
    // and out.
    for (long j = 0; j < ps.nj; ++j)
        for (long i = 0; i < ps.ni; ++i) {
            const PJ_COORD o = proj_trans(
                p, PJ_INV, proj_coord(first.xy.x + i * ps.dx, first.xy.y + j * ps.dy, 0, 0));
            truth.lat.push_back(o.lp.phi / d);
            truth.lon.push_back(o.lp.lam / d);
        }
    proj_destroy(p);
    mrvtest::TempDir dir;
    const std::string in = write_grib(dir, "wgs84.grib", {mc});
    const std::string out = dir.file("wgs84.mrv");
    const nctest::run_result r = grib2mrv({in, "-o", out, "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string said = "grib2mrv: " + in +
                             ": 't': the ellipsoid of the grid mapping 'GRIB polar_stereographic "
                             "grid' is taken as the sphere of 6371 km an mrv file uses (grid "
                             "points move by up to ";
    // Must be an ASSERT: the distance is read from whatever follows this text, and taking a
    // substring beyond the end of a shorter message would throw.
    ASSERT_EQ(r.err.substr(0, said.size()), said) << r.err;
    const double km = std::stod(r.err.substr(said.size()));
    EXPECT_GT(km, 0.0);
    nctest::mrv_file f(out);
    ASSERT_NE(f.v, nullptr);
    EXPECT_EQ(f.v->Projection, 3);
    const int nr = f.v->Nr, nc = f.v->Nc;
    ASSERT_EQ(static_cast<size_t>(nr) * nc, truth.lat.size());
    std::vector<double> lat(truth.lat.size()), lon(truth.lat.size());
    ASSERT_EQ(mrvGridLatLonArray(3, f.v->ProjArgs, nr, nc, lat.data(), lon.data()), 1);
    const std::vector<float> grid = f.grid(0, 0);
    double worst = 0;
    for (int row = 0; row < nr; ++row)
        for (int col = 0; col < nc; ++col) {
            const double v = f.at(grid, row, col, 0);
            const long j = std::lround(v / 1000.0), i = std::lround(v - 1000.0 * j);
            ASSERT_TRUE(i >= 0 && i < ps.ni && j >= 0 && j < ps.nj) << v;
            const size_t k = static_cast<size_t>(j * ps.ni + i);
            const size_t p = static_cast<size_t>(row + nr * col);
            // The haversine formula on the mrv sphere. Whole turns in longitude do not matter to
            // it, so nothing is wrapped first. The cap at 1 below keeps a rounding excess from
            // making the arcsine undefined.
            const double h = std::pow(std::sin((truth.lat[k] - lat[p]) * d / 2), 2) +
                             std::cos(lat[p] * d) * std::cos(truth.lat[k] * d) *
                                 std::pow(std::sin((truth.lon[k] - lon[p]) * d / 2), 2);
            worst =
                std::fmax(worst, 2 * std::asin(std::sqrt(std::fmin(1.0, h))) * MRV_EARTH_RADIUS_KM);
        }
    std::printf("worst distance from PROJ's points: %.3f km; the line: %s", worst, r.err.c_str());
    EXPECT_LE(worst, km * 1.01 + 0.01);
    // The announced distance is tested from both sides: the line may neither understate the error
    // nor exaggerate it. An announced 10 km needs a measured worst between 9.89 and 10.11 km.
    EXPECT_GE(worst, km * 0.99 - 0.01);
}

// On depths --z counts from the lowest level, the deepest, as the page
// says: 1:2 of 5, 50 and 500 m are 500 and 50 m.
TEST(Grib2mrv, OnDepthsZCountsFromTheDeepestLevel) {
    gribmake::grid g;
    std::vector<message_case> cases;
    for (double depth : {5.0, 50.0, 500.0}) {
        message_case c;
        c.g = g;
        c.g.bits = 24;
        c.f.level_type = "depthBelowSea";
        c.f.level = depth;
        // Each field holds its own depth as its value, so the data itself tells which level was
        // stored where, independently of the vertical coordinates.
        c.f.value = [=](long, long) { return depth; };
        c.m = gribmake::make(c.g, c.f);
        ASSERT_FALSE(c.m.empty());
        cases.push_back(c);
    }
    mrvtest::TempDir dir;
    const std::string in = write_grib(dir, "depths.grib", cases), out = dir.file("d.mrv");
    const nctest::run_result r = grib2mrv({in, "-o", out, "--z", "1:2", "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    nctest::mrv_file f(out);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->Nl[0], 2);
    // Heights are in kilometres and negative below the surface: 500 m is -0.5 and 50 m is -0.05,
    // ascending as the level number grows.
    EXPECT_NEAR(f.v->VertArgs[0], -0.5, 1e-6);
    EXPECT_NEAR(f.v->VertArgs[1], -0.05, 1e-6);
    const std::vector<float> grid = f.grid(0, 0);
    EXPECT_NEAR(f.at(grid, 0, 0, 0), 500.0f, 1e-3);
    EXPECT_NEAR(f.at(grid, 0, 0, 1), 50.0f, 1e-3);
}

// Nothing is written beside the input: no index file, whatever the order.
TEST(Grib2mrv, WritesNothingBesideTheInput) {
    // Two directories, so that the listing of the input's directory can show a stray file without
    // the output being among the names.
    mrvtest::TempDir in_dir, out_dir;
    gribmake::grid g;
    std::vector<message_case> cases = series(g, {"t", "u"}, {850, 500}, 2);
    std::reverse(cases.begin(), cases.end());
    const std::string in = write_grib(in_dir, "data.grib", cases);
    const nctest::run_result r = grib2mrv({in, "-o", out_dir.file("out.mrv")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(in_dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"data.grib"});
    nctest::mrv_file f(out_dir.file("out.mrv"));
    ASSERT_NE(f.v, nullptr);
    EXPECT_EQ(f.v->NumVars, 2);
    EXPECT_EQ(f.v->NumTimes, 2);
}

// Level and step selections need variables with levels and steps.
TEST(Grib2mrv, SelectionsOfAxesNoVariableHasAreRefused) {
    mrvtest::TempDir dir;
    message_case c;
    c.f.short_name = "msl";
    c.f.level_type = "meanSea";
    c.f.level = 0;
    c.m = gribmake::make(c.g, c.f);
    const std::string in = write_grib(dir, "msl.grib", {c});
    const std::string out = dir.file("msl.mrv");
    const nctest::run_result r = grib2mrv({in, "-o", out, "--z", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "grib2mrv: " + in + ": --z: no variable converted has levels\n");
    EXPECT_FALSE(exists(out));
    // One validity time is a time axis of one step.
    const nctest::run_result ok = grib2mrv({in, "-o", out, "--t", "1"});
    EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(Grib2mrv, GridsAnMrvFileCannotHoldLeaveNoFile) {
    mrvtest::TempDir dir;
    message_case c;
    c.g.sample = "reduced_gg_pl_32_grib2";
    c.m = gribmake::make(c.g, c.f);
    const std::string in = write_grib(dir, "gauss.grib", {c});
    const std::string out = dir.file("gauss.mrv");
    const nctest::run_result r = grib2mrv({in, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "grib2mrv: " + in +
                         ": 't' lies on a Gaussian grid (reduced_gg, latitudes not evenly "
                         "spaced): regrid it onto a regular latitude-longitude grid first "
                         "(e.g. "
                         "cdo remapbil,r360x180)\n");
    EXPECT_FALSE(exists(out));
}

// Each limit of the file refused before anything is written, with one line.
TEST(Grib2mrv, LimitsAreRefusedBeforeAnythingIsWritten) {
    mrvtest::TempDir dir;
    struct limit_case {
        const char *what;
        std::vector<message_case> messages;
        const char *line;
    };
    std::vector<limit_case> cases;
    gribmake::grid small;
    // Very few points keep the 401 messages short. The last latitude and longitude are set along
    // with the counts because the corners have to agree with the number of points.
    small.ni = 3;
    small.nj = 2;
    small.lat_last = 45;
    small.lon_last = 14;
    small.bits = 8;
    {
        std::vector<message_case> m;
        // One step over the limit, an hour apart, so that each message has a validity time of its
        // own.
        for (int s = 0; s < 401; ++s) {
            message_case c;
            c.g = small;
            c.f.step = s;
            c.m = gribmake::make(small, c.f);
            m.push_back(c);
        }
        cases.push_back({"401 steps", m, "the selection has 401 time steps, more than the 400"});
    }
    {
        std::vector<double> levels;
        for (int k = 1; k <= 101; ++k) levels.push_back(k);
        std::vector<message_case> m;
        for (double lev : levels) {
            message_case c;
            c.g = small;
            c.f.level_type = "hybrid";
            c.f.level = lev;
            c.m = gribmake::make(small, c.f);
            m.push_back(c);
        }
        cases.push_back(
            {"101 levels", m, "'t' has 101 levels, more than the 100 an mrv file holds"});
    }
    for (const auto &[what, ni, nj] : std::vector<std::tuple<const char *, long, long>>{
             {"401 rows", 2, 401}, {"801 columns", 801, 2}}) {
        gribmake::grid g = small;
        g.ni = ni;
        g.nj = nj;
        // The fine spacing keeps the large grids in a small area: 801 columns reach from 10 to 18
        // degrees east and 401 rows from 50 down to 46 north. The corners are computed from the
        // counts for the same reason as above.
        g.di = 0.01;
        g.dj = 0.01;
        g.lat_first = 50;
        g.lat_last = 50 - 0.01 * static_cast<double>(nj - 1);
        g.lon_first = 10;
        g.lon_last = 10 + 0.01 * static_cast<double>(ni - 1);
        message_case c;
        c.g = g;
        c.m = gribmake::make(g, c.f);
        cases.push_back(
            {what, {c}, nj > 400 ? "more than the 400 rows" : "more than the 800 columns"});
    }
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file names are reused by each case, so an output left by one refusal would also fail
        // the cases after it.
        const std::string in = write_grib(dir, "limit.grib", c.messages);
        const std::string out = dir.file("limit.mrv");
        const nctest::run_result r = grib2mrv({in, "-o", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(exists(out));
    }
    // More than 30 variables named: bad usage.
    std::vector<std::string> args = {"in.grib", "-o", dir.file("x.mrv")};
    // The input named here is never made. Status 2 and the count of names show that the command
    // line is refused for itself, before the input matters.
    for (int k = 0; k < 31; ++k) {
        args.push_back("-v");
        args.push_back("v" + std::to_string(k));
    }
    const nctest::run_result r = grib2mrv(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("at most 30 variables can be converted (31 named with -v)"),
              std::string::npos)
        << r.err;
}

TEST(Grib2mrv, SelectorsAndYearShift) {
    mrvtest::TempDir dir;
    gribmake::grid g;
    g.bits = 24;
    std::vector<message_case> cases = series(g, {"t", "u"}, {850, 500}, 4);
    for (message_case &c : cases) {
        c.f.date = 19400101;  // before what an mrv file's stamps hold
        // The date is part of the encoded message, so setting it on the field is not enough: the
        // bytes are made again.
        c.m = gribmake::make(c.g, c.f);
    }
    const std::string in = write_grib(dir, "old.grib", cases);
    const std::string out = dir.file("old.mrv");
    nctest::run_result r = grib2mrv({in, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("1940"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
    // Ranges count from 1 and include both ends. Steps 2:4 with stride 2 leave 2 and 4, at 06:00
    // and 18:00; columns 2:6 are five and rows 1:3 three. The shift moves 1940 to 1960, which the
    // stamps can hold.
    r = grib2mrv({in, "-o", out, "-v", "u", "--shift-years", "20", "--t", "2:4", "--stride-t", "2",
                  "--x", "2:6", "--y", "1:3", "--bytes", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    nctest::mrv_file f(out);
    ASSERT_NE(f.v, nullptr);
    ASSERT_EQ(f.v->NumVars, 1);
    EXPECT_EQ(f.name(0), "u");
    ASSERT_EQ(f.v->NumTimes, 2);
    EXPECT_EQ(f.v->DateStamp[0], 60001);  // 1960-01-01
    EXPECT_EQ(f.v->TimeStamp[0], 60000);  // step 2: 06:00
    EXPECT_EQ(f.v->TimeStamp[1], 180000);
    EXPECT_EQ(f.v->Nc, 5);
    EXPECT_EQ(f.v->Nr, 3);
    EXPECT_FLOAT_EQ(f.v->ProjArgs[0], 50.0f);  // north: row 1
    EXPECT_FLOAT_EQ(f.v->ProjArgs[1],
                    360.0f - 12);  // west: column 2, 12 degrees east
    const std::vector<float> grid = f.grid(1, 0);
    // Step 4 (18 h), 850 hPa (the lowest), point i = 3, j = 2 of the message.
    const message_case &c = cases[2 * 4 + 3];
    // Index 11 follows from the order made by series: 't' fills the first 2 * 4 messages, then
    // come the four steps of 'u' at 850. These checks catch a change of that order before values
    // are compared.
    ASSERT_EQ(c.f.short_name, "u");
    ASSERT_EQ(c.f.level, 850);
    // The window starts at column 2, so its column index 2 is the message's i = 3; it starts at
    // row 1, so row index 2 is j = 2.
    EXPECT_NEAR(f.at(grid, 2, 2, 0), c.f.value(3, 2), 1e-3);
}

// --date picks the validity times within, as --t picks them by index.
TEST(Grib2mrv, ADateRangeChoosesTheValidityTimesWithin) {
    mrvtest::TempDir dir;
    gribmake::grid g;
    // 2020-01-01 at 0, 6, 12 and 18 h.
    const std::string in = write_grib(dir, "four.grib", series(g, {"t"}, {850}, 4));
    const std::string out = dir.file("four.mrv");
    nctest::run_result r =
        grib2mrv({in, "-o", out, "--date", "2020-01-01T06:00:00:2020-01-01T12:00:00"});
    ASSERT_EQ(r.status, 0) << r.err;
    {
        nctest::mrv_file f(out);
        ASSERT_NE(f.v, nullptr);
        // Both ends of the range count: 06:00 and 12:00 are the bounds themselves, and both are
        // kept.
        ASSERT_EQ(f.v->NumTimes, 2);
        EXPECT_EQ(f.v->DateStamp[0], 20001);
        EXPECT_EQ(f.v->TimeStamp[0], 60000);
        EXPECT_EQ(f.v->TimeStamp[1], 120000);
    }
    // A date without a time stands for the whole day, so all four times match, not midnight alone.
    r = grib2mrv({in, "-o", out, "--date", "2020-01-01"});
    ASSERT_EQ(r.status, 0) << r.err;
    {
        nctest::mrv_file f(out);
        ASSERT_NE(f.v, nullptr);
        EXPECT_EQ(f.v->NumTimes, 4);
    }
    r = grib2mrv({in, "-o", out, "--date", "2020-01-02"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no step within 2020-01-02"), std::string::npos) << r.err;
}

}  // namespace

// The output named as the input (or a link to it) is refused before
// anything is written; a shortName named twice is a usage error.
TEST(Grib2mrv, AnOutputThatIsTheInputAndANameGivenTwiceAreRefused) {
    mrvtest::TempDir dir;
    gribmake::grid g;
    const std::string in = write_grib(dir, "a.grb", series(g, {"t"}, {850}, 1));
    const std::string before = nctest::slurp(in);
    // The link's target is relative and is resolved from the directory that holds the link, so it
    // reaches the input made above.
    ASSERT_EQ(symlink("a.grb", dir.file("soft.grb").c_str()), 0);
    for (const std::string &out : {in, dir.file("soft.grb")}) {
        const nctest::run_result r = grib2mrv({in, "-o", out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "grib2mrv: " + out +
                             ": is the input file; nothing was written (give another output "
                             "name)\n");
        // Comparing the whole contents shows that the input was not truncated or overwritten,
        // which the error text alone would not prove.
        EXPECT_EQ(nctest::slurp(in), before);
    }
    const nctest::run_result twice = grib2mrv({in, "-o", dir.file("o.mrv"), "-v", "t", "-v", "t"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.err, "grib2mrv: -v t: the variable is named twice\n"
                         "Try 'grib2mrv --help' for more information.\n");
    const nctest::run_result dash = grib2mrv({in, "-o", "-"});
    EXPECT_EQ(dash.status, 2);
    EXPECT_NE(dash.err.find("-o -: an mrv file cannot be written to standard output"),
              std::string::npos)
        << dash.err;
    const std::vector<std::string> left = nctest::files_in(dir.path());
    EXPECT_EQ(left, (std::vector<std::string>{"a.grb", "soft.grb"}));
}
