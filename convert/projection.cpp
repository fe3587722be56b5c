// projection.cpp - the file's projection from a grid's axes and CF grid
// mapping (projection.h).
#include "projection.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "bridge_messages.h"
#include "crs.h"
#include "units.h"

namespace ncb {

const char *const regrid_hint =
    "regrid it first onto a regular longitude-latitude grid, e.g. cdo remapbil,r360x180 IN.nc "
    "OUT.nc";

double axis_increment(const std::vector<double> &v) {
    if (v.size() < 2) return 0.0;
    return (v.back() - v.front()) / static_cast<double>(v.size() - 1);
}

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_degrees_east(const coordinate_axis &a) {
    const std::string u = lower(a.units), s = lower(a.standard_name);
    return s == "longitude" || u == "degrees_east" || u == "degree_east" || u == "degrees_e" ||
           u == "degree_e" || u == "degreese" || u == "degreee";
}
bool is_degrees_north(const coordinate_axis &a) {
    const std::string u = lower(a.units), s = lower(a.standard_name);
    return s == "latitude" || u == "degrees_north" || u == "degree_north" || u == "degrees_n" ||
           u == "degree_n" || u == "degreesn" || u == "degreen";
}

// Rows from north to south and columns from west to east, whichever way
// the axes run in the source.
void orient(const horizontal_grid &g, projection_result *out) {
    const size_t nx = g.x.values.size(), ny = g.y.values.size();
    out->nc = static_cast<int>(nx);
    out->nr = static_cast<int>(ny);
    const bool x_up = nx < 2 || g.x.values.back() > g.x.values.front();
    const bool y_up = ny < 2 || g.y.values.back() > g.y.values.front();
    out->column_first = x_up ? 0 : nx - 1;
    out->column_step = x_up ? 1 : -1;
    out->row_first = y_up ? ny - 1 : 0;
    out->row_step = y_up ? -1 : 1;
}

// The library's one rule of evenness (mrvEvenAxis), at float32 precision
// whatever the storage type: the file keeps its boundaries and increments
// in float32, and models write float32 coordinates as doubles.
bool even(const coordinate_axis &a) {
    double step;
    return a.values.size() <= static_cast<size_t>(INT32_MAX) &&
           mrvEvenAxis(a.values.data(), static_cast<int>(a.values.size()), 1, &step) == 1;
}

// Whether uneven latitudes look like a Gaussian grid's: symmetric about the
// equator, strictly monotonic, and straying from even spacing by a little of
// a step (Gaussian grids N32 to N640 stray 1.1 to 1.4 %; left to us: the
// hint is given from 0.3 % to 3 %).
bool gaussian_like(const std::vector<double> &v) {
    const size_t n = v.size();
    if (n < 8) return false;
    const double d = axis_increment(v);
    if (!(std::fabs(d) > 0) || std::fabs(v.front() + v.back()) > 1e-3 * std::fabs(d)) return false;
    double worst = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && !((v[i] - v[i - 1]) * d > 0)) return false;
        worst = std::fmax(worst, std::fabs(v[i] - (v.front() + static_cast<double>(i) * d)));
    }
    const double share = worst / std::fabs(d);
    return share >= 0.003 && share <= 0.03;
}

bool check_even(const std::string &name, const coordinate_axis &a, bool rows, std::string *why) {
    if (even(a)) return true;
    *why = "'" + name + "': its " + (rows ? "latitudes" : "longitudes") + " ('" + a.name +
           "') are not evenly spaced" +
           (rows && gaussian_like(a.values) ? " (Gaussian latitudes?)" : "") +
           ", and an mrv grid needs even spacing; " + regrid_hint;
    return false;
}

