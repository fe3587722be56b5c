// edges_test.cpp - the NetCDF bridge on the edges of what files hold: marks
// written in another type than their variable, levels of two families,
// sizes whose products wrap, signals and file-size limits during a write,
// the permissions of a replaced file, levels ordered by `positive`,
// pressures reaching 0 mb, groups, and steps without a date.  Every
// fixture is CDL written here and turned into NetCDF with ncgen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nc_test_support.h"

using nctest::mrv_file;
using nctest::run_result;

namespace {

// A 3 x 3 grid on lon and lat (0, 1, 2 each), with the caller's extra
// dimensions, variables and data.
std::string grid3(const std::string &dims, const std::string &vars, const std::string &data) {
    return "netcdf f {\ndimensions:\n lon = 3 ; lat = 3 ;\n" + dims +
           "variables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
           " float lat(lat) ; lat:units = \"degrees_north\" ;\n" +
           vars + "data:\n lon = 0, 1, 2 ;\n lat = 0, 1, 2 ;\n" + data + "}\n";
}

bool missing(float x) { return x >= 1.0e30f; }

}  // namespace

// A missing_value written without a type suffix in CDL is a double; on a
// float variable it marks the float nearest to it, as netCDF-C and xarray
// read it.  The other values keep their own size.
TEST(Nc2mrvEdges, MarksInAnotherTypeThanTheVariableAreComparedInItsType) {
    const struct {
        const char *decl;  // the variable v, its attributes
        const char *values;
        std::vector<bool> missing;  // of the first three values (row 2)
        float second;               // the second value as read
    } cases[] = {
        {"float v(lat, lon) ; v:missing_value = 1e20 ;", "1e20, 2, 3", {true, false, false}, 2.0f},
        {"float v(lat, lon) ; v:_FillValue = 1e20f ; v:missing_value = 1e20 ;",
         "5, 1e20, 3",
         {false, true, false},
         0.0f},
        {"short v(lat, lon) ; v:missing_value = -999. ;", "-999, 2, 3", {true, false, false}, 2.0f},
        {"byte v(lat, lon) ; v:_Unsigned = \"true\" ; v:missing_value = 255 ;",
         "-1, 2, 3",
         {true, false, false},
         2.0f},
        // A mark the type cannot hold marks nothing.
        {"short v(lat, lon) ; v:missing_value = 1e20 ;", "-1, 2, 3", {false, false, false}, 2.0f},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in =
            nctest::cdl_to_nc(dir,
                              grid3("", std::string(" ") + c.decl + "\n",
                                    std::string(" v = ") + c.values + ", 4, 5, 6, 7, 8, 9 ;\n"),
                              "m.nc");
        const std::string out = dir.file("m.mrv");
        const run_result r = nctest::nc2mrv({in, "-o", out});
        ASSERT_EQ(r.status, 0) << c.decl << ": " << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        const std::vector<float> g = m.grid(0, 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(missing(m.at(g, 2, k, 0)), c.missing[static_cast<size_t>(k)])
                << c.decl << " value " << k;
        // The grid keeps the spread of its valid values: 9 is read as 9.
        EXPECT_NEAR(m.at(g, 0, 2, 0), 9.0f, 0.1f) << c.decl;
        if (!c.missing[1]) {
            EXPECT_NEAR(m.at(g, 2, 1, 0), c.second, 0.1f) << c.decl;
        }
    }
}

// Dimensions of 2^21 x 2^21 x 2^22 points multiply to 2^64, which wraps to
// 0 in 64 bits: the count is refused before anything is read.  The file is
// netCDF-4, whose unwritten chunks take no room.
TEST(Nc2mrvEdges, SizesWhoseProductWrapsRoundAreRefusedBeforeReading) {
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(
        dir,
        "netcdf huge {\ndimensions:\n lon = 2097152 ; lat = 2097152 ; lev = 4194304 ;\n"
        "variables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
        " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
        " float lev(lev) ; lev:units = \"m\" ; lev:positive = \"up\" ;\n"
        " float v(lev, lat, lon) ; v:_ChunkSizes = 1, 64, 64 ;\n}\n",
        "huge.nc", "nc4");
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("huge.mrv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": 'v' selects 2097152 x 2097152 x 4194304 x 1 points, more than this "
                         "machine can address; select fewer with --x, --y, --z and --t\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"huge.nc"});
}

namespace {

struct outcome {
    int status = -1;  // exit status, -1 when the program did not exit
    int signal = 0;   // the signal that ended it, 0 when none
    bool sent = false;
    std::string err;
};

// Runs prog with args under a file-size limit (RLIM_INFINITY: none); with
// `sig`, sends it as soon as a file whose name starts with `prefix`
// appears in `dir`.  Standard error is a pipe, which no limit applies to.
outcome run_stopped(const std::string &prog, const std::vector<std::string> &args, rlim_t fsize,
                    int sig, const std::string &dir, const std::string &prefix) {
    outcome o;
    int p[2];
    if (pipe(p) != 0) return o;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        dup2(p[1], STDERR_FILENO);
        struct rlimit rl = {fsize, fsize};
        if (fsize != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &rl);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(prog.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(p[1]);
    int ws = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &ws, sig ? WNOHANG : 0);
        if (done == pid) break;
        if (done < 0) return o;
        if (!o.sent)
            for (const std::string &name : nctest::files_in(dir))
                if (name.rfind(prefix, 0) == 0) {
                    kill(pid, sig);
                    o.sent = true;
                    break;
                }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (WIFEXITED(ws)) o.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) o.signal = WTERMSIG(ws);
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) o.err.append(buf, static_cast<size_t>(n));
    close(p[0]);
    return o;
}

// A 800 x 400 grid of 40 steps (netCDF-4, its values unwritten), whose
// export takes long enough to be stopped half-way.
std::string large_grid(const mrvtest::TempDir &dir, const std::string &name, int steps) {
    std::string lon, lat, time;
    for (int i = 0; i < 800; ++i) lon += (i ? ", " : "") + std::to_string(i * 0.25);
    for (int j = 0; j < 400; ++j) lat += (j ? ", " : "") + std::to_string(-50 + j * 0.25);
    for (int t = 0; t < steps; ++t) time += (t ? ", " : "") + std::to_string(t);
    return nctest::cdl_to_nc(
        dir,
        "netcdf big {\ndimensions:\n lon = 800 ; lat = 400 ; time = " + std::to_string(steps) +
            " ;\nvariables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
            " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
            " double time(time) ; time:units = \"days since 2000-01-01\" ;\n"
            " float big(time, lat, lon) ; big:_ChunkSizes = 1, 400, 800 ;\ndata:\n time = " +
            time + " ;\n lon = " + lon + " ;\n lat = " + lat + " ;\n}\n",
        name, "nc4");
}

}  // namespace

