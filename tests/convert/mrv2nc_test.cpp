// mrv2nc_test.cpp - mrv2nc run as a program: NetCDF to mrv (nc2mrv) and
// back give the coordinates, times and missing points of the input and its
// values within one packing step; files of other producers (other
// projections, level runs of their own) come out as CF files that ncdump
// reads; and the failures.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host_grid.h"
#include "nc_read.h"
#include "nc_test_support.h"

using nctest::nc_reader;
using nctest::run_result;

namespace {

// Loads one whole variable through the ncb calls, in the order they need: open, describe, read,
// close. The helper returns a value, so gtest's ASSERT macros, which need a void function, cannot
// stop it here. A failed step is recorded with its reason and the caller still gets g.
ncb::grid read_var(const std::string &path, const std::string &name) {
    ncb::nc_file f;
    ncb::var_info v;
    ncb::grid g;
    std::string why;
    EXPECT_TRUE(ncb::open_file(path, &f, &why)) << why;
    EXPECT_TRUE(ncb::describe_variable(f, name, &v, &why)) << name << ": " << why;
    EXPECT_TRUE(ncb::read_grid(f, v, {}, &g, &why)) << name << ": " << why;
    ncb::close_file(&f);
    return g;
}

// Compares variable `name` of two files: the same axes and coordinates, the
// same dates, the same missing points, and values within the packing step
// of each grid of the input (1-byte codes over the grid's whole range).
void expect_same(const std::string &a_path, const std::string &b_path, const std::string &name) {
    SCOPED_TRACE(name);
    // File a sets the standard: its coordinates, its missing points and the range of each of its
    // grids decide what b must hold.
    const ncb::grid a = read_var(a_path, name), b = read_var(b_path, name);
    for (int ax = 0; ax < 4; ++ax) {
        // These two are ASSERTs because the loops below index both files' data with a's counts. A
        // failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(a.axes[ax].present, b.axes[ax].present) << "axis " << ax;
        ASSERT_EQ(a.count[ax], b.count[ax]) << "axis " << ax;
        // Dates are compared rather than raw time numbers, since the two files may count time in
        // different units: mrv2nc writes seconds where an input can have hours. The other axes
        // must match exactly, with no tolerance.
        if (ax == ncb::axis_t)
            EXPECT_EQ(a.axes[ax].dates, b.axes[ax].dates);
        else
            EXPECT_EQ(a.axes[ax].coords, b.axes[ax].coords) << "axis " << ax;
    }
    EXPECT_EQ(a.units, b.units);
    // Points in one grid. The data hold count[3] such grids one after another, so grid l covers
    // the points from l * grid up to (l + 1) * grid.
    const size_t grid = a.count[0] * a.count[1] * a.count[2];
    size_t missing = 0;
    for (size_t l = 0; l < a.count[3]; ++l) {
        // The range starts inside out, so the first present point sets both ends. A grid with no
        // present point keeps hi below lo and gets a step of 0.
        float lo = 1e30f, hi = -1e30f;
        for (size_t p = l * grid; p < (l + 1) * grid; ++p)
            if (a.data[p] != a.missing) {
                lo = std::fmin(lo, a.data[p]);
                hi = std::fmax(hi, a.data[p]);
            }
        // A grid running from 0 to 25.4 has a step of 0.1, so its values may differ by about
        // 0.1002. A constant grid has a step of 0 and leaves just the 1e-4 allowance for rounding.
        const float step = hi > lo ? (hi - lo) / 254.0f : 0.0f;
        for (size_t p = l * grid; p < (l + 1) * grid; ++p) {
            // Each file is tested against its own missing value, so the two may mark absent points
            // with different numbers. What must agree is which points are absent.
            ASSERT_EQ(a.data[p] == a.missing, b.data[p] == b.missing) << "point " << p;
            if (a.data[p] == a.missing) {
                ++missing;
                continue;
            }
            ASSERT_NEAR(b.data[p], a.data[p], step * 1.001f + 1e-4f) << "point " << p;
        }
    }
    (void)missing;
}

// Counts over all steps and levels together, by exact comparison with the missing value that was
// read along with the data.
size_t count_missing(const std::string &path, const std::string &name) {
    const ncb::grid g = read_var(path, name);
    size_t n = 0;
    for (float x : g.data) n += x == g.missing;
    return n;
}

// A file written by the library itself.
struct mrv_spec {
    // By default a small grid of 3 rows and 4 columns. The expected values in the tests below are
    // worked out for this size.
    int nr = 3, nc = 4, projection = 1, vertical = 1;
    std::vector<float> proj, vert;
    // names, units, nl and lowlev run in parallel, one entry per variable, and dates and times
    // likewise, one per step. write_mrv takes the counts from names and dates and does not check
    // the others, so they must be at least as long.
    std::vector<std::string> names, units;
    std::vector<int> nl, lowlev, dates, times;
};

// Value written at (step, var, row, col, lev).
float value_of(int t, int var, int row, int col, int lev) {
    // Grows with every index, so a grid's largest value lies at its last row, last column and top
    // level. Step 1, variable 2, row 2, column 3, level 1 gives 1000 + 200 + 10 + 8 + 3 = 1221.
    return 1000.0f * t + 100.0f * var + 10.0f * lev + 4.0f * row + col;
}

// Fills the library's struct first, then creates the file from it, writes the grids step by step
// and closes it. Needs at least one row, column and level per variable, since the first point of
// each grid is overwritten.
void write_mrv(const std::string &path, const mrv_spec &s) {
    mrvstruct *v = mrvNewStruct();
    ASSERT_NE(v, nullptr);
    v->NumTimes = static_cast<int>(s.dates.size());
    v->NumVars = static_cast<int>(s.names.size());
    v->Nr = s.nr;
    v->Nc = s.nc;
    for (int i = 0; i < v->NumVars; ++i) {
        v->Nl[i] = s.nl[static_cast<size_t>(i)];
        v->LowLev[i] = s.lowlev[static_cast<size_t>(i)];
        // At most 9 characters of a name and 19 of a unit are copied, so longer ones in a spec
        // would not come back whole.
        std::strncpy(v->VarName[i], s.names[static_cast<size_t>(i)].c_str(), 9);
        std::strncpy(v->Units[i], s.units[static_cast<size_t>(i)].c_str(), 19);
    }
    for (int t = 0; t < v->NumTimes; ++t) {
        v->DateStamp[t] = s.dates[static_cast<size_t>(t)];
        v->TimeStamp[t] = s.times[static_cast<size_t>(t)];
    }
    v->Projection = s.projection;
    // Just the arguments the spec gives are set; the others stay as mrvNewStruct left them.
    for (size_t k = 0; k < s.proj.size(); ++k) v->ProjArgs[k] = s.proj[k];
    v->VerticalSystem = s.vertical;
    for (size_t k = 0; k < s.vert.size(); ++k) v->VertArgs[k] = s.vert[k];
    // Standard output is captured so that the test can require the library to print nothing. An
    // ASSERT that fails inside the lambda leaves the lambda alone, and the struct is still freed
    // below.
    const std::string said = mrvtest::capture_stdout([&] {
        ASSERT_EQ(mrvCreateFile(path.c_str(), v), 1);
        for (int t = 0; t < v->NumTimes; ++t)
            for (int var = 0; var < v->NumVars; ++var) {
                // Rows vary fastest, then columns, then levels. With 3 rows and 4 columns, row 2,
                // column 3, level 1 is at 2 + 3 * (3 + 4) = 23, the last of 24 points.
                std::vector<float> g(static_cast<size_t>(s.nr * s.nc * v->Nl[var]));
                for (int lev = 0; lev < v->Nl[var]; ++lev)
                    for (int col = 0; col < s.nc; ++col)
                        for (int row = 0; row < s.nr; ++row)
                            g[static_cast<size_t>(row + s.nr * (col + s.nc * lev))] =
                                value_of(t, var, row, col, lev);
                g[0] = 1.0e35f;  // the north-west corner of the bottom level is missing
                ASSERT_EQ(mrvWriteGrid(v, t, var, g.data()), 1);
            }
        ASSERT_EQ(mrvCloseFile(v), 1);
    });
    EXPECT_EQ(said, "");
    mrvFreeStruct(v);
}

}  // namespace

