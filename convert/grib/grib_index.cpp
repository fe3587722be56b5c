// grib_index.cpp - one pass over the messages of a GRIB file with ecCodes,
// recording each message's place and meaning in memory.
#include "grib_index.h"

#include <eccodes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace ncb::grib {

namespace {

void drop_log(const codes_context *, int, const char *) {}

bool get_long(codes_handle *h, const char *key, long *out) {
    long v = 0;
    if (codes_get_long(h, key, &v) != CODES_SUCCESS) return false;
    *out = v;
    return true;
}

bool get_double(codes_handle *h, const char *key, double *out) {
    double v = 0;
    if (codes_get_double(h, key, &v) != CODES_SUCCESS || !std::isfinite(v) ||
        v == CODES_MISSING_DOUBLE)
        return false;
    *out = v;
    return true;
}

std::string get_string(codes_handle *h, const char *key) {
    char buf[256];
    size_t len = sizeof buf;
    if (codes_get_string(h, key, buf, &len) != CODES_SUCCESS) return "";
    buf[sizeof buf - 1] = '\0';
    return buf;
}

// A date YYYYMMDD and a time HHMM as a civil instant; false for one that
// is no date.
bool civil_of(long date, long hhmm, civil *out) {
    civil c;
    c.year = date / 10000;
    c.month = static_cast<int>(date / 100 % 100);
    c.day = static_cast<int>(date % 100);
    c.hour = static_cast<int>(hhmm / 100);
    c.minute = static_cast<int>(hhmm % 100);
    if (date <= 0 || hhmm < 0 || c.hour > 23 || c.minute > 59 ||
        !valid_date(calendar::proleptic_gregorian, c.year, c.month, c.day))
        return false;
    *out = c;
    return true;
}

// ref + step in ecCodes' step units (its stepUnits codes: m h D M Y 10Y
// 30Y C, 3h 6h 12h, s, 15m 30m); false for another unit or a step of more
// than a thousand years.
bool add_step(const civil &ref, long step, long unit, civil *out) {
    static const int64_t seconds[16] = {60, 3600, 86400, 0,     0,     0, 0,   0,
                                        -1, -1,   10800, 21600, 43200, 1, 900, 1800};
    static const int64_t months[8] = {0, 0, 0, 1, 12, 120, 360, 1200};
    if (unit < 0 || unit > 15 || seconds[unit] < 0) return false;
    const calendar g = calendar::proleptic_gregorian;
    if (seconds[unit] > 0) {
        const int64_t limit = int64_t(1000) * 366 * 86400;
        if (step > limit / seconds[unit] || step < -limit / seconds[unit]) return false;
        *out = civil_from_seconds(g, seconds_from_civil(g, ref) + step * seconds[unit]);
        return true;
    }
    if (step > 12000 / months[unit] || step < -12000 / months[unit]) return false;
    const int64_t m = ref.year * 12 + (ref.month - 1) + step * months[unit];
    civil c = ref;
    c.year = m >= 0 ? m / 12 : -((11 - m) / 12);
    c.month = static_cast<int>(m - c.year * 12) + 1;
    if (!valid_date(g, c.year, c.month, c.day)) return false;
    *out = c;
    return true;
}

// The grid keys of one message; false with *why when a key the grid type
// needs is absent.
bool read_grid(codes_handle *h, int edition, grid_desc *g, std::string *why) {
    g->type = get_string(h, "gridType");
    long flag = 0;
    if (get_long(h, "iScansNegatively", &flag)) g->i_negative = flag != 0;
    if (get_long(h, "jScansPositively", &flag)) g->j_positive = flag != 0;
    if (get_long(h, "jPointsAreConsecutive", &flag)) g->j_consecutive = flag != 0;
    if (get_long(h, "alternativeRowScanning", &flag)) g->alternate_rows = flag != 0;
    long oblate = 0;
    long shape = 0;
    if (edition == 1 ? get_long(h, "earthIsOblate", &oblate) && oblate != 0
                     : get_long(h, "shapeOfTheEarth", &shape) && shape != 0 && shape != 1 &&
                           shape != 6 && shape != 8) {
        g->radius = 0;
        if (!get_double(h, "earthMajorAxisInMetres", &g->major_axis) ||
            !get_double(h, "earthMinorAxisInMetres", &g->minor_axis))
            g->major_axis = g->minor_axis = 0;
    } else if (!get_double(h, "radius", &g->radius))
        g->radius = edition == 1 ? 6367470.0 : 6371229.0;
    auto need = [&](const char *key, double *out) {
        if (get_double(h, key, out)) return true;
        *why = "its " + g->type + " grid has no " + key;
        return false;
    };
    const bool ll = g->type == "regular_ll" || g->type == "rotated_ll";
    const bool projected = g->type == "polar_stereographic" || g->type == "lambert";
    if (ll || projected) {
        if (!get_long(h, ll ? "Ni" : "Nx", &g->ni) || !get_long(h, ll ? "Nj" : "Ny", &g->nj) ||
            g->ni < 1 || g->nj < 1) {
            *why = "its " + g->type + " grid has no size";
            return false;
        }
        if (!need("latitudeOfFirstGridPointInDegrees", &g->lat_first) ||
            !need("longitudeOfFirstGridPointInDegrees", &g->lon_first))
            return false;
    } else {
        // Other grids are refused by name later; their size is all they need.
        long n = 0;
        get_long(h, "numberOfDataPoints", &n);
        g->ni = n;
        g->nj = 1;
    }
    if (ll) {
        if (!need("latitudeOfLastGridPointInDegrees", &g->lat_last) ||
            !need("longitudeOfLastGridPointInDegrees", &g->lon_last))
            return false;
        if (!get_double(h, "iDirectionIncrementInDegrees", &g->di)) g->di = 0;
        if (!get_double(h, "jDirectionIncrementInDegrees", &g->dj)) g->dj = 0;
    }
    if (g->type == "rotated_ll") {
        if (!need("latitudeOfSouthernPoleInDegrees", &g->sp_lat) ||
            !need("longitudeOfSouthernPoleInDegrees", &g->sp_lon))
            return false;
        if (!get_double(h, "angleOfRotationInDegrees", &g->angle) &&
            !get_double(h, "angleOfRotation", &g->angle))
            g->angle = 0;
    }
    if (projected) {
        if (!need("DxInMetres", &g->dx) || !need("DyInMetres", &g->dy)) return false;
        long centre = 0;
        if (get_long(h, "projectionCentreFlag", &centre)) g->south_pole = (centre & 128) != 0;
        if (g->type == "polar_stereographic") {
            if (!need("orientationOfTheGridInDegrees", &g->lov)) return false;
            // GRIB1 gives its grid lengths at 60 degrees, always.
            if (edition == 1 || !get_double(h, "LaDInDegrees", &g->lad)) g->lad = 60.0;
            if (g->south_pole) g->lad = -std::fabs(g->lad);
        } else {
            if (!need("LoVInDegrees", &g->lov) || !need("Latin1InDegrees", &g->latin1) ||
                !need("Latin2InDegrees", &g->latin2))
                return false;
            if (edition == 1 || !get_double(h, "LaDInDegrees", &g->lad)) g->lad = g->latin1;
        }
    }
    return true;
}

// What one message means.
// The keys that decide which parameter a message holds (ecCodes' paramId,
// shortName, name and units): messages that agree in all of them name the
// same parameter, so ecCodes (which takes about a millisecond for each of
// those four) is asked once per kind of message.
std::string parameter_signature(codes_handle *h, int edition) {
    static const char *const grib1[] = {"centre",
                                        "subCentre",
                                        "table2Version",
                                        "indicatorOfParameter",
                                        "indicatorOfTypeOfLevel",
                                        "level",
                                        "timeRangeIndicator",
                                        nullptr};
    static const char *const grib2[] = {"centre",
                                        "subCentre",
                                        "tablesVersion",
                                        "localTablesVersion",
                                        "discipline",
                                        "parameterCategory",
                                        "parameterNumber",
                                        "productDefinitionTemplateNumber",
                                        "typeOfFirstFixedSurface",
                                        "scaleFactorOfFirstFixedSurface",
                                        "scaledValueOfFirstFixedSurface",
                                        "typeOfSecondFixedSurface",
                                        "scaleFactorOfSecondFixedSurface",
                                        "scaledValueOfSecondFixedSurface",
                                        "typeOfStatisticalProcessing",
                                        "constituentType",
                                        "aerosolType",
                                        "typeOfGeneratingProcess",
                                        nullptr};
    std::string sig = std::to_string(edition);
    for (const char *const *k = edition == 1 ? grib1 : grib2; *k; ++k) {
        long v = 0;
        sig += '/';
        sig += get_long(h, *k, &v) ? std::to_string(v) : "-";
    }
    return sig;
}

struct parameter {
    std::string short_name, name, units;
    long param_id = 0;
};
using parameter_cache = std::map<std::string, parameter>;

bool read_message(codes_handle *h, parameter_cache *cache, message *m, grid_desc *g,
                  std::string *why) {
    long edition = 0;
    if (!get_long(h, "edition", &edition)) {
        *why = "ecCodes cannot tell its edition";
        return false;
    }
    m->edition = static_cast<int>(edition);
    const std::string sig = parameter_signature(h, m->edition);
    auto known = cache->find(sig);
    if (known == cache->end()) {
        parameter p;
        p.short_name = get_string(h, "shortName");
        p.name = get_string(h, "name");
        p.units = get_string(h, "units");
        if (!get_long(h, "paramId", &p.param_id)) p.param_id = 0;
        if (p.short_name.empty()) p.short_name = "unknown";
        known = cache->emplace(sig, p).first;
    }
    m->short_name = known->second.short_name;
    m->name = known->second.name;
    m->units = known->second.units;
    m->param_id = known->second.param_id;
    m->level_type = get_string(h, "typeOfLevel");
    if (m->level_type.empty()) m->level_type = "unknown";
    m->family = family_of(m->level_type);
    if (!get_double(h, "level", &m->level)) m->level = 0;
    // The validity time is the reference time plus the (end) step, counted
    // here: ecCodes' own validityDate takes ages over a damaged step.
    long date = 0, hhmm = 0, step = 0, unit = 1;
    civil ref;
    if (!get_long(h, "dataDate", &date) || !get_long(h, "dataTime", &hhmm) ||
        !civil_of(date, hhmm, &ref)) {
        *why = "its reference date and time are not a date (" + std::to_string(date) + " " +
               std::to_string(hhmm) + ")";
        return false;
    }
    if (!get_long(h, "endStep", &step) || !get_long(h, "stepUnits", &unit) ||
        !add_step(ref, step, unit, &m->valid)) {
        *why = "its step (" + std::to_string(step) + " in units of code " + std::to_string(unit) +
               ") gives no validity time";
        return false;
    }
    if (!read_grid(h, m->edition, g, why)) return false;
    long points = 0, cells = 0;
    // Point counts from a damaged message can be anything: their product is
    // checked before it is compared.
    if (!get_long(h, "numberOfDataPoints", &points) || g->ni < 1 || g->nj < 1 ||
        __builtin_mul_overflow(g->ni, g->nj, &cells) || (g->nj > 1 && points != cells)) {
        *why = "its " + std::to_string(points) + " points do not fill its " +
               std::to_string(g->ni) + " x " + std::to_string(g->nj) + " grid";
        return false;
    }
    return true;
}

}  // namespace

