/*
 * ef.h - the host's external-function routines as the writemrv plug-in calls
 * them.  Every argument by reference; each text's declared width follows all
 * other arguments by value.  The host (the Pelorn host, or our stand-in in
 * host/) defines these; the plug-in defines and exports ef_mem_subsc_.
 */
#ifndef MRV_EF_H
#define MRV_EF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t ef_strlen_t;

/* Number of arguments of a host function, axes of every array (1 = X,
 * 2 = Y, 3 = Z, 4 = T), and the mark of an axis without a subscript. */
#define EF_MAX_ARGS 9
#define EF_NUM_AXES 4
#define EF_NO_SUBSCRIPT (-111)

/* ---- The entry points a plug-in exports --------------------------------
 * The host finds them by name, the function's name followed by _init_,
 * _work_size_ and _compute_, and calls them on its one thread with its
 * handle id, which every ef_* call passes back first. */

/* Called once, when the function is first used: registers the function with
 * the ef_set_* routines below. */
typedef void ef_init_fn(int *id);
/* Called before every evaluation: asks for the work arrays' sizes with
 * ef_set_work_array_dims_; the host then allocates them and fills
 * ef_mem_subsc_. */
typedef void ef_work_size_fn(int *id);
/* The evaluation: the nine argument arrays, the result array and the work
 * arrays, all single precision, four-dimensional, X varying fastest.  A
 * failure is handed over with ef_bail_out_ before the call returns. */
typedef void ef_compute_fn(int *id, float *arg1, float *arg2, float *arg3, float *arg4, float *arg5,
                           float *arg6, float *arg7, float *arg8, float *arg9, float *result,
                           float *work1, float *work2);

/* ---- Registration codes -------------------------------------------------- */

/* Axis reduction: each result axis is reduced to a single point. */
#define EF_REDUCED 202
/* Axis inheritance: each result axis is implied by the arguments. */
#define EF_IMPLIED_BY_ARGS 102
/* Piecemeal evaluation: not allowed on the axis, so every argument arrives
 * whole in one evaluation. */
#define EF_NO_PIECEMEAL 0
/* Argument type of a text argument (the host's default type is gridded
 * data). */
#define EF_STRING_ARG 2
/* Work arrays of a function: the compute entry point receives two. */
#define EF_NUM_WORK_ARRAYS 2

/* ---- Registration (from the init entry point) ---------------------------- */

/* The function's one-line description. */
void ef_set_desc_(const int *id, const char *text, ef_strlen_t len);
/* Number of arguments, at most EF_MAX_ARGS. */
void ef_set_num_args_(const int *id, const int *n);
/* Number of work arrays, at most EF_NUM_WORK_ARRAYS. */
void ef_set_num_work_arrays_(const int *id, const int *n);
/* One code per result axis X, Y, Z, T: reduction (EF_REDUCED), inheritance
 * (EF_IMPLIED_BY_ARGS) and piecemeal evaluation (EF_NO_PIECEMEAL). */
void ef_set_axis_reduction_(const int *id, const int *x, const int *y, const int *z, const int *t);
void ef_set_axis_inheritance_(const int *id, const int *x, const int *y, const int *z,
                              const int *t);
void ef_set_piecemeal_ok_(const int *id, const int *x, const int *y, const int *z, const int *t);
/* Name, unit and description texts of argument iarg (1..EF_MAX_ARGS). */
void ef_set_arg_name_(const int *id, const int *iarg, const char *text, ef_strlen_t len);
void ef_set_arg_unit_(const int *id, const int *iarg, const char *text, ef_strlen_t len);
void ef_set_arg_desc_(const int *id, const int *iarg, const char *text, ef_strlen_t len);
/* Type of argument iarg: EF_STRING_ARG for a text. */
void ef_set_arg_type_(const int *id, const int *iarg, const int *type);
/* Whether each axis X, Y, Z, T of argument iarg bears on the result
 * (1) or not (0). */
void ef_set_axis_influence_(const int *id, const int *iarg, const int *x, const int *y,
                            const int *z, const int *t);
/* Bounds of work array iarray, lower X to T then upper X to T (from the work
 * size entry point). */
void ef_set_work_array_dims_(const int *id, const int *iarray, const int *xlo, const int *ylo,
                             const int *zlo, const int *tlo, const int *xhi, const int *yhi,
                             const int *zhi, const int *thi);

/* ---- Queries (from the work size and compute entry points) ---------------
 * The subscript tables hold one entry per argument and axis,
 * EF_NO_SUBSCRIPT for an axis without a subscript. */
