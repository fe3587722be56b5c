/*
 * mrvconvert.h - the converter core as a C library (libmrvconvert): a
 * dataset described in CF terms by its caller, and its values handed over a
 * step at a time, become the same mrv file that nc2mrv makes of the same
 * data: the same choice of variables, levels, stamps and calendars,
 * projection, packing threads, and the temporary file renamed into place.
 *
 * Use: mrvconvertNew; add axes, time axes, grids and variables; then
 * mrvconvertWrite with a function that copies each step's values.  Every
 * call returns 1 (or an index >= 0, or a handle) on success and 0 (or -1,
 * or NULL) on failure; mrvconvertError then says why.  Rules of the core
 * that refuse (a grid the file cannot describe, steps the stamps cannot
 * hold) refuse in mrvconvertWrite, with the text nc2mrv prints.  Notes and
 * warnings (a calendar stored as Gregorian dates, a name cut, values
 * stored as missing) go to the message handler.
 *
 * One handle serves one thread; writes of different handles are made one
 * after another (the core's messages are process-wide).
 * This header compiles as C99 and as C++.
 */
#ifndef MRVCONVERT_H
#define MRVCONVERT_H

#include <stddef.h>

#ifndef MRVCONVERT_API
#if defined(MRVCONVERT_BUILDING) && defined(__GNUC__)
#define MRVCONVERT_API __attribute__((visibility("default")))
#else
#define MRVCONVERT_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A dataset being described, and then written. */
typedef struct mrvconvert mrvconvert;

/* The stored type of a variable's values. */
enum mrvconvertType {
    MRVCONVERT_INT8 = 0,
    MRVCONVERT_UINT8,
    MRVCONVERT_INT16,
    MRVCONVERT_UINT16,
    MRVCONVERT_INT32,
    MRVCONVERT_UINT32,
    MRVCONVERT_INT64,
    MRVCONVERT_UINT64,
    MRVCONVERT_FLOAT32,
    MRVCONVERT_FLOAT64
};

/* Receives one note, warning or refusal: its text without a newline
 * ("SOURCE: TEXT", SOURCE the name given to mrvconvertNew), valid during the
 * call only, and the user pointer given with the handler. */
typedef void (*mrvconvertMessageHandler)(const char *text, void *user);

/* Copies the stored values of variable `var` (its index from
 * mrvconvertAddVariable) at step `step` (from 0; always 0 for a variable
 * without a time axis) into `values`, which holds as many values of the
 * variable's type as mrvconvertSetLayout gave.  Returns 1, or 0 to stop
 * the write (the handler's text, if any, is given to mrvconvertFail first).
 * Called on the thread of mrvconvertWrite, steps in increasing order,
 * every variable of a step before the next step. */
typedef int (*mrvconvertReadStep)(void *user, int var, size_t step, void *values);

/* Gives the scales (ga, gb: one pair per value of the variable's vertical
 * axis, in the axis's order; one pair without one) that the values of
 * `var` at `step`, just read, were unpacked with from an mrv file.
 * Returns 1 when it has them: the grid is then stored by the same codes
 * wherever unpacking those codes gives back its values exactly (a lossless
 * re-writing); 0 when it has none (the grid is packed afresh). */
typedef int (*mrvconvertReadScales)(void *user, int var, size_t step, float *ga, float *gb);

/* A new, empty dataset; `source` names it in messages (a path, or a short
 * text such as "dataset").  NULL when out of memory. */
MRVCONVERT_API mrvconvert *mrvconvertNew(const char *source);
/* Releases the dataset (NULL is ignored). */
MRVCONVERT_API void mrvconvertFree(mrvconvert *c);
/* Why the last call on c failed, or "" (valid until the next call on c). */
MRVCONVERT_API const char *mrvconvertError(const mrvconvert *c);
/* The system's error number behind the last failure of c (an output folder
 * that does not exist, a folder as output, a refused permission), or 0 when
 * the failure was no system error. */
MRVCONVERT_API int mrvconvertErrorNumber(const mrvconvert *c);
/* Sets the failure text of c: for a read function that stops a write. */
MRVCONVERT_API void mrvconvertFail(mrvconvert *c, const char *text);
/* The handler of c's messages; NULL (the default) prints them on standard
 * error as "mrvconvert: TEXT". */
MRVCONVERT_API void mrvconvertSetMessageHandler(mrvconvert *c, mrvconvertMessageHandler handler,
                                                void *user);

/* A coordinate axis (horizontal or vertical) of n values in the source's
 * order and units, scale and offset applied; single_precision 1 when they
 * were stored as float32 (the evenness tolerance).  Its index, or -1. */
MRVCONVERT_API int mrvconvertAddAxis(mrvconvert *c, const char *name, const double *values,
                                     size_t n, int single_precision);
/* One attribute of an axis: "units", "standard_name", "long_name" or
 * "positive", as written.  Any other key is refused. */
MRVCONVERT_API int mrvconvertSetAxisText(mrvconvert *c, int axis, const char *key,
                                         const char *value);
/* A time axis of n steps: `values` in `units` ("UNIT since DATE") of the CF
 * calendar `calendar` (NULL or "" the standard one).  Values that name no
 * time, and unknown calendars, are refused.  Its index, or -1. */
MRVCONVERT_API int mrvconvertAddTimeAxis(mrvconvert *c, const char *name, const char *units,
                                         const char *calendar, const double *values, size_t n);
/* A horizontal grid on two axes of mrvconvertAddAxis (x the columns', y
 * the rows'), with its CF grid_mapping_name (NULL or "" for none: a grid
 * of degrees) and the name of the variable that holds the mapping (for
 * messages).  Its index, or -1. */
