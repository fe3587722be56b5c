/* read_grid FILE VAR REPS [fresh]: reads every step of variable VAR of FILE
 * with mrvReadGrid, REPS times over, and prints the seconds of each pass over
 * all steps on one line. The baseline of the Python reading benchmark.  The
 * grid buffer is given huge pages where the system offers them, as numpy
 * does for large arrays, so that both sides write into the same kind of
 * memory.  With "fresh", each pass reads every step into memory of its own,
 * mapped anew for the pass (as a new array of all the steps is, whose pages
 * the system must clear on their first touch), instead of one buffer touched
 * before. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include "mrv.h"

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

static float *map_floats(size_t n) {
    void *mem =
        mmap(NULL, n * sizeof(float), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return NULL;
#ifdef MADV_HUGEPAGE
    madvise(mem, n * sizeof(float), MADV_HUGEPAGE);
#endif
    return mem;
}

int main(int argc, char **argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: read_grid FILE VAR REPS [fresh]\n");
        return 2;
    }
    mrvstruct *v = mrvOpenFile(argv[1], NULL);
    if (!v) return 1;
    const int var = atoi(argv[2]), reps = atoi(argv[3]);
    const int fresh = argc == 5 && strcmp(argv[4], "fresh") == 0;
    const size_t n = (size_t)v->Nr * (size_t)v->Nc * (size_t)v->Nl[var];
    const size_t steps = fresh ? (size_t)v->NumTimes : 1;
    float *grid = fresh ? NULL : map_floats(n);
    if (!fresh) {
        if (!grid) return 1;
        memset(grid, 0, n * sizeof(float));
    }
    for (int r = 0; r < reps; ++r) {
        const double t0 = now();
        float *all = fresh ? map_floats(n * steps) : grid;
        if (!all) return 1;
        for (int t = 0; t < v->NumTimes; ++t)
            if (!mrvReadGrid(v, t, var, all + (fresh ? (size_t)t * n : 0))) return 1;
        const double t1 = now();
        if (fresh) munmap(all, n * steps * sizeof(float));
        printf("%s%.6f", r ? " " : "", t1 - t0);
    }
    printf("\n");
    if (!fresh) munmap(grid, n * sizeof(float));
    mrvCloseFile(v);
    mrvFreeStruct(v);
    return 0;
}
