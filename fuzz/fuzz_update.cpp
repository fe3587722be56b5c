// fuzz_update.cpp - any bytes opened for update: when the library accepts
// them, one grid is written, the file closed (which rewrites its header) and
// opened again for reading.  A close that reports success must leave a file
// that opens again and gives back the grid that was written.
#include <cmath>

#include "fuzz_common.h"

namespace {

// Largest grid written per run, so each run stays fast.
constexpr int64_t kMaxWritten = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mrvfuzz::quiet_stdout();
    const std::string path = mrvfuzz::put_input("update.mrv", data, size);

    // Alternately a new descriptor and the caller's own, which keeps the
    // fields the header does not carry.
    mrvstruct given;
    mrvInitStruct(&given);
    const bool use_given = size > 0 && (data[size - 1] & 1);
    mrvstruct *v = mrvUpdateFile(path.c_str(), use_given ? &given : nullptr);
    if (!v) return 0;

    const int t = v->NumTimes > 0 ? v->NumTimes - 1 : 0;
    const int var = 0;
    const int64_t points = mrvfuzz::sane_points(v, var);
    bool written = false;
    std::vector<float> grid;
    if (points < 0) {
        // A shape out of range must be refused before the buffer is read.
        float one[1] = {0.0f};
        if (mrvWriteGrid(v, t, var, one)) {
            std::fprintf(stderr, "mrvfuzz: a grid of a bad shape was written\n");
            std::abort();
        }
    } else if (points <= kMaxWritten) {
        grid.resize(static_cast<size_t>(points));
        for (size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<float>(i % 97) - 40.0f;
        written = mrvWriteGrid(v, t, var, grid.data()) == 1;
    }
    const int closed = mrvCloseFile(v);
    const int nl = v->Nl[0];
    if (v != &given) mrvFreeStruct(v);
    if (!closed) return 0;

    mrvstruct *r = mrvOpenFile(path.c_str(), nullptr);
    if (!r) {
        std::fprintf(stderr, "mrvfuzz: a file closed successfully does not open again\n");
        std::abort();
    }
    if (written) {
        if (r->Nl[0] != nl) {
            std::fprintf(stderr, "mrvfuzz: the level count changed on close\n");
            std::abort();
        }
        std::vector<float> back(grid.size());
        if (!mrvReadGrid(r, t, var, back.data())) {
            std::fprintf(stderr, "mrvfuzz: a written grid does not read back\n");
            std::abort();
        }
        // One byte per point keeps 255 steps between the extremes, so every
        // value comes back within half a step.
        for (size_t i = 0; i < back.size(); ++i) {
            if (!(std::fabs(back[i] - grid[i]) <= 0.5f)) {
                std::fprintf(stderr, "mrvfuzz: point %zu came back as %g, not %g\n", i,
                             static_cast<double>(back[i]), static_cast<double>(grid[i]));
                std::abort();
            }
        }
    }
    mrvfuzz::walk_dataset(r, mrvfuzz::file_size(path));
    mrvCloseFile(r);
    mrvFreeStruct(r);
    return 0;
}