TEST(Mrv2nc, TheSampleOceanComesBackFromItsMrvFile) {
    mrvtest::TempDir dir;
    const std::string ocean = dir.file("ocean.nc"), mrv = dir.file("ocean.mrv"),
                      back = dir.file("back.nc");
    // Each program reads what the one before it wrote, so a failure stops the test before the next
    // one runs on a file that is not there.
    ASSERT_EQ(nctest::run(MAKE_OCEAN_PATH, {ocean}).status, 0);
    run_result r = nctest::nc2mrv({ocean, "-o", mrv});
    ASSERT_EQ(r.status, 0) << r.err;
    r = nctest::mrv2nc({mrv, "-o", back});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    for (const char *name : {"temp", "salt", "ssh", "u", "v"}) expect_same(ocean, back, name);
    // The land is there, and grows with depth.
    EXPECT_GT(count_missing(back, "ssh"), 0u);
    // temp has a depth axis and ssh has none, so this count adds up the land of every level.
    EXPECT_GT(count_missing(back, "temp"), 8 * count_missing(back, "ssh"));
    nc_reader out(back);
    EXPECT_EQ(out.dims("temp"), (std::vector<std::string>{"time", "depth", "lat", "lon"}));
    EXPECT_EQ(out.dims("ssh"), (std::vector<std::string>{"time", "lat", "lon"}));
    EXPECT_EQ(out.text("depth", "positive"), "down");
    EXPECT_EQ(out.text("depth", "units"), "m");
    EXPECT_EQ(out.text("temp", "units"), "degC");
    // The fill value is a float. Compared with the double 1.0e35 it would differ, since the float
    // nearest to that number is not the same number.
    EXPECT_EQ(out.number("temp", "_FillValue"), 1.0e35f);
}

