// mappings_test.cpp - levels in any unit UDUNITS-2 reads and coordinate
// systems PROJ reads, as users' files hold them: depths in feet, pressures
// in pascals or decibars, a depth known by its standard name only, a
// Lambert grid given only by the crs_wkt GDAL writes (on a sphere and on an
// ellipsoid), what PROJ reads but the format cannot hold, 2-D latitudes and
// longitudes that disagree with their axes, float32 axes stored as doubles.
// Fixtures are CDL made here and turned into NetCDF with ncgen.
#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "nc_test_support.h"

using nctest::mrv_file;
using nctest::run_result;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;

std::string list(const std::vector<double> &v) {
    std::string s;
    char b[40];
    for (size_t i = 0; i < v.size(); ++i) {
        std::snprintf(b, sizeof b, "%.17g", v[i]);
        s += (i ? ", " : "") + std::string(b);
    }
    return s;
}

// A 3 x 3 latitude-longitude grid with a vertical axis `z` of the given
// attributes (CDL lines) and values; `t` holds 100 k + 10 j + i.
std::string levels_cdl(const std::string &z_attributes, const std::vector<double> &z) {
    std::vector<double> t;
    for (size_t k = 0; k < z.size(); ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) t.push_back(100.0 * static_cast<double>(k) + 10 * j + i);
    return "netcdf levels {\ndimensions:\n lon = 3 ; lat = 3 ; z = " + std::to_string(z.size()) +
           " ;\nvariables:\n float lon(lon) ; lon:units = \"degrees_east\" ;\n"
           " float lat(lat) ; lat:units = \"degrees_north\" ;\n double z(z) ; " +
           z_attributes +
           "\n float t(z, lat, lon) ;\ndata:\n lon = 0, 1, 2 ;\n lat = 10, 11, 12 ;\n"
           " z = " +
           list(z) + " ;\n t = " + list(t) + " ;\n}\n";
}

// The file's levels as heights in km, its lowest first (system 2).
std::vector<double> heights(const mrv_file &m) {
    std::vector<double> h;
    for (int k = 0; k < m.v->Nl[0]; ++k) h.push_back(m.v->VertArgs[k]);
    return h;
}

// Depths and heights in any length unit come out in km and go back with
// mrv2nc in metres, on both routes.
TEST(Nc2mrvUnits, LevelLengthsInAnyUnitComeOutInKmAndGoBackInMetres) {
    const struct {
        const char *units;
        double metres;  // of one unit
    } cases[] = {{"ft", 0.3048}, {"feet", 0.3048}, {"kft", 304.8}, {"dam", 10.0},
                 {"m", 1.0},     {"cm", 0.01},     {"km", 1000.0}, {"yard", 0.9144}};
    const std::vector<double> z = {10, 100, 1000};
    for (const auto &c : cases) {
        for (const char *positive : {"down", "up"}) {
            SCOPED_TRACE(std::string(c.units) + ", positive " + positive);
            mrvtest::TempDir dir;
            const std::string in = nctest::cdl_to_nc(
                dir,
                levels_cdl("z:units = \"" + std::string(c.units) + "\" ; z:positive = \"" +
                               positive + "\" ; z:axis = \"Z\" ;",
                           z),
                "z.nc");
            const std::string out = dir.file("z.mrv"), back = dir.file("back.nc");
            const run_result r = nctest::nc2mrv({in, "-o", out});
            ASSERT_EQ(r.status, 0) << r.err;
            mrv_file m(out);
            ASSERT_NE(m.v, nullptr);
            ASSERT_EQ(m.v->VerticalSystem, 2);
            ASSERT_EQ(m.v->Nl[0], 3);
            const bool down = std::string(positive) == "down";
            std::vector<double> want;
            for (double v : z) want.push_back((down ? -1 : 1) * c.metres * v / 1000.0);
            std::sort(want.begin(), want.end());
            const std::vector<double> got = heights(m);
            for (size_t k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], want[k], 2e-7 * std::fabs(want[k])) << "level " << k;
            // The deepest (or lowest) level holds the matching values.
            const size_t lowest = down ? 2 : 0;
            // (one byte per point: within a packing step of 100 k + 20)
            EXPECT_NEAR(m.at(m.grid(0, 0), 0, 0, 0), 100.0f * lowest + 20.0f, 5.0f);
            ASSERT_EQ(nctest::mrv2nc({out, "-o", back}).status, 0);
            nctest::nc_reader f(back);
            const std::string zname = down ? "depth" : "height";
            ASSERT_TRUE(f.has_var(zname));
            EXPECT_EQ(f.text(zname, "units"), down ? "m" : "km");
            std::vector<double> metres = f.values(zname);
            std::sort(metres.begin(), metres.end());
            for (size_t k = 0; k < 3; ++k) {
                const double expected = c.metres * z[k] / (down ? 1.0 : 1000.0);
                EXPECT_NEAR(metres[k], expected, 2e-7 * expected) << zname << " " << k;
            }
        }
    }
}