// A signal or the file-size limit during the write leaves no temporary file
// behind; an earlier output stays as it was.
TEST(Nc2mrvEdges, SignalsAndTheFileSizeLimitLeaveNoTemporaryFile) {
    mrvtest::TempDir dir;
    const std::string in = large_grid(dir, "big.nc", 40), out = dir.file("big.mrv");
    mrvtest::write_file(out, {'o', 'l', 'd'});
    const std::string plugin = WRITEMRV_PATH;
    std::vector<std::string> args = {in, "-o", out, "--plugin", plugin};
    if (nctest::via_plugin()) args.push_back("--via-plugin");
    // Through nc2mrv, then mrv2nc on a file nc2mrv made.  A write that
    // crosses the limit is cut short and fails as such; one that starts at
    // the limit raises SIGXFSZ (a limit of 0: the very first write).
    const outcome cut = run_stopped(NC2MRV_PATH, args, 100000, 0, dir.path(), "");
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"big.mrv", "big.nc"}));
    const outcome limited = run_stopped(NC2MRV_PATH, args, 0, 0, dir.path(), "");
    EXPECT_EQ(limited.status, 1) << limited.err;
    EXPECT_EQ(limited.err, "nc2mrv: " + out +
                               ": the file size limit was reached (ulimit -f); nothing was "
                               "written\n");
    EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"big.mrv", "big.nc"}));
    EXPECT_EQ(mrvtest::read_file(out), (std::vector<unsigned char>{'o', 'l', 'd'}));
    for (int sig : {SIGINT, SIGTERM, SIGABRT}) {
        const outcome o =
            run_stopped(NC2MRV_PATH, args, RLIM_INFINITY, sig, dir.path(), ".nc2mrv-");
        ASSERT_TRUE(o.sent) << "the export ended before it could be stopped: " << o.err;
        EXPECT_EQ(o.signal, sig) << o.err;
        EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"big.mrv", "big.nc"}));
        EXPECT_EQ(mrvtest::read_file(out), (std::vector<unsigned char>{'o', 'l', 'd'}));
    }

    const run_result made = nctest::nc2mrv(args);
    ASSERT_EQ(made.status, 0) << made.err;
    unlink(in.c_str());
    const std::string back = dir.file("back.nc");
    const outcome cut2 = run_stopped(MRV2NC_PATH, {out, "-o", back}, 100000, 0, dir.path(), "");
    EXPECT_EQ(cut2.status, 1) << cut2.err;
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"big.mrv"});
    const outcome limited2 = run_stopped(MRV2NC_PATH, {out, "-o", back}, 0, 0, dir.path(), "");
    EXPECT_EQ(limited2.status, 1) << limited2.err;
    EXPECT_EQ(limited2.err, "mrv2nc: " + back +
                                ": the file size limit was reached (ulimit -f); nothing was "
                                "written\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"big.mrv"});
    for (int sig : {SIGINT, SIGTERM, SIGABRT}) {
        const outcome o = run_stopped(MRV2NC_PATH, {out, "-o", back}, RLIM_INFINITY, sig,
                                      dir.path(), "back.nc.mrv2nc-");
        ASSERT_TRUE(o.sent) << "the conversion ended before it could be stopped: " << o.err;
        EXPECT_EQ(o.signal, sig) << o.err;
        EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"big.mrv"});
    }
}