// Projection 1 (or 0 for axes in no known unit), with the arguments the
// plug-in computes: north the northernmost row, west 360 minus the western
// longitude, increments from the whole axes.
bool plain_grid(const std::string &name, const horizontal_grid &g, bool degrees,
                projection_result *out, std::string *why) {
    if (!check_even(name, g.x, false, why) || !check_even(name, g.y, true, why)) return false;
    orient(g, out);
    const std::vector<double> &x = g.x.values, &y = g.y.values;
    const double west = x[out->column_first], north = y[out->row_first];
    out->projection = degrees ? 1 : 0;
    out->args[0] = static_cast<float>(north);
    // Left to us: a generic grid keeps its own west coordinate; a grid of
    // degrees counts its west boundary from 360 as the plug-in does.
    out->args[1] = static_cast<float>(degrees ? 360.0 - west : west);
    out->args[2] = static_cast<float>(std::fabs(axis_increment(y)));
    out->args[3] = static_cast<float>(std::fabs(axis_increment(x)));
    return true;
}

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;

// Longitudes within [-180, 180).
double wrap180(double lon) {
    double x = std::fmod(lon + 180.0, 360.0);
    if (x < 0) x += 360.0;
    return x - 180.0;
}

// The figure of the earth of a mapping, as the file uses it: the radius of
// its sphere in km, or 0 for an ellipsoid (taken as the file's sphere).
double sphere_radius_km(const grid_mapping &m, bool *ellipsoid) {
    *ellipsoid = false;
    if (m.has("earth_radius")) return m.get("earth_radius", 6371000.0) / 1000.0;
    const double a = m.get("semi_major_axis", 0.0), b = m.get("semi_minor_axis", 0.0);
    const double f = m.get("inverse_flattening", 0.0);
    if (a > 0 && ((b > 0 && b != a) || f > 0)) {
        *ellipsoid = true;
        return MRV_EARTH_RADIUS_KM;
    }
    if (a > 0) return a / 1000.0;
    // CF gives no default; a mapping without a figure is taken as the
    // file's sphere.
    return MRV_EARTH_RADIUS_KM;
}

// Projection x/y axes in a length unit: their spacing in km, the column
// of x = x0 and the row of y = y0 (fractional), after the axes are turned
// west to east and north to south.
struct plane_axes {
    double dx = 0, dy = 0;       // km
    double west = 0, north = 0;  // km, of column 0 and row 0
};

bool read_plane(const std::string &name, const horizontal_grid &g, double scale, plane_axes *p,
                std::string *why) {
    const double fx = km_per_unit(g.x.units), fy = km_per_unit(g.y.units);
    if (fx == 0 || fy == 0) {
        const coordinate_axis &bad = fx == 0 ? g.x : g.y;
        *why = "'" + name + "': the projection coordinate '" + bad.name + "' is in '" + bad.units +
               "', not in m or km";
        return false;
    }
    if (!even(g.x) || !even(g.y)) {
        const coordinate_axis &bad = even(g.x) ? g.y : g.x;
        *why = "'" + name + "': its projection coordinate '" + bad.name +
               "' is not evenly spaced, and an mrv grid needs even spacing; " + regrid_hint;
        return false;
    }
    const std::vector<double> &x = g.x.values, &y = g.y.values;
    p->dx = std::fabs(axis_increment(x)) * fx * scale;
    p->dy = std::fabs(axis_increment(y)) * fy * scale;
    p->west = std::fmin(x.front(), x.back()) * fx * scale;
    p->north = std::fmax(y.front(), y.back()) * fy * scale;
    return true;
}

// The parameter a mapping needs, or a refusal naming it.
bool need(const grid_mapping &m, const std::string &name, const char *key, double *out,
          std::string *why) {
    if (!m.has(key) || !std::isfinite(m.get(key, 0.0))) {
        *why =
            "'" + name + "': its grid mapping '" + m.variable + "' (" + m.name + ") has no " + key;
        return false;
    }
    *out = m.get(key, 0.0);
    return true;
}

