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
    *why = "'" + name + "' has the grid mapping '" + g.mapping.name + "' (variable '" +
           g.mapping.variable + "'), which an mrv file cannot describe; " + regrid_hint;
    return false;
}

}  // namespace ncb
