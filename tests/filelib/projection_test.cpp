// Where grid points lie: the projections against reference points of PROJ,
// the inverse, the array form and the arguments that give no point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "mrv.h"

namespace {

struct Point {
    float args[7];       // the first ProjArgs; the rest of the 100 are zero
    double row, column;  // from 0 at the north-west corner
    double lat, lon;     // degrees, east-positive
};

std::vector<float> full_args(const float *first, int count) {
    std::vector<float> a(MAXPROJARGS, 0.0f);
    std::memcpy(a.data(), first, sizeof(float) * static_cast<size_t>(count));
    return a;
}

// Difference of two longitudes in degrees, across the date line too.
double lon_diff(double a, double b) { return std::remainder(a - b, 360.0); }

void expect_points(int projection, const Point *cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Point &c = cases[i];
        SCOPED_TRACE(testing::Message() << "projection " << projection << ", case " << i << ", row "
                                        << c.row << ", column " << c.column);
        const std::vector<float> a = full_args(c.args, 7);
        double lat = 0, lon = 0;
        ASSERT_EQ(mrvGridLatLon(projection, a.data(), c.row, c.column, &lat, &lon), 1);
        EXPECT_NEAR(lat, c.lat, 1e-6);
        EXPECT_NEAR(lon_diff(lon, c.lon), 0.0, 1e-6);
        EXPECT_GE(lon, -180.0);
        EXPECT_LT(lon, 180.0);
        double row = 0, column = 0;
        ASSERT_EQ(mrvLatLonToGrid(projection, a.data(), c.lat, c.lon, &row, &column), 1);
        EXPECT_NEAR(row, c.row, 1e-6);
        EXPECT_NEAR(column, c.column, 1e-6);
    }
}

// Reference points of PROJ 9.1.1 (pyproj 3.4.1) on the sphere of 6371 km,
// made once with this program (G the geographic frame, wrap to [-180, 180)):
//   from pyproj import Transformer, CRS
//   G = CRS('+proj=longlat +R=6371000 +no_defs')
//   def tr(s): return Transformer.from_crs(CRS(s + ' +R=6371000 +no_defs'), G, always_xy=True)
//   def wrap(x): return (x + 180.0) % 360.0 - 180.0
//   pts = [(0, 0), (3.5, 2.25), (6, 8), (-4, 15.75)]  # (row, column)
// and for each set of arguments and point (r, c) the lines given with each table.

// Lambert conformal: lat1, lat2, pole row, pole column, central longitude (west), km.
//   t = tr(f'+proj=lcc +lat_1={lat1} +lat_2={lat2} +lat_0={90 if lat1 + lat2 >= 0 else -90}'
//          f' +lon_0={-central}')
//   lon, lat = t.transform((c - pole_col) * km * 1000, (pole_row - r) * km * 1000)
const Point lambert[] = {
    {{30, 60, -40, 4, 100, 50}, 0, 0, 79.9196176670, -107.9805166491},
    {{30, 60, -40, 4, 100, 50}, 3.5, 2.25, 78.7389485834, -103.2194900220},
    {{30, 60, -40, 4, 100, 50}, 6, 8, 77.7808744506, -93.0548197591},
    {{30, 60, -40, 4, 100, 50}, -4, 15.75, 80.7231024246, -74.7387579961},
    {{-35, -50, 60, 10, -150, 25}, 0, 0, -84.5628688696, 136.0342951854},
    {{-35, -50, 60, 10, -150, 25}, 3.5, 2.25, -85.0558308264, 138.4723919096},
    {{-35, -50, 60, 10, -150, 25}, 6, 8, -85.4334387613, 146.8694147686},
    {{-35, -50, 60, 10, -150, 25}, -4, 15.75, -84.1051014326, 157.5772421965},
    {{45, 45, -50, 20, 0, 30}, 0, 0, 83.1899035864, -30.8318489744},
    {{45, 45, -50, 20, 0, 30}, 3.5, 2.25, 82.7367990642, -25.9573103058},
    {{45, 45, -50, 20, 0, 30}, 6, 8, 82.5720454959, -17.1045694919},
    {{45, 45, -50, 20, 0, 30}, -4, 15.75, 84.5152985697, -7.4651328539},
};