// rotated_latitude_longitude: projection 4.  The rotated grid's point
// (0, 0) lies at latitude 90 - pole latitude, longitude pole longitude +
// 180, and its meridian points north there unless north_pole_grid_longitude
// turns it.
bool rotated(const std::string &name, const horizontal_grid &g, const grid_mapping &m,
             projection_result *out, std::string *why) {
    double plat, plon;
    if (!need(m, name, "grid_north_pole_latitude", &plat, why) ||
        !need(m, name, "grid_north_pole_longitude", &plon, why))
        return false;
    // A grid longitude of the pole other than 0 moves the grid's origin
    // along its equator; left to us: such grids are refused by name.
    const double turn = m.get("north_pole_grid_longitude", 0.0);
    if (turn != 0.0) {
        *why = "'" + name + "': its rotated-pole mapping '" + m.variable +
               "' has a north_pole_grid_longitude of " + std::to_string(turn) +
               ", which nc2mrv does not take (only 0); " + regrid_hint;
        return false;
    }
    if (!check_even(name, g.x, false, why) || !check_even(name, g.y, true, why)) return false;
    orient(g, out);
    const std::vector<double> &x = g.x.values, &y = g.y.values;
    out->projection = 4;
    out->args[0] = static_cast<float>(y[out->row_first]);
    out->args[1] = static_cast<float>(0.0 - x[out->column_first]);
    out->args[2] = static_cast<float>(std::fabs(axis_increment(y)));
    out->args[3] = static_cast<float>(std::fabs(axis_increment(x)));
    out->args[4] = static_cast<float>(90.0 - plat);
    out->args[5] = static_cast<float>(0.0 - wrap180(plon + 180.0));
    out->args[6] = 0.0f;
    return true;
}

// polar_stereographic and stereographic: projection 3, centred on the
// projection's origin, its spacing the one true at the centre.
bool stereographic(const std::string &name, const horizontal_grid &g, const grid_mapping &m,
                   bool polar, projection_result *out, std::string *why) {
    double lat0, lon0;
    if (!need(m, name, "latitude_of_projection_origin", &lat0, why)) return false;
    if (!need(m, name,
              polar ? "straight_vertical_longitude_from_pole" : "longitude_of_projection_origin",
              &lon0, why)) {
        if (!polar || !m.has("longitude_of_projection_origin")) return false;
        lon0 = m.get("longitude_of_projection_origin", 0.0);
    }
    if (polar && std::fabs(std::fabs(lat0) - 90.0) > 1e-9) {
        *why = "'" + name + "': its polar stereographic mapping '" + m.variable +
               "' has a latitude_of_projection_origin of " + std::to_string(lat0) +
               ", neither pole";
        return false;
    }
    // The scale at the centre: given, or from the latitude of true scale
    // (polar only).  The file's spacing is the one true at the centre.
    double k0 = m.get("scale_factor_at_projection_origin", 1.0);
    if (polar && m.has("standard_parallel")) {
        const double ts = m.get("standard_parallel", 90.0) * deg;
        k0 = (1.0 + std::fabs(std::sin(ts))) / 2.0;
    }
    if (!(k0 > 0)) {
        *why = "'" + name + "': its grid mapping '" + m.variable + "' has no usable scale";
        return false;
    }
    bool ellipsoid;
    const double radius = sphere_radius_km(m, &ellipsoid);
    plane_axes p;
    if (!read_plane(name, g, MRV_EARTH_RADIUS_KM / radius / k0, &p, why)) return false;
    orient(g, out);
    const double fe =
        m.get("false_easting", 0.0) * km_per_unit(g.x.units) * MRV_EARTH_RADIUS_KM / radius / k0;
    const double fn =
        m.get("false_northing", 0.0) * km_per_unit(g.y.units) * MRV_EARTH_RADIUS_KM / radius / k0;
    out->projection = 3;
    out->args[0] = static_cast<float>(lat0);
    out->args[1] = static_cast<float>(0.0 - wrap180(lon0));
    out->args[2] = static_cast<float>((p.north - fn) / p.dy);
    out->args[3] = static_cast<float>((fe - p.west) / p.dx);
    out->args[4] = static_cast<float>(p.dx);
    if (std::fabs(p.dx - p.dy) > 1e-6 * p.dx) {
        *why = "'" + name + "': its rows and columns are spaced differently (" +
               std::to_string(p.dy) + " and " + std::to_string(p.dx) +
               " km), and a stereographic mrv grid has one spacing";
        return false;
    }
    return true;
}

