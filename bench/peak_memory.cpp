// peak_memory.cpp - the memory one mrvWriteGrid or mrvReadGrid of the largest
// grid (400 x 800 x 100 reals, 128 MB) takes in a mode: the peak resident
// size of the process before and after the call, the caller's grid already
// made and touched, and the minor page faults of the call (no time: one call
// is no measure of speed).
//   mrvpeak write MODE FILE    writes the grid into a new FILE, which is kept
//   mrvpeak read MODE FILE     reads it back from FILE, which is removed
// (MODE 1, 2 or 4).  Each call runs in a process of its own, so that the
// peak before it is that of the grid.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench.h"
#include "mrv.h"

int main(int argc, char **argv) {
    const bool writing = argc == 4 && std::strcmp(argv[1], "write") == 0;
    const bool reading = argc == 4 && std::strcmp(argv[1], "read") == 0;
    if ((!writing && !reading) || !MRV_VALID_COMPRESSMODE(std::atoi(argv[2]))) {
        std::fprintf(stderr, "usage: mrvpeak write|read MODE FILE (MODE 1, 2 or 4)\n");
        return 2;
    }
    const int mode = std::atoi(argv[2]);
    const char *path = argv[3];
    mrvbench::Field f = mrvbench::make_field(400, 800, 100, 0);  // made, so touched
    mrvstruct *v = nullptr;
    if (writing) {
        v = mrvbench::one_grid_dataset(400, 800, 100, mode);
        if (mrvCreateFile(path, v) != 1) return 1;
    } else {
        v = mrvOpenFile(path, nullptr);
        if (!v || v->CompressMode != mode) return 1;
    }
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const int ok =
        writing ? mrvWriteGrid(v, 0, 0, f.data.data()) : mrvReadGrid(v, 0, 0, f.data.data());
    getrusage(RUSAGE_SELF, &after);
    mrvCloseFile(v);
    mrvFreeStruct(v);
    if (reading) unlink(path);
    std::printf("%s mode %d: %s, peak resident %ld MiB before and %ld MiB after (+%ld KiB), %ld "
                "minor page faults\n",
                writing ? "write" : "read", mode, ok ? "done" : "FAILED", before.ru_maxrss / 1024,
                after.ru_maxrss / 1024, after.ru_maxrss - before.ru_maxrss,
                after.ru_minflt - before.ru_minflt);
    return ok ? 0 : 1;
}
