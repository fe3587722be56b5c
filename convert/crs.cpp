// crs.cpp - grid mappings read through PROJ (crs.h).
#include "crs.h"

#include <proj.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "mrv.h"

namespace ncb {

namespace {

constexpr double pi = 3.14159265358979323846;
// Radians in one degree: degrees are multiplied by it on the way into PROJ and radians divided by
// it on the way out.
constexpr double deg = pi / 180.0;

// A PROJ context of one call's own (PROJ's contexts are not shared between
// threads), with its messages silenced.
struct context {
    // Null when PROJ cannot create a context. The constructor, the destructor and error() test for
    // that, and so must code that hands ctx to PROJ.
    PJ_CONTEXT *ctx = proj_context_create();
    context() {
        if (ctx) proj_log_level(ctx, PJ_LOG_NONE);
    }
    ~context() {
        if (ctx) proj_context_destroy(ctx);
    }
    // A copy would destroy the same PROJ context a second time.
    context(const context &) = delete;
    context &operator=(const context &) = delete;
    // The text of the context's last error, or a fixed phrase when there is no context or PROJ has
    // no text, so a message can be built from it in either case.
    std::string error() const {
        const char *t = ctx ? proj_context_errno_string(ctx, proj_context_errno(ctx)) : nullptr;
        return t ? t : "PROJ gives no reason";
    }
};

// Owns one PJ handle, which may be null, and destroys it at the end of the scope. Declare it after
// the context it was made in: locals are destroyed in reverse order, so the handle then goes
// before its context.
struct object {
    PJ *p = nullptr;
    explicit object(PJ *q) : p(q) {}
    ~object() {
        if (p) proj_destroy(p);
    }
    object(const object &) = delete;
    object &operator=(const object &) = delete;
};

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so a char above 127 has to pass
    // through unsigned char.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Seventeen significant digits bring a double back unchanged when PROJ parses the text.
std::string number(double x) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
}

// CF's grid mappings that an mrv file can hold, as PROJ's projections.
const struct {
    // Two CF names share "stere", so the PROJ name alone does not lead back to the CF one;
    // cf_of_words tells them apart by the latitude of origin.
    const char *cf, *proj;
} cf_methods[] = {
    {"lambert_conformal_conic", "lcc"}, {"polar_stereographic", "stere"},
    {"stereographic", "stere"},         {"rotated_latitude_longitude", "ob_tran"},
    {"latitude_longitude", "longlat"},
};

// CF's parameter names as PROJ's (standard_parallel and the rotated pole's
// are placed by hand below).
const struct {
    // Several CF names lead to lon_0. The table is walked in order, so if a mapping carries more
    // than one of them the later row wins.
    const char *cf, *proj;
} cf_parameters[] = {
    {"longitude_of_central_meridian", "lon_0"},
    {"latitude_of_projection_origin", "lat_0"},
    {"straight_vertical_longitude_from_pole", "lon_0"},
    {"longitude_of_projection_origin", "lon_0"},
    {"scale_factor_at_projection_origin", "k_0"},
    {"false_easting", "x_0"},
    {"false_northing", "y_0"},
    {"earth_radius", "R"},
    {"semi_major_axis", "a"},
    {"semi_minor_axis", "b"},
    {"inverse_flattening", "rf"},
};

// The PROJ definition of a CF mapping; false when it names no method the
// table has.
bool cf_to_proj(const grid_mapping &m, std::string *out) {
    const std::string name = lower(m.name);
    const char *method = nullptr;
    for (const auto &e : cf_methods)
        if (name == e.cf) method = e.proj;
    if (!method) return false;
    // Keyed by PROJ name, so a later step can replace or erase what an earlier one set, and the
    // words come out in a fixed order.
    std::map<std::string, double> p;
    for (const auto &e : cf_parameters)
        if (m.has(e.cf) && std::isfinite(m.get(e.cf, 0.0))) p[e.proj] = m.get(e.cf, 0.0);
    if (m.has("standard_parallel")) {
        const std::vector<double> &sp = m.parameters.at("standard_parallel");
        // One parallel gives a cone touching there, with lat_1 equal to lat_2. Parallels 30 and 60
        // without an origin give lat_1=30, lat_2=60 and lat_0=30.
        if (name == "lambert_conformal_conic") {
            p["lat_1"] = sp[0];
            p["lat_2"] = sp.size() > 1 ? sp[1] : sp[0];
            // Left to us: an origin not given lies on the first parallel.
            if (!p.count("lat_0")) p["lat_0"] = sp[0];
        } else {
            p["lat_ts"] = sp[0];
        }
    }
    if (name == "rotated_latitude_longitude") {
        // The rotated pole has parameters of its own, so what the table collected is dropped
        // before they are set.
        p.clear();
        p["o_lat_p"] = m.get("grid_north_pole_latitude", 90.0);
        // PROJ's lon_0 lies half a turn from the CF pole longitude: a pole at -162 gives lon_0=18.
        // cf_of_words subtracts the 180 again.
        p["lon_0"] = 180.0 + m.get("grid_north_pole_longitude", 0.0);
        p["o_lon_p"] = m.get("north_pole_grid_longitude", 0.0);
        if (m.has("earth_radius")) p["R"] = m.get("earth_radius", 0.0);
    }
    // The figure: an inverse flattening of 0 is a sphere; a mapping without
    // a figure is taken as the file's sphere (CF gives no default).
    if (p.count("rf") && !(p["rf"] > 0)) p.erase("rf");
    // One description of the figure must remain. A radius R beats the axes; a major axis alone is
    // the radius of a sphere; without a major axis, b and rf have nothing to go with, and the
    // library's radius, turned from kilometres into metres, is used.
    if (p.count("R")) {
        p.erase("a");
        p.erase("b");
        p.erase("rf");
    } else if (p.count("a") && !p.count("b") && !p.count("rf")) {
        p["R"] = p["a"];
        p.erase("a");
    } else if (!p.count("a")) {
        p.erase("b");
        p.erase("rf");
        p["R"] = MRV_EARTH_RADIUS_KM * 1000.0;
    }
    // With both given, the minor axis is kept and the inverse flattening dropped, so the two
    // cannot disagree.
    if (p.count("b") && p.count("rf")) p.erase("rf");
    std::string s = std::string("+proj=") + method;
    // o_proj takes a word and not a number, so it cannot go through the map of doubles.
    if (name == "rotated_latitude_longitude") s += " +o_proj=longlat";
    for (const auto &[k, v] : p) s += " +" + k + "=" + number(v);
    *out = s + " +type=crs";
    return true;
}

// "+a=1 +b=2 +no_defs" as key and value (flags have an empty value).
std::map<std::string, std::string> proj_words(const std::string &s) {
    std::map<std::string, std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w) {
        if (w.empty() || w[0] != '+') continue;
        const size_t eq = w.find('=');
        // For "+a=1" the '=' is at 2, so the key is the one character from 1 and the value starts
        // at 3. A key that occurs twice keeps its last value.
        out[w.substr(1, eq == std::string::npos ? std::string::npos : eq - 1)] =
            eq == std::string::npos ? "" : w.substr(eq + 1);
    }
    return out;
}