// lambert_conformal_conic: projection 2, the pole the cone opens from
// placed at its row and column.
bool lambert(const std::string &name, const horizontal_grid &g, const grid_mapping &m,
             projection_result *out, std::string *why) {
    double lat0, lon0;
    if (!need(m, name, "standard_parallel", &lat0, why)) return false;
    const std::vector<double> sp = m.parameters.at("standard_parallel");
    const double s1 = sp[0], s2 = sp.size() > 1 ? sp[1] : sp[0];
    if (!need(m, name, "longitude_of_central_meridian", &lon0, why)) return false;
    const double origin = m.get("latitude_of_projection_origin", s1);
    bool ellipsoid;
    const double radius = sphere_radius_km(m, &ellipsoid);
    plane_axes p;
    if (!read_plane(name, g, MRV_EARTH_RADIUS_KM / radius, &p, why)) return false;
    if (std::fabs(p.dx - p.dy) > 1e-6 * p.dx) {
        *why = "'" + name + "': its rows and columns are spaced differently (" +
               std::to_string(p.dy) + " and " + std::to_string(p.dx) +
               " km), and a Lambert mrv grid has one spacing";
        return false;
    }
    // The cone on the file's sphere (km): rho(phi) = R F / tan(pi/4 +
    // phi/2)^n; the pole lies rho(origin) north of the origin (negative
    // for a cone opening from the south pole).
    const double R = MRV_EARTH_RADIUS_KM;
    const double p1 = s1 * deg, p2 = s2 * deg;
    auto t = [](double phi) { return std::tan(pi / 4 + phi / 2); };
    const double n = std::fabs(p1 - p2) < 1e-12
                         ? std::sin(p1)
                         : std::log(std::cos(p1) / std::cos(p2)) / std::log(t(p2) / t(p1));
    if (!(std::fabs(n) > 1e-12) || !std::isfinite(n)) {
        *why = "'" + name + "': its Lambert mapping '" + m.variable +
               "' has standard parallels that make no cone";
        return false;
    }
    const double F = std::cos(p1) * std::pow(t(p1), n) / n;
    const double rho0 = R * F / std::pow(t(origin * deg), n);
    orient(g, out);
    const double fe = m.get("false_easting", 0.0) * km_per_unit(g.x.units) * R / radius;
    const double fn = m.get("false_northing", 0.0) * km_per_unit(g.y.units) * R / radius;
    out->projection = 2;
    out->args[0] = static_cast<float>(s1);
    out->args[1] = static_cast<float>(s2);
    out->args[2] = static_cast<float>((p.north - (fn + rho0)) / p.dy);
    out->args[3] = static_cast<float>((fe - p.west) / p.dx);
    out->args[4] = static_cast<float>(0.0 - wrap180(lon0));
    out->args[5] = static_cast<float>(p.dx);
    return true;
}

// The angle between two points in degrees (haversine).
double degrees_apart(double la1, double lo1, double la2, double lo2) {
    la1 *= deg, lo1 *= deg, la2 *= deg, lo2 *= deg;
    const double h = std::pow(std::sin((la2 - la1) / 2), 2) +
                     std::cos(la1) * std::cos(la2) * std::pow(std::sin((lo2 - lo1) / 2), 2);
    return 2 * std::asin(std::sqrt(std::fmin(1.0, h))) / deg;
}

// Points of the grid in the file's order (index r + nr * c): where the
// source's point at that place lies, by latitudes and longitudes given at
// source index i + nx * j.
struct points {
    std::vector<double> lat, lon;
};

