/* read_grid FILE VAR REPS: reads every step of variable VAR of FILE with
 * mrvReadGrid, REPS times over, and prints the seconds of each pass over all
 * steps on one line. The baseline of the Python reading benchmark.  The
 * grid buffer is given huge pages where the system offers them, as numpy
 * does for large arrays, so that both sides write into the same kind of
 * memory. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>

#include "mrv.h"

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: read_grid FILE VAR REPS\n");
        return 2;
    }
    mrvstruct *v = mrvOpenFile(argv[1], NULL);
    if (!v) return 1;
    const int var = atoi(argv[2]), reps = atoi(argv[3]);
    const size_t n = (size_t)v->Nr * (size_t)v->Nc * (size_t)v->Nl[var];
    void *mem = NULL;
    if (posix_memalign(&mem, (size_t)2 << 20, n * sizeof(float)) != 0) return 1;
#ifdef MADV_HUGEPAGE
    madvise(mem, n * sizeof(float), MADV_HUGEPAGE);
#endif
    float *grid = mem;
    for (int r = 0; r < reps; ++r) {
        const double t0 = now();
        for (int t = 0; t < v->NumTimes; ++t)
            if (!mrvReadGrid(v, t, var, grid)) return 1;
        printf("%s%.6f", r ? " " : "", now() - t0);
    }
    printf("\n");
    free(grid);
    mrvCloseFile(v);
    mrvFreeStruct(v);
    return 0;
}
