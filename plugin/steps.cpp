// steps.cpp - every grid of every variable, copied from the host's arrays
// into the library's order (rows north to south) and written step by step.
#include <cstdint>

#include "message.h"
#include "writemrv.h"

namespace {

constexpr float MISSING = 1.0e35f;
constexpr char axis_letter[4] = {'X', 'Y', 'Z', 'T'};

}  // namespace

extern "C" void wrt_mrv_steps_(const int *id, const int *nr, const int *nc, const int *ndep,
                               const int *zflip, const int * /*nlev*/, const int *numvars,
                               const float *v1, const float *v2, const float *v3, const float *v4,
                               const float *v5, const float *v6, const float *v7, const float *v8,
                               const float * /*result*/, float *work1, char *err_msg, int *ier,
                               size_t err_len) {
    *ier = 1;
    subscripts s;
    fetch_subscripts(id, &s);
    float bad_flag[EF_MAX_ARGS];
    float bad_flag_result = 0.0f;
    ef_get_bad_flags_(id, bad_flag, &bad_flag_result);
    const float *data[NUM_VARIABLES] = {v1, v2, v3, v4, v5, v6, v7, v8};
    auto fail = [&](auto... items) {
        set_message(err_msg, err_len, items...);
        *ier = 0;
    };

    // X, Y and T subscripts are V1's for every variable.
    const int xlo = s.lo[sub_index(1, 1)], xhi = s.hi[sub_index(1, 1)];
    const int ylo = s.lo[sub_index(1, 2)], yhi = s.hi[sub_index(1, 2)];
    const int tlo = s.lo[sub_index(1, 4)], thi = s.hi[sub_index(1, 4)];
    const int64_t work_size = element_count(work_bounds(1));
    const int nv = *numvars < NUM_VARIABLES ? *numvars : NUM_VARIABLES;
    const int64_t plane = static_cast<int64_t>(*nr) * *nc;

    for (int m = 1; m <= nv; ++m) {
        const int levels = ndep[m - 1];
        const int zlo = s.lo[sub_index(m, 3)], zinc = s.incr[sub_index(m, 3)];
        const int64_t zlast = zlo + static_cast<int64_t>(levels > 1 ? levels - 1 : 0) * zinc;
        // Every element read and every element stored must lie within what
        // the host allocated.
        const array_bounds b = arg_bounds(m);
        const int lo[4] = {xlo, ylo, zlo < zlast ? zlo : static_cast<int>(zlast), tlo};
        const int hi[4] = {xhi, yhi, zlo < zlast ? static_cast<int>(zlast) : zlo, thi};
        for (int axis = 0; axis < 4; ++axis)
            if (!axis_covers(b, axis, lo[axis], hi[axis]))
                return fail("Morvane: the ", msg_field{&axis_letter[axis], 1},
                            " subscripts written lie outside the data of argument ", m);
        if (static_cast<int64_t>(xhi) - xlo + 1 != *nc ||
            static_cast<int64_t>(yhi) - ylo + 1 != *nr || levels < 1 || plane * levels > work_size)
            return fail("Morvane: work array 1 cannot hold a grid of argument ", m);

        const int64_t nx = static_cast<int64_t>(b.hi[0]) - b.lo[0] + 1;
        const int64_t ny = static_cast<int64_t>(b.hi[1]) - b.lo[1] + 1;
        const int64_t nz = static_cast<int64_t>(b.hi[2]) - b.lo[2] + 1;
        const float mark = bad_flag[m - 1];
        const float *a = data[m - 1];
        const bool flip = zflip[m - 1] != 0;
        int step = 1;
        for (int l = tlo; l <= thi; ++l, ++step) {
            // Level by level and column by column, each column of the
            // grid filled in order from north to south: the grid is written
            // one place after another and the host's array is read along Y.
            // Every grid point is still written once, so the order changes
            // nothing but the cache traffic.
            int64_t k = zlo;
            for (int lev = 1; lev <= levels; ++lev, k += zinc) {
                const int level = flip ? levels - lev + 1 : lev;
                float *g = work1 + static_cast<int64_t>(level - 1) * plane;
                const int64_t level_at = nx * ny * ((k - b.lo[2]) + nz * (l - b.lo[3]));
                for (int i = xlo, x = 0; i <= xhi; ++i, ++x) {
                    float *column = g + static_cast<int64_t>(x) * *nr;
                    // Row 1, the north edge, holds the last Y subscript.
                    int64_t at = level_at + (i - b.lo[0]) + nx * (yhi - b.lo[1]);
                    for (int row = 0; row < *nr; ++row, at -= nx) {
                        const float value = a[at];
                        column[row] = value == mark ? MISSING : value;
                    }
                }
            }
            *ier = mrvwrite_(&step, &m, work1);
            if (*ier == 0) return fail(" Error during mrv file write. ", " Time step ", step);
        }
    }
}
