// fortran.cpp - the simple writer in the form Fortran callers use: every
// argument by reference, texts as blank-padded fields whose declared widths
// follow all other arguments.  mrvcreate_ checks every creation argument
// before anything is made.
#include <cstdint>
#include <cstdio>

#include "private/internal.h"

namespace {

constexpr int name_field = 100;                          // width at which a file name is read
constexpr int var_field = mrvformat::varname_width;      // width of one variable name field
constexpr int units_field = mrvformat::units_width - 1;  // width at which a unit text is read

constexpr size_t unbounded = SIZE_MAX;

// Byte k of a text field of which only the first width bytes may be read: a
// field that the caller declared shorter than the routine reads counts as
// padded with blanks.
char field_byte(const char *src, size_t width, size_t k) { return k < width ? src[k] : ' '; }

// copy_string, reading no more than width bytes of src.
void copy_string_within(char *dst, const char *src, size_t width, int len) {
    if (len <= 0) return;
    int i = 0;
    for (; i < len - 1; ++i) {
        const char c = field_byte(src, width, static_cast<size_t>(i));
        // A NUL ends the text as surely as a blank, and nothing behind it is read.
        if (c == ' ' || c == '\0') break;
        dst[i] = c;
    }
    dst[i] = '\0';
}

// copy_string2, reading no more than width bytes of src.
int copy_string2_within(char *dst, const char *src, size_t width, int len) {
    if (len <= 0) return 0;  // nothing to hold a text, so an empty one
    for (int k = 0; k < len; ++k) dst[k] = field_byte(src, width, static_cast<size_t>(k));
    int k = len - 1;
    dst[k] = '\0';
    while (k > 0 && dst[k - 1] == ' ') dst[--k] = '\0';
    int n = 0;
    while (n < len && dst[n] != '\0') ++n;
    return n;
}

// A real at or above the missing mark is invalid; NaN and negatives are valid.
bool invalid_real(float x) { return x >= mrvformat::missing_mark; }

// The first invalid entry among the first count of args (1-based), or 0.
int first_invalid(const float *args, int count) {
    for (int k = 1; k <= count; ++k)
        if (invalid_real(args[k - 1])) return k;
    return 0;
}

int check_projection(int projection, const float *proj_args) {
    const int count = mrvformat::projection_arg_count(projection);
    if (count < 0) {
        mrv_message(MRV_EBADARG, "Error: projection invalid\n");
        return 0;
    }
    const int k = first_invalid(proj_args, count);
    if (k == 0) return 1;
    if (projection == 1) {
        static const char *const named[4] = {
            "Error: northlat (proj_args(1)) invalid\n",
            "Error: westlon (proj_args(2)) invalid\n",
            "Error: latinc (proj_args(3)) invalid\n",
            "Error: loninc (proj_args(4)) invalid\n",
        };
        mrv_message(MRV_EBADARG, "%s", named[k - 1]);
    } else {
        mrv_message(MRV_EBADARG, "Error: proj_args(%d) invalid\n", k);
    }
    return 0;
}

int check_vertical(int vertical, const float *vert_args, int maxnl) {
    if (vertical == 0 || vertical == 1) {
        const int k = first_invalid(vert_args, 2);
        if (k == 1) mrv_message(MRV_EBADARG, "Error: bottomhgt (vert_args(1)) invalid\n");
        if (k == 2) mrv_message(MRV_EBADARG, "Error: hgtinc (vert_args(2)) invalid\n");
        return k == 0;
    }
    if (vertical == 2 || vertical == 3) {
        // The caller's array holds MAXVERTARGS entries; a larger level count
        // is refused by verification, so no entry past the array is read.
        const int count = maxnl < MAXVERTARGS ? maxnl : MAXVERTARGS;
        const int k = first_invalid(vert_args, count);
        if (k == 0) return 1;
        mrv_message(MRV_EBADARG, "Error: vert_args(%d) invalid\n", k);
        return 0;
    }
    mrv_message(MRV_EBADARG, "Error: vertical invalid\n");
    return 0;
}

}  // namespace

void copy_string(char *dst, const char *src, int len) {
    copy_string_within(dst, src, unbounded, len);
}

int copy_string2(char *dst, const char *src, int len) {
    return copy_string2_within(dst, src, unbounded, len);
}

