// grib_index.cpp - one pass over the messages of a GRIB file with ecCodes,
// recording each message's place and meaning in memory.
#include "grib_index.h"

#include <eccodes.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "bridge_messages.h"
#include "output_file.h"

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
    std::string short_name, name, units, step_type;
    long param_id = 0;
};
using parameter_cache = std::map<std::string, parameter>;

// A parameter ecCodes does not know (shortName "unknown", paramId 0) named
// by its numbers, so that two of them stay two variables: GRIB2's
// discipline, category and number ("d0c1p250"), GRIB1's table and
// parameter ("t201p250").
void name_by_numbers(codes_handle *h, int edition, parameter *p) {
    long a = 0, b = 0, c = 0;
    char name[64], text[160];
    if (edition == 2) {
        get_long(h, "discipline", &a);
        get_long(h, "parameterCategory", &b);
        get_long(h, "parameterNumber", &c);
        std::snprintf(name, sizeof name, "d%ldc%ldp%ld", a, b, c);
        std::snprintf(text, sizeof text,
                      "GRIB2 discipline %ld, category %ld, parameter %ld (not in ecCodes' tables)",
                      a, b, c);
    } else {
        get_long(h, "table2Version", &a);
        get_long(h, "indicatorOfParameter", &b);
        std::snprintf(name, sizeof name, "t%ldp%ld", a, b);
        std::snprintf(text, sizeof text, "GRIB1 table %ld, parameter %ld (not in ecCodes' tables)",
                      a, b);
    }
    p->short_name = name;
    p->name = text;
}

// The ensemble member of a message, -1 when it is none.  GRIB2 has a
// perturbation number only in its ensemble product templates; GRIB1's
// ECMWF local section has one in every message, a member only for the
// control and perturbed forecasts (marsType cf and pf).
long member_of(codes_handle *h, int edition) {
    long n = -1;
    if (!get_long(h, "perturbationNumber", &n) && !get_long(h, "number", &n)) return -1;
    if (edition == 1) {
        const std::string type = get_string(h, "marsType");
        if (!type.empty() && type != "cf" && type != "pf") return -1;
    }
    return n;
}

