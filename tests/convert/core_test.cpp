// core_test.cpp - what only nc2mrv's converter core does: thirty variables
// in one file, the storage modes of --bytes, and the grid mappings the
// plug-in cannot express.  Fixtures are CDL made here and turned into
// NetCDF with ncgen.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "builder.h"
#include "nc_test_support.h"
#include "output_file.h"

using nctest::mrv_file;
using nctest::run_result;

namespace {

std::string to_nc(const mrvtest::TempDir &dir, const std::string &cdl, const std::string &name) {
    const std::string text = dir.file(name + ".cdl"), nc = dir.file(name);
    std::ofstream(text) << cdl;
    const run_result r = nctest::run(NCGEN_PATH, {"-o", nc, text});
    EXPECT_EQ(r.status, 0) << "ncgen refused:\n" << cdl << r.err;
    unlink(text.c_str());
    return nc;
}

// `count` variables v1, v2 ... on one 4 x 3 grid; variable k holds
// 100 k + 10 row + column at (lat row, lon column), and one variable on
// another grid after them.
std::string many_variables(int count) {
    std::string vars, data;
    for (int k = 1; k <= count; ++k) {
        vars += " float v" + std::to_string(k) + "(lat, lon) ; v" + std::to_string(k) +
                ":units = \"u" + std::to_string(k) + "\" ;\n";
        data += " v" + std::to_string(k) + " = ";
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i)
                data += std::to_string(100 * k + 10 * j + i) + (j == 2 && i == 3 ? " ;\n" : ", ");
    }
    return "netcdf many {\ndimensions:\n lon = 4 ; lat = 3 ; lon2 = 5 ;\nvariables:\n"
           " float lon(lon) ; lon:units = \"degrees_east\" ;\n"
           " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
           " float lon2(lon2) ; lon2:units = \"degrees_east\" ;\n" +
           vars +
           " float other(lat, lon2) ;\ndata:\n lon = 10, 11, 12, 13 ;\n lat = 40, 41, 42 ;\n"
           " lon2 = 0, 1, 2, 3, 4 ;\n" +
           data + "}\n";
}

}  // namespace

TEST(Nc2mrvCore, ThirtyVariablesOnOneGridGoIntoOneFile) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in takes eight variables";
    mrvtest::TempDir dir;
    const std::string in = to_nc(dir, many_variables(31), "many.nc"), out = dir.file("m.mrv");
    const run_result r = nctest::nc2mrv({in, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "nc2mrv: " + in +
                  ": skipped: 'other' lies on another grid (5 x 3 points) than 'v1' (4 x 3)\n"
                  "nc2mrv: " +
                  in +
                  ": 31 variables found, exporting the first 30 (name others with -v); left "
                  "out: 'v31'\n");
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    ASSERT_EQ(m.v->NumVars, MAXVARS);
    for (int k = 0; k < MAXVARS; ++k) {
        EXPECT_EQ(m.name(k), "v" + std::to_string(k + 1));
        EXPECT_EQ(std::string(m.v->Units[k]), "u" + std::to_string(k + 1));
        const std::vector<float> g = m.grid(0, k);
        // Row 0 is the north (lat 42), column 0 the west (lon 10).
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                EXPECT_NEAR(m.at(g, row, col, 0), 100.0f * (k + 1) + 10.0f * (2 - row) + col, 0.1f)
                    << "v" << k + 1 << " row " << row << " column " << col;
    }

    // Thirty named pass, thirty-one are refused before anything is read.
    std::vector<std::string> args = {in, "-o", out};
    for (int k = 2; k <= 31; ++k) args.insert(args.end(), {"-v", "v" + std::to_string(k)});
    const run_result named = nctest::nc2mrv(args);
    ASSERT_EQ(named.status, 0) << named.err;
    mrv_file n(out);
    ASSERT_NE(n.v, nullptr);
    EXPECT_EQ(n.v->NumVars, MAXVARS);
    EXPECT_EQ(n.name(29), "v31");
    args.insert(args.end(), {"-v", "v1"});
    const run_result too_many = nctest::nc2mrv(args);
    EXPECT_EQ(too_many.status, 2);
    EXPECT_EQ(too_many.err, "nc2mrv: at most 30 variables can be exported (31 named with -v)\n"
                            "Try 'nc2mrv --help' for more information.\n");
    // Named variables on two grids are refused, not skipped.
    const run_result two = nctest::nc2mrv({in, "-o", dir.file("t.mrv"), "-v", "v1", "-v", "other"});
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.err, "nc2mrv: " + in +
                           ": 'other' lies on another grid (5 x 3 points) than 'v1' (4 x 3); an "
                           "mrv file holds one grid: export them into separate files\n");
    EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"m.mrv", "many.nc"}));
}

