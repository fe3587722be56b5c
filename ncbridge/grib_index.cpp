// grib_index.cpp - one pass over the messages of a GRIB file with ecCodes,
// recording each message's place and meaning in memory.
#include "grib_index.h"

#include <eccodes.h>

#include <cmath>
#include <cstring>

namespace ncb::grib {

namespace {

// Swallows ecCodes' own log lines; failures still reach the callers here through return codes.
void drop_log(const codes_context *, int, const char *) {}

// On failure *out keeps its value, which lets callers preset a default and ignore the result.
bool get_long(codes_handle *h, const char *key, long *out) {
    long v = 0;
    if (codes_get_long(h, key, &v) != CODES_SUCCESS) return false;
    *out = v;
    return true;
}

// A key that reads well but holds NaN, an infinity or ecCodes' missing value counts as absent, so
// callers fall back or refuse just as for a key that is not there. *out is then unchanged.
bool get_double(codes_handle *h, const char *key, double *out) {
    double v = 0;
    if (codes_get_double(h, key, &v) != CODES_SUCCESS || !std::isfinite(v) ||
        v == CODES_MISSING_DOUBLE)
        return false;
    *out = v;
    return true;
}

// An absent key and a value too long for the buffer both come back as an empty string, which
// callers treat as unknown.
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
    // Decimal digits are split by division: 20240229 and 1830 give year 2024, month 2, day 29,
    // 18:30. The parts are checked only afterwards, and *out is written only when all of them
    // pass.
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

// The grid keys of one message; false with *why when a key the grid type
// needs is absent.
bool read_grid(codes_handle *h, int edition, grid_desc *g, std::string *why) {
    g->type = get_string(h, "gridType");
    long flag = 0;
    // The scanning flags are optional: a missing key leaves the default that grid_desc was built
    // with.
    if (get_long(h, "iScansNegatively", &flag)) g->i_negative = flag != 0;
    if (get_long(h, "jScansPositively", &flag)) g->j_positive = flag != 0;
    if (get_long(h, "jPointsAreConsecutive", &flag)) g->j_consecutive = flag != 0;
    if (get_long(h, "alternativeRowScanning", &flag)) g->alternate_rows = flag != 0;
    long oblate = 0;
    long shape = 0;
    // Radius 0 marks an earth that is not a sphere: the oblate flag in GRIB1, any shape code other
    // than 0, 1, 6 and 8 in GRIB2. If the flag or code cannot be read, the earth is taken as a
    // sphere, with the radius from the message or else the edition's default.
    if (edition == 1 ? get_long(h, "earthIsOblate", &oblate) && oblate != 0
                     : get_long(h, "shapeOfTheEarth", &shape) && shape != 0 && shape != 1 &&
                           shape != 6 && shape != 8)
        g->radius = 0;
    else if (!get_double(h, "radius", &g->radius))
        g->radius = edition == 1 ? 6367470.0 : 6371229.0;
    // Reports the missing key by name. The callers chain it with ||, so evaluation stops at the
    // first absent key and *why names that one.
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
        // The result may be ignored because read_message reads the same key again and refuses the
        // message if it is absent. With nj = 1 its rows-times-columns check does not apply to
        // these grids.
        get_long(h, "numberOfDataPoints", &n);
        g->ni = n;
        g->nj = 1;
    }
    if (ll) {
        if (!need("latitudeOfLastGridPointInDegrees", &g->lat_last) ||
            !need("longitudeOfLastGridPointInDegrees", &g->lon_last))
            return false;
        // Increments are optional; 0 records that the message gave none.
        if (!get_double(h, "iDirectionIncrementInDegrees", &g->di)) g->di = 0;
        if (!get_double(h, "jDirectionIncrementInDegrees", &g->dj)) g->dj = 0;
    }
    if (g->type == "rotated_ll") {
        if (!need("latitudeOfSouthernPoleInDegrees", &g->sp_lat) ||
            !need("longitudeOfSouthernPoleInDegrees", &g->sp_lon))
            return false;
        // The angle is looked up under two key names, and 0, no rotation, is used when neither can
        // be read.
        if (!get_double(h, "angleOfRotationInDegrees", &g->angle) &&
            !get_double(h, "angleOfRotation", &g->angle))
            g->angle = 0;
    }
    if (projected) {
        if (!need("DxInMetres", &g->dx) || !need("DyInMetres", &g->dy)) return false;
        long centre = 0;
        // Bit 128 is the highest of the flag octet and tells that the south pole is the projection
        // centre; the lower bits are ignored.
        if (get_long(h, "projectionCentreFlag", &centre)) g->south_pole = (centre & 128) != 0;
        if (g->type == "polar_stereographic") {
            if (!need("orientationOfTheGridInDegrees", &g->lov)) return false;
            // GRIB1 gives its grid lengths at 60 degrees, always.
            if (edition == 1 || !get_double(h, "LaDInDegrees", &g->lad)) g->lad = 60.0;
            // Taking the absolute value first makes the sign certain: both 60 and -60 end as -60
            // for a southern projection.
            if (g->south_pole) g->lad = -std::fabs(g->lad);
        } else {
            if (!need("LoVInDegrees", &g->lov) || !need("Latin1InDegrees", &g->latin1) ||
                !need("Latin2InDegrees", &g->latin2))
                return false;
            // When the message has no LaD of its own, or is GRIB1, the grid lengths are taken to
            // hold at the first standard parallel.
            if (edition == 1 || !get_double(h, "LaDInDegrees", &g->lad)) g->lad = g->latin1;
        }
    }
    return true;
}

// What one message means.
bool read_message(codes_handle *h, message *m, grid_desc *g, std::string *why) {
    long edition = 0, length = 0, offset = 0;
    // These three come first because everything later depends on them: the edition steers
    // read_grid, and the offset, once stored, lets index_messages name the byte of a message that
    // fails further down.
    if (!get_long(h, "edition", &edition) || !get_long(h, "totalLength", &length) ||
        !get_long(h, "offset", &offset) || length <= 0 || offset < 0) {
        *why = "ecCodes cannot tell its edition, length or place";
        return false;
    }
    m->edition = static_cast<int>(edition);
    m->length = static_cast<size_t>(length);
    m->offset = static_cast<uint64_t>(offset);
    m->short_name = get_string(h, "shortName");
    m->name = get_string(h, "name");
    m->units = get_string(h, "units");
    if (!get_long(h, "paramId", &m->param_id)) m->param_id = 0;
    if (m->short_name.empty()) m->short_name = "unknown";
    m->level_type = get_string(h, "typeOfLevel");
    if (m->level_type.empty()) m->level_type = "unknown";
    // Must follow the "unknown" substitution only for the stored text; either way an unrecognised
    // type falls into the generic family.
    m->family = family_of(m->level_type);
    if (!get_double(h, "level", &m->level)) m->level = 0;
    long date = 0, hhmm = 0;
    // The tests run in order, so if the date cannot be read the time is never asked for and the
    // message shows 0 for both.
    if (!get_long(h, "validityDate", &date) || !get_long(h, "validityTime", &hhmm) ||
        !civil_of(date, hhmm, &m->valid)) {
        *why = "its validity date and time are not a date (" + std::to_string(date) + " " +
               std::to_string(hhmm) + ")";
        return false;
    }
    if (!read_grid(h, m->edition, g, why)) return false;
    long points = 0;
    // A 360 x 181 grid must hold 65160 points. Grids of a single row are let through, which
    // includes the types whose ni was itself taken from numberOfDataPoints.
    if (!get_long(h, "numberOfDataPoints", &points) || (g->nj > 1 && points != g->ni * g->nj)) {
        *why = "its " + std::to_string(points) + " points do not fill its " +
               std::to_string(g->ni) + " x " + std::to_string(g->nj) + " grid";
        return false;
    }
    return true;
}

}  // namespace

