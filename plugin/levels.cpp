// levels.cpp - the variables' Z axes as one list of levels shared by all
// variables, with each variable's level count and lowest level: the host's
// axes fetched, then merged by the export's rules (rules.cpp).
#include <cstdint>

#include "message.h"
#include "rules.h"
#include "writemrv.h"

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
    auto fail = [&](auto... items) {
        set_message(err_msg, err_len, items...);
        *ier = 0;
    };
    auto too_many = [&] {
        fail("Too many levels, all variables ", "together. Max is ", MAXLEVELS);
    };

    const int nv = *numvars < NUM_VARIABLES ? *numvars : NUM_VARIABLES;
    double zax[NUM_VARIABLES][MAXLEVELS] = {};
    mrvrules::level_axis axes[NUM_VARIABLES];
    for (int m = 1; m <= nv; ++m) {
        const int iz = sub_index(m, 3);
        // A Z range longer than the table is refused before it is fetched.
        const int64_t range = subscript_range(s, m, 3);
        if (range > MAXLEVELS) return too_many();
        const int zaxis = 3;
        if (range > 0) ef_get_coordinates_(id, &m, &zaxis, &s.lo[iz], &s.hi[iz], zax[m - 1]);
        mrvrules::level_axis &a = axes[m - 1];
        a.single = s.hi[iz] == s.lo[iz] || s.incr[iz] == 0;
        // Levels must lie within the fetched range; a range or increment
        // that leaves none gives no level, which the creation refuses.
        a.count = a.single ? 1 : (s.incr[iz] >= 1 && range >= 1) ? point_count(s, m, 3) : 0;
        a.coords = zax[m - 1];
        a.incr = s.incr[iz];
        a.units = zaxis_units + static_cast<size_t>(m - 1) * units_len;
        a.units_len = units_len;
        a.backward = ibkwd[m - 1] != 0;
    }

    mrvrules::level_merge r;
    const mrvrules::merge_status st = mrvrules::merge_levels(nv, axes, &r);
    *vertical = r.vertical;
    for (int k = 0; k < r.nlev && k < MAXVERTARGS; ++k) vert_args[k] = r.vert_args[k];
    if (r.vertical == 0) {
        vert_args[0] = r.vert_args[0];
        vert_args[1] = r.vert_args[1];
    }
    for (int m = 1; m <= nv; ++m) {
        ndep[m - 1] = r.ndep[m - 1];
        zflip[m - 1] = r.zflip[m - 1];
        lowlev[m - 1] = r.lowlev[m - 1];
    }
    *nlev = r.nlev;
    if (st == mrvrules::merge_too_many_levels) return too_many();
    if (st == mrvrules::merge_not_in_sequence)
        return fail(" IF levels for different variables ",
                    "intersect they must be in sequence with no ", "skips.  Levels for argument ",
                    r.bad_var, " not sequential");
    *ier = 1;
}

}  // extern "C"