// The source's point index of the file's row r and column c.
size_t source_index(const horizontal_grid &g, const projection_result &p, size_t r, size_t c) {
    const size_t i = static_cast<size_t>(static_cast<ptrdiff_t>(p.column_first) +
                                         static_cast<ptrdiff_t>(c) * p.column_step);
    const size_t j = static_cast<size_t>(static_cast<ptrdiff_t>(p.row_first) +
                                         static_cast<ptrdiff_t>(r) * p.row_step);
    return i + g.x.values.size() * j;
}

// The worst distance (degrees) between two sets of the grid's points, and
// where it lies; NaN points count as far apart.
double worst_apart(const points &a, const points &b, size_t *where) {
    double worst = 0;
    *where = 0;
    for (size_t k = 0; k < a.lat.size(); ++k) {
        const double d = degrees_apart(a.lat[k], a.lon[k], b.lat[k], b.lon[k]);
        if (!(d <= worst)) {
            worst = std::isfinite(d) ? d : HUGE_VAL;
            *where = k;
        }
    }
    return worst;
}

// The file's own grid points.
bool file_points(const projection_result &p, points *out) {
    const size_t n = static_cast<size_t>(p.nr) * static_cast<size_t>(p.nc);
    out->lat.assign(n, 0.0);
    out->lon.assign(n, 0.0);
    return mrvGridLatLonArray(p.projection, p.args, p.nr, p.nc, out->lat.data(), out->lon.data()) ==
           1;
}

// Where PROJ puts every point of the grid.
bool exact_points(const horizontal_grid &g, const crs_reading &crs, const projection_result &p,
                  bool degrees, points *out, std::string *why) {
    const size_t nr = static_cast<size_t>(p.nr), nc = static_cast<size_t>(p.nc);
    const double fx = degrees ? 1.0 : km_per_unit(g.x.units) * 1000.0;
    const double fy = degrees ? 1.0 : km_per_unit(g.y.units) * 1000.0;
    std::vector<double> x(nr * nc), y(nr * nc);
    for (size_t c = 0; c < nc; ++c)
        for (size_t r = 0; r < nr; ++r) {
            const size_t k = source_index(g, p, r, c), nx = g.x.values.size();
            x[r + nr * c] = g.x.values[k % nx] * fx;
            y[r + nr * c] = g.y.values[k / nx] * fy;
        }
    out->lat.assign(nr * nc, 0.0);
    out->lon.assign(nr * nc, 0.0);
    return plane_to_geographic(crs, nr * nc, x.data(), y.data(), out->lat.data(), out->lon.data(),
                               why);
}

// The 2-D latitudes and longitudes of the source in the file's order.
points given_points(const horizontal_grid &g, const projection_result &p) {
    const size_t nr = static_cast<size_t>(p.nr), nc = static_cast<size_t>(p.nc);
    points out;
    out.lat.resize(nr * nc);
    out.lon.resize(nr * nc);
    for (size_t c = 0; c < nc; ++c)
        for (size_t r = 0; r < nr; ++r) {
            const size_t k = source_index(g, p, r, c);
            out.lat[r + nr * c] = g.lat[k];
            out.lon[r + nr * c] = g.lon[k];
        }
    return out;
}

std::string figure(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", x);
    return text;
}

// The file's 2-D latitudes and longitudes against where the grid's own
// description puts its points, within 0.01 degrees; `what` names that
// description in the refusal.
bool check_given(const std::string &name, const horizontal_grid &g, const projection_result &p,
                 const points &expected, const std::string &what, std::string *why) {
    if (g.lat.empty() || g.lon.empty()) return true;
    size_t k;
    const double worst = worst_apart(given_points(g, p), expected, &k);
    if (worst <= 0.01) return true;
    const size_t nr = static_cast<size_t>(p.nr);
    *why = "'" + name + "': " + what + " puts grid points up to " + figure(worst) +
           " degrees from where '" + g.lat_name + "' and '" + g.lon_name + "' say they lie (row " +
           std::to_string(k % nr + 1) + ", column " + std::to_string(k / nr + 1) + "); " +
           regrid_hint;
    return false;
}