bool grid_desc::operator==(const grid_desc &o) const {
    auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-6; };
    // GRIB1 writes 10 W as -10, GRIB2 as 350.
    auto same_lon = [](double a, double b) {
        return std::fabs(std::remainder(a - b, 360.0)) <= 1e-6;
    };
    return type == o.type && ni == o.ni && nj == o.nj && i_negative == o.i_negative &&
           j_positive == o.j_positive && j_consecutive == o.j_consecutive &&
           alternate_rows == o.alternate_rows && same(lat_first, o.lat_first) &&
           same_lon(lon_first, o.lon_first) && same(lat_last, o.lat_last) &&
           same_lon(lon_last, o.lon_last) && same(di, o.di) && same(dj, o.dj) &&
           same(sp_lat, o.sp_lat) && same_lon(sp_lon, o.sp_lon) && same(angle, o.angle) &&
           same(lad, o.lad) && same_lon(lov, o.lov) && same(latin1, o.latin1) &&
           same(latin2, o.latin2) && std::fabs(dx - o.dx) <= 1e-3 && std::fabs(dy - o.dy) <= 1e-3 &&
           south_pole == o.south_pole &&
           // The figure of the earth moves no point of a latitude-longitude
           // grid (GRIB1 and GRIB2 differ in it).
           (type == "regular_ll" || type == "rotated_ll" ||
            (std::fabs(radius - o.radius) <= 1e-3 && std::fabs(major_axis - o.major_axis) <= 1e-3 &&
             std::fabs(minor_axis - o.minor_axis) <= 1e-3));
}