// The (end) step of a message and ecCodes' unit code for it.  ecCodes
// gives the step in hours unless told otherwise, and refuses a step that
// is no whole number of hours (30 minutes): it is then asked in minutes,
// then in seconds, as its own tools do.
bool end_step(codes_handle *h, long *step, long *unit) {
    if (get_long(h, "endStep", step) && get_long(h, "stepUnits", unit)) return true;
    for (long u : {0L, 13L})
        if (codes_set_long(h, "stepUnits", u) == CODES_SUCCESS && get_long(h, "endStep", step)) {
            *unit = u;
            return true;
        }
    return false;
}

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
        p.step_type = get_string(h, "stepType");
        if (!get_long(h, "paramId", &p.param_id)) p.param_id = 0;
        if (p.short_name.empty() || p.short_name == "unknown" || p.param_id == 0)
            name_by_numbers(h, m->edition, &p);
        known = cache->emplace(sig, p).first;
    }
    m->short_name = known->second.short_name;
    m->name = known->second.name;
    m->units = known->second.units;
    m->param_id = known->second.param_id;
    m->step_type = known->second.step_type;
    m->time_range = !m->step_type.empty() && m->step_type != "instant";
    m->member = member_of(h, m->edition);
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
    if (!end_step(h, &step, &unit) || !add_step(ref, step, unit, &m->valid)) {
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
    // Messages mostly follow each other: the next one starts right here.
    unsigned char here[4];
    if (from + 4 <= size && read(from, 4, here) && std::memcmp(here, "GRIB", 4) == 0) return from;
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

namespace {

// Where one message lies, found by the boundary pass.
struct located {
    size_t number = 0;
    uint64_t offset = 0, length = 0;
    int edition = 0;
};

// The length of the GRIB1 message at `at` whose 24-bit length has its top
// bit set (a message of more than 8 MB, ECMWF's rule, which ecCodes and
// cdo read): when section 4 gives a length under 120 bytes, the rest of the
// field counts units of 120 bytes, less that length, plus 4; else the 24
// bits are the length.  0 when the sections cannot be read.
uint64_t large_grib1_length(uint64_t at, uint64_t coded, uint64_t size, const byte_reader &read) {
    unsigned char s1[8];
    if (at + 16 > size || !read(at + 8, 8, s1)) return 0;
    uint64_t pos = at + 8 + big_endian(s1, 3);  // past section 1
    const int flags = s1[7];
    for (int section : {2, 3}) {
        if (!(flags & (section == 2 ? 0x80 : 0x40))) continue;
        unsigned char h[3];
        if (pos + 3 > size || !read(pos, 3, h)) return 0;
        pos += big_endian(h, 3);
    }
    unsigned char h4[3];
    if (pos + 3 > size || !read(pos, 3, h4)) return 0;
    const uint64_t s4 = big_endian(h4, 3);
    // A section 4 of 120 bytes or more gives its own length: the 24 bits
    // are then the plain length of a message under 16 MB.
    if (s4 >= 120) return coded;
    return (coded & 0x7fffff) * 120 - s4 + 4;
}

// Whether `length` bytes from `at` fit the input and end in "7777".
bool ends_in_7777(uint64_t at, uint64_t length, uint64_t size, const byte_reader &read) {
    unsigned char tail[4];
    return length >= 16 && length <= size - at && read(at + length - 4, 4, tail) &&
           std::memcmp(tail, "7777", 4) == 0;
}

// n bytes at `at` read, or a refusal naming the message `where`: system,
// with the read's errno (EIO when it gives none).
bool read_or_refuse(const byte_reader &read, uint64_t at, size_t n, unsigned char *out,
                    const std::string &where, refusal *why) {
    errno = 0;
    if (read(at, n, out)) return true;
    const int error = errno ? errno : EIO;
    return refuse(why, problem::system, where + " cannot be read", error);
}

// Every message's place, in file order: the cheap checks (length, end
// mark, sections) in one pass.
bool locate_messages(uint64_t size, const byte_reader &read, std::vector<located> *out,
                     refusal *why) {
    uint64_t at = 0;
    std::string junk;  // the first "GRIB" ahead of the messages that starts none
    for (size_t n = 1;; ++n) {
        at = next_start(at, size, read);
        if (at >= size) break;
        const std::string where =
            "message " + std::to_string(n) + " (byte " + std::to_string(at) + ")";
        unsigned char head[16] = {};
        const size_t have = static_cast<size_t>(std::min<uint64_t>(16, size - at));
        if (!read_or_refuse(read, at, have, head, where, why)) return false;
        const int edition = have >= 8 ? head[7] : 0;
        // Text ahead of the first message may hold the word: a "GRIB" whose
        // edition is neither 1 nor 2 starts no message there, unless a GRIB2
        // length would end it on "7777" (a message whose edition is damaged).
        if (out->empty() && edition != 1 && edition != 2 && have >= 8 &&
            !ends_in_7777(at, have == 16 ? big_endian(head + 8, 8) : 0, size, read)) {
            if (junk.empty())
                junk = "the word GRIB at byte " + std::to_string(at) + " starts no message";
            at += 4;
            --n;
            continue;
        }
        uint64_t length = 0;
        if (edition == 1) {
            length = big_endian(head + 4, 3);
            if (length & 0x800000) length = large_grib1_length(at, length, size, read);
        } else if (edition == 2 && have == 16) {
            length = big_endian(head + 8, 8);
        } else {
            return refuse(why, problem::damaged,
                          where + " cannot be read: " +
                              (have < 16 ? std::string("the input ends inside it")
                                         : "unknown edition " + std::to_string(edition)));
        }
        if (length < 16 || length > size - at) {
            return refuse(why, problem::damaged,
                          where + " cannot be read: it claims " + std::to_string(length) +
                              " bytes, and the input ends after " + std::to_string(size - at));
        }
        unsigned char tail[4];
        if (!read_or_refuse(read, at + length - 4, 4, tail, where, why)) return false;
        if (std::memcmp(tail, "7777", 4) != 0)
            return refuse(why, problem::damaged,
                          where + " cannot be read: it does not end in 7777");
        std::string layout;
        if (edition == 2 && !walk_sections(at, length, read, &layout)) {
            return refuse(why, problem::damaged, where + " cannot be read: " + layout);
        }
        out->push_back({n, at, length, edition});
        at += length;
    }
    if (out->empty()) {
        return refuse(why, problem::not_this_format,
                      "holds no GRIB message" + (junk.empty() ? std::string() : " (" + junk + ")"));
    }
    return true;
}

thread_local size_t held_number = 0;
thread_local uint64_t held_offset = 0;

// What one message means, read with ecCodes.
bool parse_message(const located &l, const byte_reader &read, std::vector<unsigned char> *buf,
                   parameter_cache *cache, message *m, grid_desc *g, refusal *why) {
    const std::string where =
        "message " + std::to_string(l.number) + " (byte " + std::to_string(l.offset) + ")";
    hold_message(l.number, l.offset);
    // The sections ahead of the data say what the message means; they are
    // read, and parsed on their own when that is enough.  (ecCodes' partial
    // parse of a GRIB1 message gives no grid type.)
    buf->resize(
        static_cast<size_t>(l.edition == 2 ? std::min<uint64_t>(l.length, head_bytes) : l.length));
    if (!read_or_refuse(read, l.offset, buf->size(), buf->data(), where, why)) return false;
    codes_handle *h = buf->size() < l.length
                          ? codes_handle_new_from_partial_message(nullptr, buf->data(), buf->size())
                          : codes_handle_new_from_message(nullptr, buf->data(), buf->size());
    if (!h && buf->size() < l.length) {
        buf->resize(static_cast<size_t>(l.length));
        if (!read_or_refuse(read, l.offset, buf->size(), buf->data(), where, why)) return false;
        h = codes_handle_new_from_message(nullptr, buf->data(), buf->size());
    }
    if (!h) {
        return refuse(why, problem::damaged, where + " cannot be read: ecCodes refuses it");
    }
    std::string reason;
    const bool ok = read_message(h, cache, m, g, &reason);
    codes_handle_delete(h);
    if (!ok) {
        return refuse(why, problem::damaged, where + ": " + reason);
    }
    m->number = l.number;
    m->offset = l.offset;
    m->length = static_cast<size_t>(l.length);
    return true;
}

}  // namespace

void hold_message(size_t number, uint64_t offset) {
    held_number = number;
    held_offset = offset;
}

bool index_messages(uint64_t size, const byte_reader &read, file_index *out, refusal *why,
                    unsigned threads) {
    out->grids.clear();
    out->messages.clear();
    std::vector<located> where;
    if (!locate_messages(size, read, &where, why)) return false;
    const size_t count = where.size();
    std::vector<message> msgs(count);
    std::vector<grid_desc> grids(count);
    // Each worker takes every workers-th message, with a parameter cache of
    // its own, and stops at its first failure; the earliest failure in the
    // file is the one reported.
    const unsigned workers = static_cast<unsigned>(
        std::max<size_t>(1, std::min<size_t>(threads ? threads : 1, count / 16 + 1)));
    std::vector<refusal> errors(workers);
    std::vector<size_t> failed(workers, count);
    // ecCodes builds some of its tables when a key is first asked for, and
    // two threads doing so at once lose memory: the first message of each
    // edition is read alone, first.
    std::vector<char> done(count, 0);
    {
        std::vector<unsigned char> buf;
        parameter_cache cache;
        refusal error;
        for (int edition : {1, 2})
            for (size_t k = 0; k < count; ++k) {
                if (where[k].edition != edition) continue;
                if (!parse_message(where[k], read, &buf, &cache, &msgs[k], &grids[k], &error)) {
                    failed[0] = k;
                    errors[0] = error;
                }
                done[k] = 1;
                break;
            }
    }
    auto work = [&](unsigned w) {
        std::vector<unsigned char> buf;
        parameter_cache cache;
        for (size_t k = w; k < count; k += workers) {
            if (done[k]) continue;
            if (k > failed[w] ||
                !parse_message(where[k], read, &buf, &cache, &msgs[k], &grids[k], &errors[w])) {
                if (k < failed[w]) failed[w] = k;
                return;
            }
        }
    };
    if (workers == 1) {
        work(0);
    } else {
        std::vector<std::thread> pool;
        for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work, w);
        work(0);
        for (std::thread &t : pool) t.join();
    }
    const size_t first =
        static_cast<size_t>(std::min_element(failed.begin(), failed.end()) - failed.begin());
    if (failed[first] < count) {
        *why = errors[first];
        return false;
    }
    for (size_t k = 0; k < count; ++k) {
        size_t g = 0;
        while (g < out->grids.size() && !(out->grids[g] == grids[k])) ++g;
        if (g == out->grids.size()) out->grids.push_back(grids[k]);
        msgs[k].grid = g;
    }
    out->messages = std::move(msgs);
    return true;
}

// The handler's state: the input's name fixed before any thread runs.
namespace {

char assertion_input[4096];
std::atomic<bool> asserted{false};

void on_assertion(const char *text) {
    // One thread says it; any other that meets an assertion meanwhile
    // waits for the end.
    if (asserted.exchange(true))
        for (;;) pause();
    char line[8192];
    const int n = std::snprintf(
        line, sizeof line,
        "%s%s: %s: message %zu (byte %llu) cannot be decoded: ecCodes stops on its damaged "
        "data (%s)\n",
        isatty(STDERR_FILENO) ? "\r\033[K" : "", tool_name(), assertion_input, held_number,
        static_cast<unsigned long long>(held_offset), text ? text : "an assertion");
    abandon_run(line, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

}  // namespace

void refuse_on_eccodes_assertion(const std::string &input) {
    const size_t n = std::min(input.size(), sizeof assertion_input - 1);
    std::memcpy(assertion_input, input.data(), n);
    assertion_input[n] = '\0';
    codes_set_codes_assertion_failed_proc(on_assertion);
}

}  // namespace ncb::grib