// Pressures in any unit come out in mb.
TEST(Nc2mrvUnits, PressuresInAnyUnitComeOutInMb) {
    const struct {
        const char *units;
        double mb;  // of one unit
    } cases[] = {{"mb", 1}, {"Pa", 0.01},  {"hPa", 1}, {"hpa", 1},
                 {"MB", 1}, {"dbar", 100}, {"kPa", 10}};
    // The heights the file keeps for 1000, 850, 500 and 200 mb, as an axis
    // in mb gives them.
    std::vector<float> reference;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.units);
        mrvtest::TempDir dir;
        const std::vector<double> z = {1000 / c.mb, 850 / c.mb, 500 / c.mb, 200 / c.mb};
        const std::string in = nctest::cdl_to_nc(
            dir, levels_cdl("z:units = \"" + std::string(c.units) + "\" ;", z), "p.nc");
        const std::string out = dir.file("p.mrv");
        const run_result r = nctest::nc2mrv({in, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(m.v->VerticalSystem, 3);
        ASSERT_EQ(m.v->Nl[0], 4);
        if (reference.empty()) reference.assign(m.v->VertArgs, m.v->VertArgs + 4);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(m.v->VertArgs[k], reference[static_cast<size_t>(k)], 1e-6) << k;
        // Heights grow with the level and fall with the pressure.
        for (int k = 1; k < 4; ++k) EXPECT_GT(m.v->VertArgs[k], m.v->VertArgs[k - 1]) << k;
    }
}

// A level axis in a unit that is no length or pressure is refused by name,
// on both routes, and leaves no file.
TEST(Nc2mrvUnits, LevelsOfNoLengthOrPressureAreRefusedByName) {
    const struct {
        const char *units, *reason;
    } cases[] = {{"kg", "which is neither a length nor a pressure"},
                 {"degC", "which is neither a length nor a pressure"},
                 {"K", "which is neither a length nor a pressure"},
                 {"parsecs_of_cheese", "which is no unit UDUNITS-2 knows"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.units);
        mrvtest::TempDir dir;
        const std::string in = nctest::cdl_to_nc(
            dir,
            levels_cdl("z:units = \"" + std::string(c.units) + "\" ; z:axis = \"Z\" ;", {1, 2, 3}),
            "k.nc");
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("k.mrv")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "nc2mrv: " + in + ": 't': its vertical axis 'z' is in '" + c.units +
                             "', " + c.reason +
                             ", and an mrv file's levels are heights, depths or pressures\n");
        EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"k.nc"});
    }
}

// Without UDUNITS-2's unit database a level's units cannot be read: the
// export is refused with a line that says so, not taken as no unit.
TEST(Nc2mrvUnits, WithoutTheUnitDatabaseLevelsAreRefusedWithTheReason) {
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(
        dir, levels_cdl("z:units = \"ft\" ; z:positive = \"down\" ;", {10, 100, 1000}), "f.nc");
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("f.mrv")},
                                        {"UDUNITS2_XML_PATH=/nonexistent/udunits2.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "nc2mrv: " + in +
                  ": 't': the units of its vertical axis 'z' cannot be read: UDUNITS-2 found "
                  "no unit database (Debian libudunits2-data, or UDUNITS2_XML_PATH)\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"f.nc"});
}