level_family family_of(const std::string &t) {
    if (t == "surface" || t == "meanSea") return level_family::single;
    if (t == "isobaricInhPa" || t == "isobaricInPa") return level_family::pressure;
    if (t == "heightAboveGround" || t == "heightAboveSea") return level_family::height;
    if (t == "depthBelowSea") return level_family::depth;
    return level_family::generic;
}

quiet_eccodes::quiet_eccodes() {
    codes_context_set_logging_proc(codes_context_get_default(), drop_log);
}
quiet_eccodes::~quiet_eccodes() {
    codes_context_set_logging_proc(codes_context_get_default(), nullptr);
}

namespace {

// Bytes read of each message for its meaning: its sections ahead of the
// data, unless a bitmap or a long grid description makes them longer.
constexpr uint64_t head_bytes = 65536;

uint64_t big_endian(const unsigned char *p, int n) {
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 8 | p[k];
    return v;
}

// The offset of the next "GRIB" at or after `from`, `size` when none.
uint64_t next_start(uint64_t from, uint64_t size, const byte_reader &read) {
    unsigned char chunk[65536];
    while (from + 4 <= size) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, size - from));
        if (!read(from, n, chunk)) return size;
        for (size_t k = 0; k + 4 <= n; ++k)
            if (std::memcmp(chunk + k, "GRIB", 4) == 0) return from + k;
        if (n < 4 || from + n >= size) break;
        from += n - 3;
    }
    return size;
}

