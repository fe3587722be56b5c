// levels.cpp - reading a range of a grid's levels straight into the caller's
// memory, in the library's order or in the order of a C array
// [level][row][column], with a fill value for missing points.
//
// Only the selected levels' values are read.  The codes travel a piece at a
// time through a buffer of at most 1 MiB and are unpacked by the packing
// kernels; for the C order, a block of whole columns is unpacked into a small
// scratch area that stays in the first-level cache and is then stored row
// by row into its final place (4 x 4 transposes where the processor has
// SSE2), so the caller's memory is written once, in its final order.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "binio.h"
#include "friends/tool_access.h"
#include "mrv.h"
#include "private/internal.h"
#include "private/packing_kernels.h"

namespace {

constexpr const char *op = "mrvReadLevels";
constexpr int64_t piece_bytes = int64_t(1) << 20;
// Scratch floats of one block of columns: well inside a first-level cache.
constexpr int64_t scratch_floats = 8192;

bool whole_pread(int fd, unsigned char *buf, int64_t bytes, int64_t at) {
    while (bytes > 0) {
        const ssize_t got = pread(fd, buf, static_cast<size_t>(bytes), static_cast<off_t>(at));
        if (got <= 0) return false;
        buf += got;
        bytes -= got;
        at += got;
    }
    return true;
}

// The block s (ncols x nr floats, rows fastest) into out (rows of stride
// nc, columns fastest): out[r * nc + c] = s[c * nr + r].  Four rows at a
// time, each row's part of the block written in one sweep, so that streaming
// stores fill whole cache lines.
void store_transposed(const float *s, int nr, int ncols, float *out, int64_t nc, bool stream) {
    int r0 = 0;
#if defined(__SSE2__)
    // Streaming stores need 16-byte places; otherwise plain unaligned stores.
    stream = stream && (reinterpret_cast<uintptr_t>(out) % 16) == 0 && nc % 4 == 0;
    const int cols4 = ncols & ~3;
    for (; r0 + 4 <= nr; r0 += 4) {
        float *o = out + int64_t(r0) * nc;
        for (int c = 0; c < cols4; c += 4) {
            const float *q = s + int64_t(c) * nr + r0;
            __m128 a = _mm_loadu_ps(q);
            __m128 b = _mm_loadu_ps(q + nr);
            __m128 d = _mm_loadu_ps(q + 2 * nr);
            __m128 e = _mm_loadu_ps(q + 3 * nr);
            _MM_TRANSPOSE4_PS(a, b, d, e);
            if (stream) {
                _mm_stream_ps(o + c, a);
                _mm_stream_ps(o + nc + c, b);
                _mm_stream_ps(o + 2 * nc + c, d);
                _mm_stream_ps(o + 3 * nc + c, e);
            } else {
                _mm_storeu_ps(o + c, a);
                _mm_storeu_ps(o + nc + c, b);
                _mm_storeu_ps(o + 2 * nc + c, d);
                _mm_storeu_ps(o + 3 * nc + c, e);
            }
        }
        for (int k = 0; k < 4; ++k)
            for (int c = cols4; c < ncols; ++c) o[k * nc + c] = s[int64_t(c) * nr + r0 + k];
    }
#else
    (void)stream;
#endif
    for (; r0 < nr; ++r0)
        for (int c = 0; c < ncols; ++c) out[int64_t(r0) * nc + c] = s[int64_t(c) * nr + r0];
}

void fence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

enum class Status { done, failed, no_memory };

struct Range {
    int first, count;
    int nr, nc, mode;
    int64_t per_level;  // points of one level
    bool rows_fastest;
    bool stream;
    bool replace;
    float fill;
};

// Unpacks the codes of points first .. first + n - 1 of level l (counted
// from the level's start) into their places in data.  In the C order the
// points are whole columns.
void place(const Range &g, unsigned char *codes, int64_t first, int64_t n, int l, float ga,
           float gb, float *data, float *scratch) {
    float *level = data + (l - g.first) * g.per_level;
    if (g.rows_fastest) {
        mrvpack::unpack_piece(g.mode, codes, static_cast<size_t>(n), ga, gb, g.replace, g.fill,
                              level + first, g.stream);
        return;
    }
    const int c_first = static_cast<int>(first / g.nr);
    const int ncols = static_cast<int>(n / g.nr);
    // Rows are at most MAXROWS, so a block holds a multiple of 16 columns: its
    // part of a row is whole cache lines.
    const int block = static_cast<int>(scratch_floats / g.nr) & ~15;
    for (int c = 0; c < ncols;) {
        float *to = level + c_first + c;
        // A block ends where a row's part of it ends a cache line, so that the
        // blocks after it fill whole lines.
        const int off = static_cast<int>(reinterpret_cast<uintptr_t>(to) % 64);
        int m = off % 4 == 0 && off ? (64 - off) / 4 : block;
        if (m > ncols - c) m = ncols - c;
        mrvpack::unpack_piece(g.mode, codes + int64_t(c) * g.nr * g.mode,
                              static_cast<size_t>(int64_t(m) * g.nr), ga, gb, g.replace, g.fill,
                              scratch, false);
        store_transposed(scratch, g.nr, m, to, g.nc, g.stream);
        c += m;
    }
}

// The current format: ga and gb of every level, then the codes of the
// selected levels a piece at a time (whole columns in the C order).
Status read_mrv(mrvstruct *v, int time, int var, const Range &g, float *data, float *scratch) {
    const int fd = v->FileDesc;
    const int nl = v->Nl[var];
    float ga[MAXLEVELS];
    float gb[MAXLEVELS];
    const int64_t pos = grid_position(v, time, var);
    if (lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0 || read_float4_array(fd, ga, nl) != nl ||
        read_float4_array(fd, gb, nl) != nl)
        return Status::failed;
    // A piece: at most 1 MiB, in the C order whole blocks of 16 columns (16
    // columns of the largest grid are 25,600 bytes), never more than one level.
    int64_t piece = piece_bytes / g.mode;
    if (!g.rows_fastest) piece = piece / (16 * g.nr) * (16 * g.nr);
    if (piece > g.per_level) piece = g.per_level;
    std::unique_ptr<unsigned char[]> buf(
        new (std::nothrow) unsigned char[static_cast<size_t>(piece * g.mode)]);
    if (!buf) return Status::no_memory;
    const int64_t values = pos + int64_t(8) * nl;
    for (int l = g.first; l < g.first + g.count; ++l) {
        for (int64_t done = 0; done < g.per_level; done += piece) {
            const int64_t n = g.per_level - done < piece ? g.per_level - done : piece;
            const int64_t at = values + (int64_t(l) * g.per_level + done) * g.mode;
            if (!whole_pread(fd, buf.get(), n * g.mode, at)) return Status::failed;
            place(g, buf.get(), done, n, l, ga[l], gb[l], data, scratch);
        }
    }
    return Status::done;
}

// The older format keeps no place per level: its reader takes the whole
// grid's codes (one byte a point), of which the selected levels are unpacked.
Status read_comp(mrvstruct *v, int time, int var, const Range &g, float *data, float *scratch) {
    const int64_t points = g.per_level * v->Nl[var];
    std::unique_ptr<unsigned char[]> codes(
        new (std::nothrow) unsigned char[static_cast<size_t>(points)]);
    if (!codes) return Status::no_memory;
    float ga[MAXLEVELS];
    float gb[MAXLEVELS];
    if (!read_comp_grid(v, time, var, ga, gb, codes.get())) return Status::failed;
    Range one = g;
    one.mode = 1;
    for (int l = g.first; l < g.first + g.count; ++l)
        place(one, codes.get() + l * g.per_level, 0, g.per_level, l, ga[l], gb[l], data, scratch);
    return Status::done;
}

}  // namespace

