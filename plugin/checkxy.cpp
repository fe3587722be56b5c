// checkxy.cpp - the horizontal grid of the file, from V1, and the check that
// every variable shares V1's evenly spaced X and Y axes.
#include <cmath>
#include <cstdint>

#include "message.h"
#include "writemrv.h"

namespace {

// Fetch argument arg's coordinates on axis into work array 2 and compare
// the first n with ref.  0: they differ; 1: they agree; -1: work array 2
// cannot hold them.
int same_axis(const int *id, const subscripts &s, int arg, int axis, int n, const double *ref,
              double *work, int64_t capacity) {
    const int i = sub_index(arg, axis);
    const int64_t range = subscript_range(s, arg, axis);
    if (range > 0) {
        if (range > capacity) return -1;
        ef_get_coordinates_(id, &arg, &axis, &s.lo[i], &s.hi[i], work);
    }
    // Only fetched values are compared.
    if (point_count(s, arg, axis) != n || range < n) return 0;
    for (int k = 0; k < n; ++k)
        if (!(work[k] == ref[k])) return 0;
    return 1;
}

// Subscripts of V1's range, kept within int for any subscripts.
int range_of(const subscripts &s, int i) {
    const int64_t n = static_cast<int64_t>(s.hi[i]) - s.lo[i] + 1;
    return static_cast<int>(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
}

}  // namespace

extern "C" void checkxy_(const int *id, const int *numvars, const double *xax, const double *yax,
                         int *nr, int *nc, float *dx, float *dy, float *work2, char *err_msg,
                         int *ier, size_t err_len) {
    if (*numvars <= 0) {
        *ier = 1;
        return;
    }
    *ier = 1;
    subscripts s;
    fetch_subscripts(id, &s);
    char names[4 * AXIS_TEXT_LEN], units[4 * AXIS_TEXT_LEN];
    int backward[4] = {0, 0, 0, 0}, modulo[4] = {0, 0, 0, 0}, regular[4] = {0, 0, 0, 0};
    const int v1 = 1;
    ef_get_axis_info_(id, &v1, names, units, backward, modulo, regular, AXIS_TEXT_LEN,
                      AXIS_TEXT_LEN);

    auto fail = [&](auto... items) {
        set_message(err_msg, err_len, items...);
        *ier = 0;
    };

    // V1's axes count every subscript of their range, whatever the increment.
    const int ix = sub_index(1, 1), iy = sub_index(1, 2);
    if (s.hi[ix] == s.lo[ix] || s.incr[ix] == 0) {
        *nc = 1;
        *dx = 1.0f;
    } else {
        *nc = range_of(s, ix);
        *dx = static_cast<float>(std::fabs(xax[1] - xax[0]));
        if (!regular[0])
            return fail("Morvane uses only equally spaced ", "X-axis.  Regrid the data in x.");
    }
    if (s.hi[iy] == s.lo[iy] || s.incr[iy] == 0) {
        *nr = 1;
        *dy = 1.0f;
    } else {
        *nr = range_of(s, iy);
        *dy = static_cast<float>(std::fabs(yax[1] - yax[0]));
        if (!regular[1])
            return fail("Morvane uses only equally spaced ", "Y-axis.  Regrid the data in y.");
    }
    if (*nr > MAXROWS) return fail(*nr, "Too many rows. Morvane Max is ", MAXROWS);
    if (*nc > MAXCOLUMNS) return fail(*nc, "Too many columns. Morvane Max is ", MAXCOLUMNS);
    if (*nr <= 1 || *nc <= 1)
        return fail("The grid for all variables must",
                    " have two or more grid points in x and y directions ");

    int64_t capacity = 0;
    double *work = work2_doubles(work2, &capacity);
    const int n_of[2] = {*nc, *nr};
    const double *ref_of[2] = {xax, yax};
    for (int axis = 1; axis <= 2; ++axis) {
        bool differ = false;
        for (int m = 2; m <= *numvars; ++m) {
            const int same =
                same_axis(id, s, m, axis, n_of[axis - 1], ref_of[axis - 1], work, capacity);
            if (same < 0)
                return fail("Morvane: work array 2 cannot hold the ", axis == 1 ? "X" : "Y",
                            " coordinates of argument ", m);
            if (same == 0) differ = true;
        }
        if (differ) {
            if (axis == 1) return fail("Morvane X axes for all variables must ", " be the same.");
            return fail("Morvane Y axes for all variables must ", " be the same.");
        }
    }
}