// Stereographic: centre latitude, centre longitude (west), centre row and column, km.
//   t = tr(f'+proj=stere +lat_0={clat} +lon_0={-clon} +k_0=1')
//   lon, lat = t.transform((c - ccol) * km * 1000, (crow - r) * km * 1000)
const Point stereographic[] = {
    {{60, 20, 3, 4, 80}, 0, 0, 62.0231244870, -26.1402971777},
    {{60, 20, 3, 4, 80}, 3.5, 2.25, 59.6166240415, -22.4897652365},
    {{60, 20, 3, 4, 80}, 6, 8, 57.7259101791, -14.6078545545},
    {{60, 20, 3, 4, 80}, -4, 15.75, 63.7631897742, -0.6520637328},
    {{90, -45, 10, 10, 25}, 0, 0, 86.8212335809, -90.0000000000},
    {{90, -45, 10, 10, 25}, 3.5, 2.25, 87.7261470360, -84.9868862450},
    {{90, -45, 10, 10, 25}, 6, 8, 88.9945536804, -108.4349488229},
    {{90, -45, 10, 10, 25}, -4, 15.75, 86.5982340277, -157.3286563780},
    {{-71, 0, 0, 0, 12.5}, 0, 0, -71.0000000000, 0.0000000000},
    {{-71, 0, 0, 0, 12.5}, 3.5, 2.25, -71.3917953833, 0.7926731446},
    {{-71, 0, 0, 0, 12.5}, 6, 8, -71.6532302684, 2.8580094889},
    {{-71, 0, 0, 0, 12.5}, -4, 15.75, -70.4729348374, 5.3032412890},
    {{0, 150, 5, 5, 100}, 0, 0, 4.4873889581, -154.5012154050},
    {{0, 150, 5, 5, 100}, 3.5, 2.25, 1.3482920491, -152.4730929971},
    {{0, 150, 5, 5, 100}, 6, 8, -0.8988048994, -147.3023675368},
    {{0, 150, 5, 5, 100}, -4, 15.75, 8.0232721543, -140.3073468612},
};

// Rotated equidistant: lat and lon (west) of point (0,0) on the rotated sphere, row and
// column increments, centre latitude and longitude (west), rotation.  The rotation about
// the centre (counter-clockwise: the grid's north turns toward the west), then the
// centre's pole:
//   t1 = tr(f'+proj=ob_tran +o_proj=longlat +o_lat_p={90 - rot} +o_lon_p=90 +lon_0=90')
//   t2 = tr(f'+proj=ob_tran +o_proj=longlat +o_lat_p={90 - clat} +o_lon_p=0 +lon_0={-clon}')
//   x, y = t1.transform(-lon0 + c * dlon, lat0 - r * dlat); lon, lat = t2.transform(x, y)
const Point rotated[] = {
    {{5, 10, 0.5, 0.5, 45, -30, 25}, 0, 0, 44.2566646938, 14.3163055379},
    {{5, 10, 0.5, 0.5, 45, -30, 25}, 3.5, 2.25, 43.4577096281, 16.9780399646},
    {{5, 10, 0.5, 0.5, 45, -30, 25}, 6, 8, 43.9438026035, 21.2585009211},
    {{5, 10, 0.5, 0.5, 45, -30, 25}, -4, 15.75, 50.2154441602, 22.3793881538},
    {{20, -15, 0.25, 0.5, 60, 170, 0}, 0, 0, 73.1522464252, -112.9495828920},
    {{20, -15, 0.25, 0.5, 60, 170, 0}, 3.5, 2.25, 71.7777206859, -112.9499296825},
    {{20, -15, 0.25, 0.5, 60, 170, 0}, 6, 8, 69.2573442869, -109.3389207457},
    {{20, -15, 0.25, 0.5, 60, 170, 0}, -4, 15.75, 67.5335713471, -98.2580111694},
    {{0, 0, 1, 1.5, -30, -20, -40}, 0, 0, -30.0000000000, 20.0000000000},
    {{0, 0, 1, 1.5, -30, -20, -40}, 3.5, 2.25, -34.8488022449, 20.4030043015},
    {{0, 0, 1, 1.5, -30, -20, -40}, 6, 8, -42.1322772906, 27.0645675786},
    {{0, 0, 1, 1.5, -30, -20, -40}, -4, 15.75, -39.2897374626, 46.9762894636},
};

