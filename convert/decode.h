// decode.h - one step of one variable from the stored values a source
// reader handed over into an mrv grid: the CF value rules (value_rules in
// source.h) applied point by point, and the points put into the library's
// order (rows from north to south fastest, then columns from west to east,
// then levels from the lowest).  Runs on the packing threads.
#ifndef MRV_NCB_DECODE_H
#define MRV_NCB_DECODE_H

#include <cstddef>
#include <vector>

#include "source.h"

namespace ncb {

// Where each point of the mrv grid lies among the stored values: point
// (row r, column c, level l) is element origin + r * row_stride + c *
// col_stride + level_offset[l].
struct grid_placement {
    int nr = 0, nc = 0;
    ptrdiff_t origin = 0, row_stride = 0, col_stride = 0;
    std::vector<ptrdiff_t> level_offset;  // one per level of the variable
};

// The decoded value of every stored value of an 8- or 16-bit type, made
// once per variable by the same rule as point by point, followed by as
// many entries that are 1 where that value is counted by decode_grid (at
// or above the missing mark), and one that is 1 when any is; empty for
// wider types.  Index: the stored
// value's bits as an unsigned number.
std::vector<float> decode_table(value_type t, const value_rules &rules);

// Decodes `raw` (values of type t) into out (nr * nc * levels floats);
// missing points become the library's missing value.  `table` is the
// variable's decode_table (may be empty).  Returns how many values the
// rules keep are at or above MRV_MISSING_MARK: the file stores them as
// missing, which the caller says.
size_t decode_grid(value_type t, const void *raw, const value_rules &rules, const grid_placement &p,
                   float *out, const std::vector<float> &table = {});

}  // namespace ncb

#endif