// The value of a key as a number. A key that is absent, a flag, or a text that is not a number to
// its last character, such as "10x", gives the fallback.
double word(const std::map<std::string, std::string> &w, const char *key, double fallback) {
    const auto it = w.find(key);
    if (it == w.end() || it->second.empty()) return fallback;
    char *end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    return end && *end == '\0' ? v : fallback;
}

// The PROJ string words of the horizontal part of a CRS definition, its
// name, and its ellipsoid's axes in metres; false with *why (`where` names
// the definition).
bool horizontal_words(const std::string &definition, const std::string &where,
                      std::map<std::string, std::string> *w, std::string *called, double *a,
                      double *b, std::string *why) {
    // Declared ahead of the PROJ objects below, so that it outlives them.
    context c;
    if (!c.ctx) {
        *why = "out of memory";
        return false;
    }
    object crs(proj_create(c.ctx, definition.c_str()));
    // PROJ also builds things that are no CRS, such as a bare projection or an ellipsoid, from a
    // definition; those are refused here.
    if (!crs.p || !proj_is_crs(crs.p)) {
        *why = where + " is no coordinate reference system PROJ reads (" + c.error() + ")";
        return false;
    }
    // A compound CRS (with heights) is read by its horizontal part.
    object horizontal(proj_get_type(crs.p) == PJ_TYPE_COMPOUND_CRS
                          ? proj_crs_get_sub_crs(c.ctx, crs.p, 0)
                          : proj_clone(c.ctx, crs.p));
    // Either branch above returns a handle of its own, even when the CRS is not compound, so both
    // objects can destroy theirs.
    if (!horizontal.p) {
        *why = where + " has no horizontal coordinate reference system";
        return false;
    }
    // PROJ owns this text and the name below; both are copied into strings while `horizontal` is
    // still alive.
    const char *text = proj_as_proj_string(c.ctx, horizontal.p, PJ_PROJ_4, nullptr);
    const char *crs_name = proj_get_name(horizontal.p);
    *called = crs_name ? crs_name : "unnamed";
    if (!text) {
        *why = where + " is the coordinate reference system '" + *called +
               "', which an mrv file cannot describe";
        return false;
    }
    *w = proj_words(text);
    object ell(proj_get_ellipsoid(c.ctx, horizontal.p));
    double rf = 0;
    int computed = 0;
    // The comparisons are negated so that a NaN axis is refused along with zero and negative ones.
    if (!ell.p || !proj_ellipsoid_get_parameters(c.ctx, ell.p, a, b, &computed, &rf) || !(*a > 0) ||
        !(*b > 0)) {
        *why = where + " gives no figure of the earth PROJ reads";
        return false;
    }
    return true;
}