// On a terminal mrv2nc tells each step as nc2mrv does, and ends the line
// with what it wrote; off a terminal it says nothing (above).
TEST(Mrv2nc, OnATerminalAProgressLineTellsTheSteps) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "grid.cdl", "grid.nc"), mrv = dir.file("g.mrv"),
                      back = dir.file("back.nc");
    run_result r = nctest::nc2mrv({in, "-o", mrv, "-v", "g"});
    ASSERT_EQ(r.status, 0) << r.err;
    int master = -1;
    // Output still waiting in stdout is written before the fork, so the child does not inherit a
    // copy of it.
    std::fflush(stdout);
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // execl comes back only if it fails. _exit then ends the child at once, without running
        // the rest of the tests in a second process, and the 127 shows up in the status check
        // below.
        execl(MRV2NC_PATH, MRV2NC_PATH, mrv.c_str(), "-o", back.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string screen;
    // The screen is read to its end before waitpid: a child blocked on a full terminal buffer
    // would never exit. On Linux the read fails with an error once the child's side is closed, so
    // any result that is not positive ends the loop.
    char buf[256];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) screen.append(buf, static_cast<size_t>(n));
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0) << screen;
    EXPECT_NE(screen.find("mrv2nc: step 6 of 6"), std::string::npos) << screen;
    // The carriage return and the erase sequence clear the progress line before the final message
    // takes its place.
    const std::string done = "\r\033[Kmrv2nc: done: 6 grids written to " + back;
    ASSERT_NE(screen.find(done), std::string::npos) << screen;
    // Nothing may follow the message but the line end, which the terminal turns from \n into \r\n.
    EXPECT_EQ(screen.substr(screen.find(done) + done.size()), "\r\n");
}

