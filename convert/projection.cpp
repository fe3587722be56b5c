// projection.cpp - the file's projection from a grid's axes and CF grid
// mapping (projection.h).
#include "projection.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "bridge_messages.h"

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

// The library's one rule of evenness (mrvEvenAxis).
bool even(const coordinate_axis &a) {
    double step;
    return a.values.size() <= static_cast<size_t>(INT32_MAX) &&
           mrvEvenAxis(a.values.data(), static_cast<int>(a.values.size()),
                       a.single_precision ? 1 : 0, &step) == 1;
}

bool check_even(const std::string &name, const coordinate_axis &a, bool rows, std::string *why) {
    if (even(a)) return true;
    *why = "'" + name + "': its " + (rows ? "latitudes" : "longitudes") + " ('" + a.name +
           "') are not evenly spaced" + (rows ? " (Gaussian latitudes?)" : "") +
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

// The factor from an x/y unit to km; 0 for a unit that is no length.
double km_per_unit(const std::string &units) {
    const std::string u = lower(units);
    if (u == "m" || u == "meter" || u == "meters" || u == "metre" || u == "metres") return 0.001;
    if (u == "km" || u == "kilometer" || u == "kilometers" || u == "kilometre" || u == "kilometres")
        return 1.0;
    return 0.0;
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
bool rotated(const std::string &name, const horizontal_grid &g, projection_result *out,
             std::string *why) {
    const grid_mapping &m = g.mapping;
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
bool stereographic(const std::string &name, const horizontal_grid &g, bool polar,
                   projection_result *out, std::string *why) {
    const grid_mapping &m = g.mapping;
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
bool lambert(const std::string &name, const horizontal_grid &g, projection_result *out,
             std::string *why) {
    const grid_mapping &m = g.mapping;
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

// Every grid point where the file's own 2-D latitudes and longitudes put
// it, within `tolerance` degrees of arc.
bool check_points(const std::string &input, const std::string &name, const horizontal_grid &g,
                  const projection_result &p, double tolerance, std::string *why) {
    (void)input;
    const size_t nr = static_cast<size_t>(p.nr), nc = static_cast<size_t>(p.nc);
    std::vector<double> lat(nr * nc), lon(nr * nc);
    if (!mrvGridLatLonArray(p.projection, p.args, p.nr, p.nc, lat.data(), lon.data())) {
        *why = "'" + name + "': its grid mapping '" + g.mapping.variable +
               "' gives arguments that place no grid point";
        return false;
    }
    if (g.lat.empty() || g.lon.empty()) return true;
    const size_t nx = g.x.values.size();
    double worst = 0;
    size_t worst_r = 0, worst_c = 0;
    for (size_t c = 0; c < nc; ++c)
        for (size_t r = 0; r < nr; ++r) {
            const size_t i = static_cast<size_t>(static_cast<ptrdiff_t>(p.column_first) +
                                                 static_cast<ptrdiff_t>(c) * p.column_step);
            const size_t j = static_cast<size_t>(static_cast<ptrdiff_t>(p.row_first) +
                                                 static_cast<ptrdiff_t>(r) * p.row_step);
            const double la1 = lat[r + nr * c] * deg, lo1 = lon[r + nr * c] * deg;
            const double la2 = g.lat[i + nx * j] * deg, lo2 = g.lon[i + nx * j] * deg;
            // The angle between the two points (haversine).
            const double h = std::pow(std::sin((la2 - la1) / 2), 2) +
                             std::cos(la1) * std::cos(la2) * std::pow(std::sin((lo2 - lo1) / 2), 2);
            const double d = 2 * std::asin(std::sqrt(std::fmin(1.0, h))) / deg;
            if (!(d <= worst)) {
                worst = d;
                worst_r = r;
                worst_c = c;
            }
        }
    if (worst <= tolerance) return true;
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", worst);
    *why = "'" + name + "': its grid mapping '" + g.mapping.variable + "' (" + g.mapping.name +
           ") puts grid points up to " + text + " degrees from where '" + g.lat_name + "' and '" +
           g.lon_name + "' say they lie (row " + std::to_string(worst_r + 1) + ", column " +
           std::to_string(worst_c + 1) + "); " + regrid_hint;
    return false;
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
    if ((mapping.empty() || mapping == "latitude_longitude") && !degrees && !g.lat.empty() &&
        !g.lon.empty()) {
        *why = "'" + name + "' lies on a curvilinear grid (2-D '" + g.lat_name + "' and '" +
               g.lon_name + "' without a grid mapping), which an mrv file cannot describe; " +
               regrid_hint;
        return false;
    }
    return true;
}

bool plan_projection(const std::string &input, const std::string &name, const horizontal_grid &g,
                     projection_result *out, std::string *why) {
    (void)input;
    *out = projection_result();
    const std::string mapping = lower(g.mapping.name);
    const bool degrees = is_degrees_east(g.x) && is_degrees_north(g.y);
    if (!check_plain_grid(name, g, why)) return false;
    if (mapping.empty() || mapping == "latitude_longitude")
        return plain_grid(name, g, degrees, out, why);
    bool mapped = false, ellipsoid = false;
    if (mapping == "rotated_latitude_longitude") {
        if (!rotated(name, g, out, why)) return false;
        mapped = true;
    } else if (mapping == "polar_stereographic" || mapping == "stereographic") {
        if (!stereographic(name, g, mapping == "polar_stereographic", out, why)) return false;
        mapped = true;
    } else if (mapping == "lambert_conformal_conic") {
        if (!lambert(name, g, out, why)) return false;
        mapped = true;
    }
    if (mapped) {
        sphere_radius_km(g.mapping, &ellipsoid);
        if (ellipsoid && mapping != "rotated_latitude_longitude")
            say(input, "'" + name + "': the ellipsoid of the grid mapping '" + g.mapping.variable +
                           "' is taken as the sphere of 6371 km an mrv file uses (grid points "
                           "move by up to a few km)");
        return check_points(input, name, g, *out, ellipsoid ? 0.2 : 0.01, why);
    }
    *why = "'" + name + "' has the grid mapping '" + g.mapping.name + "' (variable '" +
           g.mapping.variable + "'), which an mrv file cannot describe; " + regrid_hint;
    return false;
}

}  // namespace ncb