// The CF grid mapping of PROJ's method and parameters; false with *why for
// a method or a parameter an mrv grid cannot hold.
bool cf_of_words(std::map<std::string, std::string> &w, const std::string &where,
                 const std::string &called, grid_mapping *cf, std::string *why) {
    // The count test keeps operator[] from adding an empty "proj" to the words, which read_crs
    // later joins into the plane.
    const std::string method = w.count("proj") ? w["proj"] : "";
    const double lat0 = word(w, "lat_0", 0.0), lon0 = word(w, "lon_0", 0.0);
    // The scale factor may be spelled k_0 or k; k_0 wins, and with neither it is 1.
    const double k0 = word(w, "k_0", word(w, "k", 1.0));
    if (method == "lcc") {
        cf->name = "lambert_conformal_conic";
        // Missing parallels fall back in a chain: lat_1 to the origin, lat_2 to lat_1. With only
        // lat_0=45 the result is {45, 45}.
        const double s1 = word(w, "lat_1", lat0);
        cf->parameters["standard_parallel"] = {s1, word(w, "lat_2", s1)};
        cf->parameters["latitude_of_projection_origin"] = {lat0};
        cf->parameters["longitude_of_central_meridian"] = {lon0};
        // The tolerance lets through a 1 that was rounded in the text, while a real factor such as
        // 0.9996 is refused.
        if (std::fabs(k0 - 1.0) > 1e-12) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.10g", k0);
            *why = where + " has a scale factor of " + shown +
                   " at its origin, which an mrv Lambert grid cannot hold";
            return false;
        }
    } else if (method == "stere" && std::fabs(std::fabs(lat0) - 90.0) < 1e-9) {
        // Either pole comes here, as the sign of lat_0 is ignored: -90 passes like 90. This case
        // has to stand before the general stereographic one, which would take it too. The scale is
        // given in one way, by the parallel if lat_ts is there and by the factor at the pole
        // otherwise.
        cf->name = "polar_stereographic";
        cf->parameters["latitude_of_projection_origin"] = {lat0};
        cf->parameters["straight_vertical_longitude_from_pole"] = {lon0};
        if (w.count("lat_ts"))
            cf->parameters["standard_parallel"] = {word(w, "lat_ts", lat0)};
        else
            cf->parameters["scale_factor_at_projection_origin"] = {k0};
    } else if (method == "stere") {
        cf->name = "stereographic";
        cf->parameters["latitude_of_projection_origin"] = {lat0};
        cf->parameters["longitude_of_projection_origin"] = {lon0};
        cf->parameters["scale_factor_at_projection_origin"] = {k0};
    } else if (method == "ob_tran" && (w["o_proj"] == "longlat" || w["o_proj"] == "latlong" ||
                                       w["o_proj"] == "lonlat" || w["o_proj"] == "latlon")) {
        cf->name = "rotated_latitude_longitude";
        cf->parameters["grid_north_pole_latitude"] = {word(w, "o_lat_p", 90.0)};
        // Undoes the half turn of cf_to_proj: lon_0=18 becomes -162 again.
        cf->parameters["grid_north_pole_longitude"] = {lon0 - 180.0};
        cf->parameters["north_pole_grid_longitude"] = {word(w, "o_lon_p", 0.0)};
    } else if (method == "longlat" || method == "latlong" || method == "lonlat" ||
               method == "latlon") {
        cf->name = "latitude_longitude";
    } else {
        *why = where + " is the coordinate reference system '" + called + "' (PROJ's '" + method +
               "'), which an mrv file cannot describe";
        return false;
    }
    cf->parameters["false_easting"] = {word(w, "x_0", 0.0)};
    cf->parameters["false_northing"] = {word(w, "y_0", 0.0)};
    return true;
}

}  // namespace