#define EF_SUBSCRIPT_ENTRIES (EF_MAX_ARGS * EF_NUM_AXES)
/* Entry of argument arg (1..9) on axis (1..4) in the subscript tables. */
static inline int ef_subscript_entry(int arg, int axis) {
    return (arg - 1) * EF_NUM_AXES + (axis - 1);
}
/* The subscript tables of all arguments: lower, upper and increment. */
void ef_get_arg_subscripts_(const int *id, int lo[EF_SUBSCRIPT_ENTRIES],
                            int hi[EF_SUBSCRIPT_ENTRIES], int incr[EF_SUBSCRIPT_ENTRIES]);
/* Each argument's missing-value mark, and the result's. */
void ef_get_bad_flags_(const int *id, float bad_flag[EF_MAX_ARGS], float *bad_flag_result);
/* One double coordinate per subscript from lo to hi. */
void ef_get_coordinates_(const int *id, const int *iarg, const int *axis, const int *lo,
                         const int *hi, double *xyzt);
/* names and units: four fields of 16 characters, X to T; flags nonzero true. */
void ef_get_axis_info_(const int *id, const int *iarg, char *names, char *units,
                       int backward[EF_NUM_AXES], int modulo[EF_NUM_AXES], int regular[EF_NUM_AXES],
                       ef_strlen_t names_len, ef_strlen_t units_len);
/* Name, title and units of argument iarg, blank-padded. */
void ef_get_arg_info_(const int *id, const int *iarg, char *name, char *title, char *units,
                      ef_strlen_t name_len, ef_strlen_t title_len, ef_strlen_t units_len);
/* The text of a text argument, blank-padded. */
void ef_get_arg_string_(const int *id, const int *iarg, char *text, ef_strlen_t len);
/* The date text (fields of len characters) of each of n time coordinates. */
void ef_get_axis_dates_(const int *id, const int *iarg, const double *t, const int *n, char *dates,
                        ef_strlen_t len);
/* Hand the failure text to the host; the entry point then returns. */
void ef_bail_out_(const int *id, const char *text, ef_strlen_t len);

/* ef_mem_subsc_: the bounds with which the host allocated every array, one
 * 32-bit word each.  The plug-in defines and exports the block, the host
 * fills it before each compute call, the plug-in only reads it.  Arguments
 * and work arrays take twelve slots per axis (argument or work array number
 * - 1 within them); the result has one word per axis.  The accessors give a
 * word's index in the block. */
#define EF_MEM_SUBSC_WORDS 200
#define EF_MEM_SLOTS_PER_AXIS 12
#define EF_MEM_ARG_LO 0      /* lower bounds of the arguments */
#define EF_MEM_RESULT_LO 48  /* lower bounds of the result, X to T */
#define EF_MEM_ARG_HI 52     /* upper bounds of the arguments */
#define EF_MEM_RESULT_HI 100 /* upper bounds of the result, X to T */
#define EF_MEM_WORK_LO 104   /* lower bounds of the work arrays */
#define EF_MEM_WORK_HI 152   /* upper bounds of the work arrays */

/* Word of the lower or upper bound of argument arg (1..9) on axis (1..4). */
static inline int ef_mem_arg_lo(int arg, int axis) {
    return EF_MEM_ARG_LO + (axis - 1) * EF_MEM_SLOTS_PER_AXIS + (arg - 1);
}
static inline int ef_mem_arg_hi(int arg, int axis) {
    return EF_MEM_ARG_HI + (axis - 1) * EF_MEM_SLOTS_PER_AXIS + (arg - 1);
}
/* Word of the lower or upper bound of the result on axis (1..4). */
static inline int ef_mem_result_lo(int axis) { return EF_MEM_RESULT_LO + (axis - 1); }
static inline int ef_mem_result_hi(int axis) { return EF_MEM_RESULT_HI + (axis - 1); }
/* Word of the lower or upper bound of work array w (1, 2, ...) on axis (1..4). */
static inline int ef_mem_work_lo(int w, int axis) {
    return EF_MEM_WORK_LO + (axis - 1) * EF_MEM_SLOTS_PER_AXIS + (w - 1);
}
static inline int ef_mem_work_hi(int w, int axis) {
    return EF_MEM_WORK_HI + (axis - 1) * EF_MEM_SLOTS_PER_AXIS + (w - 1);
}

#ifdef __cplusplus
}
#endif

#endif /* MRV_EF_H */