TEST(Nc2mrvCore, BytesChoosesTheStorageMode) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in writes one byte per point";
    mrvtest::TempDir dir;
    // Values a byte cannot tell apart: 1000 + a few thousandths.
    const std::string in = to_nc(dir,
                                 "netcdf b {\ndimensions:\n lon = 3 ; lat = 2 ;\nvariables:\n"
                                 " float lon(lon) ; lon:units = \"degrees_east\" ;\n"
                                 " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
                                 " float v(lat, lon) ; v:_FillValue = -9.f ;\n"
                                 "data:\n lon = 0, 1, 2 ;\n lat = 0, 1 ;\n"
                                 " v = 1000, 1000.001, 1000.002, 1000.5, -9, 1001 ;\n}\n",
                                 "b.nc");
    const float stored[2][3] = {{1000.5f, MRV_MISSING_VALUE, 1001.0f},
                                {1000.0f, 1000.001f, 1000.002f}};  // north row first
    const struct {
        const char *bytes;
        int mode;
        float tolerance;  // of the values read back (a step and the rounding near 1000)
    } cases[] = {{nullptr, 1, 1.0f / 255 + 1e-4f},
                 {"1", 1, 1.0f / 255 + 1e-4f},
                 {"2", 2, 3e-4f},
                 {"4", 4, 0.0f}};
    for (const auto &c : cases) {
        const std::string out = dir.file("b.mrv");
        std::vector<std::string> args = {in, "-o", out};
        if (c.bytes) args.insert(args.end(), {"--bytes", c.bytes});
        const run_result r = nctest::nc2mrv(args);
        ASSERT_EQ(r.status, 0) << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(m.v->CompressMode, c.mode);
        const std::vector<float> g = m.grid(0, 0);
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col) {
                const float want = stored[row][col];
                if (want == MRV_MISSING_VALUE)
                    EXPECT_GE(m.at(g, row, col, 0), 1.0e30f) << c.mode;
                else
                    EXPECT_NEAR(m.at(g, row, col, 0), want, c.tolerance) << c.mode;
            }
        EXPECT_EQ(m.v->MinVal[0], 1000.0f);
        EXPECT_EQ(m.v->MaxVal[0], 1001.0f);
    }
    for (const char *bad : {"3", "0", "8", "two"}) {
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("x.mrv"), "--bytes", bad});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.err, std::string("nc2mrv: --bytes: '") + bad +
                             "' is not 1, 2 or 4\nTry 'nc2mrv --help' for more information.\n");
    }
    const run_result p = nctest::nc2mrv_on(true, {in, "-o", dir.file("x.mrv"), "--bytes", "2"});
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "nc2mrv: --bytes 2: the plug-in writes one byte per point\n"
                     "Try 'nc2mrv --help' for more information.\n");
    EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"b.mrv", "b.nc"}));
}

namespace {

// A projected NetCDF file made by make_projected.py (netCDF4 and pyproj):
// its 2-D latitudes and longitudes are PROJ's, from the CF grid mapping.
std::string projected(const mrvtest::TempDir &dir, const std::string &which) {
    const std::string nc = dir.file(which + ".nc");
    const run_result r = nctest::run("/usr/bin/python3",
                                     {std::string(FIXTURE_DIR) + "/make_projected.py", which, nc});
    EXPECT_EQ(r.status, 0) << which << ": " << r.err;
    return nc;
}

bool have_pyproj() {
    return nctest::run("/usr/bin/python3", {"-c", "import pyproj, netCDF4"}).status == 0;
}

// The angle between two points, in degrees.
double degrees_apart(double lat1, double lon1, double lat2, double lon2) {
    const double d = 3.14159265358979323846 / 180.0;
    const double h =
        std::pow(std::sin((lat2 - lat1) * d / 2), 2) +
        std::cos(lat1 * d) * std::cos(lat2 * d) * std::pow(std::sin((lon2 - lon1) * d / 2), 2);
    return 2 * std::asin(std::sqrt(std::fmin(1.0, h))) / d;
}

}  // namespace