// Latitude-longitude grids: north - row * row increment, column * column increment - west.
const Point lat_lon[] = {
    {{80, 200, 2.5, 1.25}, 3, 20, 72.5, -175.0},
    {{80, 200, 2.5, 1.25}, 0.5, 0.25, 78.75, 160.3125},
    {{-10, -170, 0.5, 1.5}, 4, 7, -12.0, -179.5},  // west -170 is 170 east
    {{90, 0, 1, 1}, 180, 359, -90.0, -1.0},
    {{45, 360, 0.25, 0.5}, 2, 10, 44.5, 5.0},  // a west boundary of 360 is 0
};

TEST(Projection, LambertConformalAgreesWithProj) { expect_points(2, lambert, std::size(lambert)); }
TEST(Projection, StereographicAgreesWithProj) {
    expect_points(3, stereographic, std::size(stereographic));
}
TEST(Projection, RotatedEquidistantAgreesWithProj) {
    expect_points(4, rotated, std::size(rotated));
}
TEST(Projection, LatitudeLongitudeGridsForProjections0And1) {
    expect_points(1, lat_lon, std::size(lat_lon));
    expect_points(0, lat_lon, std::size(lat_lon));
}

// Arguments of each projection for the tests below: the first case of each table.
struct Grid {
    int projection;
    const float *args;
};
const Grid grids[] = {{0, lat_lon[0].args},       {1, lat_lon[2].args}, {2, lambert[0].args},
                      {2, lambert[4].args},       {2, lambert[8].args}, {3, stereographic[0].args},
                      {3, stereographic[4].args}, {4, rotated[0].args}, {4, rotated[8].args}};

TEST(Projection, EveryPointOfAGridComesBackToItsRowAndColumn) {
    for (const Grid &g : grids) {
        SCOPED_TRACE(testing::Message() << "projection " << g.projection << ", args " << g.args[0]
                                        << " " << g.args[1] << " " << g.args[2]);
        const std::vector<float> a = full_args(g.args, 7);
        for (double row = -2; row <= 30; row += 1.25)
            for (double column = 0; column <= 40; column += 1.75) {
                double lat, lon, r, c;
                ASSERT_EQ(mrvGridLatLon(g.projection, a.data(), row, column, &lat, &lon), 1);
                ASSERT_TRUE(lat >= -90 && lat <= 90 && lon >= -180 && lon < 180)
                    << lat << " " << lon;
                ASSERT_EQ(mrvLatLonToGrid(g.projection, a.data(), lat, lon, &r, &c), 1);
                EXPECT_NEAR(r, row, 1e-7);
                EXPECT_NEAR(c, column, 1e-7);
            }
    }
}

TEST(Projection, ArrayHoldsThePointCallsRowFastest) {
    const int nr = 7, nc = 9;
    for (const Grid &g : grids) {
        SCOPED_TRACE(testing::Message() << "projection " << g.projection);
        const std::vector<float> a = full_args(g.args, 7);
        std::vector<double> lat(nr * nc), lon(nr * nc);
        ASSERT_EQ(mrvGridLatLonArray(g.projection, a.data(), nr, nc, lat.data(), lon.data()), 1);
        for (int c = 0; c < nc; ++c)
            for (int r = 0; r < nr; ++r) {
                double la, lo;
                ASSERT_EQ(mrvGridLatLon(g.projection, a.data(), r, c, &la, &lo), 1);
                EXPECT_EQ(lat[r + nr * c], la);
                EXPECT_EQ(lon[r + nr * c], lo);
            }
    }
}

