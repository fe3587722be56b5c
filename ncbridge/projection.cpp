// projection.cpp - the file's projection from a grid's axes and CF grid
// mapping (projection.h).
#include "projection.h"

#include <cctype>
#include <cmath>

#include "bridge_messages.h"
#include "nc_read.h"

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

bool check_even(const std::string &name, const coordinate_axis &a, bool rows, std::string *why) {
    if (is_regular(a.values, a.single_precision)) return true;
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

// ---- Projected grids: CF grid mappings as projections 2, 3 and 4 ----------
// The arguments follow docs/format.md ("Projections and grid points"):
// longitudes positive westward, rows and columns from the north-west
// corner, km on the library's sphere.  A plane given on a sphere of another
// radius keeps its angles: its lengths are scaled to the library's sphere.

double wrap180(double lon) {
    double l = std::fmod(lon, 360.0);
    if (l >= 180.0) l -= 360.0;
    if (l < -180.0) l += 360.0;
    return l;
}

// Metres per unit of a projection coordinate ("m", "km"); 0 for another unit.
double metres_per_unit(const coordinate_axis &a) {
    const std::string u = lower(a.units);
    if (u == "m" || u == "meter" || u == "meters" || u == "metre" || u == "metres") return 1.0;
    if (u == "km" || u == "kilometer" || u == "kilometers" || u == "kilometre" || u == "kilometres")
        return 1000.0;
    return 0.0;
}

// The radius of the mapping's sphere in metres (the library's when none).
double sphere_radius(const grid_mapping &m) {
    if (m.has("earth_radius")) return m.get("earth_radius", 0.0);
    if (m.has("semi_major_axis") && m.has("semi_minor_axis"))
        return (2 * m.get("semi_major_axis", 0.0) + m.get("semi_minor_axis", 0.0)) / 3;
    if (m.has("semi_major_axis")) return m.get("semi_major_axis", 0.0);
    return MRV_EARTH_RADIUS_KM * 1000.0;
}

// The evenly spaced plane axes of a projected grid in km on the library's
// sphere, oriented; false with *why.
bool plane_grid(const std::string &name, const horizontal_grid &g, projection_result *out,
                double *west_km, double *north_km, double *spacing_km, std::string *why) {
    const double mx = metres_per_unit(g.x), my = metres_per_unit(g.y);
    if (mx == 0.0 || my == 0.0) {
        *why = "'" + name + "': the x and y coordinates of its grid mapping '" + g.mapping.name +
               "' are in '" + g.x.units + "' and '" + g.y.units + "', not in m or km";
        return false;
    }
    if (!is_regular(g.x.values, g.x.single_precision) ||
        !is_regular(g.y.values, g.y.single_precision)) {
        *why = "'" + name +
               "': its x or y coordinates are not evenly spaced, and an mrv grid "
               "needs even spacing; " +
               regrid_hint;
        return false;
    }
    orient(g, out);
    const double r = sphere_radius(g.mapping);
    const double to_km = MRV_EARTH_RADIUS_KM / r;  // metres on the source's sphere to km here
    const double dx = std::fabs(axis_increment(g.x.values)) * mx * to_km;
    const double dy = std::fabs(axis_increment(g.y.values)) * my * to_km;
    if (!(dx > 0) || std::fabs(dx - dy) > 1e-4 * dx) {
        *why = "'" + name + "': its grid spacing differs in x and y, and an mrv grid of mapping '" +
               g.mapping.name + "' has one spacing; " + regrid_hint;
        return false;
    }
    *west_km = g.x.values[out->column_first] * mx * to_km;
    *north_km = g.y.values[out->row_first] * my * to_km;
    *spacing_km = dx;
    return true;
}

bool rotated_grid(const std::string &name, const horizontal_grid &g, projection_result *out,
                  std::string *why) {
    const grid_mapping &m = g.mapping;
    if (!m.has("grid_north_pole_latitude") || !m.has("grid_north_pole_longitude")) {
        *why = "'" + name + "': its rotated grid mapping '" + m.variable +
               "' has no grid_north_pole_latitude and grid_north_pole_longitude";
        return false;
    }
    if (std::fabs(m.get("north_pole_grid_longitude", 0.0)) > 1e-9) {
        *why = "'" + name +
               "': its rotated grid mapping turns the grid about the pole "
               "(north_pole_grid_longitude), which an mrv file cannot describe; " +
               regrid_hint;
        return false;
    }
    if (!check_even(name, g.x, false, why) || !check_even(name, g.y, true, why)) return false;
    orient(g, out);
    out->projection = 4;
    out->args[0] = static_cast<float>(g.y.values[out->row_first]);
    out->args[1] = static_cast<float>(-g.x.values[out->column_first]);
    out->args[2] = static_cast<float>(std::fabs(axis_increment(g.y.values)));
    out->args[3] = static_cast<float>(std::fabs(axis_increment(g.x.values)));
    // The rotated sphere's origin lies 90 degrees south of its north pole,
    // on the pole's opposite meridian.
    out->args[4] = static_cast<float>(90.0 - m.get("grid_north_pole_latitude", 90.0));
    out->args[5] = static_cast<float>(-wrap180(m.get("grid_north_pole_longitude", 0.0) - 180.0));
    out->args[6] = 0.0f;
    return true;
}

bool polar_grid(const std::string &name, const horizontal_grid &g, projection_result *out,
                std::string *why) {
    const grid_mapping &m = g.mapping;
    const double origin = m.get("latitude_of_projection_origin", 90.0);
    if (std::fabs(std::fabs(origin) - 90.0) > 1e-9) {
        *why = "'" + name + "': its polar stereographic mapping is centred at latitude " +
               std::to_string(origin) + ", not at a pole";
        return false;
    }
    double west, north, spacing;
    if (!plane_grid(name, g, out, &west, &north, &spacing, why)) return false;
    // Lengths on the CF plane are true at the standard parallel (or scaled by
    // scale_factor_at_projection_origin); the file's are true at the pole.
    double k0 = m.get("scale_factor_at_projection_origin", 1.0);
    if (m.has("standard_parallel"))
        k0 = (1.0 + std::sin(std::fabs(m.get("standard_parallel", 90.0)) * M_PI / 180.0)) / 2.0;
    const double lon0 = m.has("straight_vertical_longitude_from_pole")
                            ? m.get("straight_vertical_longitude_from_pole", 0.0)
                            : m.get("longitude_of_projection_origin", 0.0);
    const double fe = m.get("false_easting", 0.0) * MRV_EARTH_RADIUS_KM / sphere_radius(m);
    const double fn = m.get("false_northing", 0.0) * MRV_EARTH_RADIUS_KM / sphere_radius(m);
    out->projection = 3;
    out->args[0] = static_cast<float>(origin > 0 ? 90.0 : -90.0);
    out->args[1] = static_cast<float>(-wrap180(lon0));
    // The pole lies at the false easting and northing.
    out->args[2] = static_cast<float>((north - fn) / spacing);
    out->args[3] = static_cast<float>((fe - west) / spacing);
    out->args[4] = static_cast<float>(spacing / k0);
    return true;
}

bool lambert_grid(const std::string &name, const horizontal_grid &g, projection_result *out,
                  std::string *why) {
    const grid_mapping &m = g.mapping;
    const auto sp = m.parameters.find("standard_parallel");
    if (sp == m.parameters.end() || sp->second.empty() || sp->second.size() > 2) {
        *why = "'" + name + "': its Lambert mapping '" + m.variable +
               "' has no standard_parallel (one or two latitudes)";
        return false;
    }
    double west, north, spacing;
    if (!plane_grid(name, g, out, &west, &north, &spacing, why)) return false;
    const double lat1 = sp->second.front(), lat2 = sp->second.back();
    const double lon0 = m.get("longitude_of_central_meridian", 0.0);
    const double lat0 = m.get("latitude_of_projection_origin", lat1);
    const double fe = m.get("false_easting", 0.0) * MRV_EARTH_RADIUS_KM / sphere_radius(m);
    const double fn = m.get("false_northing", 0.0) * MRV_EARTH_RADIUS_KM / sphere_radius(m);
    out->projection = 2;
    out->args[0] = static_cast<float>(lat1);
    out->args[1] = static_cast<float>(lat2);
    out->args[4] = static_cast<float>(-wrap180(lon0));
    out->args[5] = static_cast<float>(spacing);
    // Where the pole lies: the projection's origin is at the false easting
    // and northing; the library says where it lies from a pole at (0, 0).
    double row = 0, col = 0;
    if (!mrvLatLonToGrid(2, out->args, lat0, lon0, &row, &col)) {
        *why = "'" + name + "': its Lambert mapping places no point (standard parallels " +
               std::to_string(lat1) + " and " + std::to_string(lat2) + ")";
        return false;
    }
    out->args[2] = static_cast<float>((north - fn) / spacing - row);
    out->args[3] = static_cast<float>((fe - west) / spacing - col);
    return true;
}

}  // namespace

