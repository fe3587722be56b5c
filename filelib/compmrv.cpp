// compmrv.cpp - reader of the older compmrv format.
//
// A compmrv file has no tagged header: a fixed sequence of fields whose
// layout depends on the 4-byte value at its start, then one record of 1-byte
// codes per time step and variable.  The header becomes an ordinary
// descriptor, and each record the one that the current format would hold
// (per-level ga and gb, codes 0..254 with 255 missing), so the unpacking
// works on these files unchanged.  Nothing here writes a compmrv file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "binio.h"
#include "friends/tool_access.h"
#include "private/internal.h"

namespace {

using mrvformat::compmrv_fixed_300;
using mrvformat::compmrv_fixed_400;
using mrvformat::compmrv_sized;
using mrvformat::compmrv_sized_quarn;

// With the limits below, one record (at most 8 + 8 * MAXLEVELS +
// MAXROWS * MAXCOLUMNS * MAXLEVELS bytes) and one time step of records always
// fit a 32-bit size, so a header that passes the count checks cannot hold a
// record size that overflows.
static_assert(8 + 8LL * MAXLEVELS + 4LL * ((MAXROWS * MAXCOLUMNS * MAXLEVELS + 3LL) / 4) <=
                  INT32_MAX / MAXVARS,
              "a compmrv time step must fit a 32-bit size");

void print_eof() {
    mrv_message(MRV_EDAMAGED, "Error:  Unexpected end of file, file may be corrupted.\n");
}

// One message per count that does not fit the descriptor.
bool count_ok(const char *what, int32_t value, int32_t low, int32_t high) {
    if (value >= low && value <= high) return true;
    mrv_message(MRV_EDAMAGED, "Error: bad %s in compmrv header: %d (must be %d to %d)\n", what,
                static_cast<int>(value), static_cast<int>(low), static_cast<int>(high));
    return false;
}

// The time stamps of a header stop at its capacity; steps past it would
// have no date or time.
bool steps_fit(int32_t numtimes, int32_t capacity) {
    if (numtimes <= capacity) return true;
    mrv_message(MRV_EDAMAGED, "Error: compmrv header holds %d time steps but room for only %d\n",
                static_cast<int>(numtimes), static_cast<int>(capacity));
    return false;
}

bool read_ints(int fd, int32_t *a, int n) { return read_int4_array(fd, a, n) == n; }
bool read_floats(int fd, float *a, int n) { return read_float4_array(fd, a, n) == n; }
bool read_exact(int fd, void *buf, int n) { return read_bytes(fd, buf, n) == n; }

// Trailing blanks and NULs are cleared from the last byte back to the second
// (the first is never cleared); up to width characters then make the name,
// followed by a NUL.
void set_name(char *dst, unsigned char *src, int width) {
    for (int j = width - 1; j >= 1; --j) {
        if (src[j] != ' ' && src[j] != 0) break;
        src[j] = 0;
    }
    int j = 0;
    for (; j < width && src[j] != 0; ++j) dst[j] = static_cast<char>(src[j]);
    for (; j <= width; ++j) dst[j] = 0;
}

// The code area holds n bytes padded to a multiple of 4.
int64_t code_area(int64_t n) { return 4 * ((n + 3) / 4); }

int read_fixed_header(int fd, mrvstruct *v, uint32_t format) {
    const int ntimes = format == compmrv_fixed_300 ? 300 : 400;
    const int nnames = format == compmrv_fixed_300 ? 20 : 30;

    // Behind the id: time steps, variables, rows, columns, levels.
    int32_t counts[5];
    if (!read_ints(fd, counts, 5)) {
        print_eof();
        return 0;
    }
    const int32_t numtimes = counts[0], numvars = counts[1], nr = counts[2], nc = counts[3],
                  nl = counts[4];
    bool ok = count_ok("number of time steps", numtimes, 0, MAXTIMES);
    ok = count_ok("number of variables", numvars, 0, nnames) && ok;
    ok = count_ok("number of rows", nr, 1, MAXROWS) && ok;
    ok = count_ok("number of columns", nc, 1, MAXCOLUMNS) && ok;
    ok = count_ok("number of levels", nl, 1, MAXLEVELS) && ok;
    if (ok) ok = steps_fit(numtimes, ntimes);
    if (!ok) return 0;

    // Then the reals: north, west, top height, row and column increment,
    // height increment.
    float reals[6];
    if (!read_floats(fd, reals, 6)) {
        print_eof();
        return 0;
    }

    int32_t days[MAXTIMES];
    int32_t seconds[MAXTIMES];
    unsigned char names[MAXVARS * 4];
    if (!read_ints(fd, days, ntimes) || !read_ints(fd, seconds, ntimes) ||
        !read_exact(fd, names, nnames * 4)) {
        print_eof();
        return 0;
    }

    v->NumTimes = numtimes;
    v->NumVars = numvars;
    v->Nr = nr;
    v->Nc = nc;
    for (int i = 0; i < numvars; ++i) {
        v->Nl[i] = nl;
        v->LowLev[i] = 0;
    }
    v->ProjArgs[0] = reals[0];
    v->ProjArgs[1] = reals[1];
    v->ProjArgs[2] = reals[3];
    v->ProjArgs[3] = reals[4];
    for (int i = 0; i < ntimes; ++i) {
        v->DateStamp[i] = mrvDaysToYYDDD(days[i]);
        v->TimeStamp[i] = mrvSecondsToHHMMSS(seconds[i]);
    }
    for (int i = 0; i < nnames; ++i) set_name(v->VarName[i], names + 4 * i, 4);

    // The file gives the top level; the bottom follows from the increment.
    v->VerticalSystem = 1;
    v->VertArgs[0] = reals[2] - reals[5] * static_cast<float>(nl - 1);
    v->VertArgs[1] = reals[5];

    const int64_t n = static_cast<int64_t>(nr) * nc * nl;
    const int32_t recsize = static_cast<int32_t>(8 + code_area(n));
    const int32_t header = 48 + 8 * ntimes + 4 * nnames;
    for (int i = 0; i < numvars; ++i) v->GridSize[i] = recsize;
    v->SumGridSizes = recsize * numvars;
    v->FirstGridPos = header;

    // The value range of every variable is that of the codes -125..125 under
    // each of its grids' scale and offset.
    for (int i = 0; i < numvars; ++i) {
        v->MinVal[i] = 999999.875f;
        v->MaxVal[i] = -999999.875f;
    }
    if (numtimes > 0 && numvars > 0) {
        const off_t size = lseek(fd, 0, SEEK_END);
        if (size < 0) {
            print_eof();
            return 0;
        }
        int64_t pos = header;
        for (int t = 0; t < numtimes; ++t) {
            for (int var = 0; var < numvars; ++var, pos += recsize) {
                // A seek past the end of a file succeeds, so the file's size
                // tells one that ends inside a record's codes; the padding
                // behind the last codes is never read and may be absent.
                float ab[2];
                if (pos + 8 + n > static_cast<int64_t>(size) ||
                    lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0 || !read_floats(fd, ab, 2)) {
                    print_eof();
                    return 0;
                }
                const double a = ab[0], b = ab[1];
                const float low = static_cast<float>(-(b + 125.0) / a);
                const float high = static_cast<float>((125.0 - b) / a);
                if (low < v->MinVal[var]) v->MinVal[var] = low;
                if (high > v->MaxVal[var]) v->MaxVal[var] = high;
            }
        }
    }
    return 1;
}

int read_sized_header(int fd, mrvstruct *v, uint32_t format) {
    // Behind the id: capacity, variables, time steps, rows, columns, levels.
    int32_t counts[6];
    if (!read_ints(fd, counts, 6)) {
        print_eof();
        return 0;
    }
    const int32_t capacity = counts[0], numvars = counts[1], numtimes = counts[2], nr = counts[3],
                  nc = counts[4], nl = counts[5];
    bool ok = count_ok("time-step capacity", capacity, 0, MAXTIMES);
    ok = count_ok("number of variables", numvars, 0, MAXVARS) && ok;
    ok = count_ok("number of time steps", numtimes, 0, MAXTIMES) && ok;
    ok = count_ok("number of rows", nr, 1, MAXROWS) && ok;
    ok = count_ok("number of columns", nc, 1, MAXCOLUMNS) && ok;
    ok = count_ok("number of levels", nl, 1, MAXLEVELS) && ok;
    if (ok) ok = steps_fit(numtimes, capacity);
    if (!ok) return 0;

    float incs[2];
    float heights[MAXLEVELS];
    unsigned char names[MAXVARS * 8];
    float minval[MAXVARS], maxval[MAXVARS];
    int32_t seconds[MAXTIMES], days[MAXTIMES];
    float north[MAXTIMES], west[MAXTIMES];
    if (!read_floats(fd, incs, 2) || !read_floats(fd, heights, nl) ||
        !read_exact(fd, names, numvars * 8) || !read_floats(fd, minval, numvars) ||
        !read_floats(fd, maxval, numvars) || !read_ints(fd, seconds, capacity) ||
        !read_ints(fd, days, capacity) || !read_floats(fd, north, capacity) ||
        !read_floats(fd, west, capacity)) {
        print_eof();
        return 0;
    }

    v->NumVars = numvars;
    v->NumTimes = numtimes;
    v->Nr = nr;
    v->Nc = nc;
    for (int i = 0; i < numvars; ++i) v->Nl[i] = nl;
    v->ProjArgs[2] = incs[0];
    v->ProjArgs[3] = incs[1];

    // Equal steps between all heights keep the system of equally spaced
    // levels, stored as the lowest height and the step.
    v->VerticalSystem = 1;
    float spacing = 0.0f;
    for (int k = 0; k < nl; ++k) {
        v->VertArgs[k] = heights[k];
        if (k == 1) {
            spacing = heights[1] - heights[0];
        } else if (k > 1) {
            const float step = heights[k] - heights[k - 1];
            if (step != spacing) v->VerticalSystem = 2;
        }
    }
    if (v->VerticalSystem == 1) {
        // One level defines no spacing; 1.0 keeps the descriptor valid.
        v->VertArgs[1] = nl > 1 ? spacing : 1.0f;
    }

    for (int i = 0; i < numvars; ++i) {
        set_name(v->VarName[i], names + 8 * i, 8);
        v->MinVal[i] = minval[i];
        v->MaxVal[i] = maxval[i];
    }
    for (int i = 0; i < capacity; ++i) {
        v->TimeStamp[i] = mrvSecondsToHHMMSS(seconds[i]);
        v->DateStamp[i] = mrvDaysToYYDDD(days[i]);
    }
    // Only the first step's boundaries are kept: the grid does not move.
    if (capacity > 0) {
        v->ProjArgs[0] = north[0];
        v->ProjArgs[1] = west[0];
    }

    const int64_t n = static_cast<int64_t>(nr) * nc * nl;
    int64_t recsize = 8 * static_cast<int64_t>(nl) + code_area(n);
    if (format == compmrv_sized_quarn) recsize += 8;
    for (int i = 0; i < numvars; ++i) v->GridSize[i] = static_cast<int32_t>(recsize);
    v->SumGridSizes = static_cast<int32_t>(recsize * numvars);
    v->FirstGridPos = 36 + 4 * nl + 16 * numvars + 16 * capacity;
    return 1;
}

}  // namespace

