/* capi_c99.c - a C99 caller of mrvconvert.h: a 4 x 3 grid of degrees with
 * two dated steps, written as 1-byte points. */
#include <math.h>
#include <stddef.h>

#include "mrvconvert.h"

/* Writes a small dataset through the C interface: the function below describes axes, grid and
   variable, and the write then fetches each step from this callback. Points run west to east
   fastest, then south to north, so step 1 ends at 30 + 2 + 1 = 33. Returning 1 reports success. */
static int read_step(void *user, int var, size_t step, void *values) {
    float *out = (float *)values;
    (void)user;
    (void)var;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i) out[i + 3 * j] = (float)(10 * j + i) + (float)step;
    return 1;
}

int mrvconvert_c99_describe(const char *path);

int mrvconvert_c99_describe(const char *path) {
    const double lon[3] = {10.0, 11.0, 12.0}, lat[4] = {40.0, 41.0, 42.0, 43.0};
    const double hours[2] = {0.0, 6.0};
    mrvconvert *c = mrvconvertNew("c99");
    if (!c) return 0;
    int x = mrvconvertAddAxis(c, "lon", lon, 3, 0);
    int y = mrvconvertAddAxis(c, "lat", lat, 4, 0);
    int ok = x >= 0 && y >= 0 && mrvconvertSetAxisText(c, x, "units", "degrees_east") &&
             mrvconvertSetAxisText(c, y, "units", "degrees_north");
    int t = mrvconvertAddTimeAxis(c, "time", "hours since 2020-05-01", NULL, hours, 2);
    int g = mrvconvertAddGrid(c, x, y, NULL, NULL);
    int v = mrvconvertAddVariable(c, "v", "K", "", g, -1, t, MRVCONVERT_FLOAT32);
    /* The write runs only if every earlier call succeeded; the add calls report failure with a
       negative index, not 0, which is a valid one. */
    ok = ok && t >= 0 && g >= 0 && v >= 0 &&
         mrvconvertWrite(c, path, 1, 1, 0, read_step, NULL, NULL);
    mrvconvertFree(c);
    return ok;
}
