// facts.cpp - the format's numbers for callers that cannot read mrv.h or
// format.h (bindings through a foreign-function interface), so that they
// restate none of them; and the scales of a stored grid without its codes,
// which a binding that rewrites a file in its own packing needs of every grid.
#include <cstdint>
#include <unistd.h>

#include "mrv.h"
#include "binio.h"
#include "friends/format.h"
#include "friends/tool_access.h"
#include "private/internal.h"

namespace {

uint32_t big_endian_word(const unsigned char *b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

}  // namespace

extern "C" {

const char *mrvVersionString(void) { return MRV_VERSION_STRING; }

float mrvMissingMark(void) { return mrvformat::missing_mark; }

float mrvMissingValue(void) { return mrvformat::missing_value; }

int mrvMissingCode(int compressmode) {
    if (!mrvformat::packed_mode(compressmode)) return -1;
    return static_cast<int>(mrvformat::missing_code(compressmode));
}

int mrvProjectionArgCount(int projection) { return mrvformat::projection_arg_count(projection); }

float mrvMetresToKm(void) { return mrvformat::metres_to_km; }

int mrvFileKind(const void *start, int n) {
    if (!start || n < 4) return 0;
    const unsigned char *b = static_cast<const unsigned char *>(start);
    const bool have_length = n >= 8;
    const auto first = static_cast<int32_t>(big_endian_word(b));
    const auto length = have_length ? static_cast<int32_t>(big_endian_word(b + 4)) : 0;
    switch (kind_of_start(first, have_length, length)) {
        case file_kind::mrv: return 1;
        case file_kind::compmrv: return 2;
        case file_kind::other: break;
    }
    return 0;
}

int mrvReadGridScales(mrvstruct *v, int time, int var, float *ga, float *gb) {
    if (!time_ok(v, time)) {
        mrv_message(MRV_EBADARG, "Error in mrvReadGridScales: bad timestep argument (%d)\n", time);
        return 0;
    }
    if (!var_ok(v, var)) {
        mrv_message(MRV_EBADARG, "Error in mrvReadGridScales: bad var argument (%d)\n", var);
        return 0;
    }
    if (grid_shape_faults(v, var) != 0) {
        mrv_message(MRV_EINVALID, "Error in mrvReadGridScales: bad grid shape\n");
        return 0;
    }
    // The older format keeps its scales elsewhere; mrvReadCompressedGrid gives them.
    if (v->FileFormat != 0) {
        mrv_message(MRV_ESTATE, "Error in mrvReadGridScales: not a file of the current format\n");
        return 0;
    }
    const int nl = v->Nl[var];
    const off_t pos = static_cast<off_t>(grid_position(v, time, var));
    const bool ok = lseek(v->FileDesc, pos, SEEK_SET) >= 0 &&
                    read_float4_array(v->FileDesc, ga, nl) == nl &&
                    read_float4_array(v->FileDesc, gb, nl) == nl;
    if (!ok) {
        mrv_message(MRV_EDAMAGED, "Error in mrvReadGridScales: read failed, bad file?\n");
        return 0;
    }
    return 1;
}

}  // extern "C"