// The worst distance in km, over the points `sample` (indices r + nr * c),
// between the grid of arguments `args` and the exact points.
double worst_km(const projection_result &p, const float *args, const points &exact,
                const std::vector<size_t> &sample) {
    const size_t nr = static_cast<size_t>(p.nr);
    double worst = 0;
    for (size_t k : sample) {
        double lat, lon;
        if (!mrvGridLatLon(p.projection, args, static_cast<double>(k % nr),
                           static_cast<double>(k / nr), &lat, &lon))
            return HUGE_VAL;
        const double d = degrees_apart(lat, lon, exact.lat[k], exact.lon[k]);
        if (!(d <= worst)) worst = std::isfinite(d) ? d : HUGE_VAL;
    }
    return worst * deg * MRV_EARTH_RADIUS_KM;
}

// The file's sphere-based grid fitted to PROJ's exact points of a grid on
// an ellipsoid: the arguments that place the points (the standard
// latitudes, the pole's or centre's row and column and the spacing; the
// central longitude and a polar centre stay) moved to make the worst
// point's distance smallest (Nelder and Mead's simplex on a sample of the
// grid's points).  Returns that distance in km over every point.
double fit_to_points(projection_result *p, const points &exact) {
    std::vector<int> free;
    if (p->projection == 2) free = {0, 1, 2, 3, 5};
    if (p->projection == 3)
        free = std::fabs(std::fabs(p->args[0]) - 90.0f) < 1e-6f ? std::vector<int>{2, 3, 4}
                                                                : std::vector<int>{0, 1, 2, 3, 4};
    const size_t nr = static_cast<size_t>(p->nr), nc = static_cast<size_t>(p->nc);
    // About 64 rows and columns of points, the edges among them.
    std::vector<size_t> rows, cols, sample;
    for (size_t k = 0; k < 64; ++k) {
        rows.push_back(nr < 2 ? 0 : k * (nr - 1) / 63);
        cols.push_back(nc < 2 ? 0 : k * (nc - 1) / 63);
    }
    for (size_t c : cols)
        for (size_t r : rows) sample.push_back(r + nr * c);
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    const size_t d = free.size();
    auto cost = [&](const std::vector<double> &v) {
        float args[MAXPROJARGS];
        std::copy(p->args, p->args + MAXPROJARGS, args);
        for (size_t i = 0; i < d; ++i) args[free[i]] = static_cast<float>(v[i]);
        return worst_km(*p, args, exact, sample);
    };
    if (d > 0) {
        std::vector<std::vector<double>> simplex(d + 1, std::vector<double>(d));
        for (size_t i = 0; i < d; ++i) simplex[0][i] = p->args[free[i]];
        for (size_t k = 1; k <= d; ++k) {
            simplex[k] = simplex[0];
            const int a = free[k - 1];
            const bool spacing = (p->projection == 2 && a == 5) || (p->projection == 3 && a == 4);
            const bool latitude = a < 2;
            simplex[k][k - 1] += spacing ? 0.002 * simplex[0][k - 1] : latitude ? 0.1 : 0.5;
        }
        std::vector<double> f(d + 1);
        for (size_t k = 0; k <= d; ++k) f[k] = cost(simplex[k]);
        for (int iteration = 0; iteration < 600; ++iteration) {
            std::vector<size_t> order(d + 1);
            for (size_t k = 0; k <= d; ++k) order[k] = k;
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return f[a] < f[b]; });
            const size_t best = order[0], worst = order[d], second = order[d - 1];
            if (f[worst] - f[best] < 1e-7 * (1.0 + f[best])) break;
            std::vector<double> centre(d, 0.0);
            for (size_t k : order)
                if (k != worst)
                    for (size_t i = 0; i < d; ++i)
                        centre[i] += simplex[k][i] / static_cast<double>(d);
            auto along = [&](double t) {
                std::vector<double> v(d);
                for (size_t i = 0; i < d; ++i)
                    v[i] = centre[i] + t * (simplex[worst][i] - centre[i]);
                return v;
            };
            const std::vector<double> reflected = along(-1.0);
            const double fr = cost(reflected);
            if (fr < f[best]) {
                const std::vector<double> expanded = along(-2.0);
                const double fe = cost(expanded);
                simplex[worst] = fe < fr ? expanded : reflected;
                f[worst] = std::fmin(fe, fr);
            } else if (fr < f[second]) {
                simplex[worst] = reflected;
                f[worst] = fr;
            } else {
                const std::vector<double> contracted = along(fr < f[worst] ? -0.5 : 0.5);
                const double fc = cost(contracted);
                if (fc < std::fmin(fr, f[worst])) {
                    simplex[worst] = contracted;
                    f[worst] = fc;
                } else {
                    for (size_t k : order)
                        if (k != best) {
                            for (size_t i = 0; i < d; ++i)
                                simplex[k][i] =
                                    simplex[best][i] + 0.5 * (simplex[k][i] - simplex[best][i]);
                            f[k] = cost(simplex[k]);
                        }
                }
            }
        }
        size_t best = 0;
        for (size_t k = 1; k <= d; ++k)
            if (f[k] < f[best]) best = k;
        if (f[best] < cost(simplex[0]) || best == 0) {
            projection_result fitted = *p;
            for (size_t i = 0; i < d; ++i)
                fitted.args[free[i]] = static_cast<float>(simplex[best][i]);
            points a, b;
            size_t k;
            if (file_points(fitted, &a) && file_points(*p, &b) &&
                worst_apart(a, exact, &k) <= worst_apart(b, exact, &k))
                *p = fitted;
        }
    }
    points now;
    size_t k;
    if (!file_points(*p, &now)) return HUGE_VAL;
    return worst_apart(now, exact, &k) * deg * MRV_EARTH_RADIUS_KM;
}