// Writing over an existing file keeps its permissions; a new file gets
// 0666 under the umask.
TEST(Nc2mrvEdges, AReplacedFileKeepsItsPermissions) {
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(dir, grid3("", " float v(lat, lon) ;\n", ""), "p.nc");
    const mode_t mask = umask(0);
    umask(mask);
    auto mode_of = [](const std::string &path) {
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    const std::string mrv = dir.file("p.mrv"), back = dir.file("back.nc");
    ASSERT_EQ(nctest::nc2mrv({in, "-o", mrv}).status, 0);
    ASSERT_EQ(nctest::mrv2nc({mrv, "-o", back}).status, 0);
    EXPECT_EQ(mode_of(mrv), 0666 & ~mask);
    EXPECT_EQ(mode_of(back), 0666 & ~mask);
    for (mode_t mode : {0600, 0640, 0604}) {
        ASSERT_EQ(chmod(mrv.c_str(), mode), 0);
        ASSERT_EQ(chmod(back.c_str(), mode), 0);
        run_result r = nctest::nc2mrv({in, "-o", mrv});
        ASSERT_EQ(r.status, 0) << r.err;
        r = nctest::mrv2nc({mrv, "-o", back});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mode_of(mrv), mode);
        EXPECT_EQ(mode_of(back), mode);
    }
}

// A file whose steps have no date (a NetCDF file without a time axis) comes
// back with its steps numbered from 1, without calendar units, so that no
// reader takes a date from it; dated steps keep their dates.
TEST(Nc2mrvEdges, StepsWithoutADateComeBackNumberedWithoutCalendarUnits) {
    const struct {
        std::string cdl;
        std::vector<double> times;
        const char *units, *cdo_date;
    } cases[] = {
        {grid3("", " float v(lat, lon) ;\n", ""), {1.0}, "<none>", "0000-00-00T00:00:00"},
        {grid3(" time = 2 ;\n",
               " double time(time) ; time:units = \"days since 2001-03-04\" ;\n"
               " float v(time, lat, lon) ;\n",
               " time = 0, 1 ;\n"),
         {0.0, 86400.0},
         "seconds since 2001-03-04 00:00:00",
         "2001-03-04T00:00:00"},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in = nctest::cdl_to_nc(dir, c.cdl, "d.nc"), mrv = dir.file("d.mrv"),
                          back = dir.file("back.nc");
        ASSERT_EQ(nctest::nc2mrv({in, "-o", mrv}).status, 0);
        const run_result r = nctest::mrv2nc({mrv, "-o", back});
        ASSERT_EQ(r.status, 0) << r.err;
        nctest::nc_reader b(back);
        EXPECT_EQ(b.values("time"), c.times) << c.units;
        EXPECT_EQ(b.text("time", "units"), c.units);
        EXPECT_EQ(b.text("time", "calendar"), c.times.size() == 1 ? "<none>" : "standard");
        EXPECT_EQ(b.text("time", "axis"), "T");
#ifdef CDO_PATH
        const run_result cdo = nctest::run(CDO_PATH, {"-s", "showtimestamp", back});
        ASSERT_EQ(cdo.status, 0) << cdo.err;
        EXPECT_NE(cdo.out.find(c.cdo_date), std::string::npos) << cdo.out;
        EXPECT_EQ(cdo.out.find("1999-12-31"), std::string::npos) << cdo.out;
#endif
    }
}