// CF attributes and WKT both become one definition string, which PROJ reads and gives back as PROJ
// words; the CF mapping and the plane are then made from those words. So the parameters come out
// in the same form from either source. On failure *out may be partly filled and must not be used.
bool read_crs(const std::string &name, const grid_mapping &m, crs_reading *out, std::string *why) {
    *out = crs_reading();
    const bool from_wkt = m.name.empty();
    const std::string where = "'" + name + "': its grid mapping '" + m.variable + "'" +
                              (from_wkt ? " (crs_wkt)" : " (" + m.name + ")");
    std::string definition;
    if (from_wkt) {
        definition = m.wkt;
    } else if (!cf_to_proj(m, &definition)) {
        *why = "'" + name + "' has the grid mapping '" + m.name + "' (variable '" + m.variable +
               "'), which an mrv file cannot describe";
        return false;
    }
    std::map<std::string, std::string> w;
    std::string called;
    double a = 0, b = 0;
    if (!horizontal_words(definition, where, &w, &called, &a, &b, why)) return false;
    out->semi_major_m = a;
    out->semi_minor_m = b;
    const std::string pm = w.count("pm") ? lower(w["pm"]) : "";
    // A meridian given by name, such as "paris", is no number, so word returns the fallback 1 and
    // it is refused; a numeric 0 passes as Greenwich does.
    if (!pm.empty() && pm != "greenwich" && word(w, "pm", 1.0) != 0.0) {
        *why = where + " counts longitudes from the prime meridian '" + w["pm"] +
               "', and an mrv file counts them from Greenwich";
        return false;
    }
    grid_mapping &cf = out->mapping;
    cf.variable = m.variable;
    if (!cf_of_words(w, where, called, &cf, why)) return false;
    // Needs the two axes stored above. Axes within a millimetre of each other count as a sphere
    // and are given as one radius.
    if (out->ellipsoid()) {
        cf.parameters["semi_major_axis"] = {a};
        cf.parameters["semi_minor_axis"] = {b};
    } else {
        cf.parameters["earth_radius"] = {a};
    }
    // The plane in metres, without what moves no point on its own datum.
    std::string plane;
    // Leaving out "type" matters: with +type=crs PROJ would build a CRS, while proj_trans needs
    // the bare projection. Any units word is dropped too, as metres are set below.
    for (const auto &[k, v] : w) {
        if (k == "type" || k == "no_defs" || k == "units" || k == "to_meter" || k == "towgs84" ||
            k == "nadgrids" || k == "geoidgrids" || k == "vunits" || k == "wktext" || k == "axis")
            continue;
        plane += " +" + k + (v.empty() ? "" : "=" + v);
    }
    // Drops the leading blank. The test for an empty string is needed because substr(1) on one
    // would throw.
    out->plane = plane.substr(plane.empty() ? 0 : 1) + " +units=m";
    return true;
}

