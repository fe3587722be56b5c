// grib_maker.h - GRIB messages made at test time from ecCodes' own samples
// (libeccodes-data) with the ecCodes C API: a grid, a level, a validity
// time and values are set on a sample and the message's bytes kept.  Used
// by the GRIB tests, the fuzz seeds and the benchmark's input.
#ifndef MRV_GRIB_MAKER_H
#define MRV_GRIB_MAKER_H

#include <eccodes.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace gribmake {

using bytes = std::vector<unsigned char>;

// A grid: the sample it starts from and the keys that shape it.
struct grid {
    std::string sample = "regular_ll_pl_grib2";
    std::string type = "regular_ll";  // regular_ll, rotated_ll, polar_stereographic, lambert
    long ni = 8, nj = 5;
    bool i_negative = false, j_positive = false, j_consecutive = false;
    double lat_first = 50, lon_first = 10, lat_last = 30, lon_last = 24;  // lat-lon grids
    double di = 2, dj = 5;
    double sp_lat = -40, sp_lon = 20;                    // rotated_ll
    double lad = 60, lov = 0, latin1 = 45, latin2 = 45;  // projected grids
    double dx = 50000, dy = 50000;
    bool south_pole = false;
    long bits = 16;  // bits per packed value
    // GRIB2's shapeOfTheEarth (5 is WGS 84); -1 keeps the sample's.
    long shape_of_the_earth = -1;
};

// One field: which variable, on which level, when.
struct field {
    std::string short_name = "t";
    std::string level_type = "isobaricInhPa";
    double level = 500;
    long date = 20200101, time = 0, step = 0;  // dataDate, dataTime (HHMM), step in hours
    // A period instead of one step ("0-6", in hours): a statistic over it.
    std::string step_range;
    // Keys set ahead of the level and name (a product template) and after
    // the step (an ensemble member, GRIB1's time unit), in order.  An empty
    // short_name sets no name: the keys give the parameter.
    std::vector<std::pair<std::string, long>> before, after;
    // The value of point (i, j) in the message's scanning order; a value of
    // `missing` is a missing point (the message gets a bitmap).
    std::function<double(long i, long j)> value = [](long i, long j) {
        return 250.0 + i + 0.5 * j;
    };
};

constexpr double missing = 9999.0;

inline bool set_l(codes_handle *h, const char *k, long v) { return codes_set_long(h, k, v) == 0; }
inline bool set_d(codes_handle *h, const char *k, double v) {
    return codes_set_double(h, k, v) == 0;
}
inline bool set_s(codes_handle *h, const char *k, const std::string &v) {
    size_t n = v.size();
    return codes_set_string(h, k, v.c_str(), &n) == 0;
}

// Shapes the grid of a handle; false when ecCodes refuses a key.
inline bool shape(codes_handle *h, const grid &given, long edition) {
    grid g = given;
    // GRIB2 stores longitudes from 0 to 360 only.
    if (edition == 2)
        for (double *l : {&g.lon_first, &g.lon_last, &g.sp_lon, &g.lov})
            if (*l < 0) *l += 360.0;
    bool ok = true;
    if (g.type == "lambert" && edition == 2) ok = set_l(h, "gridDefinitionTemplateNumber", 30);
    if (g.type == "rotated_ll" && edition == 2 && g.sample == "regular_ll_pl_grib2")
        ok = set_l(h, "gridDefinitionTemplateNumber", 1);
    const bool ll = g.type == "regular_ll" || g.type == "rotated_ll";
    ok = ok && set_l(h, ll ? "Ni" : "Nx", g.ni) && set_l(h, ll ? "Nj" : "Ny", g.nj);
    ok = ok && set_l(h, "iScansNegatively", g.i_negative) &&
         set_l(h, "jScansPositively", g.j_positive) &&
         set_l(h, "jPointsAreConsecutive", g.j_consecutive);
    ok = ok && set_d(h, "latitudeOfFirstGridPointInDegrees", g.lat_first) &&
         set_d(h, "longitudeOfFirstGridPointInDegrees", g.lon_first);
    if (ll) {
        ok = ok && set_d(h, "latitudeOfLastGridPointInDegrees", g.lat_last) &&
             set_d(h, "longitudeOfLastGridPointInDegrees", g.lon_last) &&
             set_d(h, "iDirectionIncrementInDegrees", g.di) &&
             set_d(h, "jDirectionIncrementInDegrees", g.dj);
    }
    if (g.type == "rotated_ll")
        ok = ok && set_d(h, "latitudeOfSouthernPoleInDegrees", g.sp_lat) &&
             set_d(h, "longitudeOfSouthernPoleInDegrees", g.sp_lon);
    if (!ll) {
        ok = ok && set_l(h, "projectionCentreFlag", g.south_pole ? 128 : 0);
        ok = ok && set_d(h, "DxInMetres", g.dx) && set_d(h, "DyInMetres", g.dy);
        if (g.type == "polar_stereographic") {
            ok = ok && set_d(h, "orientationOfTheGridInDegrees", g.lov);
            if (edition == 2) ok = ok && set_d(h, "LaDInDegrees", g.lad);
        } else {
            ok = ok && set_d(h, "LoVInDegrees", g.lov) && set_d(h, "Latin1InDegrees", g.latin1) &&
                 set_d(h, "Latin2InDegrees", g.latin2);
            if (edition == 2) ok = ok && set_d(h, "LaDInDegrees", g.lad);
        }
    }
    if (g.shape_of_the_earth >= 0 && edition == 2)
        ok = ok && set_l(h, "shapeOfTheEarth", g.shape_of_the_earth);
    // GRIB2 keeps its count of points apart from the grid's shape.
    if (edition == 2) ok = ok && set_l(h, "numberOfDataPoints", g.ni * g.nj);
    return ok;
}

