// bench.h - what the benchmark files share: the test fields, the scratch
// folder, and the comparisons that the summary reports as ratios.
#ifndef MRV_BENCH_H
#define MRV_BENCH_H

#include <cstddef>
#include <string>
#include <vector>

#include "mrv.h"

namespace mrvbench {

constexpr float MISSING = MRV_MISSING_VALUE;  // what the plug-in writes for a missing point

// A grid in the library's order: nr rows (north first) fastest, then nc
// columns, then nl levels.
struct Field {
    int nr = 0, nc = 0, nl = 0;
    std::vector<float> data;
    size_t points() const { return data.size(); }
    size_t bytes() const { return data.size() * sizeof(float); }
};

// A smooth, temperature-like field on a global grid (values from about 200
// to 310) with a little noise, a fixed mask of missing points (about 4 %)
// and more missing points on the two lowest levels (below the ground).
// variant shifts the pattern, so the grids of an export differ.
Field make_field(int nr, int nc, int nl, int variant);
// The field of variant 0 of a shape, made on first use and kept.
const Field &shared_field(int nr, int nc, int nl);
// "NRxNCxNL" (rows x columns x levels), the shape's part of a benchmark name.
std::string shape_name(int nr, int nc, int nl);
// A new descriptor of one step and one variable "T" of nr x nc x nl points in
// compression mode, ready for mrvCreateFile; release it with mrvFreeStruct.
mrvstruct *one_grid_dataset(int nr, int nc, int nl, int mode);

// The folder for scratch files, created below the build folder on first use
// and removed, with anything left in it, by remove_scratch().
const std::string &scratch_dir();
void remove_scratch();

// The bytes-moved floors (bench_packing.cpp): bare AVX2 loops over n points.
// floor_scan reads them once (the extremes pass of packing); floor_narrow
// reads them and writes width (1 or 2) bytes a point; floor_pack does both;
// floor_unpack reads width bytes a point and writes four; floor_copy copies
// bytes.  stream sends the output straight to memory.
uint32_t floor_scan(const float *x, size_t n);
void floor_narrow(const float *x, size_t n, unsigned char *out, int width, bool stream);
uint32_t floor_pack(const float *x, size_t n, unsigned char *out, int width, bool stream);
void floor_unpack(const unsigned char *c, size_t n, float *out, int width, bool stream);
void floor_copy(const void *from, size_t bytes, void *to, bool stream);

// A comparison the summary reports: the rate of subject over the rate of
// baseline, both measured in this run, with an optional target ratio
// (0 for none) that the subject must reach.
struct Comparison {
    std::string subject, baseline, label;
    double target;
};
void compare(const std::string &subject, const std::string &baseline, const std::string &label,
             double target = 0.0);
const std::vector<Comparison> &comparisons();

// Registration of each group, in the order they run.
void register_packing();
void register_export();
void register_eccodes();

}  // namespace mrvbench

#endif