// Every grid mapping the format describes: each grid point of the file lies
// where PROJ puts the point the NetCDF file holds there, within 0.01 degrees
// on a sphere and 0.2 degrees for an ellipsoid (taken as the file's sphere,
// with one line saying so); the 2-D latitudes and longitudes are no
// variables of the file.
TEST(Nc2mrvCore, GridMappingsBecomeTheirProjections) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in writes plain grids only";
    if (!have_pyproj()) GTEST_SKIP() << "python3-netcdf4 or python3-pyproj missing";
    const struct {
        const char *which;
        int projection;
        double tolerance;  // degrees
        bool ellipsoid;
    } cases[] = {
        {"rotated", 4, 0.01, false},       {"polar_north", 3, 0.01, false},
        {"polar_south", 3, 0.01, false},   {"stereographic", 3, 0.01, false},
        {"lambert2", 2, 0.01, false},      {"lambert1", 2, 0.01, false},
        {"lambert_south", 2, 0.01, false}, {"lambert_wgs84", 2, 0.2, true},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in = projected(dir, c.which), out = dir.file("p.mrv");
        const run_result r = nctest::nc2mrv({in, "-o", out, "--bytes", "4"});
        ASSERT_EQ(r.status, 0) << c.which << ": " << r.err;
        // On an ellipsoid one line says how far the file's sphere-based
        // grid puts its points at worst.
        const std::string said = "nc2mrv: " + in +
                                 ": 't': the ellipsoid of the grid mapping 'crs' is taken as the "
                                 "sphere of 6371 km an mrv file uses (grid points move by up to ";
        double reported_km = 0;
        if (c.ellipsoid) {
            ASSERT_EQ(r.err.substr(0, said.size()), said) << c.which;
            ASSERT_EQ(r.err.substr(r.err.size() - 5), " km)\n") << r.err;
            reported_km = std::stod(r.err.substr(said.size()));
            EXPECT_GT(reported_km, 0.0) << r.err;
        } else {
            EXPECT_EQ(r.err, "") << c.which;
        }
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(m.v->Projection, c.projection) << c.which;
        ASSERT_EQ(m.v->NumVars, 2) << c.which;
        EXPECT_EQ(m.name(0), "t");
        EXPECT_EQ(m.name(1), "mask");
        const int nr = m.v->Nr, nc = m.v->Nc;
        std::vector<double> lat(static_cast<size_t>(nr * nc)), lon(lat.size());
        ASSERT_EQ(
            mrvGridLatLonArray(m.v->Projection, m.v->ProjArgs, nr, nc, lat.data(), lon.data()), 1)
            << c.which;
        // Each point's value (1000 j + i) says which point of the NetCDF
        // file it is; there PROJ's latitude and longitude must agree.
        nctest::nc_reader f(in);
        const std::vector<double> flat = f.values("lat"), flon = f.values("lon");
        const size_t nx = static_cast<size_t>(nc);
        const std::vector<float> g = m.grid(0, 0);
        double worst = 0;
        for (int col = 0; col < nc; ++col)
            for (int row = 0; row < nr; ++row) {
                const float v = m.at(g, row, col, 0);
                const size_t j = static_cast<size_t>(v / 1000), i = static_cast<size_t>(v) % 1000;
                ASSERT_LT(i + nx * j, flat.size()) << c.which;
                const size_t p = static_cast<size_t>(row) + static_cast<size_t>(nr) * col;
                worst = std::fmax(
                    worst, degrees_apart(lat[p], lon[p], flat[i + nx * j], flon[i + nx * j]));
            }
        EXPECT_LE(worst, c.tolerance) << c.which;
        // The worst point lies as far as the line says (to its three
        // figures), not farther.
        if (c.ellipsoid) {
            const double worst_km = worst * 3.14159265358979323846 / 180.0 * MRV_EARTH_RADIUS_KM;
            EXPECT_LE(worst_km, reported_km * 1.005) << c.which;
            EXPECT_GE(worst_km, reported_km * 0.995) << c.which;
        }
    }
}

