// registration.cpp - what the function writemrv is, told to the host once,
// and the sizes of its two work arrays, told before every evaluation.
#include <cstdint>
#include <cstring>

#include "writemrv.h"

namespace {

void set_text(void (*fn)(const int *, const int *, const char *, ef_strlen_t), const int *id,
              int iarg, const char *text) {
    fn(id, &iarg, text, std::strlen(text));
}

// Products of extents, saturated far above any int.
int64_t mul_sat(int64_t a, int64_t b) {
    constexpr int64_t big = INT64_C(1) << 40;
    if (a > big || b > big || (b != 0 && a > big / b)) return big;
    return a * b;
}

// Own helpers rather than the standard templates, which some compilers
// would export from the module.
int64_t lesser(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t greater(int64_t a, int64_t b) { return a > b ? a : b; }

int clamp_to_int(int64_t v) { return static_cast<int>(v < 1 ? 1 : v > INT32_MAX ? INT32_MAX : v); }

}  // namespace

extern "C" {

void writemrv_init_(int *id) {
    static const char desc[] = "Write up to 8 variables to a Morvane-formatted file  V5.1";
    ef_set_desc_(id, desc, std::strlen(desc));
    const int nargs = NUM_ARGS;
    ef_set_num_args_(id, &nargs);
    const int reduction = EF_REDUCED, inheritance = EF_IMPLIED_BY_ARGS, piecemeal = EF_NO_PIECEMEAL;
    ef_set_axis_reduction_(id, &reduction, &reduction, &reduction, &reduction);
    ef_set_axis_inheritance_(id, &inheritance, &inheritance, &inheritance, &inheritance);
    ef_set_piecemeal_ok_(id, &piecemeal, &piecemeal, &piecemeal, &piecemeal);
    const int nwork = NUM_WORK_ARRAYS;
    ef_set_num_work_arrays_(id, &nwork);

    const int yes = 1, no = 0;
    for (int iarg = 1; iarg <= NUM_VARIABLES; ++iarg) {
        const char name[3] = {'V', static_cast<char>('0' + iarg), '\0'};
        set_text(ef_set_arg_name_, id, iarg, name);
        ef_set_axis_influence_(id, &iarg, &yes, &yes, &yes, &yes);
    }
    const int fname = NUM_ARGS, text_type = EF_STRING_ARG;
    ef_set_arg_type_(id, &fname, &text_type);
    set_text(ef_set_arg_name_, id, fname, "FILENAME");
    set_text(ef_set_arg_unit_, id, fname, "none");
    set_text(ef_set_arg_desc_, id, fname, "Name of the Morvane file to write");
    ef_set_axis_influence_(id, &fname, &no, &no, &no, &no);
}

void writemrv_work_size_(int *id) {
    subscripts s;
    fetch_subscripts(id, &s);

    // Extents over all nine arguments, from the start values 400 and 800.
    int64_t xlo = 400, xhi = 1, ylo = 800, yhi = 1;
    int64_t running = 1, max_lev_all = 0, stored_running = 1, stored_levels = 0;
    for (int arg = 1; arg <= NUM_ARGS; ++arg) {
        const int ix = sub_index(arg, 1), iy = sub_index(arg, 2), iz = sub_index(arg, 3);
        if (s.lo[ix] != EF_NO_SUBSCRIPT) xlo = lesser(xlo, s.lo[ix]);
        if (s.hi[ix] != EF_NO_SUBSCRIPT) xhi = greater(xhi, s.hi[ix]);
        if (s.lo[iy] != EF_NO_SUBSCRIPT) ylo = lesser(ylo, s.lo[iy]);
        if (s.hi[iy] != EF_NO_SUBSCRIPT) yhi = greater(yhi, s.hi[iy]);
        if (s.hi[iz] != EF_NO_SUBSCRIPT) {
            running = greater(running, s.hi[iz]);
            max_lev_all += running;
            // The levels stored are the Z range, not the upper subscript: a
            // range taken high up an axis needs no room for those below it.
            stored_running = greater(stored_running, subscript_range(s, arg, 3));
            stored_levels += stored_running;
        }
    }
    if (max_lev_all == 0) max_lev_all = 1;
    if (stored_levels == 0) stored_levels = 1;
    // No lower subscript on an axis leaves no size: one element serves, the
    // driver refuses such arguments anyway.
    const int64_t xext = greater(1, xhi - xlo + 1);
    const int64_t yext = greater(1, yhi - ylo + 1);

    // What is really stored: a grid of V1's X by V1's Y points by the levels
    // of a variable, which can pass max_lev_all when Z subscripts start
    // below 1; never more than the library's grid limits.
    const int64_t v1x = lesser(subscript_range(s, 1, 1), MAXCOLUMNS);
    const int64_t v1y = lesser(subscript_range(s, 1, 2), MAXROWS);
    int64_t maxz = 1, longest = 0;
    for (int arg = 1; arg <= NUM_ARGS; ++arg) {
        if (arg <= NUM_VARIABLES)
            maxz = greater(maxz, lesser(subscript_range(s, arg, 3), MAXLEVELS));
        // Z coordinates go to a table of their own, not to work array 2.
        const int fetched[3] = {1, 2, 4};
        for (int axis : fetched) longest = greater(longest, subscript_range(s, arg, axis));
    }
    const int64_t nwork = greater(mul_sat(mul_sat(xext, yext), stored_levels), v1x * v1y * maxz);
    // Work array 2 holds doubles, two elements each: enough for the longest
    // X, Y or T coordinate range of any argument, and one
    // element more, skipped to align the doubles when the host aligns its
    // single-precision arrays to 4 bytes only.
    const int64_t nax =
        greater(mul_sat(4, greater(greater(yext, xext), max_lev_all)), 2 * longest + 1);

    const int one = 1, w1 = 1, w2 = 2;
    const int hi1 = clamp_to_int(nwork), hi2 = clamp_to_int(nax);
    ef_set_work_array_dims_(id, &w1, &one, &one, &one, &one, &hi1, &one, &one, &one);
    ef_set_work_array_dims_(id, &w2, &one, &one, &one, &one, &hi2, &one, &one, &one);
}

}  // extern "C"