// Sizes, flags and type must match exactly, while angles may differ by 1e-6 degrees and lengths by
// 1e-3 metres, so rounding in the decoded values does not split one grid into two. A field added
// to grid_desc has to be compared here too, or index_messages will merge grids that differ in it.
bool grid_desc::operator==(const grid_desc &o) const {
    auto same = [](double a, double b) { return std::fabs(a - b) <= 1e-6; };
    return type == o.type && ni == o.ni && nj == o.nj && i_negative == o.i_negative &&
           j_positive == o.j_positive && j_consecutive == o.j_consecutive &&
           alternate_rows == o.alternate_rows && same(lat_first, o.lat_first) &&
           same(lon_first, o.lon_first) && same(lat_last, o.lat_last) &&
           same(lon_last, o.lon_last) && same(di, o.di) && same(dj, o.dj) &&
           same(sp_lat, o.sp_lat) && same(sp_lon, o.sp_lon) && same(angle, o.angle) &&
           same(lad, o.lad) && same(lov, o.lov) && same(latin1, o.latin1) &&
           same(latin2, o.latin2) && std::fabs(dx - o.dx) <= 1e-3 && std::fabs(dy - o.dy) <= 1e-3 &&
           south_pole == o.south_pole &&
           // The figure of the earth moves no point of a latitude-longitude
           // grid (GRIB1 and GRIB2 differ in it).
           (type == "regular_ll" || type == "rotated_ll" || std::fabs(radius - o.radius) <= 1e-3);
}

