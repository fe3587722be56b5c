// packing_kernels.h - the narrow interface between the packing rules
// (packing.cpp) and the vector loops that run them fast.
//
// A kernel does a prefix of a level's points and returns how many it did;
// the rules then finish the level point by point, so a kernel that does
// nothing (the scalar one) leaves every point to the plain rules.  Every
// kernel gives the same bits as those plain rules: the tests and the
// packing fuzzer run each one the processor has against one scalar
// definition.
//
// The kernel in use is chosen once, on the first packing call, as the best
// the processor has.  The environment variable MRV_SIMD (scalar, sse2, avx2
// or avx512), read at that moment only, forces a kernel for tests and
// benchmarks; a kernel the processor or the build lacks gives the best one
// below it, and any other name is refused with a message and gives the
// scalar kernel.
#ifndef MRV_PACKING_KERNELS_H
#define MRV_PACKING_KERNELS_H

#include <cstddef>

#include "../friends/tool_access.h"  // describe_packing_kernel, for the tools too
#include "../mrv.h"

namespace mrvpack {

// Lanes of a kernel's extremes: the rules reduce this many partial minima
// and maxima.
constexpr size_t lanes = 16;

// Grids of at least this many bytes go straight to memory (streaming stores,
// where the kernel has them): they would not stay in the cache anyway, and
// the cache lines need not be read before they are overwritten.
constexpr size_t stream_bytes = size_t(8) << 20;

struct Kernels {
    const char *name;
    // Partial extremes of the valid points (below the missing mark) of a
    // prefix of p[0..n): every lane of lo starts at the mark and of hi at
    // minus the mark, and a lane keeps the first of equal values except for
    // the sign of a zero, which the rules settle.  When copy is given, the
    // points done are also copied there, with streaming stores if stream,
    // and with the bytes of each reversed if big_endian.
    size_t (*extremes)(const float *p, size_t n, float *lo, float *hi, unsigned char *copy,
                       bool stream, bool big_endian);
    // One- and two-byte codes of a prefix of x[0..n) for the shifted offset
    // b and the reciprocal r of a level (constant: every valid point gets 1);
    // two-byte codes most significant byte first if big_endian (as a file
    // stores them), in the same pass.
    size_t (*codes1)(const float *x, size_t n, unsigned char *out, double b, double r,
                     bool constant, bool stream);
    size_t (*codes2)(const float *x, size_t n, unsigned char *out, double b, double r,
                     bool constant, bool stream, bool big_endian);
    // One-byte codes looked up in a level's table of 256 values.
    size_t (*decode1)(const unsigned char *c, size_t n, const float *table, float *out,
                      bool stream);
    // Two-byte codes decoded as b + a * code, 65535 as missing; the codes
    // are read most significant byte first if big_endian.
    size_t (*decode2)(const unsigned char *c, size_t n, double a, double b, float missing,
                      float *out, bool stream, bool big_endian);
    // Big-endian reals as a file stores them, in host order, each value at
    // or above the missing mark (not a NaN) given as fill when replace.
    size_t (*reals4)(const unsigned char *c, size_t n, bool replace, float fill, float *out,
                     bool stream);
    // Orders streaming stores before anything that follows.
    void (*fence)();
};

enum Kind { kind_scalar, kind_sse2, kind_avx2, kind_avx512, kind_count };

// The kernel of a kind, or null when this build or this processor lacks it.
const Kernels *kernels_of(int kind);
// The kernel the packing calls use now.
const Kernels *active_kernels();
// Makes the best available kernel not above kind the one in use (tests and
// benchmarks); returns the kind now in use.
int use_kernels(int kind);
// The kind that MRV_SIMD asked for, -1 when it asked for none, or -2 when
// it named no kernel (refused with a message; the scalar kernel runs).
int requested_kind();
// The name of a kind ("scalar", "sse2", "avx2", "avx512").
const char *kind_name(int kind);

// A grid on its way to a file in pieces: the per-level step and offset,
// the grid's extremes and what the code pass needs, all found in one
// read-only pass over the grid (plan_grid), then the packed values made a
// piece at a time (pack_piece), each the same bytes as the piece of the
// whole record.
//
// Mode 4 stores the reals themselves, and its step and offset are 1 and 0
// on every level unless every level is constant or empty; plan_reals finds
// that out reading only as far as the first level with two different valid
// values.  Its plan leaves the extremes to the pieces, which find them while
// they copy (each piece of a level in order), and finish_plan completes
// them from whatever the pieces did not cover: a grid of the 4-byte mode is
// then read once, not twice.
struct GridPlan {
    int mode;
    int nl;
    size_t per_level;  // points of one level
    bool constant;     // every level constant or empty: every valid point gets code 1
    bool in_pieces;    // the extremes are found by the pieces (plan_reals)
    float minval, maxval;
    float ga[MAXLEVELS], gb[MAXLEVELS];
    bool neg_inf[MAXLEVELS];  // levels holding minus infinity
    // The extremes so far of the points of each level that pieces covered.
    float levmin[MAXLEVELS], levmax[MAXLEVELS];
    size_t covered[MAXLEVELS];
};
// False, with nothing filled, for a mode or shape that no grid may have.
bool plan_grid(int nr, int nc, int nl, int compressmode, const float *data, GridPlan *plan);
// A plan for a grid of the 4-byte mode whose extremes the pieces find, or
// false when its shape is refused or every level is constant or empty
// (plan_grid serves such a grid).
bool plan_reals(int nr, int nc, int nl, const float *data, GridPlan *plan);
// The packed values of points first .. first + n - 1 of one level (counted
// from the level's start) into out, in the byte order of the file.
void pack_piece(GridPlan *plan, const float *data, int level, size_t first, size_t n,
                unsigned char *out);
// The grid's extremes of a plan from plan_reals, once its pieces are done
// (or some of them, when a write stopped).
void finish_plan(GridPlan *plan, const float *data);
// Unpacks n points of one level of a grid of mode compressmode, stored as a
// file holds them (big-endian, read as they are), into out.  Missing points of modes 1 and 2 get fill when replace, else the
// missing value; in mode 4 a value at or above the missing mark (not a NaN)
// becomes fill when replace.  stream sends out straight to memory.
void unpack_piece(int compressmode, const unsigned char *in, size_t n, float ga, float gb,
                  bool replace, float fill, float *out, bool stream);

// The tables of the kernel files; each exists only when its file is built.
const Kernels *sse2_kernels();
const Kernels *avx2_kernels();
const Kernels *avx512_kernels();

}  // namespace mrvpack

#endif