TEST(Projection, PolesOfTheConeAndOfTheStereographicPlane) {
    const std::vector<float> north = full_args(lambert[0].args, 6);  // pole at row -40, column 4
    double lat, lon, row, column;
    ASSERT_EQ(mrvGridLatLon(2, north.data(), -40, 4, &lat, &lon), 1);
    EXPECT_EQ(lat, 90.0);
    EXPECT_EQ(lon, -100.0);  // the central meridian
    ASSERT_EQ(mrvLatLonToGrid(2, north.data(), 90, 12.5, &row, &column), 1);
    EXPECT_EQ(row, -40.0);
    EXPECT_EQ(column, 4.0);
    EXPECT_EQ(mrvLatLonToGrid(2, north.data(), -90, 0, &row, &column), 0);  // at infinity
    const std::vector<float> south = full_args(lambert[4].args, 6);         // pole at 60, 10
    ASSERT_EQ(mrvGridLatLon(2, south.data(), 60, 10, &lat, &lon), 1);
    EXPECT_EQ(lat, -90.0);
    ASSERT_EQ(mrvLatLonToGrid(2, south.data(), -90, 0, &row, &column), 1);
    EXPECT_EQ(row, 60.0);
    EXPECT_EQ(column, 10.0);
    EXPECT_EQ(mrvLatLonToGrid(2, south.data(), 90, 0, &row, &column), 0);
    // The point opposite a stereographic centre has no place on the plane.
    const std::vector<float> stere = full_args(stereographic[0].args, 5);  // centre 60 N, 20 W
    EXPECT_EQ(mrvLatLonToGrid(3, stere.data(), -60, 160, &row, &column), 0);
    EXPECT_EQ(mrvLatLonToGrid(3, stere.data(), -59, 160, &row, &column), 1);
    const std::vector<float> polar = full_args(stereographic[4].args, 5);  // centre the north pole
    EXPECT_EQ(mrvLatLonToGrid(3, polar.data(), -90, 0, &row, &column), 0);
}

TEST(Projection, ArgumentsThatGiveNoPointAreRefusedAndNothingIsWritten) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Refusal {
        const char *what;
        int projection;
        float args[7];
    };
    const Refusal refusals[] = {
        {"projection 5", 5, {80, 200, 2.5, 1.25}},
        {"projection -1", -1, {80, 200, 2.5, 1.25}},
        {"0: zero row increment", 0, {80, 200, 0, 1.25}},
        {"1: zero column increment", 1, {80, 200, 2.5, 0}},
        {"1: NaN north boundary", 1, {nan, 200, 2.5, 1.25}},
        {"1: infinite west boundary", 1, {80, inf, 2.5, 1.25}},
        {"2: zero increment", 2, {30, 60, -40, 4, 100, 0}},
        {"2: NaN central longitude", 2, {30, 60, -40, 4, nan, 50}},
        {"2: NaN pole row", 2, {30, 60, nan, 4, 100, 50}},
        {"2: both standard latitudes on the equator", 2, {0, 0, -40, 4, 100, 50}},
        {"2: standard latitudes mirrored about the equator", 2, {30, -30, -40, 4, 100, 50}},
        {"2: a standard latitude at the pole", 2, {90, 60, -40, 4, 100, 50}},
        {"2: a standard latitude beyond the pole", 2, {30, 95, -40, 4, 100, 50}},
        {"3: zero spacing", 3, {60, 20, 3, 4, 0}},
        {"3: centre beyond the pole", 3, {91, 20, 3, 4, 80}},
        {"3: NaN centre column", 3, {60, 20, 3, nan, 80}},
        {"4: zero row increment", 4, {5, 10, 0, 0.5, 45, -30, 25}},
        {"4: zero column increment", 4, {5, 10, 0.5, 0, 45, -30, 25}},
        {"4: NaN rotation", 4, {5, 10, 0.5, 0.5, 45, -30, nan}},
        {"4: centre beyond the pole", 4, {5, 10, 0.5, 0.5, -91, -30, 25}},
    };
    for (const Refusal &f : refusals) {
        SCOPED_TRACE(f.what);
        const std::vector<float> a = full_args(f.args, 7);
        double lat = 7, lon = 7, row = 7, column = 7;
        EXPECT_EQ(mrvGridLatLon(f.projection, a.data(), 1, 1, &lat, &lon), 0);
        EXPECT_EQ(mrvLatLonToGrid(f.projection, a.data(), 50, 10, &row, &column), 0);
        EXPECT_EQ(lat, 7);
        EXPECT_EQ(lon, 7);
        EXPECT_EQ(row, 7);
        EXPECT_EQ(column, 7);
        std::vector<double> la(6, 7.0), lo(6, 7.0);
        EXPECT_EQ(mrvGridLatLonArray(f.projection, a.data(), 2, 3, la.data(), lo.data()), 0);
        EXPECT_EQ(la, std::vector<double>(6, 7.0));
        EXPECT_EQ(lo, std::vector<double>(6, 7.0));
    }
}

