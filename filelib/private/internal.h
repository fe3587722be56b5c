// internal.h - what the library's own files share and nobody else sees.
#ifndef MRV_INTERNAL_H
#define MRV_INTERNAL_H

#include <cstdint>
#include <sys/types.h>

#include "../friends/format.h"
#include "../mrv.h"

// Header items.
enum : int32_t {
    TAG_ID = 0x4D52560A,
    TAG_VERSION = 1000,
    TAG_NUMTIMES = 1001,
    TAG_NUMVARS = 1002,
    TAG_VARNAME = 1003,
    TAG_NR = 1004,
    TAG_NC = 1005,
    TAG_NL_ALL = 1006,
    TAG_NL = 1007,
    TAG_LOWLEV = 1008,
    TAG_TIMESTAMP = 1010,
    TAG_DATESTAMP = 1011,
    TAG_MINVAL = 1012,
    TAG_MAXVAL = 1013,
    TAG_COMPRESSMODE = 1014,
    TAG_UNITS = 1015,
    TAG_VERTICALSYSTEM = 2000,
    TAG_VERT_BOTTOM = 2001,
    TAG_VERT_INCREMENT = 2002,
    TAG_VERT_HEIGHT = 2003,
    TAG_VERTARGS = 2100,
    TAG_PROJECTION = 3000,
    TAG_PROJ_NORTH = 3001,
    TAG_PROJ_WEST = 3002,
    TAG_PROJ_ROWINC = 3003,
    TAG_PROJ_COLINC = 3004,
    TAG_PROJ_LAT1 = 3005,
    TAG_PROJ_LAT2 = 3006,
    TAG_PROJ_POLEROW = 3007,
    TAG_PROJ_POLECOL = 3008,
    TAG_PROJ_CENTLON = 3009,
    TAG_PROJ_CENTLAT = 3010,
    TAG_PROJ_CENTROW = 3011,
    TAG_PROJ_CENTCOL = 3012,
    TAG_PROJ_ROTATION = 3013,
    TAG_PROJARGS = 3100,
    TAG_END = 9999,
};

// Every diagnostic goes through here (message.cpp): printed on standard
// output, or handed to the program's message handler with its code.  One
// call is one message, so a text is never split across calls.
[[gnu::format(printf, 2, 3)]] void mrv_message(mrvMessageCode code, const char *format, ...);
// A message of code MRV_ESYSTEM, with the errno err the system gave.
[[gnu::format(printf, 2, 3)]] void mrv_system_message(int err, const char *format, ...);
// A message that sums up the one before it on this thread, with its code
// and errno.
[[gnu::format(printf, 1, 2)]] void mrv_message_as_last(const char *format, ...);

// Messages held back while a call still holds what it took, so that a
// message handler that never returns (it throws or jumps away) finds the
// call's descriptors and memory released already.  While a hold is in
// force on a thread, that thread's messages for a handler wait in it (in
// order; when it is full the hold ends, and the waiting ones and the rest
// go out as they come);
// deliver_held ends the hold and hands them over.  Printed messages (no
// handler) are never held.  The record lives on the caller's stack.
struct MessageHold {
    char text[2048];  // the texts, each closed by a NUL
    size_t used;
    MessageHold *outer;  // the hold in force before this one
};
void hold_messages(MessageHold *hold);
void deliver_held(MessageHold *hold);

// Whole transfers (binio.cpp): every byte, going on after a short count and
// an interrupted call.  0 when all moved; else the errno of the call that
// failed, or -1 when a call moved nothing and gave no reason (the end of the
// file, for a read).  No conversion.
int write_whole(int fd, const void *buf, size_t bytes);
int pwrite_whole(int fd, const void *buf, size_t bytes, int64_t at);
int read_whole(int fd, void *buf, size_t bytes);
int pread_whole(int fd, void *buf, size_t bytes, int64_t at);

// Header (header.cpp).
int write_mrv_header(mrvstruct *v);
// The checks of a header about to be written (format, verification, grid
// sizes), with their messages; fills GridSize and SumGridSizes.
int check_mrv_header(mrvstruct *v);
// Whether a rewritten header of the current counts fits in front of FirstGridPos.
int header_fits(const mrvstruct *v);
int read_mrv_header(mrvstruct *v);
// The counts that place a file's records, as the header on disk holds them:
// -1 for a count that no item gave (and then it cannot be compared), except
// CompressMode, which is 1 then, as the header reader takes it.
// Beside them, the range the header holds for each variable (NaN where no
// item gave one).
struct FileLayout {
    int32_t num_vars, nr, nc, compress_mode;
    int32_t nl[MAXVARS];
    float minval[MAXVARS], maxval[MAXVARS];
};
enum class LayoutRead {
    ok,
    unreadable,  // the file cannot be read (open for writing only, or not a file)
    damaged,     // the header on disk can no longer be read as one
};
// Reads the layout from the header in front of first_grid_pos, through a
// buffer of its own, leaving the file's offset alone; prints nothing.
LayoutRead read_file_layout(int fd, int32_t first_grid_pos, FileLayout *out);
int write_tag(mrvstruct *v, int32_t tag, int32_t length, int newfile);
int64_t ltell(int fd);

// Layout (layout.cpp); grid_position and grid_shape_faults, which the tools
// use too, are declared in friends/tool_access.h.
bool time_ok(const mrvstruct *v, int time);
bool var_ok(const mrvstruct *v, int var);
// Points of one grid of var; only called once the dimensions are in range.
int32_t grid_points(const mrvstruct *v, int var);
// Grid sizes of every variable and their sum; each must fit the descriptor's
// 32-bit fields.  The descriptor is changed only when all of them fit.
enum class Sizes { ok, bad_var, too_large };
Sizes compute_grid_sizes(mrvstruct *v, int64_t *sum, int *bad_var);
// Whether the counts still give the grid sizes the header fixed.
int grid_layout_kept(const mrvstruct *v);
// The first count of v that differs from the file's layout, in the order
// NumVars, Nr, Nc, Nl[i], CompressMode: its name (e.g. "Nl[2]") into name,
// v's value and the file's; false when every count is the file's.
bool layout_change(const mrvstruct *v, const FileLayout &file, char *name, int name_size,
                   int32_t *now, int32_t *was);

// Packing (packing.cpp).
void compute_ga_gb(int nr, int nc, int nl, const float *data, int compressmode, float *ga,
                   float *gb, float *minval, float *maxval);

// Older format (compmrv.cpp).
int read_comp_header(int fd, mrvstruct *v);
int read_comp_grid(mrvstruct *v, int time, int var, float *ga, float *gb, unsigned char *compdata);

// Simple writer (simple.cpp): the static dataset itself (null when there is
// none), for the Fortran-callable routines that reach fields the simple
// writer does not set.
mrvstruct *simple_dataset();

// Fortran-callable texts (fortran.cpp).
void copy_string(char *dst, const char *src, int len);
int copy_string2(char *dst, const char *src, int len);

#endif
