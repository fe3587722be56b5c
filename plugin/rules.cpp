// rules.cpp - the writemrv export's pure rules (rules.h): the level merge
// and its choice of vertical system, and the stamps of a date text.
//
// Lengths become heights in km under vertical system 2.  When every variable
// of more than one level is on pressures (mb), the file gets the library's
// pressure system 3 instead: level 1 is the highest pressure and pressures
// fall upward, whichever way the host lists them.
#include "rules.h"

#include <cstdint>
#include <cstring>

#include "friends/format.h"
#include "friends/plugin_hooks.h"

namespace mrvrules {

namespace {

enum unit_family { OTHER_UNITS = 0, LENGTH_UNITS = 1, PRESSURE_UNITS = 3 };

struct unit_entry {
    const char *text;
    float factor;
    unit_family family;
};

constexpr unit_entry unit_table[] = {
    {"cm", 0.00001f, LENGTH_UNITS},
    {"CM", 0.00001f, LENGTH_UNITS},
    {"m", mrvformat::metres_to_km, LENGTH_UNITS},
    {"M", mrvformat::metres_to_km, LENGTH_UNITS},
    {"METERS", mrvformat::metres_to_km, LENGTH_UNITS},
    {"meters", mrvformat::metres_to_km, LENGTH_UNITS},
    {"km", 1.0f, LENGTH_UNITS},
    {"KM", 1.0f, LENGTH_UNITS},
    {"mb", 1.0f, PRESSURE_UNITS},
    {"MB", 1.0f, PRESSURE_UNITS},
};

// The table entry whose text, followed only by blanks, is the whole field.
const unit_entry *lookup_units(const char *field, size_t width) {
    for (const unit_entry &e : unit_table) {
        const size_t n = std::strlen(e.text);
        if (n > width || std::memcmp(field, e.text, n) != 0) continue;
        size_t i = n;
        while (i < width && field[i] == ' ') ++i;
        if (i == width) return &e;
    }
    return nullptr;
}

// Whether the pressures (mb, level 1 the highest) give strictly increasing
// heights as the writer stores them.
bool heights_increase(const float *pressures, int n) {
    for (int k = 1; k < n; ++k)
        if (!(stored_pressure_height(pressures[k]) > stored_pressure_height(pressures[k - 1])))
            return false;
    return true;
}

void sort_ascending(float *a, int n) {
    // The plug-in's shell sort (shellsort1_): equal pairs are exchanged too.
    if (n <= 1) return;
    int g = n;
    do {
        g = (g + 2) / 3;
        for (int i = g + 1; i <= n; ++i)
            for (int j = i; j >= g + 1; j -= g)
                if (a[j - g - 1] >= a[j - 1]) {
                    const float t = a[j - g - 1];
                    a[j - g - 1] = a[j - 1];
                    a[j - 1] = t;
                }
    } while (g > 1);
}

struct merge_input {
    int nv;
    const level_axis *axes;
    float factor[MAXVARS];
};

merge_status merge(const merge_input &in, bool pressure, level_merge *out) {
    const int nv = in.nv;
    int running = 1;
    static_assert(MAXVARS * MAXLEVELS <= 4000, "merge tables live on the stack");
    float all_levs[MAXVARS][MAXLEVELS] = {};
    for (int m = 1; m <= nv; ++m) {
        const level_axis &a = in.axes[m - 1];
        float *levs = all_levs[m - 1];
        out->ndep[m - 1] = a.count;
        out->zflip[m - 1] = 0;
        if (a.single) {
            levs[0] = 0.0f;
        } else {
            out->vertical = 2;
            const int n = a.count;
            auto value = [&](int k) {  // level value of the k-th Z point
                return static_cast<float>(static_cast<double>(in.factor[m - 1]) *
                                          a.coords[(k - 1) * a.incr]);
            };
            // Generic: a backward axis is negated and reversed.  Pressure:
            // levels ordered from the highest pressure, kept negated here so
            // that the ascending merge below serves both.
            const bool flip = pressure ? n > 1 && value(1) < value(n) : a.backward;
            const bool negate = pressure || a.backward;
            out->zflip[m - 1] = flip ? 1 : 0;
            for (int k = 1; k <= n; ++k) {
                const float v = value(k);
                levs[flip ? n - k : k - 1] = negate ? -v : v;
            }
        }
        if (out->ndep[m - 1] > running) running = out->ndep[m - 1];
    }

    if (running == 1) {
        out->vertical = 0;
        out->vert_args[0] = 0.0f;
        out->vert_args[1] = 1.0f;
        for (int m = 1; m <= nv; ++m) out->lowlev[m - 1] = 0;
        return merge_ok;
    }

    // In the pressure system a single level is the bottom one and brings no
    // value of its own.
    auto takes_part = [&](int m) { return !(pressure && in.axes[m - 1].single); };
    float sort_args[MAXVARS * MAXLEVELS];
    int nltot = 0;
    for (int m = 1; m <= nv; ++m)
        if (takes_part(m))
            for (int k = 0; k < out->ndep[m - 1]; ++k) sort_args[nltot++] = all_levs[m - 1][k];
    sort_ascending(sort_args, nltot);

    int &nlev = out->nlev;
    float *vert_args = out->vert_args;
    nlev = 1;
    vert_args[0] = sort_args[0];
    for (int k = 1; k < nltot; ++k) {
        if (sort_args[k] != sort_args[nlev - 1]) {
            if (nlev == MAXLEVELS) return merge_too_many_levels;
            ++nlev;
            sort_args[nlev - 1] = sort_args[k];
            vert_args[nlev - 1] = sort_args[k];
        }
    }

    for (int m = 1; m <= nv; ++m) {
        if (!takes_part(m)) {
            out->lowlev[m - 1] = 0;
            continue;
        }
        int k = 0;
        while (k < nlev && vert_args[k] != all_levs[m - 1][0]) ++k;
        bool in_sequence = k < nlev && k + out->ndep[m - 1] <= nlev;
        out->lowlev[m - 1] = k;  // 0-based position of its first level
        for (int j = 0; in_sequence && j < out->ndep[m - 1]; ++j)
            in_sequence = all_levs[m - 1][j] == vert_args[k + j];
        if (!in_sequence) {
            out->bad_var = m;
            return merge_not_in_sequence;
        }
    }

    if (pressure) {
        for (int k = 0; k < nlev; ++k) vert_args[k] = -vert_args[k];
        out->vertical = 3;
    }
    return merge_ok;
}

}  // namespace

merge_status merge_levels(int nv, const level_axis *axes, level_merge *out) {
    if (nv > MAXVARS) nv = MAXVARS;
    merge_input in{nv, axes, {}};
    out->nlev = 1;
    // Pressure levels go to the pressure system only when no multi-level
    // variable is in other units.
    bool any_multi = false, all_pressure = true;
    for (int m = 1; m <= nv; ++m) {
        const level_axis &a = axes[m - 1];
        const unit_entry *e = lookup_units(a.units, a.units_len);
        in.factor[m - 1] = e ? e->factor : 1.0f;
        if (!a.single) {
            any_multi = true;
            if (!e || e->family != PRESSURE_UNITS) all_pressure = false;
        }
        // No axis longer than the level table is taken.
        if (!a.single && a.count > MAXLEVELS) return merge_too_many_levels;
    }
    // The pressure system holds only pressures whose heights strictly
    // increase upward: an axis reaching 0 mb (height 0) keeps the generic rule.
    const bool pressure = any_multi && all_pressure;
    const merge_status st = merge(in, pressure, out);
    if (st != merge_ok) return st;
    if (pressure && !heights_increase(out->vert_args, out->nlev)) {
        for (float &a : out->vert_args) a = 0.0f;
        return merge(in, false, out);
    }
    return merge_ok;
}

namespace {

constexpr char months[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
constexpr int ndaymo[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A numeric field of a calendar date: blanks are ignored, a field of blanks
// reads as 0, an optional sign may lead.  A sign without digits, or any
// other character, is not a number.
bool read_field(const char *text, int width, int *value) {
    int v = 0, sign = 1;
    bool signed_seen = false, digits = false;
    for (int i = 0; i < width; ++i) {
        const char c = text[i];
        if (c == ' ') continue;
        if ((c == '-' || c == '+') && !signed_seen && !digits) {
            signed_seen = true;
            sign = c == '-' ? -1 : 1;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            v = 10 * v + (c - '0');  // at most four digits: no overflow
        } else {
            return false;
        }
    }
    if (signed_seen && !digits) return false;
    *value = sign * v;
    return true;
}

// A text read as one integer in free form: leading blanks skipped, an
// optional sign, decimal digits up to a blank, a comma or the end.
bool read_free_integer(const char *text, int width, int *value) {
    int i = 0;
    while (i < width && text[i] == ' ') ++i;
    int sign = 1;
    if (i < width && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? -1 : 1;
    int64_t v = 0;
    int ndigits = 0;
    for (; i < width && text[i] >= '0' && text[i] <= '9'; ++i, ++ndigits) {
        v = 10 * v + (text[i] - '0');
        if (v > INT64_C(2147483648)) return false;
    }
    if (ndigits == 0) return false;
    if (i < width && text[i] != ' ' && text[i] != ',') return false;
    v *= sign;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

int day_of_year(const char *month3, int day_of_month, int year) {
    int month = 0;
    if (month3)
        for (int n = 1; n <= 12 && month == 0; ++n)
            if (std::memcmp(month3, months + 3 * (n - 1), 3) == 0) month = n;
    const bool leap = year % 4 == 0;  // century years too: 1900 is a leap year
    int days = day_of_month;
    for (int n = 1; n < month; ++n) days += (n == 2 && leap) ? 29 : ndaymo[n - 1];
    return days;
}

bool date_stamps(const char *text, size_t width, int *datestamp, int *timestamp) {
    if (width >= 20 && text[2] == '-') {
        int day = 0, year = 0, hour = 0, minute = 0, second = 0;
        if (!read_field(text, 2, &day) || !read_field(text + 7, 4, &year) ||
            !read_field(text + 12, 2, &hour) || !read_field(text + 15, 2, &minute) ||
            !read_field(text + 18, 2, &second))
            return false;
        const int doy = day_of_year(text + 3, day, year);
        if (year > 0) year -= 100 * (year / 100);
        *datestamp = 1000 * year + doy;
        *timestamp = 10000 * hour + 100 * minute + second;
        return true;
    }
    *datestamp = 0;
    return read_free_integer(text, static_cast<int>(width), timestamp);
}

}  // namespace mrvrules
