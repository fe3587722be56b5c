// writemrv.h - the routines of the writemrv plug-in, as the entry points and
// each other call them.  Fortran style: every argument by reference, each
// text's width by value after all other arguments.  The module exports the
// three entry points, ef_mem_subsc_ and the file library's public operations
// (writemrv.map); the plug-in's own routines below are hidden.
#ifndef MRV_WRITEMRV_H
#define MRV_WRITEMRV_H

#include <cstddef>
#include <cstdint>

#include "ef.h"
#include "mrv.h"

#define WRITEMRV_EXPORT __attribute__((visibility("default")))

// Gridded arguments V1 to V8; the ninth is FILENAME.
constexpr int NUM_VARIABLES = 8;
constexpr int NUM_ARGS = 9;
// Work array 1 holds one grid, work array 2 double coordinates.
constexpr int NUM_WORK_ARRAYS = EF_NUM_WORK_ARRAYS;
// Width of every failure message handed to the host.
constexpr size_t ERR_MSG_LEN = 255;
// Fixed widths of the texts exchanged with the host.
constexpr size_t ARG_NAME_LEN = 24;
constexpr size_t ARG_TITLE_LEN = 128;
constexpr size_t ARG_UNITS_LEN = 32;
constexpr size_t AXIS_TEXT_LEN = 16;
constexpr size_t ZAXIS_UNITS_LEN = 24;
constexpr size_t FILENAME_LEN = 160;
constexpr size_t VARNAME_LEN = 10;
constexpr size_t DATE_TEXT_LEN = 20;

extern "C" {

// The bounds of every host array, filled by the host before each compute.
WRITEMRV_EXPORT extern int32_t ef_mem_subsc_[EF_MEM_SUBSC_WORDS];

// Entry points, of the host contract's types.
WRITEMRV_EXPORT ef_init_fn writemrv_init_;
WRITEMRV_EXPORT ef_work_size_fn writemrv_work_size_;
WRITEMRV_EXPORT ef_compute_fn writemrv_compute_;

// Horizontal grid checks.  work2 is work array 2 as the host allocated it.
void checkxy_(const int *id, const int *numvars, const double *xax, const double *yax, int *nr,
              int *nc, float *dx, float *dy, float *work2, char *err_msg, int *ier, size_t err_len);

// Time axis conversion.
void settimes_(const int *id, const int *numvars, int *numtimes, int *timestamp, int *datestamp,
               float *work2, char *err_msg, int *ier, size_t err_len);
void juldate_(const char *cmon, const int *day_of_mon, const int *iyear, int *day_of_year,
              size_t cmon_len);

// Vertical level merge.  zflip(m) is set to 1 when variable m's first Z
// point belongs to its top level (its grid runs opposite to its Z
// subscripts), else 0; the time-step writer places the grid levels by it.
void setzlevs_(const int *id, const int *numvars, int *vertical, float *vert_args,
               const char *zaxis_units, const int *ibkwd, int *ndep, int *zflip, int *nlev,
               int *lowlev, char *err_msg, int *ier, size_t units_len, size_t err_len);
void shellsort1_(float *a, const int *n);
void swapr_(float *a, const int *i, const int *j);

// Time-step writer.  check_steps_ makes the writer's checks that the
// arguments decide (the data of every variable cover what is read, work
// array 1 holds a grid, V1 has no more T subscripts than steps), so that the
// driver refuses such arguments before it creates the file.
void check_steps_(const int *id, const int *nr, const int *nc, const int *ndep, const int *numvars,
                  const int *numtimes, char *err_msg, int *ier, size_t err_len);
void wrt_mrv_steps_(const int *id, const int *nr, const int *nc, const int *ndep, const int *zflip,
                    const int *nlev, const int *numvars, const float *v1, const float *v2,
                    const float *v3, const float *v4, const float *v5, const float *v6,
                    const float *v7, const float *v8, const float *result, float *work1,
                    char *err_msg, int *ier, size_t err_len);

}  // extern "C"

// ---- Shared by the plug-in's files ---------------------------------------

// Subscript tables of the nine arguments, entry sub_index(arg, axis).
struct subscripts {
    int lo[EF_SUBSCRIPT_ENTRIES];
    int hi[EF_SUBSCRIPT_ENTRIES];
    int incr[EF_SUBSCRIPT_ENTRIES];
};
void fetch_subscripts(const int *id, subscripts *s);
inline int sub_index(int arg, int axis) { return ef_subscript_entry(arg, axis); }
// Points of an axis of an argument: 1 when its upper subscript equals its
// lower one or its increment is 0, else the range divided by the increment
// (truncating), kept within int.
int point_count(const subscripts &s, int arg, int axis);
// Subscripts from lower to upper of an axis; 0 for an axis without any.
int64_t subscript_range(const subscripts &s, int arg, int axis);

// Bounds with which the host allocated one array, X to T.
struct array_bounds {
    int lo[EF_NUM_AXES];
    int hi[EF_NUM_AXES];
};
array_bounds arg_bounds(int arg);  // arguments 1 to 9
array_bounds work_bounds(int w);   // work arrays 1 and 2
// Elements the array holds (0 when any axis is empty, saturating).
int64_t element_count(const array_bounds &b);
// Whether the subscripts lo..hi of one axis lie within the array's bounds.
bool axis_covers(const array_bounds &b, int axis, int lo, int hi);

// Work array 2 seen as doubles: the first suitably aligned element and the
// number of whole doubles that fit in what the host allocated.
double *work2_doubles(float *work2, int64_t *capacity);

#endif