// Without positive, CF's standard name says the direction: depth down,
// altitude and height up; positive, when given, decides.
TEST(Nc2mrvUnits, TheStandardNameSaysTheDirectionWhenPositiveIsAbsent) {
    const struct {
        const char *attributes;
        bool down;
    } cases[] = {
        {"z:standard_name = \"depth\" ; z:units = \"m\" ;", true},
        {"z:standard_name = \"depth_below_geoid\" ; z:units = \"m\" ;", true},
        {"z:standard_name = \"altitude\" ; z:units = \"m\" ;", false},
        {"z:standard_name = \"height\" ; z:units = \"m\" ;", false},
        {"z:standard_name = \"depth\" ; z:units = \"m\" ; z:positive = \"up\" ;", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.attributes);
        mrvtest::TempDir dir;
        const std::string in =
            nctest::cdl_to_nc(dir, levels_cdl(c.attributes, {5, 50, 500}), "d.nc");
        const std::string out = dir.file("d.mrv");
        const run_result r = nctest::nc2mrv({in, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        ASSERT_EQ(m.v->VerticalSystem, 2);
        const std::vector<double> h = heights(m);
        const std::vector<double> want = c.down ? std::vector<double>{-0.5, -0.05, -0.005}
                                                : std::vector<double>{0.005, 0.05, 0.5};
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(h[k], want[k], 1e-7) << k;
    }
}

// On depths --z counts from the lowest level, the deepest, whichever way
// the file stores them.
TEST(Nc2mrvUnits, OnDepthsZCountsFromTheLowestLevel) {
    for (const bool shallow_first : {true, false}) {
        SCOPED_TRACE(shallow_first ? "shallowest first" : "deepest first");
        mrvtest::TempDir dir;
        const std::vector<double> z =
            shallow_first ? std::vector<double>{10, 100, 1000} : std::vector<double>{1000, 100, 10};
        const std::string in = nctest::cdl_to_nc(
            dir, levels_cdl("z:units = \"m\" ; z:positive = \"down\" ;", z), "d.nc");
        const std::string out = dir.file("d.mrv");
        const run_result r = nctest::nc2mrv({in, "-o", out, "--z", "1:2"});
        ASSERT_EQ(r.status, 0) << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        ASSERT_EQ(m.v->Nl[0], 2);
        EXPECT_NEAR(m.v->VertArgs[0], -1.0, 1e-6);
        EXPECT_NEAR(m.v->VertArgs[1], -0.1, 1e-6);
        // The deepest level's values, whichever index the file gave it.
        const int k1000 = shallow_first ? 2 : 0;
        // (one byte per point: within a packing step of 100 k + 20)
        EXPECT_NEAR(m.at(m.grid(0, 0), 0, 0, 0), 100.0f * k1000 + 20.0f, 5.0f);
    }
}

// ---- Coordinate systems through PROJ ----------------------------------------

// A projected grid as GDAL writes it: x and y in metres, the mapping a
// variable `crs` with only a crs_wkt (and GDAL's spatial_ref); `t` holds
// 1000 j + i at column i, row j.  No 2-D latitudes and longitudes.
std::string wkt_cdl(const std::string &wkt, const std::vector<double> &x,
                    const std::vector<double> &y) {
    std::string escaped;
    for (char ch : wkt) {
        if (ch == '"') escaped += '\\';
        escaped += ch;
    }
    std::vector<double> t;
    for (size_t j = 0; j < y.size(); ++j)
        for (size_t i = 0; i < x.size(); ++i) t.push_back(1000.0 * static_cast<double>(j) + i);
    return "netcdf gdal {\ndimensions:\n x = " + std::to_string(x.size()) +
           " ; y = " + std::to_string(y.size()) + " ;\nvariables:\n char crs ; crs:crs_wkt = \"" +
           escaped + "\" ; crs:spatial_ref = \"" + escaped +
           "\" ;\n double x(x) ; x:standard_name = \"projection_x_coordinate\" ; x:units = \"m\" "
           ";\n"
           " double y(y) ; y:standard_name = \"projection_y_coordinate\" ; y:units = \"m\" ;\n"
           " float t(y, x) ; t:grid_mapping = \"crs\" ;\ndata:\n x = " +
           list(x) + " ;\n y = " + list(y) + " ;\n t = " + list(t) + " ;\n}\n";
}

std::vector<double> spaced(double first, double step, size_t n) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = first + step * static_cast<double>(i);
    return v;
}

// Where PROJ puts each (x, y) of a WKT's plane: latitude and longitude
// through PROJ's own transformation to the CRS's geographic system.
bool proj_points(const std::string &wkt, const std::vector<double> &x, const std::vector<double> &y,
                 std::vector<double> *lat, std::vector<double> *lon) {
    PJ *crs = proj_create(nullptr, wkt.c_str());
    if (!crs) return false;
    PJ *geo = proj_crs_get_geodetic_crs(nullptr, crs);
    PJ *raw = geo ? proj_create_crs_to_crs_from_pj(nullptr, crs, geo, nullptr, nullptr) : nullptr;
    PJ *t = raw ? proj_normalize_for_visualization(nullptr, raw) : nullptr;
    bool ok = t != nullptr;
    for (size_t j = 0; ok && j < y.size(); ++j)
        for (size_t i = 0; i < x.size(); ++i) {
            const PJ_COORD o = proj_trans(t, PJ_FWD, proj_coord(x[i], y[j], 0, 0));
            lon->push_back(o.lp.lam);
            lat->push_back(o.lp.phi);
        }
    for (PJ *p : {t, raw, geo, crs})
        if (p) proj_destroy(p);
    return ok;
}

double degrees_apart(double lat1, double lon1, double lat2, double lon2) {
    const double h = std::pow(std::sin((lat2 - lat1) * deg / 2), 2) +
                     std::cos(lat1 * deg) * std::cos(lat2 * deg) *
                         std::pow(std::sin((lon2 - lon1) * deg / 2), 2);
    return 2 * std::asin(std::sqrt(std::fmin(1.0, h))) / deg;
}

// The worst distance (degrees) between the file's grid points and PROJ's
// points of the source, each grid point known by its value (1000 j + i).
double worst_against_proj(const mrv_file &m, size_t nx, const std::vector<double> &plat,
                          const std::vector<double> &plon) {
    const int nr = m.v->Nr, nc = m.v->Nc;
    std::vector<double> lat(static_cast<size_t>(nr) * nc), lon(lat.size());
    EXPECT_EQ(mrvGridLatLonArray(m.v->Projection, m.v->ProjArgs, nr, nc, lat.data(), lon.data()),
              1);
    const std::vector<float> g = m.grid(0, 0);
    double worst = 0;
    for (int c = 0; c < nc; ++c)
        for (int r = 0; r < nr; ++r) {
            const float v = m.at(g, r, c, 0);
            const size_t j = static_cast<size_t>(v / 1000), i = static_cast<size_t>(v) % 1000;
            const size_t p = static_cast<size_t>(r) + static_cast<size_t>(nr) * c;
            worst =
                std::fmax(worst, degrees_apart(lat[p], lon[p], plat[i + nx * j], plon[i + nx * j]));
        }
    return worst;
}

std::string lambert_wkt(const std::string &spheroid) {
    return "PROJCS[\"unnamed\",GEOGCS[\"unknown\",DATUM[\"unknown\",SPHEROID[" + spheroid +
           "]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
           "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"standard_parallel_1\",33],"
           "PARAMETER[\"standard_parallel_2\",45],PARAMETER[\"latitude_of_origin\",40],"
           "PARAMETER[\"central_meridian\",-97],PARAMETER[\"false_easting\",0],"
           "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],AXIS[\"Easting\",EAST],"
           "AXIS[\"Northing\",NORTH]]";
}

// The km in "(grid points move by up to X km)", or -1.
double reported_km(const std::string &err) {
    const std::string key = "(grid points move by up to ";
    const size_t at = err.find(key);
    if (at == std::string::npos) return -1;
    return std::stod(err.substr(at + key.size()));
}

// A Lambert grid given only by its crs_wkt becomes projection 2: on a
// sphere every point within 0.01 degrees of PROJ's, without a word; on an
// ellipsoid within the worst distance the one line reports.
TEST(Nc2mrvCore, ACrsWktOnlyLambertGridBecomesProjectionTwo) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in writes plain grids only";
    const std::vector<double> x = spaced(-1200000, 12000, 41), y = spaced(-800000, 12000, 31);
    for (const bool ellipsoid : {false, true}) {
        SCOPED_TRACE(ellipsoid ? "WGS 84" : "sphere");
        const std::string wkt =
            lambert_wkt(ellipsoid ? "\"WGS 84\",6378137,298.257223563" : "\"Sphere\",6371000,0");
        mrvtest::TempDir dir;
        const std::string in = nctest::cdl_to_nc(dir, wkt_cdl(wkt, x, y), "gdal.nc");
        const std::string out = dir.file("gdal.mrv");
        const run_result r = nctest::nc2mrv({in, "-o", out, "--bytes", "4"});
        ASSERT_EQ(r.status, 0) << r.err;
        mrv_file m(out);
        ASSERT_NE(m.v, nullptr);
        EXPECT_EQ(m.v->Projection, 2);
        EXPECT_EQ(m.v->Nr, 31);
        EXPECT_EQ(m.v->Nc, 41);
        EXPECT_FLOAT_EQ(m.v->ProjArgs[4], 97.0f);
        std::vector<double> plat, plon;
        ASSERT_TRUE(proj_points(wkt, x, y, &plat, &plon));
        const double worst = worst_against_proj(m, x.size(), plat, plon);
        if (!ellipsoid) {
            EXPECT_EQ(r.err, "");
            EXPECT_LE(worst, 0.01);
        } else {
            EXPECT_EQ(r.err.rfind("nc2mrv: " + in +
                                      ": 't': the ellipsoid of the grid mapping 'crs' is taken as "
                                      "the sphere of 6371 km an mrv file uses (grid points move by "
                                      "up to ",
                                  0),
                      0u)
                << r.err;
            const double km = reported_km(r.err);
            ASSERT_GT(km, 0) << r.err;
            const double worst_km = worst * deg * MRV_EARTH_RADIUS_KM;
            EXPECT_LE(worst_km, km * 1.005 + 1e-3);
            EXPECT_GE(worst_km, km * 0.995 - 1e-3);
        }
    }
}

