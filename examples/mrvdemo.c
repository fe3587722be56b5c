/*
 * mrvdemo.c - write a small sample dataset into an mrv file, read it back
 * and show it.
 *
 * Usage: mrvdemo [OUTDIR]      (default: the current folder)
 *
 * The dataset: air temperature on 5 pressure levels and sea-level pressure on
 * one, over a 6 x 9 latitude/longitude grid and 4 six-hourly steps; a patch of
 * missing temperatures (a gap in the source data) in the north-west corner.
 * It is written through the simple writer into OUTDIR/sample.mrv, then the
 * file is opened again, its description printed with mrvPrintStruct and a few
 * values read back with mrvReadGrid.  Exit status 0 on success.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "mrv.h"

enum { NR = 6, NC = 9, NTIMES = 4, NVARS = 2, MAXNL = 5 };

static const int levels[NVARS] = {5, 1};
static const float pressures[MAXNL] = {1000.0f, 850.0f, 700.0f, 500.0f, 300.0f};

/* Temperature in K at row r (north to south), column c, level l, step t. */
static float temperature(int r, int c, int l, int t) {
    if (r < 2 && c < 2 && t >= 2) return 1.0e35f; /* missing */
    return 288.0f + 2.0f * (float)r - 0.5f * (float)c - 9.0f * (float)l +
           1.5f * (float)((t % 2) ? 1 : -1);
}

/* Sea-level pressure in hPa. */
static float slp(int r, int c, int t) {
    return 1013.0f + 0.75f * (float)(c - 4) - 1.25f * (float)(r - 3) - 0.5f * (float)t;
}

static void fill(float *grid, int var, int t) {
    int r, c, l;
    for (l = 0; l < levels[var]; ++l)
        for (c = 0; c < NC; ++c)
            for (r = 0; r < NR; ++r)
                grid[r + NR * (c + NC * l)] = var == 0 ? temperature(r, c, l, t) : slp(r, c, t);
}

static int write_sample(const char *path) {
    char names[NVARS * 10];
    int times[NTIMES], dates[NTIMES];
    float proj[MAXPROJARGS] = {0.0f};
    float vert[MAXVERTARGS] = {0.0f};
    float grid[NR * NC * MAXNL];
    int t, var, k;

    memset(names, 0, sizeof names);
    memcpy(names, "T", 1);
    memcpy(names + 10, "SLP", 3);
    for (t = 0; t < NTIMES; ++t) {
        times[t] = 60000 * (t % 4); /* 00, 06, 12, 18 UTC */
        dates[t] = 24152;           /* 31 May 2024 */
    }
    proj[0] = 52.0f; /* north edge, degrees */
    proj[1] = 4.0f;  /* west edge, degrees (positive west) */
    proj[2] = 1.0f;  /* degrees between rows */
    proj[3] = 1.5f;  /* degrees between columns */
    for (k = 0; k < MAXNL; ++k) vert[k] = pressures[k];

    if (!mrvCreate(path, NTIMES, NVARS, NR, NC, levels, names, times, dates, 1, 1, proj, 3, vert))
        return 0;
    if (!mrvSetUnits(1, "K") || !mrvSetUnits(2, "hPa")) {
        mrvClose_();
        return 0;
    }
    for (t = 1; t <= NTIMES; ++t)
        for (var = 1; var <= NVARS; ++var) {
            fill(grid, var - 1, t - 1);
            if (!mrvWrite(t, var, grid)) {
                mrvClose_();
                return 0;
            }
        }
    return mrvClose_();
}

/* A value as written and as read back (one packing step apart at most). */
static void show_value(const char *what, float written, float read) {
    if (written >= 1.0e30f)
        printf("  %-40s %9s %9s\n", what, "missing", read >= 1.0e30f ? "missing" : "WRONG");
    else
        printf("  %-40s %9.3f %9.3f\n", what, (double)written, (double)read);
}

static int show_sample(const char *path) {
    mrvstruct *v = mrvOpenFile(path, NULL);
    float grid[NR * NC * MAXNL];
    char what[64];
    int t;

    if (!v) {
        printf("mrvdemo: cannot read %s back\n", path);
        return 0;
    }
    mrvPrintStruct(v);
    printf("\nSome values (rows from the north, columns from the west):\n");
    printf("  %-40s %9s %9s\n", "", "written", "read");
    for (t = 0; t < NTIMES; t += 2) {
        if (!mrvReadGrid(v, t, 0, grid)) break;
        snprintf(what, sizeof what, "T step %d, row 1, column 1, 1000 mb", t + 1);
        show_value(what, temperature(0, 0, 0, t), grid[0]);
        snprintf(what, sizeof what, "T step %d, row 4, column 6, 500 mb", t + 1);
        show_value(what, temperature(3, 5, 3, t), grid[3 + NR * (5 + NC * 3)]);
        if (!mrvReadGrid(v, t, 1, grid)) break;
        snprintf(what, sizeof what, "SLP step %d, row 6, column 9", t + 1);
        show_value(what, slp(NR - 1, NC - 1, t), grid[(NR - 1) + NR * (NC - 1)]);
    }
    mrvCloseFile(v);
    mrvFreeStruct(v);
    return t >= NTIMES;
}

int main(int argc, char **argv) {
    const char *outdir = argc > 1 ? argv[1] : ".";
    char path[4096];

    if (mkdir(outdir, 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "mrvdemo: cannot create folder %s: %s\n", outdir, strerror(errno));
        return 1;
    }
    if (snprintf(path, sizeof path, "%s/sample.mrv", outdir) >= (int)sizeof path) {
        fprintf(stderr, "mrvdemo: folder name too long\n");
        return 1;
    }
    if (!write_sample(path)) {
        fprintf(stderr, "mrvdemo: writing %s failed\n", path);
        return 1;
    }
    printf("mrvdemo: wrote %s\n\n", path);
    return show_sample(path) ? 0 : 1;
}