// Walks the sections of the GRIB2 message of `length` bytes at `at` by
// their lengths; false with *why when they do not reach its end mark, or
// when it holds more than one field (sections repeated after the data),
// which this reader does not split.
bool walk_sections(uint64_t at, uint64_t length, const byte_reader &read, std::string *why) {
    const uint64_t end = at + length - 4;  // where "7777" lies
    uint64_t pos = at + 16;
    int fields = 0;
    while (pos < end) {
        unsigned char head[5];
        if (end - pos < 5 || !read(pos, 5, head)) {
            *why = "its sections do not reach its end mark";
            return false;
        }
        const uint64_t n = big_endian(head, 4);
        if (n < 5 || n > end - pos) {
            *why = "its section " + std::to_string(head[4]) + " (byte " + std::to_string(pos - at) +
                   ") runs past its end";
            return false;
        }
        if (head[4] == 7) ++fields;
        pos += n;
    }
    if (fields != 1) {
        *why = fields == 0 ? std::string("it holds no data section")
                           : "it holds " + std::to_string(fields) +
                                 " fields, which this reader does not split; write "
                                 "one field a "
                                 "message first (e.g. cdo copy)";
        return false;
    }
    return true;
}

}  // namespace

bool index_messages(uint64_t size, const byte_reader &read, file_index *out, std::string *why) {
    out->grids.clear();
    out->messages.clear();
    std::vector<unsigned char> buf;
    parameter_cache cache;
    uint64_t at = 0;
    for (size_t n = 1;; ++n) {
        at = next_start(at, size, read);
        if (at >= size) break;
        const std::string where =
            "message " + std::to_string(n) + " (byte " + std::to_string(at) + ")";
        unsigned char head[16] = {};
        const size_t have = static_cast<size_t>(std::min<uint64_t>(16, size - at));
        if (!read(at, have, head)) {
            *why = where + " cannot be read";
            return false;
        }
        const int edition = have >= 8 ? head[7] : 0;
        uint64_t length = 0;
        if (edition == 1) {
            length = big_endian(head + 4, 3);
            // Messages past 8 MB flag their length in a way of their own.
            if (length & 0x800000) {
                *why = where + " is a GRIB1 message of more than 8 MB, which cannot be read";
                return false;
            }
        } else if (edition == 2 && have == 16) {
            length = big_endian(head + 8, 8);
        } else {
            *why = where + " cannot be read: " +
                   (have < 16 ? std::string("the input ends inside it")
                              : "unknown edition " + std::to_string(edition));
            return false;
        }
        if (length < 16 || length > size - at) {
            *why = where + " cannot be read: it claims " + std::to_string(length) +
                   " bytes, and the input ends after " + std::to_string(size - at);
            return false;
        }
        // The sections ahead of the data say what the message means; they
        // are read, and parsed on their own when that is enough.
        unsigned char tail[4];
        if (!read(at + length - 4, 4, tail)) {
            *why = where + " cannot be read";
            return false;
        }
        if (std::memcmp(tail, "7777", 4) != 0) {
            *why = where + " cannot be read: it does not end in 7777";
            return false;
        }
        std::string layout;
        if (edition == 2 && !walk_sections(at, length, read, &layout)) {
            *why = where + " cannot be read: " + layout;
            return false;
        }
        // (ecCodes' partial parse of a GRIB1 message gives no grid type.)
        buf.resize(
            static_cast<size_t>(edition == 2 ? std::min<uint64_t>(length, head_bytes) : length));
        if (!read(at, buf.size(), buf.data())) {
            *why = where + " cannot be read";
            return false;
        }
        codes_handle *h =
            buf.size() < length
                ? codes_handle_new_from_partial_message(nullptr, buf.data(), buf.size())
                : codes_handle_new_from_message(nullptr, buf.data(), buf.size());
        if (!h && buf.size() < length) {
            buf.resize(static_cast<size_t>(length));
            if (!read(at, buf.size(), buf.data())) {
                *why = where + " cannot be read";
                return false;
            }
            h = codes_handle_new_from_message(nullptr, buf.data(), buf.size());
        }
        if (!h) {
            *why = where + " cannot be read: ecCodes refuses it";
            return false;
        }
        message m;
        grid_desc g;
        std::string reason;
        const bool ok = read_message(h, &cache, &m, &g, &reason);
        codes_handle_delete(h);
        if (!ok) {
            *why = where + ": " + reason;
            return false;
        }
        m.offset = at;
        m.length = static_cast<size_t>(length);
        size_t k = 0;
        while (k < out->grids.size() && !(out->grids[k] == g)) ++k;
        if (k == out->grids.size()) out->grids.push_back(g);
        m.grid = k;
        out->messages.push_back(std::move(m));
        at += length;
    }
    if (out->messages.empty()) {
        *why = "holds no GRIB message";
        return false;
    }
    return true;
}

}  // namespace ncb::grib
