// layout.cpp - where the records of a dataset lie and how large they are:
// the index checks, the shape a grid must have, the size of each record and
// the byte offset of each (time, var).  File access, the older-format reader
// and the header all place records through these.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "friends/tool_access.h"
#include "private/internal.h"

// Index checks: a damaged header may claim more steps or variables than the
// descriptor's arrays hold, so the arrays' sizes bound the indices as well.
bool time_ok(const mrvstruct *v, int time) {
    return time >= 0 && time < v->NumTimes && time < MAXTIMES;
}
bool var_ok(const mrvstruct *v, int var) { return var >= 0 && var < v->NumVars && var < MAXVARS; }

int32_t grid_points(const mrvstruct *v, int var) { return v->Nr * v->Nc * v->Nl[var]; }

unsigned grid_shape_faults(const mrvstruct *v, int var) {
    unsigned faults = 0;
    if (!mrvformat::valid_compress_mode(v->CompressMode)) faults |= shape_bad_mode;
    if (v->Nr < 1 || v->Nr > MAXROWS) faults |= shape_bad_rows;
    if (v->Nc < 1 || v->Nc > MAXCOLUMNS) faults |= shape_bad_columns;
    if (var >= 0 && var < MAXVARS && (v->Nl[var] < 1 || v->Nl[var] > MAXLEVELS))
        faults |= shape_bad_levels;
    return faults;
}

int64_t grid_position(const mrvstruct *v, int time, int var) {
    if (!time_ok(v, time) || !var_ok(v, var)) {
        mrv_message(MRV_EFATAL, "Fatal error in grid_position(): bad time (%d) or var (%d)\n", time,
                    var);
        std::fflush(stdout);
        std::abort();
    }
    int64_t pos = static_cast<int64_t>(v->FirstGridPos) +
                  static_cast<int64_t>(time) * static_cast<int64_t>(v->SumGridSizes);
    for (int i = 0; i < var; ++i) pos += v->GridSize[i];
    return pos;
}

namespace {

// Stored bytes of one grid: the packed points (Nr * Nc * Nl * CompressMode,
// as mrvSizeofGrid counts them) plus a ga and a gb real per level, in 64 bits
// with every step checked, since a damaged header can hold any int.
bool grid_bytes(const mrvstruct *v, int var, int64_t *out) {
    const int64_t nl = v->Nl[var];
    int64_t p;
    if (__builtin_mul_overflow(static_cast<int64_t>(v->Nr), static_cast<int64_t>(v->Nc), &p) ||
        __builtin_mul_overflow(p, nl, &p) ||
        __builtin_mul_overflow(p, static_cast<int64_t>(v->CompressMode), &p) ||
        __builtin_add_overflow(p, 8 * nl, &p))
        return false;
    *out = p;
    return true;
}

}  // namespace

Sizes compute_grid_sizes(mrvstruct *v, int64_t *sum, int *bad_var) {
    const int nvars = v->NumVars < 0 ? 0 : (v->NumVars > MAXVARS ? MAXVARS : v->NumVars);
    int32_t sizes[MAXVARS];
    int64_t total = 0;
    for (int i = 0; i < nvars; ++i) {
        int64_t g;
        if (!grid_bytes(v, i, &g) || g < 0 || g > INT32_MAX) {
            *bad_var = i;
            return Sizes::bad_var;
        }
        sizes[i] = static_cast<int32_t>(g);
        total += g;  // at most MAXVARS terms below 2^31 each
    }
    *sum = total;
    if (total > INT32_MAX) return Sizes::too_large;
    for (int i = 0; i < nvars; ++i) v->GridSize[i] = sizes[i];
    v->SumGridSizes = static_cast<int32_t>(total);
    return Sizes::ok;
}

int grid_layout_kept(const mrvstruct *v) {
    // The records lie where GridSize and SumGridSizes put them when the
    // header was written or read; the current counts must give the same.
    if (v->NumVars < 0 || v->NumVars > MAXVARS) return 0;
    int64_t total = 0;
    for (int i = 0; i < v->NumVars; ++i) {
        int64_t g;
        if (!grid_bytes(v, i, &g) || g != v->GridSize[i]) return 0;
        total += g;
    }
    return total == v->SumGridSizes;
}

bool layout_change(const mrvstruct *v, const FileLayout &file, char *name, int name_size,
                   int32_t *now, int32_t *was) {
    auto differs = [&](const char *field, int32_t mine, int32_t theirs) {
        if (theirs < 0 || mine == theirs) return false;  // -1: the header does not say
        std::snprintf(name, static_cast<size_t>(name_size), "%s", field);
        *now = mine;
        *was = theirs;
        return true;
    };
    if (differs("NumVars", v->NumVars, file.num_vars) || differs("Nr", v->Nr, file.nr) ||
        differs("Nc", v->Nc, file.nc))
        return true;
    const int nvars = v->NumVars < 0 ? 0 : (v->NumVars > MAXVARS ? MAXVARS : v->NumVars);
    for (int i = 0; i < nvars; ++i) {
        if (file.nl[i] >= 0 && v->Nl[i] != file.nl[i]) {
            std::snprintf(name, static_cast<size_t>(name_size), "Nl[%d]", i);
            *now = v->Nl[i];
            *was = file.nl[i];
            return true;
        }
    }
    return differs("CompressMode", v->CompressMode, file.compress_mode);
}

extern "C" {

int mrvSizeofGrid(const mrvstruct *v, int time, int var) {
    (void)time;  // every step of a variable has the same size
    if (!v || var < 0 || var >= MAXVARS) return 0;
    // A negative factor, or a size that does not fit an int, is nonsense from
    // a damaged record and gives 0; verification refuses such a record anyway.
    const int64_t factors[4] = {v->Nr, v->Nc, v->Nl[var], v->CompressMode};
    int64_t size = 1;
    for (int64_t f : factors) {
        if (f < 0) return 0;
        size *= f;  // both factors are at most INT32_MAX: no 64-bit overflow
        if (size > INT32_MAX) return 0;
    }
    return static_cast<int>(size);
}

}  // extern "C"
