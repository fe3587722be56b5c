// levels.cpp - the variables' Z axes as one list of levels shared by all
// variables, with each variable's level count and lowest level.
//
// Lengths become heights in km under vertical system 2.  When every variable
// of more than one level is on pressures (mb), the file gets the library's
// pressure system 3 instead: level 1 is the highest pressure and pressures
// fall upward, whichever way the host lists them.
#include <cstdint>
#include <cstring>

#include "message.h"
#include "friends/plugin_hooks.h"
#include "writemrv.h"

namespace {

enum unit_family { OTHER_UNITS = 0, LENGTH_UNITS = 1, PRESSURE_UNITS = 3 };

struct unit_entry {
    const char *text;
    float factor;
    unit_family family;
};

constexpr unit_entry unit_table[] = {
    {"cm", 0.00001f, LENGTH_UNITS},   {"CM", 0.00001f, LENGTH_UNITS},
    {"m", 0.001f, LENGTH_UNITS},      {"M", 0.001f, LENGTH_UNITS},
    {"METERS", 0.001f, LENGTH_UNITS}, {"meters", 0.001f, LENGTH_UNITS},
    {"km", 1.0f, LENGTH_UNITS},       {"KM", 1.0f, LENGTH_UNITS},
    {"mb", 1.0f, PRESSURE_UNITS},     {"MB", 1.0f, PRESSURE_UNITS},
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

}  // namespace

extern "C" {

void swapr_(float *a, const int *i, const int *j) {
    const float t = a[*i - 1];
    a[*i - 1] = a[*j - 1];
    a[*j - 1] = t;
}

void shellsort1_(float *a, const int *n) {
    if (*n <= 1) return;
    int g = *n;
    do {
        g = (g + 2) / 3;
        for (int i = g + 1; i <= *n; ++i) {
            for (int j = i; j >= g + 1; j -= g) {
                const int lower = j - g;
                if (a[lower - 1] >= a[j - 1]) swapr_(a, &lower, &j);
            }
        }
    } while (g > 1);
}

void setzlevs_(const int *id, const int *numvars, int *vertical, float *vert_args,
               const char *zaxis_units, const int *ibkwd, int *ndep, int *zflip, int *nlev,
               int *lowlev, char *err_msg, int *ier, size_t units_len, size_t err_len) {
    subscripts s;
    fetch_subscripts(id, &s);
    *nlev = 1;
    int running = 1;
    auto fail = [&](auto... items) {
        set_message(err_msg, err_len, items...);
        *ier = 0;
    };
    auto too_many = [&] {
        fail("Too many levels, all variables ", "together. Max is ", MAXLEVELS);
    };

    const int nv = *numvars < NUM_VARIABLES ? *numvars : NUM_VARIABLES;
    float factor[NUM_VARIABLES];
    bool single[NUM_VARIABLES];
    int count[NUM_VARIABLES];
    // Pressure levels go to the pressure system only when no multi-level
    // variable is in other units.
    bool any_multi = false, all_pressure = true;
    for (int m = 1; m <= nv; ++m) {
        const int iz = sub_index(m, 3);
        const unit_entry *e =
            lookup_units(zaxis_units + static_cast<size_t>(m - 1) * units_len, units_len);
        factor[m - 1] = e ? e->factor : 1.0f;
        single[m - 1] = s.hi[iz] == s.lo[iz] || s.incr[iz] == 0;
        // Levels must lie within the fetched range; a range or increment
        // that leaves none gives no level, which the creation refuses.
        const int64_t range = subscript_range(s, m, 3);
        count[m - 1] = single[m - 1]                     ? 1
                       : (s.incr[iz] >= 1 && range >= 1) ? point_count(s, m, 3)
                                                         : 0;
        if (!single[m - 1]) {
            any_multi = true;
            if (!e || e->family != PRESSURE_UNITS) all_pressure = false;
        }
    }
    auto merge = [&](const bool pressure) -> bool {
        float all_levs[NUM_VARIABLES][MAXLEVELS] = {};
        for (int m = 1; m <= nv; ++m) {
            const int iz = sub_index(m, 3);
            const int64_t range = subscript_range(s, m, 3);
            if (range > MAXLEVELS) return too_many(), false;
            double zax[MAXLEVELS] = {};
            const int zaxis = 3;
            if (range > 0) ef_get_coordinates_(id, &m, &zaxis, &s.lo[iz], &s.hi[iz], zax);
            float *levs = all_levs[m - 1];
            ndep[m - 1] = count[m - 1];
            zflip[m - 1] = 0;
            if (single[m - 1]) {
                levs[0] = 0.0f;
            } else {
                *vertical = 2;
                const int n = count[m - 1];
                const int incr = s.incr[iz];
                auto value = [&](int k) {  // level value of the k-th Z point
                    return static_cast<float>(static_cast<double>(factor[m - 1]) *
                                              zax[(k - 1) * incr]);
                };
                // Generic: a backward axis is negated and reversed.  Pressure:
                // levels ordered from the highest pressure, kept negated here so
                // that the ascending merge below serves both.
                const bool flip = pressure ? n > 1 && value(1) < value(n) : ibkwd[m - 1] != 0;
                const bool negate = pressure || ibkwd[m - 1] != 0;
                zflip[m - 1] = flip ? 1 : 0;
                for (int k = 1; k <= n; ++k) {
                    const float v = value(k);
                    levs[flip ? n - k : k - 1] = negate ? -v : v;
                }
            }
            if (ndep[m - 1] > running) running = ndep[m - 1];
        }

        if (running == 1) {
            *vertical = 0;
            vert_args[0] = 0.0f;
            vert_args[1] = 1.0f;
            for (int m = 1; m <= nv; ++m) lowlev[m - 1] = 0;
            return true;
        }

        // In the pressure system a single level is the bottom one and brings no
        // value of its own.
        auto takes_part = [&](int m) { return !(pressure && single[m - 1]); };
        float sort_args[NUM_VARIABLES * MAXLEVELS];
        int nltot = 0;
        for (int m = 1; m <= nv; ++m)
            if (takes_part(m))
                for (int k = 0; k < ndep[m - 1]; ++k) sort_args[nltot++] = all_levs[m - 1][k];
        shellsort1_(sort_args, &nltot);

        *nlev = 1;
        vert_args[0] = sort_args[0];
        for (int k = 1; k < nltot; ++k) {
            if (sort_args[k] != sort_args[*nlev - 1]) {
                if (*nlev == MAXLEVELS) return too_many(), false;
                ++*nlev;
                sort_args[*nlev - 1] = sort_args[k];
                vert_args[*nlev - 1] = sort_args[k];
            }
        }

        for (int m = 1; m <= nv; ++m) {
            if (!takes_part(m)) {
                lowlev[m - 1] = 0;
                continue;
            }
            int k = 0;
            while (k < *nlev && vert_args[k] != all_levs[m - 1][0]) ++k;
            bool in_sequence = k < *nlev && k + ndep[m - 1] <= *nlev;
            lowlev[m - 1] = k;  // 0-based position of its first level
            for (int j = 0; in_sequence && j < ndep[m - 1]; ++j)
                in_sequence = all_levs[m - 1][j] == vert_args[k + j];
            if (!in_sequence)
                return fail(" IF levels for different variables ",
                            "intersect they must be in sequence with no ",
                            "skips.  Levels for argument ", m, " not sequential"),
                       false;
        }

        if (pressure) {
            for (int k = 0; k < *nlev; ++k) vert_args[k] = -vert_args[k];
            *vertical = 3;
        }
        return true;
    };

    // The pressure system holds only pressures whose heights strictly
    // increase upward: an axis reaching 0 mb (height 0) keeps the generic rule.
    const bool pressure = any_multi && all_pressure;
    if (!merge(pressure)) return;
    if (pressure && !heights_increase(vert_args, *nlev)) {
        for (int k = 0; k < MAXVERTARGS; ++k) vert_args[k] = 0.0f;
        if (!merge(false)) return;
    }
    *ier = 1;
}

}  // extern "C"