TEST(Mrv2nc, StandardTimesPressuresAndHeightsComeBackEqual) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "roundtrip.cdl", "rt.nc");
    // An mrv file has a single VerticalSystem, so depths, pressures and heights each go through a
    // file of their own. ssh travels with the depths as a variable without levels.
    const struct {
        std::vector<std::string> vars;
        const char *level;
        std::vector<double> values;
    } cases[] = {
        {{"ocean_t", "ssh"}, "depth", {0, 10, 250}},
        {{"air_t"}, "plev", {1000, 850, 500}},
        {{"cloud"}, "height", {0, 1.5, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        // The names are the same for each case, so later cases also require both programs to write
        // over files that exist.
        const std::string mrv = dir.file("rt.mrv"), back = dir.file("back.nc");
        std::vector<std::string> args = {in, "-o", mrv};
        for (const std::string &v : c.vars) args.insert(args.end(), {"-v", v});
        run_result r = nctest::nc2mrv(args);
        ASSERT_EQ(r.status, 0) << r.err;
        r = nctest::mrv2nc({mrv, "-o", back});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string &v : c.vars) expect_same(in, back, v);
        nc_reader a(in), b(back);
        EXPECT_EQ(b.values(c.level), c.values);
        EXPECT_EQ(b.values(c.level), a.values(c.level));
        EXPECT_EQ(b.values("lon"), a.values("lon"));
        EXPECT_EQ(b.values("lat"), a.values("lat"));
        // Seconds since the first step, which the units name.
        std::vector<double> hours = a.values("time"), want;
        // The input counts hours and mrv2nc counts seconds from the first step: hours 18 and 24
        // would become 0 and 21600.
        for (double h : hours) want.push_back((h - hours[0]) * 3600.0);
        EXPECT_EQ(b.values("time"), want);
        EXPECT_EQ(b.text("time", "units"), "seconds since 1999-12-31 18:00:00");
        EXPECT_EQ(b.text("time", "calendar"), "standard");
    }
    // Makes sure the input really has missing points, 36 of them, so that the comparison of
    // missing points above has something to compare.
    EXPECT_EQ(count_missing(in, "ocean_t"), 3u * (3 * 3 + 4 - 1));
}

