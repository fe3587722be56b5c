// hostarrays.cpp - the host's subscript tables and the bounds with which it
// allocated its arrays, as every routine of the plug-in reads them.
#include <cstdint>

#include "writemrv.h"

void fetch_subscripts(const int *id, subscripts *s) {
    ef_get_arg_subscripts_(id, s->lo, s->hi, s->incr);
}

namespace {

int clamp_int(int64_t n) {
    return static_cast<int>(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
}

}  // namespace

int point_count(const subscripts &s, int arg, int axis) {
    const int i = sub_index(arg, axis);
    if (s.hi[i] == s.lo[i] || s.incr[i] == 0) return 1;
    return clamp_int((static_cast<int64_t>(s.hi[i]) - s.lo[i] + 1) / s.incr[i]);
}

int64_t subscript_range(const subscripts &s, int arg, int axis) {
    const int i = sub_index(arg, axis);
    if (s.lo[i] == EF_NO_SUBSCRIPT || s.hi[i] == EF_NO_SUBSCRIPT) return 0;
    const int64_t n = static_cast<int64_t>(s.hi[i]) - s.lo[i] + 1;
    return n > 0 ? n : 0;
}

array_bounds arg_bounds(int arg) {
    array_bounds b;
    for (int axis = 0; axis < EF_NUM_AXES; ++axis) {
        b.lo[axis] = ef_mem_subsc_[ef_mem_arg_lo(arg, axis + 1)];
        b.hi[axis] = ef_mem_subsc_[ef_mem_arg_hi(arg, axis + 1)];
    }
    return b;
}

array_bounds work_bounds(int w) {
    array_bounds b;
    for (int axis = 0; axis < EF_NUM_AXES; ++axis) {
        b.lo[axis] = ef_mem_subsc_[ef_mem_work_lo(w, axis + 1)];
        b.hi[axis] = ef_mem_subsc_[ef_mem_work_hi(w, axis + 1)];
    }
    return b;
}

int64_t element_count(const array_bounds &b) {
    int64_t n = 1;
    for (int axis = 0; axis < EF_NUM_AXES; ++axis) {
        const int64_t extent = static_cast<int64_t>(b.hi[axis]) - b.lo[axis] + 1;
        if (extent <= 0) return 0;
        // Saturate far above anything a host can allocate.
        if (n > (INT64_C(1) << 40) / extent) return INT64_C(1) << 40;
        n *= extent;
    }
    return n;
}

bool axis_covers(const array_bounds &b, int axis, int lo, int hi) {
    return lo <= hi && lo >= b.lo[axis] && hi <= b.hi[axis];
}

double *work2_doubles(float *work2, int64_t *capacity) {
    int64_t floats = element_count(work_bounds(2));
    float *p = work2;
    // A host may align its float arrays to 4 bytes only; the doubles then
    // start one element in.
    if (reinterpret_cast<uintptr_t>(p) % alignof(double) != 0 && floats > 0) {
        ++p;
        --floats;
    }
    *capacity = work2 ? floats / 2 : 0;
    return reinterpret_cast<double *>(p);
}