int read_comp_header(int fd, mrvstruct *v) {
    if (lseek(fd, 0, SEEK_SET) < 0) {
        print_eof();
        return 0;
    }
    int32_t id;
    if (!read_int4(fd, &id)) {
        print_eof();
        return 0;
    }
    v->FileFormat = id;
    const uint32_t format = static_cast<uint32_t>(id);
    int ok;
    if (format == compmrv_fixed_300 || format == compmrv_fixed_400) {
        ok = read_fixed_header(fd, v, format);
    } else if (format == compmrv_sized || format == compmrv_sized_quarn) {
        ok = read_sized_header(fd, v, format);
    } else {
        mrv_message(MRV_ENOTMRV, "Error: not a mrv file\n");
        return 0;
    }
    if (!ok) return 0;
    v->CompressMode = 1;
    v->Projection = 1;
    std::memset(v->FileVersion, 0, sizeof v->FileVersion);
    return 1;
}

int read_comp_grid(mrvstruct *v, int time, int var, float *ga, float *gb, unsigned char *compdata) {
    const int fd = v->FileDesc;
    const uint32_t format = static_cast<uint32_t>(v->FileFormat);
    const int nl = v->Nl[var];
    if (lseek(fd, static_cast<off_t>(grid_position(v, time, var)), SEEK_SET) < 0) return 0;

    // Every read is checked: a file that ends inside a record fails like a
    // short read of its codes, without a message.
    if (format == compmrv_sized_quarn) {
        int32_t numbers[2];
        if (!read_ints(fd, numbers, 2)) return 0;
        v->QuarnFile[time][var] = static_cast<int16_t>(numbers[0]);
        v->QuarnGrid[time][var] = static_cast<int16_t>(numbers[1]);
    }
    if (format == compmrv_fixed_300 || format == compmrv_fixed_400) {
        float ab[2];
        if (!read_floats(fd, ab, 2)) return 0;
        for (int i = 0; i < nl; ++i) {
            ga[i] = ab[0];
            gb[i] = ab[1];
        }
    } else {
        if (!read_floats(fd, ga, nl) || !read_floats(fd, gb, nl)) return 0;
    }
    // A stored code s stands for (s - b) / a; the code s + 128 of the current
    // packing gives the same value with these ga and gb.
    for (int i = 0; i < nl; ++i) {
        const double a = ga[i], b = gb[i];
        if (a == 0.0) {
            ga[i] = 0.0f;
            gb[i] = 0.0f;
        } else {
            ga[i] = static_cast<float>(1.0 / a);
            gb[i] = static_cast<float>(-(b + 128.0) / a);
        }
    }

    const int64_t n = static_cast<int64_t>(v->Nr) * v->Nc * nl;
    if (read_block(fd, compdata, static_cast<int>(n), 1) != n) return 0;
    for (int64_t i = 0; i < n; ++i) compdata[i] = static_cast<unsigned char>(compdata[i] + 128);
    return 1;
}