// Grids the format cannot describe are refused by name with a hint, and
// leave no file.
TEST(Nc2mrvCore, GridsAnMrvFileCannotDescribeAreRefused) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in writes plain grids only";
    if (!have_pyproj()) GTEST_SKIP() << "python3-netcdf4 or python3-pyproj missing";
    const std::string hint =
        "regrid it first onto a regular longitude-latitude grid, e.g. cdo remapbil,r360x180 "
        "IN.nc OUT.nc\n";
    const struct {
        const char *which;
        std::string err;  // after "nc2mrv: IN: "
    } cases[] = {
        {"plain",
         "'t' lies on a curvilinear grid (2-D 'lat' and 'lon' without a grid mapping), which an "
         "mrv file cannot describe; "},
        {"curvilinear",
         "'t' lies on a curvilinear grid (2-D 'lat' and 'lon' without a grid mapping), which an "
         "mrv file cannot describe; "},
        {"gaussian",
         "'t': its latitudes ('y') are not evenly spaced (Gaussian latitudes?), and an mrv grid "
         "needs even spacing; "},
        {"mercator",
         "'t' has the grid mapping 'mercator' (variable 'crs'), which an mrv file cannot "
         "describe; "},
        {"polar_mismatch",
         "'t': its grid mapping 'crs' (polar_stereographic) puts grid points up to 0.429 degrees "
         "from where 'lat' and 'lon' say they lie (row 1, column 1); "},
        {"rotated_turned",
         "'t': its rotated-pole mapping 'crs' has a north_pole_grid_longitude of 30.000000, "
         "which nc2mrv does not take (only 0); "},
    };
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in = projected(dir, c.which);
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("p.mrv")});
        EXPECT_EQ(r.status, 1) << c.which;
        EXPECT_EQ(r.err, "nc2mrv: " + in + ": " + c.err + hint) << c.which;
        EXPECT_EQ(nctest::files_in(dir.path()),
                  std::vector<std::string>{c.which + std::string(".nc")});
    }
}