MRVCONVERT_API int mrvconvertAddGrid(mrvconvert *c, int x_axis, int y_axis,
                                     const char *grid_mapping_name, const char *mapping_variable);
/* A numeric attribute of the grid's mapping under its CF name
 * (standard_parallel, longitude_of_central_meridian, ..., earth_radius):
 * n values. */
MRVCONVERT_API int mrvconvertSetGridParameter(mrvconvert *c, int grid, const char *key,
                                              const double *values, size_t n);
/* The grid's mapping as a WKT text (CF's crs_wkt, or GDAL's spatial_ref):
 * read through PROJ when the grid has no grid_mapping_name. */
MRVCONVERT_API int mrvconvertSetGridWkt(mrvconvert *c, int grid, const char *wkt);
/* The grid's 2-D latitudes and longitudes in degrees, nx * ny each, point
 * (i, j) of the axes at index i + nx * j: a check of the projection's
 * points, never stored. */
MRVCONVERT_API int mrvconvertSetGridLatLon(mrvconvert *c, int grid, const char *lat_name,
                                           const double *lat, const char *lon_name,
                                           const double *lon);
/* A variable on grid `grid`, with the vertical axis z_axis (an index of
 * mrvconvertAddAxis, -1 for none) and the time axis t_axis (an index of
 * mrvconvertAddTimeAxis, -1 for none: the same grid at every step), whose
 * stored values are of `type` (enum mrvconvertType).  Its values are taken
 * as they are until mrvconvertSetValueRules says otherwise, laid out with
 * x fastest, then y, then z until mrvconvertSetLayout says otherwise.
 * Its index (from 0, in the order added), or -1. */
MRVCONVERT_API int mrvconvertAddVariable(mrvconvert *c, const char *name, const char *units,
                                         const char *long_name, int grid, int z_axis, int t_axis,
                                         int type);
/* How the variable's stored values become data, the CF way: _Unsigned
 * (is_unsigned 1) for integer types; then a stored value equal to one of
 * the n marks (_FillValue, or the type's default fill when there is none,
 * and every missing_value), a NaN, or one outside valid_min..valid_max
 * (-HUGE_VAL and HUGE_VAL for none) is missing; then value * scale +
 * offset.  A result at or above 1e30 is stored as missing, and said. */
MRVCONVERT_API int mrvconvertSetValueRules(mrvconvert *c, int var, int is_unsigned,
                                           const double *marks, size_t n, double valid_min,
                                           double valid_max, double scale, double offset);
/* Where the values of one step lie in the buffer of the read function:
 * point (i, j, k) of the x, y and z axes (in their order) is element
 * offset + i * x_stride + j * y_stride + k * z_stride, of `elements`
 * values in all; every point must lie inside. */
MRVCONVERT_API int mrvconvertSetLayout(mrvconvert *c, int var, ptrdiff_t offset, ptrdiff_t x_stride,
                                       ptrdiff_t y_stride, ptrdiff_t z_stride, size_t elements);

/* Builds the file's descriptor by the core's rules and writes `path`:
 * `bytes` per stored point (1, 2 or 4), `threads` packing threads (1 to
 * 64), `variables_named` 1 when the caller chose the variables (another
 * grid is then refused rather than skipped).  read_scales may be NULL.
 * The file is written under a temporary name beside path and renamed onto
 * it only when everything succeeded. */
MRVCONVERT_API int mrvconvertWrite(mrvconvert *c, const char *path, int bytes, int threads,
                                   int variables_named, mrvconvertReadStep read_step,
                                   mrvconvertReadScales read_scales, void *user);

/* Whether mrvconvertWrite would take the description (the core's rules
 * for variables, levels, stamps and projection, at `bytes` per point) without
 * writing anything or calling the caller: 1, or 0 with the refusal in
 * mrvconvertError.  No messages are given. */
MRVCONVERT_API int mrvconvertCheck(mrvconvert *c, int bytes, int variables_named);

/* The Gregorian date and time that stands for a date of the CF calendar
 * `calendar` in the file's stamps (fields: year, month, day, hour, minute,
 * second), the rule nc2mrv stores other calendars by.  0 for an unknown
 * calendar or a date without a Gregorian counterpart. */
MRVCONVERT_API int mrvconvertToGregorian(const char *calendar, const long long in[6],
                                         long long out[6]);
/* The inverse: the date of `calendar` that a stamp's Gregorian date stands
 * for.  0 for an unknown calendar or an invalid date. */
MRVCONVERT_API int mrvconvertFromGregorian(const char *calendar, const long long in[6],
                                           long long out[6]);
/* The seconds of a date of `calendar` counted from that calendar's own
 * origin into *seconds: differences between two dates of one calendar are
 * the seconds between them (for "seconds since DATE" values).  0 for an
 * unknown calendar or a date the calendar does not have. */
MRVCONVERT_API int mrvconvertCalendarSeconds(const char *calendar, const long long date[6],
                                             long long *seconds);
/* What the core reads a vertical axis's units as: 1 a length (m, km,
 * ...), 2 a pressure (hPa, Pa, mb, ...), 0 neither (no unit, "1", or a unit
 * that is no level's).  For a binding that finds the vertical axes. */
MRVCONVERT_API int mrvconvertLevelUnits(const char *units);
/* The most characters of a variable's name and of its units the file keeps. */
MRVCONVERT_API int mrvconvertNameWidth(void);
MRVCONVERT_API int mrvconvertUnitsWidth(void);

#ifdef __cplusplus
}
#endif

#endif /* MRVCONVERT_H */