int mrvReadLevels(mrvstruct *v, int time, int var, int first, int count, float *data, float fill,
                  int order) {
    if (!v) {
        mrv_message(MRV_EBADARG, "Error in %s: bad mrvstruct argument\n", op);
        return 0;
    }
    if (!time_ok(v, time)) {
        mrv_message(MRV_EBADARG, "Error in %s: bad timestep argument (%d)\n", op, time);
        return 0;
    }
    if (!var_ok(v, var)) {
        mrv_message(MRV_EBADARG, "Error in %s: bad variable argument (%d)\n", op, var);
        return 0;
    }
    const unsigned faults = grid_shape_faults(v, var);
    if (faults) {
        mrv_message(MRV_EINVALID, "Error in %s: the descriptor's %s (%d) fits no grid\n", op,
                    faults & shape_bad_mode      ? "CompressMode"
                    : faults & shape_bad_rows    ? "row count"
                    : faults & shape_bad_columns ? "column count"
                                                 : "level count",
                    faults & shape_bad_mode      ? v->CompressMode
                    : faults & shape_bad_rows    ? v->Nr
                    : faults & shape_bad_columns ? v->Nc
                                                 : v->Nl[var]);
        return 0;
    }
    const int nl = v->Nl[var];
    if (first < 0 || count < 1 || first >= nl || count > nl - first) {
        // The last level in 64 bits: no count can wrap it.
        mrv_message(MRV_EBADARG,
                    "Error in %s: levels %d to %lld asked for, variable %d has levels 0 to %d\n",
                    op, first, static_cast<long long>(first) + count - 1, var, nl - 1);
        return 0;
    }
    if (order != MRV_ROWS_FASTEST && order != MRV_COLUMNS_FASTEST) {
        mrv_message(MRV_EBADARG, "Error in %s: bad order argument (%d)\n", op, order);
        return 0;
    }
    if (!data) {
        mrv_message(MRV_EBADARG, "Error in %s: no grid data (null pointer)\n", op);
        return 0;
    }
    Range g;
    g.first = first;
    g.count = count;
    g.nr = v->Nr;
    g.nc = v->Nc;
    g.mode = v->CompressMode;
    g.per_level = int64_t(g.nr) * g.nc;
    g.rows_fastest = order == MRV_ROWS_FASTEST;
    // A range too large for the cache goes straight to memory.
    g.stream = static_cast<size_t>(g.per_level * count) * sizeof(float) >= mrvpack::stream_bytes;
    g.replace = true;
    g.fill = fill;
    // Every buffer is released before a message of this call's own.
    Status result = Status::no_memory;
    {
        std::unique_ptr<float[]> scratch;
        if (!g.rows_fastest) scratch.reset(new (std::nothrow) float[scratch_floats]);
        if (g.rows_fastest || scratch)
            result = v->FileFormat != 0 ? read_comp(v, time, var, g, data, scratch.get())
                                        : read_mrv(v, time, var, g, data, scratch.get());
    }
    if (g.stream) fence();
    switch (result) {
        case Status::done: return 1;
        case Status::failed:
            mrv_message(MRV_EDAMAGED, "Error in %s: read failed, bad file?\n", op);
            break;
        case Status::no_memory: mrv_message(MRV_ENOMEM, "Error in %s: out of memory\n", op); break;
    }
    return 0;
}
