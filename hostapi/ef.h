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

/* Number of arguments of a host function, and the no-subscript mark. */
#define EF_MAX_ARGS 9
#define EF_NO_SUBSCRIPT (-111)

/* Registration. */
void ef_set_desc_(const int *id, const char *text, ef_strlen_t len);
void ef_set_num_args_(const int *id, const int *n);
void ef_set_num_work_arrays_(const int *id, const int *n);
void ef_set_axis_reduction_(const int *id, const int *x, const int *y, const int *z, const int *t);
void ef_set_axis_inheritance_(const int *id, const int *x, const int *y, const int *z,
                              const int *t);
void ef_set_piecemeal_ok_(const int *id, const int *x, const int *y, const int *z, const int *t);
void ef_set_arg_name_(const int *id, const int *iarg, const char *text, ef_strlen_t len);
void ef_set_arg_unit_(const int *id, const int *iarg, const char *text, ef_strlen_t len);
void ef_set_arg_desc_(const int *id, const int *iarg, const char *text, ef_strlen_t len);
void ef_set_arg_type_(const int *id, const int *iarg, const int *type);
void ef_set_axis_influence_(const int *id, const int *iarg, const int *x, const int *y,
                            const int *z, const int *t);
void ef_set_work_array_dims_(const int *id, const int *iarray, const int *xlo, const int *ylo,
                             const int *zlo, const int *tlo, const int *xhi, const int *yhi,
                             const int *zhi, const int *thi);

/* Queries.  The subscript tables hold, for argument a (1..9) and axis x
 * (1 = X, 2 = Y, 3 = Z, 4 = T), entry (a - 1) * 4 + (x - 1); -111 marks an
 * axis without a subscript. */
void ef_get_arg_subscripts_(const int *id, int lo[36], int hi[36], int incr[36]);
void ef_get_bad_flags_(const int *id, float bad_flag[9], float *bad_flag_result);
/* One double coordinate per subscript from lo to hi. */
void ef_get_coordinates_(const int *id, const int *iarg, const int *axis, const int *lo,
                         const int *hi, double *xyzt);
/* names and units: four fields of 16 characters, X to T; flags nonzero true. */
void ef_get_axis_info_(const int *id, const int *iarg, char *names, char *units, int backward[4],
                       int modulo[4], int regular[4], ef_strlen_t names_len, ef_strlen_t units_len);
void ef_get_arg_info_(const int *id, const int *iarg, char *name, char *title, char *units,
                      ef_strlen_t name_len, ef_strlen_t title_len, ef_strlen_t units_len);
void ef_get_arg_string_(const int *id, const int *iarg, char *text, ef_strlen_t len);
/* The date text (fields of len characters) of each of n time coordinates. */
void ef_get_axis_dates_(const int *id, const int *iarg, const double *t, const int *n, char *dates,
                        ef_strlen_t len);
/* Hand the failure text to the host; the entry point then returns. */
void ef_bail_out_(const int *id, const char *text, ef_strlen_t len);

/* Bounds with which the host allocated every array (see the words' layout in
 * the plug-in's driver); filled by the host before each compute call. */
#define EF_MEM_SUBSC_WORDS 200

#ifdef __cplusplus
}
#endif

#endif /* MRV_EF_H */
