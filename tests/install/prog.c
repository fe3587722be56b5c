/*
 * prog.c - a C99 program built against an installed libmrv: it fills and
 * verifies a descriptor and packs a grid whose codes are known.  The host
 * contract, mrvhost/ef.h, is included too: it compiles as C99 as well.
 * Exit status 0 when every result is the expected one.
 */
#include <stdio.h>
#include <string.h>

#include "mrvhost/ef.h"
#include "mrv.h"

int main(void) {
    static mrvstruct v; /* large: not on the stack */
    const float data[4] = {0.0f, 127.0f, 254.0f, 1.0e35f};
    unsigned char codes[4];
    float ga[1], gb[1], lo, hi;
    int bad = 0;

    mrvInitStruct(&v);
    if (v.FileDesc != -1 || v.CompressMode != 1 || strcmp(v.FileVersion, "4.3") != 0) {
        printf("prog: mrvInitStruct left an unexpected state\n");
        bad = 1;
    }
    v.NumTimes = 1;
    v.NumVars = 1;
    v.Nr = 2;
    v.Nc = 2;
    v.Nl[0] = 1;
    memcpy(v.VarName[0], "x", 2);
    v.VerticalSystem = 1;
    v.VertArgs[1] = 1.0f;
    v.Projection = 1;
    v.ProjArgs[2] = 1.0f;
    v.ProjArgs[3] = 1.0f;
    if (mrvVerifyStruct(&v) != 1) {
        printf("prog: a valid descriptor was refused\n");
        bad = 1;
    }
    v.Nr = 1; /* now invalid: the library prints why */
    if (mrvVerifyStruct(&v) != 0) {
        printf("prog: an invalid descriptor was accepted\n");
        bad = 1;
    }

    /* Spread 254 in one byte per point: a step of 1, codes equal to values. */
    mrvCompressGrid(2, 2, 1, 1, data, codes, ga, gb, &lo, &hi);
    if (codes[0] != 0 || codes[1] != 127 || codes[2] != 254 || codes[3] != 255 || ga[0] != 1.0f ||
        gb[0] != 0.0f || lo != 0.0f || hi != 254.0f) {
        printf("prog: mrvCompressGrid gave %d %d %d %d, ga %g, gb %g, range %g..%g\n", codes[0],
               codes[1], codes[2], codes[3], (double)ga[0], (double)gb[0], (double)lo, (double)hi);
        bad = 1;
    }
    if (!bad) printf("prog: ok\n");
    return bad;
}