// What PROJ reads but an mrv file cannot hold is refused by name with the
// hint, and leaves no file.
TEST(Nc2mrvCore, ACrsWktTheFileCannotHoldIsRefusedByName) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in writes plain grids only";
    const std::string mercator =
        "PROJCS[\"World Mercator\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\","
        "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
        "PROJECTION[\"Mercator_1SP\"],PARAMETER[\"central_meridian\",0],PARAMETER[\"scale_"
        "factor\",1],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],UNIT["
        "\"metre\",1]]";
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(
        dir, wkt_cdl(mercator, spaced(0, 10000, 4), spaced(0, 10000, 3)), "merc.nc");
    const run_result r = nctest::nc2mrv({in, "-o", dir.file("m.mrv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": 't': its grid mapping 'crs' (crs_wkt) is the coordinate reference "
                         "system 'World Mercator' (PROJ's 'merc'), which an mrv file cannot "
                         "describe; regrid it first onto a regular longitude-latitude grid, e.g. "
                         "cdo remapbil,r360x180 IN.nc OUT.nc\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"merc.nc"});
}

// The plug-in route refuses a grid given by its crs_wkt alone rather than
// write its metres as degrees.
// (The fixture gdal_lambert.cdl: the same as GDAL writes it, on WGS 84.)
TEST(Nc2mrvCore, ThePlugInRouteRefusesAProjectedCrsWkt) {
    mrvtest::TempDir dir;
    const std::string in = nctest::make_nc(dir, "gdal_lambert.cdl", "gdal.nc");
    const run_result r = nctest::nc2mrv_on(true, {in, "-o", dir.file("p.mrv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nc2mrv: " + in +
                         ": 't' has the grid mapping 'lambert_conformal_conic' (variable 'crs'); "
                         "the plug-in writes plain longitude-latitude grids only: export it "
                         "without --via-plugin\n");
    EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"gdal.nc"});
    // The direct route writes it as projection 2, its ellipsoid said.
    const run_result d = nctest::nc2mrv_on(false, {in, "-o", dir.file("d.mrv")});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_GT(reported_km(d.err), 0.0) << d.err;
    mrv_file m(dir.file("d.mrv"));
    ASSERT_NE(m.v, nullptr);
    EXPECT_EQ(m.v->Projection, 2);
}

// The worst distance on a polar stereographic grid of NSIDC's shape (25 km
// cells, 304 x 448, true at 70 N, WGS 84) is said and lies within what the
// line says; the grid's own points are checked against PROJ's.
TEST(Nc2mrvCore, AnEllipsoidsWorstDistanceIsSaid) {
    if (nctest::via_plugin()) GTEST_SKIP() << "the plug-in writes plain grids only";
    const std::string wkt =
        "PROJCS[\"NSIDC Sea Ice Polar Stereographic North\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\","
        "SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\","
        "0.0174532925199433]],PROJECTION[\"Polar_Stereographic\"],PARAMETER[\"latitude_of_"
        "origin\",70],PARAMETER[\"central_meridian\",-45],PARAMETER[\"false_easting\",0],"
        "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
    const std::vector<double> x = spaced(-3837500, 25000, 304), y = spaced(5837500, -25000, 448);
    mrvtest::TempDir dir;
    const std::string in = nctest::cdl_to_nc(dir, wkt_cdl(wkt, x, y), "nsidc.nc");
    const std::string out = dir.file("nsidc.mrv");
    // The format holds 400 rows: the middle 400 of 448.
    const run_result r = nctest::nc2mrv({in, "-o", out, "--bytes", "4", "--y", "25:424"});
    ASSERT_EQ(r.status, 0) << r.err;
    const double km = reported_km(r.err);
    ASSERT_GT(km, 0) << r.err;
    mrv_file m(out);
    ASSERT_NE(m.v, nullptr);
    EXPECT_EQ(m.v->Projection, 3);
    std::vector<double> plat, plon;
    // The values count rows from the selection's first (1000 j + i of the
    // whole file, less 24 rows).
    const std::vector<double> rows(y.begin() + 24, y.begin() + 424);
    ASSERT_TRUE(proj_points(wkt, x, rows, &plat, &plon));
    plat.insert(plat.begin(), 24 * x.size(), 0.0);
    plon.insert(plon.begin(), 24 * x.size(), 0.0);
    const double worst_km = worst_against_proj(m, x.size(), plat, plon) * deg * MRV_EARTH_RADIUS_KM;
    EXPECT_LE(worst_km, km * 1.005 + 1e-3);
    EXPECT_GE(worst_km, km * 0.995 - 1e-3);
    std::printf("NSIDC-like grid on WGS 84: worst distance %.3f km (line: %s)", worst_km,
                r.err.c_str());
}

// ---- Plain grids --------------------------------------------------------------

// A 4 x 3 latitude-longitude grid with 2-D latitudes and longitudes beside
// its 1-D axes, one of their points moved north by `shift` degrees.
std::string two_descriptions(double shift, const std::string &lon_type = "float",
                             const std::string &lons = "10, 11, 12, 13") {
    std::vector<double> lat2, lon2, t;
    const double lon[] = {10, 11, 12, 13}, lat[] = {40, 41, 42};
    for (double la : lat)
        for (double lo : lon) {
            // One point moved: latitude 41 (row 2), longitude 12 (column 3).
            lat2.push_back(la == 41 && lo == 12 ? la + shift : la);
            lon2.push_back(lo);
            t.push_back(la + lo);
        }
    return "netcdf two {\ndimensions:\n lon = 4 ; lat = 3 ;\nvariables:\n " + lon_type +
           " lon(lon) ; lon:units = \"degrees_east\" ;\n"
           " float lat(lat) ; lat:units = \"degrees_north\" ;\n"
           " double lat2d(lat, lon) ; lat2d:units = \"degrees_north\" ;\n"
           " double lon2d(lat, lon) ; lon2d:units = \"degrees_east\" ;\n"
           " float t(lat, lon) ; t:coordinates = \"lat2d lon2d\" ;\ndata:\n lon = " +
           lons + " ;\n lat = 40, 41, 42 ;\n lat2d = " + list(lat2) + " ;\n lon2d = " + list(lon2) +
           " ;\n t = " + list(t) + " ;\n}\n";
}

// On a plain grid, 2-D latitudes and longitudes are checked against the
// 1-D axes within 0.01 degrees: two descriptions that disagree are refused,
// on both routes.
TEST(Nc2mrv, LatitudesAndLongitudesThatDisagreeWithTheAxesAreRefused) {
    for (const double shift : {0.0, 0.004, 5.0, 0.02}) {
        SCOPED_TRACE(shift);
        mrvtest::TempDir dir;
        const std::string in = nctest::cdl_to_nc(dir, two_descriptions(shift), "two.nc");
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("two.mrv")});
        if (shift <= 0.01) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        char shown[16];
        std::snprintf(shown, sizeof shown, "%.3g", shift);
        EXPECT_EQ(r.err, "nc2mrv: " + in +
                             ": 't': its axes 'lat' and 'lon' puts grid points up to " + shown +
                             " degrees from where 'lat2d' and 'lon2d' say they lie (row 2, column "
                             "3); regrid it first onto a regular longitude-latitude grid, e.g. cdo "
                             "remapbil,r360x180 IN.nc OUT.nc\n");
        EXPECT_EQ(nctest::files_in(dir.path()), std::vector<std::string>{"two.nc"});
    }
}

