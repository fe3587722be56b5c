/* convert_prog.c - a C program against the installed converter core
 * (mrvconvert.h, libmrvconvert through pkg-config mrvconvert): a 3 x 4 grid
 * of degrees in the 360_day calendar written to the file named on the
 * command line, and the stamp the core makes of 30 February printed. */
#include <stdio.h>

#include "mrvconvert.h"

static int read_step(void *user, int var, size_t step, void *values) {
    float *out = (float *)values;
    (void)user;
    (void)var;
    for (int k = 0; k < 12; ++k) out[k] = (float)k + (float)step;
    return 1;
}

int main(int argc, char **argv) {
    const double lon[3] = {0.0, 1.0, 2.0}, lat[4] = {10.0, 11.0, 12.0, 13.0};
    const double days[2] = {0.0, 59.0};
    const long long feb30[6] = {2001, 2, 30, 0, 0, 0};
    long long g[6];
    if (argc != 2) return 2;
    mrvconvert *c = mrvconvertNew("prog");
    if (!c) return 1;
    int x = mrvconvertAddAxis(c, "lon", lon, 3, 0);
    int y = mrvconvertAddAxis(c, "lat", lat, 4, 0);
    int ok = mrvconvertSetAxisText(c, x, "units", "degrees_east") &&
             mrvconvertSetAxisText(c, y, "units", "degrees_north");
    int t = mrvconvertAddTimeAxis(c, "time", "days since 2001-01-01", "360_day", days, 2);
    int grid = mrvconvertAddGrid(c, x, y, NULL, NULL);
    ok = ok && mrvconvertAddVariable(c, "v", "1", "", grid, -1, t, MRVCONVERT_FLOAT32) == 0 &&
         mrvconvertWrite(c, argv[1], 2, 2, 0, read_step, NULL, NULL);
    if (!ok) printf("prog: %s\n", mrvconvertError(c));
    mrvconvertFree(c);
    if (!ok || !mrvconvertToGregorian("360_day", feb30, g)) return 1;
    printf("%lld-%02lld-%02lld\n", g[0], g[1], g[2]);
    return 0;
}