// Levels of another family than the first variable's (heights beside
// levels without a unit) are skipped by name, as variables on another grid
// are; named together they are refused.  The heights come back as heights.
TEST(Nc2mrvEdges, VariablesWithLevelsOfAnotherFamilyAreSkippedByName) {
    mrvtest::TempDir dir;
    std::string data = " z = 100, 200 ;\n lev = 4, 5 ;\n a = ";
    for (int k = 0; k < 18; ++k) data += (k ? ", " : "") + std::to_string(k / 9 + 1);
    data += " ;\n b = ";
    for (int k = 0; k < 18; ++k) data += k ? ", 7" : "7";
    data += " ;\n";
    const std::string in = nctest::cdl_to_nc(
        dir,
        grid3(" z = 2 ; lev = 2 ;\n",
              " float z(z) ; z:units = \"m\" ; z:positive = \"up\" ;\n"
              " float lev(lev) ; lev:units = \"1\" ; lev:standard_name = \"model_level_number\" ;\n"
              " float a(z, lat, lon) ;\n float b(lev, lat, lon) ;\n",
              data),
        "f.nc");
    const std::string out = dir.file("f.mrv"), back = dir.file("back.nc");
    run_result r = nctest::nc2mrv({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": skipped: 'b' has levels without a unit and 'a' heights or depths; an "
                         "mrv file holds one kind of levels\n");
    {
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        ASSERT_EQ(m.v->NumVars, 1);
        EXPECT_EQ(m.name(0), "a");
        EXPECT_EQ(m.v->VerticalSystem, 2);
        EXPECT_FLOAT_EQ(m.v->VertArgs[0], 0.1f);
        EXPECT_FLOAT_EQ(m.v->VertArgs[1], 0.2f);
    }
    r = nctest::mrv2nc({out, "-o", back});
    ASSERT_EQ(r.status, 0) << r.err;
    {
        nctest::nc_reader b(back);
        ASSERT_TRUE(b.has_var("height"));
        EXPECT_EQ(b.text("height", "units"), "km");
        const std::vector<double> h = b.values("height");
        ASSERT_EQ(h.size(), 2u);
        EXPECT_FLOAT_EQ(h[0], 0.1f);
        EXPECT_FLOAT_EQ(h[1], 0.2f);
    }
    r = nctest::nc2mrv({in, "-o", dir.file("both.mrv"), "-v", "a", "-v", "b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": 'b' has levels without a unit and 'a' heights or depths; an mrv file "
                         "holds one kind of levels: export them into separate files\n");
    EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"back.nc", "f.mrv", "f.nc"}));
}