bool plan_projection(const std::string &input, const std::string &name, const horizontal_grid &g,
                     projection_result *out, std::string *why) {
    (void)input;
    *out = projection_result();
    const std::string mapping = lower(g.mapping.name);
    const bool degrees = is_degrees_east(g.x) && is_degrees_north(g.y);
    if (g.gaussian) {
        *why = "'" + name + "' lies on a Gaussian grid, which an mrv file cannot describe; " +
               regrid_hint;
        return false;
    }
    if (mapping.empty() || mapping == "latitude_longitude") {
        if (!degrees && !g.lat.empty() && !g.lon.empty()) {
            *why = "'" + name + "' lies on a curvilinear grid (2-D '" + g.lat_name + "' and '" +
                   g.lon_name + "' without a grid mapping), which an mrv file cannot describe; " +
                   regrid_hint;
            return false;
        }
        return plain_grid(name, g, degrees, out, why);
    }
    if (mapping == "rotated_latitude_longitude") return rotated_grid(name, g, out, why);
    if (mapping == "polar_stereographic") return polar_grid(name, g, out, why);
    if (mapping == "lambert_conformal_conic") return lambert_grid(name, g, out, why);
    *why = "'" + name + "' has the grid mapping '" + g.mapping.name + "' (variable '" +
           g.mapping.variable + "'), which an mrv file cannot describe; " + regrid_hint;
    return false;
}

}  // namespace ncb
