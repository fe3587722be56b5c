// steps.cpp - every grid of every variable, copied from the host's arrays
// into the library's order (rows north to south) and written step by step.
#include <cstdint>

#include "message.h"
#include "writemrv.h"

namespace {

constexpr float MISSING = MRV_MISSING_VALUE;  // what a missing point of the host becomes
constexpr char axis_letter[4] = {'X', 'Y', 'Z', 'T'};

// Where the grids of one variable are read: the first X, Y and T subscript
// of its own range (the checks have made its counts V1's, so it is read at
// the same offsets from its own lower bounds as V1 from V1's), its first Z
// subscript and Z step.  An axis without subscripts is the one element the
// host allocated on it.
struct variable_plan {
    int first[4];
    int zinc;
    int levels;
};

// The plan of variable m, or false with err_msg filled when its grids
// cannot be read and stored whole: every check the writer makes that the
// arguments alone decide.
bool plan_variable(const subscripts &s, int m, int nr, int nc, int levels, int numtimes,
                   variable_plan *plan, char *err_msg, size_t err_len) {
    const array_bounds b = arg_bounds(m);
    // The counts are V1's: its X, Y and T ranges, one point on an axis without any.
    int64_t count[4];
    for (int axis = 0; axis < 4; ++axis) {
        const int64_t range = subscript_range(s, 1, axis + 1);
        count[axis] = range > 0 ? range : 1;
    }
    if (count[3] > numtimes) {
        // A T increment above 1 gives fewer steps than subscripts.
        set_message(err_msg, err_len, "Morvane: argument 1 has ", static_cast<long long>(count[3]),
                    " T subscripts but ", numtimes, " time steps");
        return false;
    }
    for (int axis = 0; axis < 4; ++axis) {
        const int lo = s.lo[sub_index(m, axis + 1)];
        plan->first[axis] = lo == EF_NO_SUBSCRIPT ? b.lo[axis] : lo;
    }
    plan->zinc = s.incr[sub_index(m, 3)];
    plan->levels = levels;
    const int64_t zlast =
        plan->first[2] + static_cast<int64_t>(levels > 1 ? levels - 1 : 0) * plan->zinc;
    // Every element read must lie within what the host allocated.
    int64_t lo[4], hi[4];
    for (int axis = 0; axis < 4; ++axis) {
        lo[axis] = plan->first[axis];
        hi[axis] = plan->first[axis] + count[axis] - 1;
    }
    lo[2] = plan->first[2] < zlast ? plan->first[2] : zlast;
    hi[2] = plan->first[2] < zlast ? zlast : plan->first[2];
    for (int axis = 0; axis < 4; ++axis)
        if (lo[axis] > hi[axis] || lo[axis] < b.lo[axis] || hi[axis] > b.hi[axis]) {
            set_message(err_msg, err_len, "Morvane: the ", msg_field{&axis_letter[axis], 1},
                        " subscripts written lie outside the data of argument ", m);
            return false;
        }
    const int64_t plane = static_cast<int64_t>(nr) * nc;
    if (count[0] != nc || count[1] != nr || levels < 1 ||
        plane * levels > element_count(work_bounds(1))) {
        set_message(err_msg, err_len, "Morvane: work array 1 cannot hold a grid of argument ", m);
        return false;
    }
    return true;
}

}  // namespace

extern "C" void check_steps_(const int *id, const int *nr, const int *nc, const int *ndep,
                             const int *numvars, const int *numtimes, char *err_msg, int *ier,
                             size_t err_len) {
    *ier = 1;
    subscripts s;
    fetch_subscripts(id, &s);
    const int nv = *numvars < NUM_VARIABLES ? *numvars : NUM_VARIABLES;
    variable_plan plan;
    for (int m = 1; m <= nv; ++m)
        if (!plan_variable(s, m, *nr, *nc, ndep[m - 1], *numtimes, &plan, err_msg, err_len)) {
            *ier = 0;
            return;
        }
}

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

    // V1's X, Y and T ranges give the counts for every variable.
    const int nt = static_cast<int>(subscript_range(s, 1, 4) > 0 ? subscript_range(s, 1, 4) : 1);
    const int nv = *numvars < NUM_VARIABLES ? *numvars : NUM_VARIABLES;
    const int64_t plane = static_cast<int64_t>(*nr) * *nc;

    for (int m = 1; m <= nv; ++m) {
        const int levels = ndep[m - 1];
        variable_plan plan;
        // The driver has made these checks before the file was created; they
        // stand here too, so no call can read or store out of bounds.
        if (!plan_variable(s, m, *nr, *nc, levels, nt, &plan, err_msg, err_len)) {
            *ier = 0;
            return;
        }
        const array_bounds b = arg_bounds(m);
        const int64_t nx = static_cast<int64_t>(b.hi[0]) - b.lo[0] + 1;
        const int64_t ny = static_cast<int64_t>(b.hi[1]) - b.lo[1] + 1;
        const int64_t nz = static_cast<int64_t>(b.hi[2]) - b.lo[2] + 1;
        const float mark = bad_flag[m - 1];
        const float *a = data[m - 1];
        const bool flip = zflip[m - 1] != 0;
        const int64_t ylast = plan.first[1] + static_cast<int64_t>(*nr) - 1;
        for (int step = 1; step <= nt; ++step) {
            const int64_t l = plan.first[3] + static_cast<int64_t>(step - 1);
            // Level by level and column by column, each column of the
            // grid filled in order from north to south: the grid is written
            // one place after another and the host's array is read along Y.
            // Every grid point is still written once, so the order changes
            // nothing but the cache traffic.
            int64_t k = plan.first[2];
            for (int lev = 1; lev <= levels; ++lev, k += plan.zinc) {
                const int level = flip ? levels - lev + 1 : lev;
                float *g = work1 + static_cast<int64_t>(level - 1) * plane;
                const int64_t level_at = nx * ny * ((k - b.lo[2]) + nz * (l - b.lo[3]));
                for (int x = 0; x < *nc; ++x) {
                    float *column = g + static_cast<int64_t>(x) * *nr;
                    // Row 1, the north edge, holds the last Y subscript.
                    int64_t at = level_at + (plan.first[0] + x - b.lo[0]) + nx * (ylast - b.lo[1]);
                    for (int row = 0; row < *nr; ++row, at -= nx) {
                        const float value = a[at];
                        column[row] = value == mark ? MISSING : value;
                    }
                }
            }
            *ier = mrvwrite_(&step, &m, work1);
            if (*ier == 0) {
                set_message(err_msg, err_len, " Error during mrv file write. ", " Time step ",
                            step);
                return;
            }
        }
    }
}