// A 1-D latitude-longitude grid, its longitudes and latitudes given.
std::string plain_cdl(const std::string &type, const std::vector<double> &lon,
                      const std::vector<double> &lat) {
    std::vector<double> t(lon.size() * lat.size(), 1.0);
    return "netcdf plain {\ndimensions:\n lon = " + std::to_string(lon.size()) +
           " ; lat = " + std::to_string(lat.size()) + " ;\nvariables:\n " + type +
           " lon(lon) ; lon:units = \"degrees_east\" ;\n " + type +
           " lat(lat) ; lat:units = \"degrees_north\" ;\n float t(lat, lon) ;\ndata:\n lon = " +
           list(lon) + " ;\n lat = " + list(lat) + " ;\n t = " + list(t) + " ;\n}\n";
}

// Gaussian latitudes of N (2N of them, north to south): the roots of the
// Legendre polynomial of degree 2N, by Newton's method.
std::vector<double> gaussian(int n) {
    const int m = 2 * n;
    std::vector<double> out;
    for (int i = 1; i <= m; ++i) {
        double x = std::cos(pi * (i - 0.25) / (m + 0.5));
        for (int it = 0; it < 100; ++it) {
            double p0 = 1, p1 = x;
            for (int k = 2; k <= m; ++k) {
                const double p2 = ((2.0 * k - 1) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            const double dp = m * (x * p1 - p0) / (x * x - 1);
            const double dx = p1 / dp;
            x -= dx;
            if (std::fabs(dx) < 1e-15) break;
        }
        out.push_back(std::asin(x) / deg);
    }
    return out;
}

// Axes of float32 values written as doubles (1/12 and 0.1 degree grids)
// are even at the file's float32 precision; the Gaussian hint is given for
// Gaussian latitudes only.
TEST(Nc2mrvCore, Float32AxesStoredAsDoublesAreEvenAndOnlyGaussianOnesGetTheHint) {
    // Both routes take the float32 axes; the hint is the core's.
    for (const bool plugin : {false, true})
        for (const double step : {1.0 / 12.0, 0.1}) {
            SCOPED_TRACE(plugin ? "through the plug-in" : "through the core");
            std::vector<double> lon, lat;
            for (int i = 0; i < 600; ++i)
                lon.push_back(static_cast<float>(-179.95 + step * i));  // float32 as double
            for (int j = 0; j < 300; ++j) lat.push_back(static_cast<float>(-29.95 + step * j));
            mrvtest::TempDir dir;
            const std::string in = nctest::cdl_to_nc(dir, plain_cdl("double", lon, lat), "f.nc");
            const std::string out = dir.file("f.mrv");
            const run_result r = nctest::nc2mrv_on(plugin, {in, "-o", out});
            ASSERT_EQ(r.status, 0) << r.err;
            mrv_file m(out);
            ASSERT_NE(m.v, nullptr);
            if (plugin) {
                // The plug-in places the grid by its own rules, in single
                // precision.
                EXPECT_NEAR(m.v->ProjArgs[2], step, 1e-4);
                EXPECT_NEAR(m.v->ProjArgs[3], step, 1e-4);
                continue;
            }
            EXPECT_EQ(m.v->Projection, 1);
            EXPECT_NEAR(m.v->ProjArgs[2], step, 1e-6);
            EXPECT_NEAR(m.v->ProjArgs[3], step, 1e-6);
        }
    if (nctest::via_plugin()) return;  // the rest needs no second run
    const std::string hint = "regrid it first onto a regular longitude-latitude grid, e.g. cdo "
                             "remapbil,r360x180 IN.nc OUT.nc\n";
    std::vector<double> irregular = spaced(-60, 10, 13);
    irregular[4] += 3;
    const struct {
        const char *what;
        std::vector<double> lat;
        bool gaussian;
    } cases[] = {{"N32", gaussian(32), true},
                 {"N80", gaussian(80), true},
                 {"one latitude moved by 0.3 of a step", irregular, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mrvtest::TempDir dir;
        const std::string in =
            nctest::cdl_to_nc(dir, plain_cdl("double", spaced(0, 1.875, 12), c.lat), "g.nc");
        const run_result r = nctest::nc2mrv({in, "-o", dir.file("g.mrv")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "nc2mrv: " + in + ": 't': its latitudes ('lat') are not evenly spaced" +
                             (c.gaussian ? " (Gaussian latitudes?)" : "") +
                             ", and an mrv grid needs even spacing; " + hint);
    }
}

}  // namespace