extern "C" {

int mrvcreate_(const char *name, const int *numtimes, const int *numvars, const int *nr,
               const int *nc, const int *nl, const char *varname, const int *times,
               const int *dates, const int *compressmode, const int *projection,
               const float *proj_args, const int *vertical, const float *vert_args,
               mrv_strlen_t name_len, mrv_strlen_t varname_len) {
    char filename[name_field];
    copy_string_within(filename, name, name_len, name_field);

    if (*numtimes <= 0) {
        mrv_message(MRV_EBADARG, "Error: numtimes invalid\n");
        return 0;
    }
    // The name buffer holds MAXVARS names: a larger count is refused here.
    if (*numvars <= 0 || *numvars > MAXVARS) {
        mrv_message(MRV_EBADARG, "Error: numvars invalid\n");
        return 0;
    }
    if (*nr <= 1) {
        mrv_message(MRV_EBADARG, "Error: nr invalid\n");
        return 0;
    }
    if (*nc <= 1) {
        mrv_message(MRV_EBADARG, "Error: nc invalid\n");
        return 0;
    }
    const int nvars = *numvars;
    int maxnl = 0;
    for (int i = 1; i <= nvars; ++i) {
        if (nl[i - 1] <= 0) {
            mrv_message(MRV_EBADARG, "Error: nl(%d) invalid\n", i);
            return 0;
        }
        if (nl[i - 1] > maxnl) maxnl = nl[i - 1];
    }

    // Field i starts at byte 10 * i whatever width the caller declared; a
    // shorter declared width is read no further, and nothing beyond the
    // caller's numvars fields of that width is read at all.
    const size_t per_field =
        varname_len < static_cast<size_t>(var_field) ? varname_len : static_cast<size_t>(var_field);
    const size_t extent = varname_len * static_cast<size_t>(nvars);
    char names[MAXVARS][var_field];
    for (int i = 1; i <= nvars; ++i) {
        const size_t start = static_cast<size_t>(i - 1) * var_field;
        size_t width = 0;
        if (start < extent) width = extent - start < per_field ? extent - start : per_field;
        if (copy_string2_within(names[i - 1], varname + (width ? start : 0), width, var_field) ==
            0) {
            mrv_message(MRV_EBADARG, "Error: unitialized varname(%d)\n", i);
            return 0;
        }
    }

    for (int i = 1; i <= *numtimes; ++i) {
        if (times[i - 1] < 0) {
            mrv_message(MRV_EBADARG, "Error: times(%d) invalid\n", i);
            return 0;
        }
        if (dates[i - 1] < 0) {
            mrv_message(MRV_EBADARG, "Error: dates(%d) invalid\n", i);
            return 0;
        }
    }

    if (!mrvformat::valid_compress_mode(*compressmode)) {
        mrv_message(MRV_EBADARG, "Error: compressmode invalid\n");
        return 0;
    }
    if (!check_projection(*projection, proj_args)) return 0;
    if (!check_vertical(*vertical, vert_args, maxnl)) return 0;

    return mrvCreate(filename, *numtimes, nvars, *nr, *nc, nl, &names[0][0], times, dates,
                     *compressmode, *projection, proj_args, *vertical, vert_args);
}

int mrvcreatesimple_(const char *name, const int *numtimes, const int *numvars, const int *nr,
                     const int *nc, const int *nl, const char *varname, const int *times,
                     const int *dates, const float *northlat, const float *latinc,
                     const float *westlon, const float *loninc, const float *bottomhgt,
                     const float *hgtinc, mrv_strlen_t name_len, mrv_strlen_t varname_len) {
    int levels[MAXVARS];
    for (int &l : levels) l = *nl;
    // Entries that the projection and the vertical system do not use are 0.
    float proj[MAXPROJARGS] = {};
    proj[0] = *northlat;
    proj[1] = *westlon;
    proj[2] = *latinc;
    proj[3] = *loninc;
    float vert[MAXVERTARGS] = {};
    vert[0] = *bottomhgt;
    vert[1] = *hgtinc;
    const int one = 1;
    return mrvcreate_(name, numtimes, numvars, nr, nc, levels, varname, times, dates, &one, &one,
                      proj, &one, vert, name_len, varname_len);
}

int mrvsetlowlev_(const int *lowlev) { return mrvSetLowLev(lowlev); }

int mrvsetunits_(const int *var, const char *units, mrv_strlen_t units_len) {
    // A unit text declared shorter than 19 characters is read no further and
    // counts as padded with blanks, as a longer field would be.
    char text[units_field + 1];
    size_t k = 0;
    for (; k < static_cast<size_t>(units_field); ++k) {
        const char c = field_byte(units, units_len, k);
        if (c == '\0') break;
        text[k] = c;
    }
    text[k] = '\0';
    return mrvSetUnits(*var, text);
}

int mrvwrite_(const int *time, const int *var, const float *data) {
    return mrvWrite(*time, *var, data);
}

int mrvquarnfile_(const int *time, const int *var, const int16_t *quarnfile,
                  const int16_t *quarngrid) {
    mrvstruct *v = simple_dataset();
    // Without a dataset there is nothing to record into.
    if (!v) {
        mrv_message(MRV_ESTATE, "Error: must call mrvCreate before mrvquarnfile\n");
        return 0;
    }
    // Numbers beyond the descriptor's arrays (a refused count) are bad too.
    if (*time < 1 || *time > v->NumTimes || *time > MAXTIMES) {
        mrv_message(MRV_EBADARG, "Bad time argument to mrvSetQuarngrid: %d\n", *time);
        return 0;
    }
    if (*var < 1 || *var > v->NumVars || *var > MAXVARS) {
        mrv_message(MRV_EBADARG, "Bad var argument to mrvSetQuarngrid: %d\n", *var);
        return 0;
    }
    v->QuarnFile[*time - 1][*var - 1] = *quarnfile;
    v->QuarnGrid[*time - 1][*var - 1] = *quarngrid;
    return 1;
}

int mrvclose_(void) { return mrvClose_(); }

}  // extern "C"