// A file of another producer: a cylindrical equidistant projection with its
// west boundary positive to the west, equally spaced levels in km, and
// variables on runs of levels of their own.
TEST(Mrv2nc, VariablesOnTheirOwnRunsOfLevelsGetTheirOwnLevelAxes) {
    mrvtest::TempDir dir;
    mrv_spec s;
    s.proj = {60, 20, 10, 10};  // north 60, west 20 (20 W), 10-degree steps
    s.vert = {0.5f, 1.0f};      // levels at 0.5, 1.5, 2.5 km
    // The names are chosen to clash: lat is also a coordinate's name, "a b" has a space, and A
    // comes twice. The output must rename them, and long_name keeps the original where the name
    // changed.
    s.names = {"A", "B", "lat", "a b", "A"};
    s.units = {"K", "m s-1", "", "1", "K"};
    s.nl = {3, 2, 1, 1, 3};
    // The lowest level of each variable, counted from 0. B starts at level 1, so its two levels
    // are 0.5 + 1 = 1.5 km and 2.5 km, and it needs a second height axis.
    s.lowlev = {0, 1, 2, 0, 0};
    // Dates are a two-digit year and a day of the year, so 1 is the first day of 2000. From noon
    // that day to midnight, the start of day 2, is 43200 seconds.
    s.dates = {1, 2};
    s.times = {120000, 0};
    const std::string mrv = dir.file("other.mrv"), out = dir.file("other.nc");
    write_mrv(mrv, s);
    const run_result r = nctest::mrv2nc({mrv, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    nc_reader nc(out);
    // The longitudes run on past 360 instead of falling back to 0 and 10, so the axis keeps
    // rising.
    EXPECT_EQ(nc.values("lon"), (std::vector<double>{340, 350, 360, 370}));
    // The variable called lat keeps its name; the coordinate steps aside.
    EXPECT_EQ(nc.values("lat_2"), (std::vector<double>{40, 50, 60}));
    EXPECT_EQ(nc.values("height"), (std::vector<double>{0.5, 1.5, 2.5}));
    EXPECT_EQ(nc.values("height_2"), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(nc.text("height", "units"), "km");
    EXPECT_EQ(nc.text("height", "positive"), "up");
    EXPECT_EQ(nc.values("time"), (std::vector<double>{0, 43200}));
    EXPECT_EQ(nc.text("time", "units"), "seconds since 2000-01-01 12:00:00");
    EXPECT_EQ(nc.dims("A"), (std::vector<std::string>{"time", "height", "lat_2", "lon"}));
    EXPECT_EQ(nc.dims("B"), (std::vector<std::string>{"time", "height_2", "lat_2", "lon"}));
    // One level gives no level dimension, even though this variable lies on level 2.
    EXPECT_EQ(nc.dims("lat"), (std::vector<std::string>{"time", "lat_2", "lon"}));
    EXPECT_EQ(nc.dims("a_b"), (std::vector<std::string>{"time", "lat_2", "lon"}));
    EXPECT_EQ(nc.dims("A_2"), (std::vector<std::string>{"time", "height", "lat_2", "lon"}));
    EXPECT_EQ(nc.text("a_b", "long_name"), "a b");
    EXPECT_EQ(nc.text("A_2", "long_name"), "A");
    EXPECT_EQ(nc.text("A", "long_name"), "<none>");
    EXPECT_EQ(nc.text("B", "units"), "m s-1");
    EXPECT_EQ(nc.text("lat", "units"), "<none>");
    // Values: latitudes run south to north, so file row r is index 2 - r.
    const char *names[] = {"A", "B", "lat", "a_b", "A_2"};
    for (int var = 0; var < 5; ++var) {
        const std::vector<double> vals = nc.values(names[var]);
        const int nl = s.nl[static_cast<size_t>(var)];
        // Two steps, nl levels and 12 points: 72 values for A. A variable without a level
        // dimension fits the same sum with nl = 1.
        ASSERT_EQ(vals.size(), static_cast<size_t>(2 * nl * 12)) << names[var];
        for (int t = 0; t < 2; ++t)
            for (int lev = 0; lev < nl; ++lev)
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 4; ++i) {
                        const int row = 2 - j;
                        const double got =
                            vals[static_cast<size_t>(((t * nl + lev) * 3 + j) * 4 + i)];
                        // The corner that write_mrv marks as missing. It is row 0 in the mrv file
                        // but the last latitude in the output, since the rows are turned over.
                        if (row == 0 && i == 0 && lev == 0) {
                            EXPECT_EQ(got, 1.0e35f) << names[var];
                            continue;
                        }
                        // Packed in one byte over the grid's range.
                        const float range =
                            value_of(t, var, 2, 3, nl - 1) - value_of(t, var, 0, 1, 0);
                        // The smallest value present is in column 1, as the corner is missing. For
                        // A the range is 31 - 1 = 30, which allows an error of about 0.12.
                        EXPECT_NEAR(got, value_of(t, var, row, i, lev), range / 254.0 + 1e-3)
                            << names[var] << " t " << t << " lev " << lev << " row " << row
                            << " col " << i;
                    }
    }
}

TEST(Mrv2nc, OtherProjectionsGetRowsAndColumnsAndGenericLevels) {
    mrvtest::TempDir dir;
    mrv_spec s;
    // Rotated and turned about its centre: no CF grid mapping says that
    // (projections 2 to 4 otherwise get theirs, see core_test.cpp).
    s.projection = 4;
    s.proj = {10, -20, 1, 1, 45, 10, 30};
    s.vertical = 0;
    // First level and spacing, in no stated unit. With the lowest level at 1 the two levels are 5
    // + 2 = 7 and 9.
    s.vert = {5, 2};
    s.names = {"Q"};
    s.units = {"g kg-1"};
    s.nl = {2};
    s.lowlev = {1};
    s.dates = {99365};
    s.times = {235959};
    const std::string mrv = dir.file("rotated.mrv"), out = dir.file("rotated.nc");
    write_mrv(mrv, s);
    const run_result r = nctest::mrv2nc({mrv, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    nc_reader nc(out);
    EXPECT_FALSE(nc.has_var("lat"));
    EXPECT_FALSE(nc.has_var("lon"));
    EXPECT_EQ(nc.values("row"), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(nc.values("column"), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(nc.values("level"), (std::vector<double>{7, 9}));
    EXPECT_EQ(nc.dims("Q"), (std::vector<std::string>{"time", "level", "row", "column"}));
    EXPECT_EQ(nc.text("time", "units"), "seconds since 1999-12-31 23:59:59");
    // Rows keep the file's order here: row 1, the north edge, comes first.
    const std::vector<double> q = nc.values("Q");
    // The points are laid out by level, row and column, 12 to a level, so q[4] is row 1, column 0,
    // and q[23] is the last point of the upper level. The grid's range is 21 - 1 = 20, and a
    // packing step of about 0.08 stays within the 0.1 allowed.
    EXPECT_EQ(q[0], 1.0e35f);
    EXPECT_NEAR(q[1], value_of(0, 0, 0, 1, 0), 0.1);
    EXPECT_NEAR(q[4], value_of(0, 0, 1, 0, 0), 0.1);
    EXPECT_NEAR(q[12 + 11], value_of(0, 0, 2, 3, 1), 0.1);

    // ncdump reads the header independently of the test's own reader, and shows the types too: the
    // f in 1.e+35f says the fill value is a float.
    const run_result d = nctest::run(NCDUMP_PATH, {"-h", out});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find(":Conventions = \"CF-1.8\" ;"), std::string::npos) << d.out;
    // The recorded command must end the attribute. Whatever comes before it is not compared.
    EXPECT_NE(d.out.find(": mrv2nc " + mrv + " -o " + out + "\" ;"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(":mrv_projection = 4 ;"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("Q:_FillValue = 1.e+35f ;"), std::string::npos) << d.out;
}

TEST(Mrv2nc, FailuresSayWhyAndLeaveNoFile) {
    mrvtest::TempDir dir;
    const std::string junk = dir.file("junk.mrv");
    mrvtest::write_file(junk, std::vector<unsigned char>(64, 'x'));
    // A file that ends inside its grids.
    mrv_spec s;
    s.proj = {60, 20, 10, 10};
    s.vert = {0, 1};
    s.names = {"A"};
    s.units = {"K"};
    s.nl = {1};
    s.lowlev = {0};
    s.dates = {1, 2};
    s.times = {0, 0};
    const std::string cut = dir.file("cut.mrv");
    write_mrv(cut, s);
    std::vector<unsigned char> bytes = mrvtest::read_file(cut);
    // Ten bytes less leave the header and the first grid whole, so the error must name step 2, the
    // last grid in the file.
    bytes.resize(bytes.size() - 10);
    mrvtest::write_file(cut, bytes);

    // Status 1 is for files that cannot be read or written, 2 for a wrong command line. Just the
    // start of each message is compared where the rest gives a detail from elsewhere.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    } cases[] = {
        {{dir.file("none.mrv"), "-o", dir.file("o.nc")},
         1,
         "mrv2nc: " + dir.file("none.mrv") + ": no such file\n"},
        {{junk, "-o", dir.file("o.nc")}, 1, "mrv2nc: " + junk + ": not an mrv file"},
        {{cut, "-o", dir.file("o.nc")}, 1, "mrv2nc: " + cut + ": step 2 variable 1 (A): "},
        {{cut, "-o", dir.file("no/such/folder.nc")},
         1,
         "mrv2nc: " + dir.file("no/such/folder.nc") + ": "},
        {{cut},
         2,
         "mrv2nc: no output file (-o OUT.nc)\nTry 'mrv2nc --help' for more information.\n"},
        {{"-o", dir.file("o.nc")}, 2, "mrv2nc: no input file\n"},
    };
    for (const auto &c : cases) {
        const run_result r = nctest::mrv2nc(c.args);
        EXPECT_EQ(r.status, c.status) << c.err_start;
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
        EXPECT_EQ(r.out, "");
        // Checked after each case, so a partial output is caught at the case that left it. The cut
        // file matters most here, because its first grid can be read before the failure comes.
        EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"cut.mrv", "junk.mrv"}));
    }
}
