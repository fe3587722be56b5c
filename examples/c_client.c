/*
 * c_client.c - a C client of the mrv library.
 *
 * Writes a dataset of two variables (4 and 2 levels, the second starting at
 * level 1) over three time steps through the simple writer (mrvCreate,
 * mrvSetLowLev, mrvSetUnits, mrvWrite, mrvClose_), then opens the file again
 * with mrvOpenFile and checks everything it wrote with mrvReadGrid.
 *
 * Usage: c_client FILE
 * Exit status 0 when the file reads back as written, 1 otherwise.  The file
 * is removed after a successful check.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mrv.h"

enum { NR = 6, NC = 8, NTIMES = 3, NVARS = 2, MAXNL = 4 };

static const int levels[NVARS] = {4, 2};
static const int lowlev[NVARS] = {0, 1};
static const int times[NTIMES] = {0, 60000, 120000};    /* HHMMSS */
static const int dates[NTIMES] = {24060, 24060, 24060}; /* 29 Feb 2024 */

static int failures = 0;

static void fail(const char *what) {
    printf("c_client: %s\n", what);
    ++failures;
}

/* The value at row r, column c, level l of variable var at step t; every
 * 11th point of the first variable is missing. */
static float value(int r, int c, int l, int t, int var) {
    int index = r + NR * (c + NC * l);
    if (var == 0 && (index + t) % 11 == 0) return 1.0e35f;
    if (var == 0) return 280.0f + 0.5f * (float)r - 0.25f * (float)c - 6.5f * (float)l + (float)t;
    return 5.0f * (float)c - 2.0f * (float)r + 10.0f * (float)l - (float)t;
}

static void fill(float *grid, int t, int var) {
    int r, c, l;
    for (l = 0; l < levels[var]; ++l)
        for (c = 0; c < NC; ++c)
            for (r = 0; r < NR; ++r) grid[r + NR * (c + NC * l)] = value(r, c, l, t, var);
}

static int write_file(const char *path) {
    /* Names are fields of 10 bytes, one after the other. */
    char names[NVARS * 10];
    float proj[MAXPROJARGS] = {0.0f};
    float vert[MAXVERTARGS] = {0.0f};
    float grid[NR * NC * MAXNL];
    int t, var;

    memset(names, 0, sizeof names);
    memcpy(names, "theta", 5);
    memcpy(names + 10, "wspd", 4);
    proj[0] = 60.0f;   /* north edge */
    proj[1] = 10.0f;   /* west edge */
    proj[2] = 0.5f;    /* row increment */
    proj[3] = 0.75f;   /* column increment */
    vert[0] = 1000.0f; /* pressures in mb, converted to heights */
    vert[1] = 850.0f;
    vert[2] = 700.0f;
    vert[3] = 500.0f;

    if (!mrvCreate(path, NTIMES, NVARS, NR, NC, levels, names, times, dates, 1, 1, proj, 3, vert))
        return 0;
    if (!mrvSetLowLev(lowlev)) return 0;
    if (!mrvSetUnits(1, "K") || !mrvSetUnits(2, "m/s")) return 0;
    for (t = 1; t <= NTIMES; ++t)
        for (var = 1; var <= NVARS; ++var) {
            fill(grid, t - 1, var - 1);
            if (!mrvWrite(t, var, grid)) return 0;
        }
    return mrvClose_();
}

static void check_file(const char *path) {
    mrvstruct *v = mrvOpenFile(path, NULL);
    float grid[NR * NC * MAXNL];
    const char *names[NVARS] = {"theta", "wspd"};
    const char *units[NVARS] = {"K", "m/s"};
    int t, var, r, c, l;

    if (!v) {
        fail("mrvOpenFile failed");
        return;
    }
    if (v->NumTimes != NTIMES || v->NumVars != NVARS || v->Nr != NR || v->Nc != NC)
        fail("wrong dimensions");
    if (v->Projection != 1 || v->ProjArgs[0] != 60.0f || v->ProjArgs[3] != 0.75f)
        fail("wrong projection");
    if (v->VerticalSystem != 3 || v->VertArgs[0] != pressure_to_height(1000.0f) ||
        v->VertArgs[3] != pressure_to_height(500.0f))
        fail("wrong vertical levels");
    for (t = 0; t < NTIMES; ++t)
        if (v->TimeStamp[t] != times[t] || v->DateStamp[t] != dates[t]) fail("wrong stamps");
    for (var = 0; var < NVARS; ++var) {
        /* The grid's spread over 254 is one packing step. */
        float lo = 1.0e35f, hi = -1.0e35f, step;
        if (strncmp(v->VarName[var], names[var], 10) != 0) fail("wrong name");
        if (strncmp(v->Units[var], units[var], 20) != 0) fail("wrong units");
        if (v->Nl[var] != levels[var] || v->LowLev[var] != lowlev[var]) fail("wrong levels");
        for (t = 0; t < NTIMES; ++t)
            for (l = 0; l < levels[var]; ++l)
                for (c = 0; c < NC; ++c)
                    for (r = 0; r < NR; ++r) {
                        float x = value(r, c, l, t, var);
                        if (x >= 1.0e30f) continue;
                        if (x < lo) lo = x;
                        if (x > hi) hi = x;
                    }
        if (v->MinVal[var] != lo || v->MaxVal[var] != hi) fail("wrong value range");
        step = (hi - lo) / 254.0f + 1.0e-4f;
        for (t = 0; t < NTIMES; ++t) {
            if (!mrvReadGrid(v, t, var, grid)) {
                fail("mrvReadGrid failed");
                continue;
            }
            for (l = 0; l < levels[var]; ++l)
                for (c = 0; c < NC; ++c)
                    for (r = 0; r < NR; ++r) {
                        float want = value(r, c, l, t, var);
                        float got = grid[r + NR * (c + NC * l)];
                        if (want >= 1.0e30f ? got != 1.0e35f : fabsf(got - want) > step) {
                            printf("c_client: var %d step %d point (%d,%d,%d): %g, expected %g\n",
                                   var + 1, t + 1, r, c, l, got, want);
                            ++failures;
                        }
                    }
        }
    }
    if (!mrvCloseFile(v)) fail("mrvCloseFile failed");
    mrvFreeStruct(v);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: c_client FILE\n");
        return 2;
    }
    if (!write_file(argv[1])) {
        fail("writing failed");
        return 1;
    }
    check_file(argv[1]);
    if (failures) return 1;
    remove(argv[1]);
    printf("c_client: %s written and read back\n", argv[1]);
    return 0;
}