// The CF grid mappings the planner knows by name.
bool known_mapping(const std::string &m) {
    return m == "latitude_longitude" || m == "rotated_latitude_longitude" ||
           m == "polar_stereographic" || m == "stereographic" || m == "lambert_conformal_conic";
}

}  // namespace

bool check_plain_grid(const std::string &name, const horizontal_grid &g, std::string *why) {
    const std::string mapping = lower(g.mapping.name);
    if (g.gaussian) {
        *why = "'" + name + "' lies on a Gaussian grid, which an mrv file cannot describe; " +
               regrid_hint;
        return false;
    }
    const bool degrees = is_degrees_east(g.x) && is_degrees_north(g.y);
    // (A mapping given by its crs_wkt alone is read through PROJ first.)
    if (((mapping.empty() && g.mapping.wkt.empty()) || mapping == "latitude_longitude") &&
        !degrees && !g.lat.empty() && !g.lon.empty()) {
        *why = "'" + name + "' lies on a curvilinear grid (2-D '" + g.lat_name + "' and '" +
               g.lon_name + "' without a grid mapping), which an mrv file cannot describe; " +
               regrid_hint;
        return false;
    }
    if (!degrees || g.lat.empty() || g.lon.empty() ||
        !(mapping.empty() || mapping == "latitude_longitude"))
        return true;
    // 2-D latitudes and longitudes beside the axes of a plain grid: the two
    // descriptions must agree, within 0.01 degrees at every point.
    projection_result p;
    orient(g, &p);
    points axes;
    const size_t nr = static_cast<size_t>(p.nr), nc = static_cast<size_t>(p.nc);
    if (g.lat.size() < nr * nc || g.lon.size() < nr * nc) return true;
    for (size_t c = 0; c < nc; ++c)
        for (size_t r = 0; r < nr; ++r) {
            const size_t k = source_index(g, p, r, c), nx = g.x.values.size();
            axes.lat.push_back(g.y.values[k / nx]);
            axes.lon.push_back(g.x.values[k % nx]);
        }
    return check_given(name, g, p, axes, "its axes '" + g.y.name + "' and '" + g.x.name + "'", why);
}

