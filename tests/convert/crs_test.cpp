// crs_test.cpp - the converter core's units (UDUNITS-2) and coordinate
// systems (PROJ): units read into their families and factors, the file
// library's own grid points held against PROJ's for every projection, and
// grid mappings read from CF attributes and from a crs_wkt.
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <string>
#include <vector>

#include "crs.h"
#include "mrv.h"
#include "units.h"

namespace {

// Factor from degrees to radians, which PROJ uses for the geographic side of a projection given as
// a "+proj=" text. Multiplying by it goes into PROJ, dividing by it comes back out.
constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;

TEST(CoreUnits, UnitsAreReadIntoLengthsInKmAndPressuresInMb) {
    using ncb::unit_family;
    // Lengths are scaled to km and pressures to mb: a foot is 0.3048 m, so its factor is
    // 0.0003048. The families other, none and unknown have no such target and keep a factor of 1.
    // A word such as "level" that stands for no unit reads as none, whereas "no_such_unit" reads
    // as unknown.
    const struct {
        const char *text;
        unit_family family;
        double factor;  // to km or mb
    } cases[] = {
        {"m", unit_family::length, 0.001},
        {"metres", unit_family::length, 0.001},
        {"METERS", unit_family::length, 0.001},
        {" km ", unit_family::length, 1.0},
        {"cm", unit_family::length, 1e-5},
        {"ft", unit_family::length, 0.0003048},
        {"feet", unit_family::length, 0.0003048},
        {"kft", unit_family::length, 0.3048},
        {"dam", unit_family::length, 0.01},
        {"Pa", unit_family::pressure, 0.01},
        {"pa", unit_family::pressure, 0.01},
        {"hPa", unit_family::pressure, 1.0},
        {"hpa", unit_family::pressure, 1.0},
        {"HPA", unit_family::pressure, 1.0},
        {"mb", unit_family::pressure, 1.0},
        {"MB", unit_family::pressure, 1.0},
        {"mbar", unit_family::pressure, 1.0},
        {"millibar", unit_family::pressure, 1.0},
        {"kPa", unit_family::pressure, 10.0},
        {"bar", unit_family::pressure, 1000.0},
        {"dbar", unit_family::pressure, 100.0},
        {"kg", unit_family::other, 1.0},
        {"degC", unit_family::other, 1.0},
        {"K", unit_family::other, 1.0},
        {"s", unit_family::other, 1.0},
        {"1", unit_family::none, 1.0},
        {"", unit_family::none, 1.0},
        {"level", unit_family::none, 1.0},
        {"sigma", unit_family::none, 1.0},
        {"percent", unit_family::none, 1.0},
        {"no_such_unit", unit_family::unknown, 1.0},
    };
    for (const auto &c : cases) {
        const ncb::unit_reading r = ncb::read_unit(c.text);
        // The casts make a mismatch print as plain numbers.
        EXPECT_EQ(static_cast<int>(r.family), static_cast<int>(c.family)) << "'" << c.text << "'";
        // The tolerance is relative because the factors run from 1e-5 (cm) to 1000 (bar); one
        // absolute tolerance would be too loose for the small ones or too strict for the large.
        EXPECT_NEAR(r.factor, c.factor, 1e-12 * c.factor) << "'" << c.text << "'";
    }
    EXPECT_TRUE(ncb::is_pressure_unit("Pa"));
    EXPECT_FALSE(ncb::is_pressure_unit("m"));
    EXPECT_DOUBLE_EQ(ncb::km_per_unit("ft"), 0.0003048);
    // 0 is how km_per_unit says that a unit is no length. read_unit instead gives "kg" a factor of
    // 1, so a factor from there means nothing until the family is checked.
    EXPECT_EQ(ncb::km_per_unit("kg"), 0.0);
}

TEST(CoreUnits, LevelsInTheSpellingThePlugInKnows) {
    // The factor leads to the spelling in `out`, not always to km. Thus "cm" stays "cm" with 1,
    // although read_unit gives it 1e-5, while "ft" turns into "km" and carries 0.0003048. A unit
    // of neither family passes through with its text and a factor of 1.
    const struct {
        const char *in, *out;
        double factor;
    } cases[] = {{"m", "m", 1},       {"metre", "m", 1},       {"cm", "cm", 1},
                 {"km", "km", 1},     {"ft", "km", 0.0003048}, {"kft", "km", 0.3048},
                 {"dam", "km", 0.01}, {"dbar", "mb", 100},     {"Pa", "mb", 0.01},
                 {"kg", "kg", 1},     {"sigma", "sigma", 1}};
    for (const auto &c : cases) {
        // Starts at a value no case expects, so a call that leaves the factor unset fails.
        double factor = 0;
        EXPECT_EQ(ncb::host_z_units(c.in, &factor), c.out) << c.in;
        EXPECT_NEAR(factor, c.factor, 1e-12 * c.factor) << c.in;
    }
}

TEST(CoreUnits, ALevelAxisOfNoLengthOrPressureIsRefusedByName) {
    // One variable serves all the cases: the axis is switched on once below, and after that only
    // its units change.
    ncb::source_variable v;
    v.name = "t";
    EXPECT_TRUE(ncb::level_units_known(v, nullptr));  // no vertical axis
    v.z.present = true;
    v.z.name = "lev";
    // "level" passes because it reads as no unit at all, which leaves plain level numbers usable.
    // A real unit of another kind ("kg") and a text UDUNITS-2 cannot read get different reasons.
    const struct {
        const char *units;
        std::string why;  // empty when known
    } cases[] = {
        {"m", ""},
        {"hPa", ""},
        {"level", ""},
        {"kg",
         "'t': its vertical axis 'lev' is in 'kg', which is neither a length nor a pressure, and "
         "an mrv file's levels are heights, depths or pressures"},
        {"degC",
         "'t': its vertical axis 'lev' is in 'degC', which is neither a length nor a pressure, "
         "and an mrv file's levels are heights, depths or pressures"},
        {"furlongs_per_blue_moon",
         "'t': its vertical axis 'lev' is in 'furlongs_per_blue_moon', which is no unit "
         "UDUNITS-2 knows, and an mrv file's levels are heights, depths or pressures"},
    };
    for (const auto &c : cases) {
        v.z.units = c.units;
        // Fresh for each case, so that an accepted unit also shows that no reason was written.
        std::string why;
        // An empty expected reason doubles as the expected result, true for known units.
        EXPECT_EQ(ncb::level_units_known(v, &why), c.why.empty()) << c.units;
        EXPECT_EQ(why, c.why) << c.units;
    }
}

// Where PROJ puts a plane point (metres, or radians for ob_tran) of a
// definition, in degrees.
bool proj_inverse(const std::string &definition, double x, double y, double *lat, double *lon) {
    // A null context is PROJ's default one. When PROJ cannot read the definition there is nothing
    // to destroy, and the outputs stay as the caller set them.
    PJ *p = proj_create(nullptr, definition.c_str());
    if (!p) return false;
    // The result is a plain value, so it outlives the projection object destroyed next.
    const PJ_COORD o = proj_trans(p, PJ_INV, proj_coord(x, y, 0, 0));
    proj_destroy(p);
    *lon = o.lp.lam / deg;
    *lat = o.lp.phi / deg;
    // PROJ marks a failed transformation with infinite coordinates, so this test is what turns
    // such a failure into false.
    return std::isfinite(*lat) && std::isfinite(*lon);
}
bool proj_forward(const std::string &definition, double lat, double lon, double *x, double *y) {
    PJ *p = proj_create(nullptr, definition.c_str());
    if (!p) return false;
    // PROJ takes longitude first, the reverse of this function's own parameter order.
    const PJ_COORD o = proj_trans(p, PJ_FWD, proj_coord(lon * deg, lat * deg, 0, 0));
    proj_destroy(p);
    *x = o.xy.x;
    *y = o.xy.y;
    return std::isfinite(*x) && std::isfinite(*y);
}

// Nine significant digits are enough to carry a float through text unchanged, so the definition
// given to PROJ holds the same argument the library gets.
std::string num(double x) {
    char b[40];
    std::snprintf(b, sizeof b, "%.9g", x);
    return b;
}

// The file library's grid points (its own routine, no PROJ inside) for
// projections 2 to 4 where PROJ puts them on the file's sphere of 6371 km,
// as the format's page states each projection.
TEST(CoreProjections, TheFileLibrarysGridPointsAreWherePROJPutsThem) {
    // PROJ wants the radius in metres. The leading blank lets the text be appended straight to a
    // definition.
    const std::string sphere = " +R=" + num(MRV_EARTH_RADIUS_KM * 1000.0);
    // Longitudes in the arguments count positive to the west and are negated for PROJ: 97 becomes
    // +lon_0=-97, and -10 lies 10 degrees east. Projection 2 holds two standard parallels, the
    // pole's row and column, the central longitude and the spacing in km. Projection 3 holds the
    // centre's latitude and longitude, its row and column, and the spacing. Projection 4 holds the
    // rotated latitude and longitude of the first point, the row and column steps in degrees, and
    // the rotation.
    const struct {
        int projection;
        std::vector<float> args;
    } cases[] = {
        {2, {33, 45, -420.5f, 100.25f, 97, 12}},  // north cone, spacing 12 km
        {2, {25, 25, -300, 40, -10, 40}},         // tangent cone, 10 degrees east
        {2, {-30, -60, 250, 50, 60, 30}},         // cone opening from the south pole
        {3, {90, 45, 234, 154, 25}},              // north polar
        {3, {-90, 0, 40, 40, 50}},                // south polar
        {3, {50, -10, 15, 25, 20}},               // oblique, centred at 50 N 10 E
        {4, {8, 10, 0.44f, 0.44f, 50.75f, -18, 0}},
        {4, {-5, -20, 0.25f, 0.5f, 32.5f, 170, 0}},
    };
    for (const auto &c : cases) {
        // The cases give five to seven arguments; the rest of the full-size array stays zero.
        float a[MAXPROJARGS] = {};
        std::copy(c.args.begin(), c.args.end(), a);
        double worst = 0;
        // Steps of 7 and 9 sample 9 rows by 9 columns, 81 points spread over the grid.
        for (int r = 0; r < 60; r += 7)
            for (int col = 0; col < 80; col += 9) {
                double lat, lon, plat = 0, plon = 0;
                ASSERT_EQ(mrvGridLatLon(c.projection, a, r, col, &lat, &lon), 1);
                if (c.projection == 2) {
                    // The choice of +lat_0 does not matter: it shifts the plane's origin, and the
                    // offsets below are taken from the pole's own plane position, which shifts
                    // with it.
                    const std::string d = "+proj=lcc +lat_1=" + num(a[0]) + " +lat_2=" + num(a[1]) +
                                          " +lat_0=" + num(a[0]) + " +lon_0=" + num(-a[4]) + sphere;
                    double xp, yp;
                    // The sign of the summed parallels picks the pole the cone opens from: 33 + 45
                    // gives the north pole, -30 - 60 the south.
                    ASSERT_TRUE(proj_forward(d, a[0] + a[1] > 0 ? 90 : -90, -a[4], &xp, &yp));
                    // Rows count downward from the north while y grows upward, hence a[2] - r. In
                    // the first case, row 0 and column 0 lie 100.25 * 12 = 1203 km left of the
                    // pole and 420.5 * 12 = 5046 km below it.
                    ASSERT_TRUE(proj_inverse(d, xp + (col - a[3]) * a[5] * 1000.0,
                                             yp + (a[2] - r) * a[5] * 1000.0, &plat, &plon));
                } else if (c.projection == 3) {
                    const std::string d = "+proj=stere +lat_0=" + num(a[0]) +
                                          " +lon_0=" + num(-a[1]) + " +k_0=1" + sphere;
                    // The projection's centre is the plane's origin here, so offsets from its row
                    // and column need no forward step first.
                    ASSERT_TRUE(proj_inverse(d, (col - a[3]) * a[4] * 1000.0,
                                             (a[2] - r) * a[4] * 1000.0, &plat, &plon));
                } else {
                    // The rotated grid's own origin lies at latitude a[4] and longitude -a[5].
                    // With 50.75 and -18 that is 50.75 N 18 E, which makes +o_lat_p 39.25 and
                    // +lon_0 18.
                    const std::string d =
                        "+proj=ob_tran +o_proj=longlat +o_lat_p=" + num(90.0 - a[4]) +
                        " +o_lon_p=0 +lon_0=" + num(-a[5]) + sphere;
                    // Row 7 and column 9 of the first rotated case are at 8 - 7 * 0.44 = 4.92 and
                    // -10 + 9 * 0.44 = -6.04 rotated degrees.
                    ASSERT_TRUE(proj_inverse(d, (-a[1] + col * a[3]) * deg, (a[0] - r * a[2]) * deg,
                                             &plat, &plon));
                }
                // Folds the difference into -180 to 180, so that 180 and -180 count as the same
                // meridian.
                const double dlon = std::remainder(lon - plon, 360.0);
                worst = std::fmax(worst, std::fabs(lat - plat));
                // Meridians converge towards the poles; without the cosine, a tiny distance there
                // would count as a large error in longitude.
                worst = std::fmax(worst, std::fabs(dlon) * std::cos(lat * deg));
            }
        // 1e-6 degrees is about 0.11 m on this sphere.
        EXPECT_LE(worst, 1e-6) << "projection " << c.projection << " args " << c.args[0];
    }
}

// An inverse flattening of 0 is how WKT writes a sphere. The parameters must stay equal to those
// of `cf` in the next test, which expects one reading from both.
const char *const lambert_sphere_wkt =
    "PROJCS[\"unnamed\",GEOGCS[\"unknown\",DATUM[\"unknown\",SPHEROID[\"Sphere\",6371000,0]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"standard_parallel_1\",33],"
    "PARAMETER[\"standard_parallel_2\",45],PARAMETER[\"latitude_of_origin\",40],"
    "PARAMETER[\"central_meridian\",-97],PARAMETER[\"false_easting\",0],"
    "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],AXIS[\"Easting\",EAST],"
    "AXIS[\"Northing\",NORTH]]";

// A mapping from CF attributes and the same one from a crs_wkt read alike;
// a WKT on an ellipsoid gives its figure.
TEST(CoreCrs, CfAttributesAndACrsWktBecomeOneMapping) {
    ncb::grid_mapping cf;
    cf.name = "lambert_conformal_conic";
    cf.variable = "crs";
    cf.parameters = {{"standard_parallel", {33, 45}},
                     {"longitude_of_central_meridian", {-97}},
                     {"latitude_of_projection_origin", {40}},
                     {"earth_radius", {6371000}}};
    // Has no name or parameters of its own, so what is read from it can come only from the WKT.
    ncb::grid_mapping wkt;
    wkt.variable = "crs";
    wkt.wkt = lambert_sphere_wkt;
    for (const ncb::grid_mapping *m : {&cf, &wkt}) {
        ncb::crs_reading r;
        std::string why;
        ASSERT_TRUE(ncb::read_crs("t", *m, &r, &why)) << why;
        EXPECT_EQ(r.mapping.name, "lambert_conformal_conic");
        EXPECT_EQ(r.mapping.parameters["standard_parallel"], (std::vector<double>{33, 45}));
        // The fallback 0 differs from the expected value, so a missing parameter fails here too.
        EXPECT_EQ(r.mapping.get("longitude_of_central_meridian", 0), -97);
        EXPECT_EQ(r.mapping.get("latitude_of_projection_origin", 0), 40);
        EXPECT_FALSE(r.ellipsoid());
        EXPECT_EQ(r.semi_major_m, 6371000);
        // A point there and back through the plane.
        double x, y, lat, lon;
        // The way out uses `cf` in both passes. In the second pass the WKT's reading must
        // therefore undo the plane of the CF attributes, and a difference in origin or offset
        // would move the point.
        ASSERT_TRUE(ncb::geographic_to_plane(cf, 50, -80, &x, &y, &why)) << why;
        ASSERT_TRUE(ncb::plane_to_geographic(r, 1, &x, &y, &lat, &lon, &why)) << why;
        EXPECT_NEAR(lat, 50, 1e-9);
        EXPECT_NEAR(lon, -80, 1e-9);
    }
    ncb::grid_mapping wgs = cf;
    // The radius has to go, so that the two figures set next are the sole description of the
    // earth's shape.
    wgs.parameters.erase("earth_radius");
    wgs.parameters["semi_major_axis"] = {6378137.0};
    wgs.parameters["inverse_flattening"] = {298.257223563};
    ncb::crs_reading r;
    std::string why;
    ASSERT_TRUE(ncb::read_crs("t", wgs, &r, &why)) << why;
    EXPECT_TRUE(r.ellipsoid());
    // The minor axis follows from the other two as a * (1 - 1/298.257223563), held here to 1 mm.
    EXPECT_NEAR(r.semi_minor_m, 6356752.314245, 1e-3);
}

// What PROJ reads but an mrv file cannot hold is refused by name.
TEST(CoreCrs, WhatTheFileCannotHoldIsRefusedByName) {
    // Shared by the first two cases. It counts from Greenwich, so their refusals stem from the
    // projection or its scale factor and not from the prime meridian.
    const std::string geog = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
                             "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\","
                             "0.0174532925199433]]";
    const struct {
        std::string wkt, why;
    } cases[] = {
        {"PROJCS[\"World Mercator\"," + geog +
             ",PROJECTION[\"Mercator_1SP\"],PARAMETER[\"central_meridian\",0],"
             "PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",0],"
             "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]",
         "'t': its grid mapping 'crs' (crs_wkt) is the coordinate reference system 'World "
         "Mercator' (PROJ's 'merc'), which an mrv file cannot describe"},
        {"PROJCS[\"Lambert 1SP\"," + geog +
             ",PROJECTION[\"Lambert_Conformal_Conic_1SP\"],PARAMETER[\"latitude_of_origin\",46.8],"
             "PARAMETER[\"central_meridian\",2.3],PARAMETER[\"scale_factor\",0.99987742],"
             "PARAMETER[\"false_easting\",600000],PARAMETER[\"false_northing\",2200000],"
             "UNIT[\"metre\",1]]",
         "'t': its grid mapping 'crs' (crs_wkt) has a scale factor of 0.99987742 at its "
         "origin, which an mrv Lambert grid cannot hold"},
        {"PROJCS[\"Paris\",GEOGCS[\"NTF (Paris)\",DATUM[\"NTF\",SPHEROID[\"Clarke 1880 (IGN)\","
         "6378249.2,293.466021293627]],PRIMEM[\"Paris\",2.33722917],UNIT[\"grad\","
         "0.01570796326794897]],PROJECTION[\"Lambert_Conformal_Conic_2SP\"],"
         "PARAMETER[\"standard_parallel_1\",44],PARAMETER[\"standard_parallel_2\",49],"
         "PARAMETER[\"latitude_of_origin\",46.5],PARAMETER[\"central_meridian\",0],"
         "UNIT[\"metre\",1]]",
         "'t': its grid mapping 'crs' (crs_wkt) counts longitudes from the prime meridian "
         "'paris', and an mrv file counts them from Greenwich"},
    };
    for (const auto &c : cases) {
        ncb::grid_mapping m;
        m.variable = "crs";
        m.wkt = c.wkt;
        ncb::crs_reading r;
        std::string why;
        // The reason is compared whole, so it must carry the variable's name, the mapping's name
        // and the offending item.
        EXPECT_FALSE(ncb::read_crs("t", m, &r, &why)) << c.wkt;
        EXPECT_EQ(why, c.why);
    }
    ncb::grid_mapping bad;
    bad.variable = "crs";
    // The bracket is never closed, so PROJ has no system to return.
    bad.wkt = "PROJCS[\"broken\"";
    ncb::crs_reading r;
    std::string why;
    EXPECT_FALSE(ncb::read_crs("t", bad, &r, &why));
    // rfind from position 0 can match only at the very start, which makes this a prefix test; the
    // detail after the parenthesis is left open.
    EXPECT_EQ(why.rfind("'t': its grid mapping 'crs' (crs_wkt) is no coordinate reference system "
                        "PROJ reads (",
                        0),
              0u)
        << why;
}

}  // namespace
