// format.h - the facts of the mrv format, named once for the library's files.
// What callers need as well (the missing mark and value, the valid
// compression modes) is public in mrv.h; this header adds the rest.
// Included by the library, the plug-in, the tools, the converters and the
// fuzz seeds (filelib/includers.txt, which ./dev check holds to).
#ifndef MRV_FORMAT_H
#define MRV_FORMAT_H

#include <cstdint>

#include "../mrv.h"

namespace mrvformat {

// Missing values: written values at or above the mark are missing; missing
// points of 1- and 2-byte grids read back as the value.
constexpr float missing_mark = MRV_MISSING_MARK;
constexpr float missing_value = MRV_MISSING_VALUE;

constexpr bool valid_compress_mode(int mode) { return MRV_VALID_COMPRESSMODE(mode); }

// Modes 1 and 2 pack each value into a code with a scale and an offset per
// level; mode 4 stores the reals themselves.
constexpr bool packed_mode(int mode) { return mode == 1 || mode == 2; }

// Codes of the packed modes: 0..top carry data, missing marks a missing point.
constexpr unsigned top_code(int mode) { return mode == 1 ? 254u : 65534u; }
constexpr unsigned missing_code(int mode) { return mode == 1 ? 255u : 65535u; }

// Before its code is truncated, a value is moved up by this much, or by half
// the level's step when that is less: so a value comes back within one step,
// and a field of small values (precipitation, humidity) keeps its precision.
constexpr double code_shift = 0.0001;

// One-byte levels whose offset sits on the lattice at or just below zero
// decode a would-be zero as a small positive value: that value is the
// level's step times near_zero_fraction, for steps above near_zero_step.
constexpr double near_zero_step = 1.0e-10;
constexpr double near_zero_fraction = 1.0e-6;

// Projection arguments each projection carries (0 generic linear,
// 1 cylindrical equidistant, 2 Lambert conformal, 3 stereographic,
// 4 rotated equidistant); -1 for an unknown projection.
constexpr int projection_arg_count(int projection) {
    switch (projection) {
        case 0: return 4;
        case 1: return 4;
        case 2: return 6;
        case 3: return 5;
        case 4: return 7;
        default: return -1;
    }
}

// Level values are km: lengths in metres are multiplied by this factor in
// single precision.
constexpr float metres_to_km = 0.001f;

// Fixed text widths of the descriptor and the header, taken from the
// descriptor's fields so that the public record holds the numbers.
constexpr int varname_width = int(sizeof mrvstruct{}.VarName[0]);  // at most 9 characters and a NUL
constexpr int units_width = int(sizeof mrvstruct{}.Units[0]);  // at most 19 characters and a NUL
constexpr int version_width = int(sizeof mrvstruct{}.FileVersion);  // FileVersion field

// The version text this library writes; a file of a later version is read
// with a warning.
constexpr char current_version[] = "4.3";

// Reserved bytes behind a new header, so a rewritten header never moves the grids.
constexpr int32_t header_reserve = 10000;

// Identifying first words of the older compmrv format's four variants.
constexpr uint32_t compmrv_fixed_300 = 0x80808080u;    // 300 steps, 20 names
constexpr uint32_t compmrv_fixed_400 = 0x80808081u;    // 400 steps, 30 names
constexpr uint32_t compmrv_sized = 0x80808082u;        // sized arrays, scales per level
constexpr uint32_t compmrv_sized_quarn = 0x80808083u;  // as above, with Quarn numbers
constexpr bool is_compmrv_id(uint32_t id) {
    return id >= compmrv_fixed_300 && id <= compmrv_sized_quarn;
}

}  // namespace mrvformat

#endif