bool plan_projection(const std::string &input, const std::string &name, const horizontal_grid &g,
                     projection_result *out, std::string *why) {
    *out = projection_result();
    const bool degrees = is_degrees_east(g.x) && is_degrees_north(g.y);
    if (!check_plain_grid(name, g, why)) return false;
    const std::string given = lower(g.mapping.name);
    if (!given.empty() && !known_mapping(given)) {
        *why = "'" + name + "' has the grid mapping '" + g.mapping.name + "' (variable '" +
               g.mapping.variable + "'), which an mrv file cannot describe; " + regrid_hint;
        return false;
    }
    // One PROJ CRS from the mapping's CF attributes or its crs_wkt.
    crs_reading crs;
    const bool mapped_by_proj = !given.empty() || !g.mapping.wkt.empty();
    if (mapped_by_proj && !read_crs(name, g.mapping, &crs, why)) {
        *why += "; " + std::string(regrid_hint);
        return false;
    }
    const grid_mapping &m = mapped_by_proj ? crs.mapping : g.mapping;
    const std::string mapping = lower(m.name);
    if (mapping.empty() || mapping == "latitude_longitude") {
        if (!degrees && !g.lat.empty() && !g.lon.empty()) {
            *why = "'" + name + "' lies on a curvilinear grid (2-D '" + g.lat_name + "' and '" +
                   g.lon_name + "' without a grid mapping), which an mrv file cannot describe; " +
                   regrid_hint;
            return false;
        }
        // (2-D latitudes and longitudes were checked against the axes by
        // check_plain_grid.)
        return plain_grid(name, g, degrees, out, why);
    }
    if (mapping == "rotated_latitude_longitude") {
        if (!rotated(name, g, m, out, why)) return false;
    } else if (mapping == "polar_stereographic" || mapping == "stereographic") {
        if (!stereographic(name, g, m, mapping == "polar_stereographic", out, why)) return false;
    } else if (!lambert(name, g, m, out, why)) {
        return false;
    }
    points exact, mine;
    if (!exact_points(g, crs, *out, mapping == "rotated_latitude_longitude", &exact, why))
        return false;
    for (size_t k = 0; k < exact.lat.size(); ++k)
        if (!std::isfinite(exact.lat[k]) || !std::isfinite(exact.lon[k])) {
            const size_t nr = static_cast<size_t>(out->nr);
            *why = "'" + name + "': PROJ places no point of its grid mapping '" +
                   g.mapping.variable + "' at row " + std::to_string(k % nr + 1) + ", column " +
                   std::to_string(k / nr + 1) + "; " + regrid_hint;
            return false;
        }
    if (!file_points(*out, &mine)) {
        *why = "'" + name + "': its grid mapping '" + g.mapping.variable +
               "' gives arguments that place no grid point";
        return false;
    }
    const std::string called = "its grid mapping '" + g.mapping.variable + "' (" +
                               (g.mapping.name.empty() ? "crs_wkt" : g.mapping.name) + ")";
    if (crs.ellipsoid() && mapping != "rotated_latitude_longitude") {
        // The format's grid lies on a sphere: fitted to the ellipsoid's
        // points, and the worst distance said.
        const double km = fit_to_points(out, exact);
        say(input, "'" + name + "': the ellipsoid of the grid mapping '" + g.mapping.variable +
                       "' is taken as the sphere of 6371 km an mrv file uses (grid points move "
                       "by up to " +
                       figure(km) + " km)");
    } else {
        size_t k;
        const double worst = worst_apart(mine, exact, &k);
        if (!(worst <= 0.01)) {
            const size_t nr = static_cast<size_t>(out->nr);
            *why = "'" + name + "': " + called + " puts grid points up to " + figure(worst) +
                   " degrees from where PROJ puts them (row " + std::to_string(k % nr + 1) +
                   ", column " + std::to_string(k / nr + 1) + "); " + regrid_hint;
            return false;
        }
    }
    return check_given(name, g, *out, exact, called, why);
}

}  // namespace ncb