// The bytes of one message; empty (with a line on standard error) when
// ecCodes refuses.
inline bytes make(const grid &g, const field &f) {
    codes_handle *h = codes_grib_handle_new_from_samples(nullptr, g.sample.c_str());
    if (!h) {
        std::fprintf(stderr, "grib_maker: no sample %s\n", g.sample.c_str());
        return {};
    }
    long edition = 0;
    codes_get_long(h, "edition", &edition);
    const bool gridded = g.sample.find("reduced_gg") == std::string::npos;
    bool ok = !gridded || shape(h, g, edition);
    for (const auto &[key, value] : f.before) ok = ok && set_l(h, key.c_str(), value);
    // The level first: some shortNames (2t, 10u) name a parameter on one level.
    ok = ok && set_s(h, "typeOfLevel", f.level_type) && set_d(h, "level", f.level) &&
         (f.short_name.empty() || set_s(h, "shortName", f.short_name));
    ok = ok && set_l(h, "dataDate", f.date) && set_l(h, "dataTime", f.time) &&
         (f.step_range.empty() ? set_l(h, "step", f.step) : set_s(h, "stepRange", f.step_range));
    for (const auto &[key, value] : f.after) ok = ok && set_l(h, key.c_str(), value);
    long points = 0;
    ok = ok && codes_get_long(h, "numberOfDataPoints", &points) == 0 && points > 0;
    std::vector<double> v(ok ? static_cast<size_t>(points) : 0);
    bool any_missing = false;
    if (ok) {
        for (long k = 0; k < points; ++k) {
            // Points of a row are consecutive unless j is.
            const long i = gridded ? (g.j_consecutive ? k / g.nj : k % g.ni) : k;
            const long j = gridded ? (g.j_consecutive ? k % g.nj : k / g.ni) : 0;
            v[static_cast<size_t>(k)] = f.value(i, j);
            any_missing = any_missing || v[static_cast<size_t>(k)] == missing;
        }
        ok = set_l(h, "bitsPerValue", g.bits);
        if (ok && any_missing)
            ok = set_l(h, "bitmapPresent", 1) && set_d(h, "missingValue", missing);
        ok = ok && codes_set_double_array(h, "values", v.data(), v.size()) == 0;
    }
    bytes out;
    const void *msg = nullptr;
    size_t len = 0;
    if (ok && codes_get_message(h, &msg, &len) == 0)
        out.assign(static_cast<const unsigned char *>(msg),
                   static_cast<const unsigned char *>(msg) + len);
    else
        std::fprintf(stderr, "grib_maker: ecCodes refused the %s field %s\n", g.type.c_str(),
                     f.short_name.c_str());
    codes_handle_delete(h);
    return out;
}

inline bool write(const std::string &path, const std::vector<bytes> &messages) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = true;
    for (const bytes &m : messages)
        ok = ok && !m.empty() && std::fwrite(m.data(), 1, m.size(), f) == m.size();
    return std::fclose(f) == 0 && ok;
}

// What ecCodes itself reads from a message: values, latitudes, longitudes
// in the message's order (missing points as `missing`).
struct decoded {
    std::vector<double> values, lat, lon;
};
inline bool decode(const bytes &m, decoded *out, bool geography = true) {
    codes_handle *h = codes_handle_new_from_message(nullptr, m.data(), m.size());
    if (!h) return false;
    size_t n = 0;
    bool ok = codes_get_size(h, "values", &n) == 0;
    out->values.resize(n);
    ok = ok && set_d(h, "missingValue", missing) &&
         codes_get_double_array(h, "values", out->values.data(), &n) == 0;
    if (ok && geography) {
        out->lat.resize(n);
        out->lon.resize(n);
        size_t a = n, b = n;
        ok = codes_get_double_array(h, "latitudes", out->lat.data(), &a) == 0 &&
             codes_get_double_array(h, "longitudes", out->lon.data(), &b) == 0 && a == n && b == n;
    }
    codes_handle_delete(h);
    return ok;
}

}  // namespace gribmake

#endif