TEST(Projection, CallsWithoutAPlaceToWorkOnAreRefused) {
    const std::vector<float> a = full_args(stereographic[0].args, 5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double lat, lon, row, column, la[4], lo[4];
    EXPECT_EQ(mrvGridLatLon(3, nullptr, 1, 1, &lat, &lon), 0);
    EXPECT_EQ(mrvGridLatLon(3, a.data(), 1, 1, nullptr, &lon), 0);
    EXPECT_EQ(mrvGridLatLon(3, a.data(), nan, 1, &lat, &lon), 0);
    EXPECT_EQ(mrvGridLatLon(3, a.data(), 1, HUGE_VAL, &lat, &lon), 0);
    EXPECT_EQ(mrvLatLonToGrid(3, a.data(), 1, 1, &row, nullptr), 0);
    EXPECT_EQ(mrvLatLonToGrid(3, a.data(), nan, 1, &row, &column), 0);
    EXPECT_EQ(mrvLatLonToGrid(3, a.data(), 90.5, 1, &row, &column), 0);  // no such latitude
    EXPECT_EQ(mrvLatLonToGrid(3, a.data(), 50, nan, &row, &column), 0);
    EXPECT_EQ(mrvGridLatLonArray(3, a.data(), 0, 2, la, lo), 0);
    EXPECT_EQ(mrvGridLatLonArray(3, a.data(), 2, -1, la, lo), 0);
    EXPECT_EQ(mrvGridLatLonArray(3, a.data(), 2, 2, la, nullptr), 0);
}

TEST(Projection, AColumnIsTheSmallestNonNegativeOneOfItsLongitude) {
    // Longitudes repeat every 360 degrees: a point just west of column 0 of a
    // latitude-longitude grid lies near its last column of a full circle.
    const float west[4] = {60, 10, 1, 0.5f};  // column 0 at 10 W
    const std::vector<float> a = full_args(west, 4);
    double row, column;
    ASSERT_EQ(mrvLatLonToGrid(1, a.data(), 60, -10.25, &row, &column), 1);
    EXPECT_NEAR(column, 719.5, 1e-9);
    ASSERT_EQ(mrvLatLonToGrid(1, a.data(), 60, 349.75 - 360, &row, &column), 1);
    EXPECT_NEAR(column, 719.5, 1e-9);
    ASSERT_EQ(mrvLatLonToGrid(1, a.data(), 60, -10, &row, &column), 1);
    EXPECT_EQ(column, 0.0);
}

}  // namespace