// A point that PROJ cannot place does not end the call: its latitude and longitude become NaN and
// the rest go on. False means that the definition itself could not be used.
bool plane_to_geographic(const crs_reading &c, size_t n, const double *x, const double *y,
                         double *lat, double *lon, std::string *why) {
    context ctx;
    // Without a context the handle stays null, so both failures end in the one message below.
    object p(ctx.ctx ? proj_create(ctx.ctx, c.plane.c_str()) : nullptr);
    if (!p.p) {
        *why = "PROJ cannot use '" + c.plane + "' (" + ctx.error() + ")";
        return false;
    }
    // A rotated pole's grid is in degrees, handed to PROJ in radians
    // (ob_tran does not say it takes angles).
    const bool angular =
        proj_angular_input(p.p, PJ_INV) != 0 || c.mapping.name == "rotated_latitude_longitude";
    for (size_t i = 0; i < n; ++i) {
        PJ_COORD in = proj_coord(angular ? x[i] * deg : x[i], angular ? y[i] * deg : y[i], 0, 0);
        const PJ_COORD o = proj_trans(p.p, PJ_INV, in);
        // PROJ marks a failed point with HUGE_VAL, so the result has to be tested before it is
        // turned into degrees.
        if (!std::isfinite(o.lp.lam) || !std::isfinite(o.lp.phi) || o.lp.lam == HUGE_VAL) {
            lat[i] = lon[i] = std::nan("");
            continue;
        }
        lon[i] = o.lp.lam / deg;
        lat[i] = o.lp.phi / deg;
    }
    return true;
}

// Reads the mapping and sets up PROJ anew on each call, which suits a corner or two better than a
// whole grid. *x and *y are written on success alone.
bool geographic_to_plane(const grid_mapping &m, double lat, double lon, double *x, double *y,
                         std::string *why) {
    crs_reading c;
    if (!read_crs("", m, &c, why)) return false;
    context ctx;
    object p(ctx.ctx ? proj_create(ctx.ctx, c.plane.c_str()) : nullptr);
    if (!p.p) {
        *why = "PROJ cannot use '" + c.plane + "' (" + ctx.error() + ")";
        return false;
    }
    // Longitude goes first, and both are in radians, as a bare PROJ projection expects.
    const PJ_COORD o = proj_trans(p.p, PJ_FWD, proj_coord(lon * deg, lat * deg, 0, 0));
    if (!std::isfinite(o.xy.x) || !std::isfinite(o.xy.y) || o.xy.x == HUGE_VAL) {
        char shown[80];
        std::snprintf(shown, sizeof shown, "latitude %g, longitude %g", lat, lon);
        *why = std::string("PROJ places no point at ") + shown;
        return false;
    }
    *x = o.xy.x;
    *y = o.xy.y;
    return true;
}

}  // namespace ncb