// Levels without a unit with positive = "down" (hybrid sigma-pressure, model
// levels) grow downward: the largest value is the bottom, the file's first
// level, whichever way the file lists them.  Evenly spaced ones become
// generic levels that fall upward; others are kept negated.
TEST(Nc2mrvEdges, LevelsWithoutAUnitAreOrderedByPositive) {
    const struct {
        const char *values;
        int system;
        std::vector<float> args;      // VertArgs
        std::vector<int> file_level;  // file index of each mrv level, from the bottom
        bool even;
    } cases[] = {
        {"0.25, 0.5, 0.75", 0, {0.75f, -0.25f}, {2, 1, 0}, true},
        {"0.75, 0.5, 0.25", 0, {0.75f, -0.25f}, {0, 1, 2}, true},
        {"0.1, 0.4, 0.9", 2, {-0.9f, -0.4f, -0.1f}, {2, 1, 0}, false},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        std::string q;
        for (int k = 0; k < 27; ++k) q += (k ? ", " : "") + std::to_string(k / 9);
        const std::string in = nctest::cdl_to_nc(
            dir,
            grid3(" lev = 3 ;\n",
                  " double lev(lev) ; lev:units = \"1\" ; lev:positive = \"down\" ;"
                  " lev:standard_name = \"atmosphere_hybrid_sigma_pressure_coordinate\" ;\n"
                  " float q(lev, lat, lon) ;\n",
                  std::string(" lev = ") + c.values + " ;\n q = " + q + " ;\n"),
            "s.nc");
        const std::string out = dir.file("s.mrv"), back = dir.file("back.nc");
        run_result r = nctest::nc2mrv({in, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string err = "nc2mrv: " + in +
                          ": levels of 'lev' have no unit and positive = \"down\": they are "
                          "stored from the largest value up, the file's first level the bottom\n";
        if (!c.even)
            err += "nc2mrv: " + in +
                   ": warning: the levels without a length or pressure unit are not evenly "
                   "spaced; the file keeps their values, negated, as heights in km\n";
        EXPECT_EQ(r.err, err) << c.values;
        {
            mrv_file m(out);
            ASSERT_NE(m.v, nullptr);
            EXPECT_EQ(m.v->VerticalSystem, c.system) << c.values;
            for (size_t k = 0; k < c.args.size(); ++k)
                EXPECT_FLOAT_EQ(m.v->VertArgs[k], c.args[k]) << c.values << " " << k;
            const std::vector<float> g = m.grid(0, 0);
            for (int lev = 0; lev < 3; ++lev)
                EXPECT_NEAR(m.at(g, 1, 1, lev), c.file_level[static_cast<size_t>(lev)], 0.01f)
                    << c.values << " level " << lev;
        }
        if (!c.even) continue;
        // The generic levels come back falling from the bottom, growing
        // downward.
        r = nctest::mrv2nc({out, "-o", back});
        ASSERT_EQ(r.status, 0) << r.err;
        nctest::nc_reader b(back);
        ASSERT_TRUE(b.has_var("level"));
        EXPECT_EQ(b.values("level"), (std::vector<double>{0.75, 0.5, 0.25}));
        EXPECT_EQ(b.text("level", "positive"), "down");
        EXPECT_EQ(b.text("level", "units"), "1");
    }
}

// Pressures that fall to 0 mb (a model top at 0 hPa) are exported in the
// pressure system, the highest pressure the bottom, the 0 mb level stored
// at a finite height that reads back as 0 mb; listed either way, with or
// without positive = "down".
TEST(Nc2mrvEdges, PressuresFallingToZeroAreExportedAsPressureLevels) {
    const struct {
        const char *values, *atts;
        std::vector<int> file_level;  // file index of each mrv level, from the bottom
    } cases[] = {
        {"1000, 500, 100, 0", " plev:positive = \"down\" ;", {0, 1, 2, 3}},
        {"0, 100, 500, 1000", " plev:positive = \"down\" ;", {3, 2, 1, 0}},
        {"1000, 500, 100, 0", "", {0, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        std::string t;
        for (int k = 0; k < 36; ++k) t += (k ? ", " : "") + std::to_string(k / 9);
        const std::string in =
            nctest::cdl_to_nc(dir,
                              grid3(" plev = 4 ;\n",
                                    std::string(" double plev(plev) ; plev:units = \"hPa\" ;") +
                                        c.atts + "\n float t(plev, lat, lon) ;\n",
                                    std::string(" plev = ") + c.values + " ;\n t = " + t + " ;\n"),
                              "p.nc");
        const std::string out = dir.file("p.mrv"), back = dir.file("back.nc");
        run_result r = nctest::nc2mrv({in, "-o", out});
        ASSERT_EQ(r.status, 0) << c.values << c.atts << ": " << r.err;
        EXPECT_EQ(r.err, "");
        {
            mrv_file m(out);
            ASSERT_NE(m.v, nullptr);
            EXPECT_EQ(m.v->VerticalSystem, 3);
            const float mb[] = {1000, 500, 100};
            for (int k = 0; k < 3; ++k) EXPECT_EQ(m.v->VertArgs[k], pressure_to_height(mb[k]));
            EXPECT_GT(m.v->VertArgs[3], m.v->VertArgs[2]);
            EXPECT_TRUE(std::isfinite(m.v->VertArgs[3]));
            EXPECT_EQ(height_to_pressure(m.v->VertArgs[3]), 0.0f);
            const std::vector<float> g = m.grid(0, 0);
            for (int lev = 0; lev < 4; ++lev)
                EXPECT_NEAR(m.at(g, 1, 1, lev), c.file_level[static_cast<size_t>(lev)], 0.02f)
                    << c.values << c.atts << " level " << lev;
        }
        r = nctest::mrv2nc({out, "-o", back});
        ASSERT_EQ(r.status, 0) << r.err;
        nctest::nc_reader b(back);
        ASSERT_TRUE(b.has_var("plev"));
        EXPECT_EQ(b.values("plev"), (std::vector<double>{1000, 500, 100, 0}));
    }
}

// A pressure axis that stops short of 0 mb beside one that reaches it (a
// variable kept below the model top), in either order and listed either
// way, with a single level at 0 mb too: one list of pressure levels, each
// variable's values at its own levels.
TEST(Nc2mrvEdges, PressuresStoppingShortOfZeroJoinOnesThatReachIt) {
    const struct {
        const char *full, *part;  // plev (to 0 mb) and p3 (three of its levels)
        std::vector<std::string> names;
        const char *single = "0";  // the one level of `top`
    } cases[] = {
        {"1000, 500, 250, 0", "1000, 500, 250", {}},
        {"1000, 500, 250, 0", "1000, 500, 250", {"-v", "ua", "-v", "ta", "-v", "top"}},
        {"0, 250, 500, 1000", "250, 500, 1000", {"-v", "ua", "-v", "ta"}},
        {"1000, 500, 250, 0", "500, 250, 0", {}},
        {"1000, 500, 250, 0", "1000, 500, 250", {}, "500"},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        // Each value is its own level's pressure, so that misplaced levels show.
        auto values = [](const std::string &levels) {
            std::string out, item;
            std::stringstream in(levels);
            while (std::getline(in, item, ','))
                for (int k = 0; k < 9; ++k) out += (out.empty() ? "" : ", ") + item;
            return out;
        };
        const std::string in = nctest::cdl_to_nc(
            dir,
            grid3(" plev = 4 ; p3 = 3 ; p1 = 1 ;\n",
                  " double plev(plev) ; plev:units = \"hPa\" ;\n"
                  " double p3(p3) ; p3:units = \"hPa\" ;\n"
                  " double p1(p1) ; p1:units = \"hPa\" ;\n"
                  " float ta(plev, lat, lon) ;\n float ua(p3, lat, lon) ;\n"
                  " float top(p1, lat, lon) ;\n",
                  std::string(" plev = ") + c.full + " ;\n p3 = " + c.part +
                      " ;\n p1 = " + c.single + " ;\n ta = " + values(c.full) +
                      " ;\n ua = " + values(c.part) + " ;\n top = " + values(c.single) + " ;\n"),
            "p.nc");
        const std::string out = dir.file("p.mrv");
        std::vector<std::string> args = {in, "-o", out};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const run_result r = nctest::nc2mrv(args);
        ASSERT_EQ(r.status, 0) << c.full << " / " << c.part << ": " << r.err;
        EXPECT_EQ(r.err, "");
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(m.v->VerticalSystem, 3);
        const float mb[] = {1000, 500, 250, 0};
        for (int k = 0; k < 3; ++k) EXPECT_EQ(m.v->VertArgs[k], pressure_to_height(mb[k]));
        EXPECT_EQ(height_to_pressure(m.v->VertArgs[3]), 0.0f);
        for (int var = 0; var < m.v->NumVars; ++var) {
            const std::vector<float> g = m.grid(0, var);
            for (int lev = 0; lev < m.v->Nl[var]; ++lev)
                EXPECT_NEAR(m.at(g, 1, 1, lev), mb[m.v->LowLev[var] + lev], 4.1f)
                    << c.full << " / " << c.part << " " << m.name(var) << " level " << lev;
        }
    }
}

// A curvilinear grid whose dimensions have index coordinates (0, 1, 2 ...
// marked as the X and Y axes, as ROMS writes xi_rho and eta_rho) beside 2-D
// latitudes and longitudes is refused, not exported with the indices as
// degrees; WRF's latitudes and longitudes, with a time dimension before
// their two, get the same refusal.
TEST(Nc2mrvEdges, CurvilinearGridsAreRefusedWhateverTheirAxesLookLike) {
    const std::string hint =
        "which an mrv file cannot describe; regrid it first onto a regular longitude-latitude "
        "grid, e.g. cdo remapbil,r360x180 IN.nc OUT.nc\n";
    const struct {
        const char *cdl;
        std::vector<std::string> args;
        std::string err;  // after "nc2mrv: IN: "
    } cases[] = {
        {"netcdf roms {\ndimensions:\n eta_rho = 4 ; xi_rho = 5 ;\nvariables:\n"
         " double eta_rho(eta_rho) ; eta_rho:axis = \"Y\" ;\n"
         " double xi_rho(xi_rho) ; xi_rho:axis = \"X\" ;\n"
         " double lat_rho(eta_rho, xi_rho) ; lat_rho:units = \"degrees_north\" ;\n"
         " double lon_rho(eta_rho, xi_rho) ; lon_rho:units = \"degrees_east\" ;\n"
         " float temp(eta_rho, xi_rho) ; temp:coordinates = \"lon_rho lat_rho\" ;\n"
         "data:\n eta_rho = 0, 1, 2, 3 ;\n xi_rho = 0, 1, 2, 3, 4 ;\n"
         " lat_rho = 40, 40.1, 40.2, 40.3, 40.4, 41, 41.1, 41.2, 41.3, 41.4, 42, 42.1, 42.2, "
         "42.3, 42.4, 43, 43.1, 43.2, 43.3, 43.4 ;\n"
         " lon_rho = 10, 11, 12, 13, 14, 10.2, 11.2, 12.2, 13.2, 14.2, 10.4, 11.4, 12.4, 13.4, "
         "14.4, 10.6, 11.6, 12.6, 13.6, 14.6 ;\n}\n",
         {},
         "'temp' lies on a curvilinear grid (2-D 'lat_rho' and 'lon_rho' without a grid "
         "mapping), "},
        {"netcdf wrf {\ndimensions:\n Time = UNLIMITED ; south_north = 3 ; west_east = 4 ;\n"
         "variables:\n float XLAT(Time, south_north, west_east) ; XLAT:units = \"degree_north\" ;\n"
         " float XLONG(Time, south_north, west_east) ; XLONG:units = \"degree_east\" ;\n"
         " float T2(Time, south_north, west_east) ; T2:coordinates = \"XLONG XLAT\" ;\n"
         "data:\n XLAT = 40, 40, 40, 40, 41, 41, 41, 41, 42, 42, 42, 42 ;\n"
         " XLONG = 10, 11, 12, 13, 10, 11, 12, 13, 10, 11, 12, 13 ;\n}\n",
         {},
         "'T2' lies on a curvilinear grid (2-D 'XLAT' and 'XLONG' without a grid mapping), "},
    };
    for (const auto &c : cases)
        for (const std::vector<std::string> &names :
             {std::vector<std::string>{},
              std::vector<std::string>{"-v", c.err.substr(1, c.err.find('\'', 1) - 1)}}) {
            mrvtest::TempDir dir;
            const std::string in = nctest::cdl_to_nc(dir, c.cdl, "c.nc");
            std::vector<std::string> args = {in, "-o", dir.file("c.mrv")};
            args.insert(args.end(), names.begin(), names.end());
            const run_result r = nctest::nc2mrv(args);
            EXPECT_EQ(r.status, 1) << c.err;
            EXPECT_EQ(r.err, "nc2mrv: " + in + ": " + c.err + hint);
            EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"c.nc"});
        }
}

// Data in NetCDF-4 groups: without --group the groups that hold variables
// are named; --group PATH exports from one of them.
TEST(Nc2mrvEdges, GroupsAreNamedAndOneIsChosenWithGroup) {
    mrvtest::TempDir dir;
    const std::string group =
        " dimensions:\n  lon = 3 ; lat = 3 ;\n variables:\n"
        "  float lon(lon) ; lon:units = \"degrees_east\" ;\n"
        "  float lat(lat) ; lat:units = \"degrees_north\" ;\n  float @V@(lat, lon) ;\n"
        " data:\n  lon = 0, 1, 2 ;\n  lat = 0, 1, 2 ;\n  @V@ = @X@, 2, 3, 4, 5, 6, 7, 8, 9 ;\n";
    auto group_text = [&](const std::string &v, const std::string &x) {
        std::string t = group;
        for (const auto &[key, value] : {std::pair<std::string, std::string>{"@V@", v}, {"@X@", x}})
            for (size_t at; (at = t.find(key)) != std::string::npos;)
                t.replace(at, key.size(), value);
        return t;
    };
    const std::string in = nctest::cdl_to_nc(
        dir,
        "netcdf g {\n:title = \"groups only\" ;\ngroup: ocean {\n" + group_text("sst", "1") +
            " group: deep {\n" + group_text("tdeep", "5") + " }\n}\ngroup: empty {\n}\n}\n",
        "g.nc", "nc4");
    const std::string out = dir.file("g.mrv");
    run_result r = nctest::nc2mrv({in, "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": no variable with a longitude and a latitude axis to export; the "
                         "groups '/ocean', '/ocean/deep' have some (choose one with --group "
                         "PATH)\n");
    const struct {
        const char *group, *name;
        float first;
    } cases[] = {{"ocean", "sst", 1.0f}, {"/ocean/deep", "tdeep", 5.0f}};
    for (const auto &c : cases) {
        r = nctest::nc2mrv({in, "-o", out, "--group", c.group});
        ASSERT_EQ(r.status, 0) << c.group << ": " << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        ASSERT_EQ(m.v->NumVars, 1);
        EXPECT_EQ(m.name(0), c.name);
        EXPECT_NEAR(m.at(m.grid(0, 0), 2, 0, 0), c.first, 0.05f) << c.group;
    }
    r = nctest::nc2mrv({in, "-o", out, "--group", "/ocean/nowhere"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in + ": no group '/ocean/nowhere' in the file\n");
    r = nctest::nc2mrv({in, "-o", out, "--group", "empty"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": no variable with a longitude and a latitude axis to export in group "
                         "'/empty'\n");
}

// A classic header whose counts the file cannot hold (netCDF-C allocates by
// them and crashes on some) is refused with the reason, in each version of
// the classic format.
TEST(Nc2mrvEdges, DamagedClassicHeadersAreRefusedBeforeNetcdfReadsThem) {
    auto be32 = [](std::vector<unsigned char> *b, uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<unsigned char>(x >> s));
    };
    const struct {
        unsigned char version;
        uint32_t dims, vars;
        std::string why;
    } cases[] = {
        {1, 1, 0x40000000u, "1073741824 variables declared in a file of 600 bytes"},
        {2, 0x40000000u, 0, "1073741824 dimensions declared in a file of 600 bytes"},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        std::vector<unsigned char> b = {'C', 'D', 'F', c.version};
        be32(&b, 0);     // records
        be32(&b, 0x0A);  // the dimensions
        be32(&b, c.dims);
        be32(&b, 3);
        b.insert(b.end(), {'l', 'o', 'n', 0});
        be32(&b, 3);
        be32(&b, 0);  // no global attributes
        be32(&b, 0);
        be32(&b, 0x0B);  // the variables
        be32(&b, c.vars);
        b.resize(600, 0);
        const std::string in = dir.file("bad.nc");
        mrvtest::write_file(in, b);
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("bad.mrv")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "nc2mrv: " + in + ": damaged classic NetCDF header: " + c.why + "\n");
        EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"bad.nc"});
    }
    // A header cut short by the end of the file (a CDF-5 file of 19 bytes,
    // whose dimension count netCDF-C would read past the end).
    {
        mrvtest::TempDir dir;
        const std::string in = dir.file("cut.nc");
        mrvtest::write_file(
            in, {'C', 'D', 'F', 5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x2D, 0xFF, 0xFF});
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("cut.mrv")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "nc2mrv: " + in +
                             ": damaged classic NetCDF header: the file ends within its header\n");
    }
    // A sound classic file of every version passes the check.
    for (const char *kind : {"classic", "64-bit offset", "64-bit data"}) {
        mrvtest::TempDir dir;
        const std::string in = nctest::cdl_to_nc(
            dir, grid3("", " float v(lat, lon) ; v:note = \"a text\" ; v:n = 1, 2, 3 ;\n", ""),
            "ok.nc", kind);
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("ok.mrv")});
        EXPECT_EQ(r.status, 0) << kind << ": " << r.err;
    }
}

