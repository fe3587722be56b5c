// peak_memory.cpp - the memory one mrvWriteGrid of the largest grid
// (400 x 800 x 100 reals, 128 MB) takes in a mode: the peak resident size of
// the process before and after the write, and the page faults of the write
// (no time: one write into a new file is no measure of speed).
//   mrvpeak MODE FILE    (MODE 1, 2 or 4; FILE is created and removed)
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench.h"
#include "mrv.h"

int main(int argc, char **argv) {
    if (argc != 3 || !MRV_VALID_COMPRESSMODE(std::atoi(argv[1]))) {
        std::fprintf(stderr, "usage: mrvpeak MODE FILE (MODE 1, 2 or 4)\n");
        return 2;
    }
    const int mode = std::atoi(argv[1]);
    const mrvbench::Field f = mrvbench::make_field(400, 800, 100, 0);
    mrvstruct *v = mrvbench::one_grid_dataset(400, 800, 100, mode);
    if (mrvCreateFile(argv[2], v) != 1) return 1;
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const int ok = mrvWriteGrid(v, 0, 0, f.data.data());
    getrusage(RUSAGE_SELF, &after);
    mrvCloseFile(v);
    mrvFreeStruct(v);
    unlink(argv[2]);
    std::printf("mode %d: %s, peak resident %ld MiB before the write and %ld MiB after "
                "(+%ld MiB), %ld minor page faults\n",
                mode, ok ? "written" : "FAILED", before.ru_maxrss / 1024, after.ru_maxrss / 1024,
                (after.ru_maxrss - before.ru_maxrss) / 1024, after.ru_minflt - before.ru_minflt);
    return ok ? 0 : 1;
}