// Names are matched whole and case-sensitively; anything not listed, such as "hybrid", is generic.
level_family family_of(const std::string &t) {
    if (t == "surface" || t == "meanSea") return level_family::single;
    if (t == "isobaricInhPa" || t == "isobaricInPa") return level_family::pressure;
    if (t == "heightAboveGround" || t == "heightAboveSea") return level_family::height;
    if (t == "depthBelowSea") return level_family::depth;
    return level_family::generic;
}

// The default context is shared by the whole process, so the silence covers every ecCodes call
// made through it while this object lives.
quiet_eccodes::quiet_eccodes() {
    codes_context_set_logging_proc(codes_context_get_default(), drop_log);
}
// Removes drop_log whatever was set before, so with two overlapping objects the first to end lifts
// the silence for both.
quiet_eccodes::~quiet_eccodes() {
    codes_context_set_logging_proc(codes_context_get_default(), nullptr);
}

// Reads from the current position of f to its end and leaves f open for the caller. On failure
// *out may already hold the messages before the bad one, so it is only meaningful when true is
// returned.
bool index_messages(std::FILE *f, file_index *out, std::string *why) {
    out->grids.clear();
    out->messages.clear();
    codes_context *ctx = codes_context_get_default();
    for (size_t n = 1;; ++n) {
        int err = 0;
        codes_handle *h = codes_handle_new_from_file(ctx, f, PRODUCT_GRIB, &err);
        if (!h) {
            // A null handle without an error is the normal end of the file; with an error it is a
            // message that could not be read.
            if (err == CODES_SUCCESS) break;
            *why =
                "message " + std::to_string(n) + " cannot be read: " + codes_get_error_message(err);
            return false;
        }
        message m;
        grid_desc g;
        std::string reason;
        const bool ok = read_message(h, &m, &g, &reason);
        // Released before ok is tested, so both outcomes free the handle; m, g and reason hold
        // their own copies of what was read.
        codes_handle_delete(h);
        if (!ok) {
            *why = "message " + std::to_string(n) + " (byte " + std::to_string(m.offset) +
                   "): " + reason;
            return false;
        }
        // Linear search for an equal grid. If none is found, k equals the old size, which is the
        // index push_back then gives the new one: messages on grids A, B, A get 0, 1, 0. An index
        // stays valid when the vector grows, where a pointer would not.
        size_t k = 0;
        while (k < out->grids.size() && !(out->grids[k] == g)) ++k;
        if (k == out->grids.size()) out->grids.push_back(g);
        m.grid = k;
        out->messages.push_back(std::move(m));
    }
    if (out->messages.empty()) {
        *why = "holds no GRIB message";
        return false;
    }
    return true;
}

}  // namespace ncb::grib