// Float32 grids of 1/12 and 0.1 degrees (latitudes 90 to 54) are even by
// the library's one rule (mrvEvenAxis); one point moved by 1 % of a step is
// not.  The file is netCDF-4 with the values unwritten.
TEST(Nc2mrvEdges, Float32GridsOfATwelfthAndATenthAreEvenByTheLibrarysRule) {
    const struct {
        int nx, ny;
        double x0, dx, y0, dy;
        int moved;  // longitude index moved by 1 % of a step, -1 for none
    } cases[] = {
        {800, 361, -180.0, 1.0 / 12.0, 90.0, -0.1, -1},
        {800, 400, 100.0, 1.0 / 12.0, 90.0, -1.0 / 12.0, -1},
        {800, 361, -180.0, 1.0 / 12.0, 90.0, -0.1, 400},
    };
    for (const auto &c : cases) {
        std::vector<double> lon, lat;
        for (int i = 0; i < c.nx; ++i)
            lon.push_back(static_cast<float>(c.x0 + i * c.dx + (i == c.moved ? 0.01 * c.dx : 0.0)));
        for (int j = 0; j < c.ny; ++j) lat.push_back(static_cast<float>(c.y0 + j * c.dy));
        auto text = [](const std::vector<double> &v) {
            std::string s;
            for (size_t i = 0; i < v.size(); ++i) {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%s%.9g", i ? ", " : "", v[i]);
                s += buf;
            }
            return s;
        };
        mrvtest::TempDir dir;
        const std::string in = nctest::cdl_to_nc(
            dir,
            "netcdf f {\ndimensions:\n lon = " + std::to_string(c.nx) +
                " ; lat = " + std::to_string(c.ny) +
                " ;\nvariables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
                " float lat(lat) ; lat:units = \"degrees_north\" ;\n float v(lat, lon) ;\n"
                "data:\n lon = " +
                text(lon) + " ;\n lat = " + text(lat) + " ;\n}\n",
            "f.nc", "nc4");
        const std::string out = dir.file("f.mrv");
        const run_result r = nctest::nc2mrv({in, "-o", out});
        if (c.moved >= 0) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(nctest::on_route("equally spaced X-axis", "not evenly spaced")),
                      std::string::npos)
                << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(m.v->Nc, c.nx);
        EXPECT_EQ(m.v->Nr, c.ny);
        EXPECT_NEAR(m.v->ProjArgs[2], std::fabs(c.dy), 1e-4 * std::fabs(c.dy));
        EXPECT_NEAR(m.v->ProjArgs[3], c.dx, 1e-4 * c.dx);
    }
}
