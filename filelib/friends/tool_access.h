// tool_access.h - what the library's own tools may ask of it beyond the
// public contract: where a grid is stored, whether a descriptor's shape is
// one the grid operations accept, what a file's first words make it, and
// which packing kernel runs.
// The tools link the library's objects statically (mrv_static), so these
// routines stay hidden in libmrv and in the plug-in.  The format's facts
// (format.h, beside this header) come along; they are constants only.
// Included by the tools only (filelib/includers.txt).
#ifndef MRV_TOOL_ACCESS_H
#define MRV_TOOL_ACCESS_H

#include <cstddef>
#include <cstdint>

#include "../mrv.h"
#include "format.h"

// Byte offset of the stored record of (time, var), both 0-based, in 64 bits.
// A time or var out of range is a programming error: its message is printed
// and the process stops.
int64_t grid_position(const mrvstruct *v, int time, int var);

// The fields of a descriptor that no grid can have, as a set of bits; 0 when
// the grids of var can be read and written.  A var outside 0..MAXVARS-1
// checks only the fields that every grid shares.  Nothing is printed.
enum : unsigned {
    shape_bad_mode = 1u,     // CompressMode not 1, 2 or 4
    shape_bad_rows = 2u,     // Nr outside 1..MAXROWS
    shape_bad_columns = 4u,  // Nc outside 1..MAXCOLUMNS
    shape_bad_levels = 8u,   // Nl[var] outside 1..MAXLEVELS
};
unsigned grid_shape_faults(const mrvstruct *v, int var);

// What the first two words at fd's position make a file: an mrv header, the
// start of a compmrv file (its first word goes to *id) or neither.
enum class file_kind { mrv, compmrv, other };
file_kind identify_file(int fd, int32_t *id);
// The same from the words themselves: the one rule behind identify_file and
// mrvFileKind (have_length false when the file holds one word only).
file_kind kind_of_start(int32_t first, bool have_length, int32_t length);

// Which packing kernel runs ("avx512 (the best this processor has)", or
// what MRV_SIMD chose), as text into out of size bytes.  The choice is made
// here if no packing call made it yet.
void describe_packing_kernel(char *out, size_t size);

// The smallest and largest valid points of p[0..n) (below the missing mark;
// a NaN is missing), found by the packing's fastest extremes kernel; minus
// infinity counts as missing when finite.  False, with nothing stored, when
// no point is valid.
bool valid_extremes(const float *p, size_t n, bool finite, float *lo, float *hi);

#endif