// The plug-in route refuses a grid mapping it would write as plain degrees.
TEST(Nc2mrvCore, ThePlugInRouteRefusesGridMappings) {
    if (!have_pyproj()) GTEST_SKIP() << "python3-netcdf4 or python3-pyproj missing";
    mrvtest::TempDir dir;
    const std::string in = projected(dir, "rotated");
    const run_result r = nctest::nc2mrv_on(true, {in, "-o", dir.file("p.mrv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": 't' has the grid mapping 'rotated_latitude_longitude' (variable "
                         "'crs'); the plug-in writes plain longitude-latitude grids only: export "
                         "it without --via-plugin\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"rotated.nc"});
}

// mrv2nc writes projections 2 to 4 as CF: a grid mapping that PROJ reads
// to put the projection coordinates where the file's own 2-D latitudes and
// longitudes are, and that nc2mrv takes back into the same projection.
TEST(Mrv2nc, ProjectionsTwoToFourBecomeCfGridMappings) {
    if (!have_pyproj()) GTEST_SKIP() << "python3-netcdf4 or python3-pyproj missing";
    // PROJ's positions of the projection coordinates against lat and lon:
    // prints the largest distance in degrees.
    const std::string check =
        "import sys, numpy as np, netCDF4, pyproj\n"
        "f = netCDF4.Dataset(sys.argv[1])\n"
        "crs = f['crs']\n"
        "cf = pyproj.CRS.from_cf({k: crs.getncattr(k) for k in crs.ncattrs()})\n"
        "rot = crs.grid_mapping_name == 'rotated_latitude_longitude'\n"
        "earth = cf.source_crs if rot else cf.geodetic_crs\n"
        "t = pyproj.Transformer.from_crs(cf, earth, always_xy=True)\n"
        "xn, yn = [d for d in f['t'].dimensions[::-1][:2]]\n"
        "xx, yy = np.meshgrid(f[xn][:], f[yn][:])\n"
        "lon, lat = t.transform(xx, yy)\n"
        "d = np.radians\n"
        "h = np.sin(d(lat - f['lat'][:]) / 2) ** 2 + np.cos(d(lat)) * np.cos(d(f['lat'][:])) * "
        "np.sin(d(lon - f['lon'][:]) / 2) ** 2\n"
        "print(float(np.degrees(2 * np.arcsin(np.sqrt(np.minimum(1, h)))).max()))\n";
    const struct {
        const char *which, *mapping;
    } cases[] = {
        {"rotated", "rotated_latitude_longitude"},   {"polar_north", "polar_stereographic"},
        {"polar_south", "polar_stereographic"},      {"stereographic", "stereographic"},
        {"lambert2", "lambert_conformal_conic"},     {"lambert1", "lambert_conformal_conic"},
        {"lambert_south", "lambert_conformal_conic"}};
    for (const auto &c : cases) {
        mrvtest::TempDir dir;
        const std::string in = projected(dir, c.which), a = dir.file("a.mrv"),
                          back = dir.file("back.nc"), b = dir.file("b.mrv");
        ASSERT_EQ(nctest::nc2mrv_on(false, {in, "-o", a}).status, 0) << c.which;
        const run_result r = nctest::mrv2nc({a, "-o", back});
        ASSERT_EQ(r.status, 0) << c.which << ": " << r.err;
        nctest::nc_reader f(back);
        const int crs = f.varid("crs");
        size_t len = 0;
        ASSERT_EQ(nc_inq_attlen(f.ncid, crs, "grid_mapping_name", &len), NC_NOERR);
        std::string name(len, '\0');
        nc_get_att_text(f.ncid, crs, "grid_mapping_name", &name[0]);
        EXPECT_EQ(name, c.mapping) << c.which;
        const run_result far = nctest::run("/usr/bin/python3", {"-c", check, back});
        ASSERT_EQ(far.status, 0) << c.which << ": " << far.err;
        EXPECT_LT(std::stod(far.out), 0.01) << c.which;
        // Back through nc2mrv: the same projection, its points checked
        // against the 2-D latitudes and longitudes mrv2nc wrote.
        const run_result again = nctest::nc2mrv_on(false, {back, "-o", b});
        ASSERT_EQ(again.status, 0) << c.which << ": " << again.err;
        mrv_file ma(a), mb(b);
        ASSERT_NE(ma.v, nullptr);
        ASSERT_NE(mb.v, nullptr);
        EXPECT_EQ(mb.v->Projection, ma.v->Projection) << c.which;
        for (int k = 0; k < 7; ++k)
            EXPECT_NEAR(mb.v->ProjArgs[k], ma.v->ProjArgs[k],
                        1e-5 * std::fmax(1.0, std::fabs(ma.v->ProjArgs[k])))
                << c.which << " argument " << k;
    }
}

// A write that fails half-way (the file-size limit of the shell) leaves no
// partial file and an earlier file as it was.
TEST(Nc2mrvCore, AWriteThatFailsMidwayLeavesNoPartialFile) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in writes one byte per point";
    mrvtest::TempDir dir;
    std::string data, lon, lat;
    for (int k = 0; k < 10 * 40 * 50; ++k)
        data += std::to_string(k % 97) + (k + 1 < 10 * 40 * 50 ? ", " : "");
    for (int i = 0; i < 50; ++i) lon += std::to_string(i) + (i < 49 ? ", " : "");
    for (int j = 0; j < 40; ++j) lat += std::to_string(j) + (j < 39 ? ", " : "");
    const std::string in = to_nc(dir,
                                 "netcdf w {\ndimensions:\n lon = 50 ; lat = 40 ; time = 10 ;\n"
                                 "variables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
                                 " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
                                 " double time(time) ; time:units = \"days since 2000-01-01\" ;\n"
                                 " float v(time, lat, lon) ;\n"
                                 "data:\n time = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 ;\n lon = " +
                                     lon + " ;\n lat = " + lat + " ;\n v = " + data + " ;\n}\n",
                                 "w.nc");
    const std::string out = dir.file("w.mrv");
    {
        std::ofstream earlier(out);
        earlier << "earlier";
    }
    // 40 blocks hold the header and a few grids of 2000 points, four bytes
    // each; a write past them fails (SIGXFSZ ignored).
    const std::string cmd = "ulimit -f 40; trap '' XFSZ; exec '" + std::string(NC2MRV_PATH) +
                            "' '" + in + "' -o '" + out + "' --bytes 4";
    const run_result r = nctest::run("/bin/sh", {"-c", cmd});
    EXPECT_EQ(r.status, 1) << r.err;
    // The library finishes the write cut short by the limit; the write past it
    // is stopped by the signal, which nc2mrv names.
    EXPECT_NE(r.err.find("the file size limit was reached"), std::string::npos) << r.err;
    EXPECT_EQ(nctest::slurp(out), "earlier");
    EXPECT_EQ(nctest::files_in(dir.path()), (std::vector<std::string>{"w.mrv", "w.nc"}));
}

// The converter core's refusals carry a code beside their text, each from
// the rule that refused: a choice the caller made (usage), the file's
// limits (limit), what a file cannot describe (cannot represent), the
// system's refusal with its errno.  The dataset is described by hand, as a
// reader or a caller of the core describes it.
namespace {

ncb::coordinate_axis degrees_axis(const char *name, const char *units, size_t n) {
    ncb::coordinate_axis a;
    a.present = true;
    a.name = name;
    a.units = units;
    for (size_t i = 0; i < n; ++i) a.values.push_back(static_cast<double>(i) * 0.1);
    return a;
}

ncb::dataset one_grid(size_t nx, size_t ny, size_t steps) {
    ncb::dataset d;
    d.source = "hand";
    ncb::horizontal_grid g;
    g.x = degrees_axis("lon", "degrees_east", nx);
    g.y = degrees_axis("lat", "degrees_north", ny);
    d.grids.push_back(g);
    ncb::source_variable v;
    v.name = "ta";
    v.elements = nx * ny;
    v.layout.stride[1] = static_cast<ptrdiff_t>(nx);
    if (steps) {
        v.t.present = true;
        v.t.name = "time";
        v.t.units = "hours since 2000-01-01";
        for (size_t s = 0; s < steps; ++s) {
            ncb::civil c;
            c.year = 2000;
            c.day = 1 + static_cast<int>(s / 24);
            c.hour = static_cast<int>(s % 24);
            v.t.times.push_back(c);
        }
    }
    d.variables.push_back(v);
    return d;
}

}  // namespace

TEST(ConverterCore, EachRefusalCarriesTheCodeOfItsRule) {
    struct refused_case {
        const char *what;
        ncb::dataset d;
        bool named;
        ncb::problem code;
    };
    ncb::dataset two = one_grid(4, 3, 0);
    two.grids.push_back(one_grid(5, 3, 0).grids[0]);
    ncb::source_variable other = two.variables[0];
    other.name = "ua";
    other.grid = 1;
    two.variables.push_back(other);
    std::vector<refused_case> cases = {
        {"one point on X", one_grid(1, 3, 0), false, ncb::problem::cannot_represent},
        {"more columns than a file holds", one_grid(MAXCOLUMNS + 1, 3, 0), false,
         ncb::problem::limit},
        {"more steps than a file holds", one_grid(4, 3, MAXTIMES + 1), false, ncb::problem::limit},
        {"two grids named together", two, true, ncb::problem::usage},
        {"no variable", ncb::dataset(), false, ncb::problem::cannot_represent},
    };
    for (const refused_case &c : cases) {
        ncb::build_options o;
        o.named = c.named;
        ncb::build_plan plan;
        ncb::refusal r;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ncb::build_dataset(c.d, o, &plan, &r)) << c.what;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ncb::problem_name(r.code), std::string(ncb::problem_name(c.code))) << c.what;
        EXPECT_FALSE(r.text.empty()) << c.what;
    }
    // The same dataset unnamed passes the choice (the other grid is skipped).
    {
        ncb::build_options o;
        ncb::build_plan plan;
        ncb::refusal r;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(ncb::build_dataset(two, o, &plan, &r)) << r.text;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("skipped: 'ua'"), std::string::npos);
    }
    mrvtest::TempDir dir;
    ncb::refusal r;
    EXPECT_FALSE(ncb::check_output_folder(dir.file("nodir") + "/x.mrv", &r));
    EXPECT_EQ(r.code, ncb::problem::system);
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(r.text, "No such file or directory");
    EXPECT_TRUE(ncb::check_output_folder(dir.file("x.mrv"), &r));
}
