// source.h - the contract every source reader fills (the NetCDF reader in
// netcdf/, the GRIB reader in grib/): a dataset described in CF terms, and
// its grids handed over one step at a time.  A reader only describes and
// reads; it converts no units, merges no levels, makes no stamps and
// chooses no projection: the core does all of that the same way for every
// reader (units with UDUNITS-2 in units.h, grid mappings with PROJ in
// crs.h, the rest in the dataset builder, builder.h), and the streaming
// writer puts each step's grids into the file as they arrive.  Nothing here
// is specific to one input format.
//
// Stable: fields and functions are added, never renamed or removed.
//
// What a reader promises:
// - describe() fills a `dataset`: the variables with their names, units and
//   description, each on one of the dataset's horizontal grids, each with
//   its own vertical axis (absent, one level, or more) and time axis
//   (absent, or the steps it has), and how its stored values become data
//   (`value_rules`).  Axis values are in the source's own order and units;
//   the selection of the request (regions, time stride) is already applied,
//   levels of depths counted from the lowest (the deepest).
// - read_step(v, s, into) copies the stored values of variable v at its
//   step s (0-based within the selection) into `into`, which holds
//   `variables[v].elements` values of `variables[v].type`, laid out as
//   `variables[v].layout` says.  A variable without a time axis hands the
//   same grid for every s.
// - Who may read what: describe, read_step and fetch_step are called from
//   one thread only, the reading thread (readers such as netCDF-C are not
//   thread-safe), steps in increasing order, every variable of one step
//   before the next step.  A step may also be read in two halves:
//   fetch_step(v, s, into) on the reading thread, then finish_step(into)
//   on any thread, at once with other finishes (each on its own buffer)
//   and with the fetches that follow; the buffer holds the step only when
//   its finish has returned true.  A reader does in finish_step only what
//   is safe on any thread (pread, inflating, byte order), never a call
//   into a library that is not thread-safe.  read_step is the two halves
//   in one.
#ifndef MRV_SOURCE_H
#define MRV_SOURCE_H

#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "bridge_messages.h"
#include "calendar.h"

namespace ncb {

// The type of the stored values a reader hands over.
enum class value_type { i8, u8, i16, u16, i32, u32, i64, u64, f32, f64 };
// Bytes of one stored value.
inline size_t value_size(value_type t) {
    switch (t) {
        case value_type::i8:
        case value_type::u8: return 1;
        case value_type::i16:
        case value_type::u16: return 2;
        case value_type::i32:
        case value_type::u32:
        case value_type::f32: return 4;
        default: return 8;
    }
}

// How stored values become data, decoded the CF way one rule at a time:
// _Unsigned makes byte, short and int values unsigned; then a stored value
// equal to one of `marks` (the first _FillValue, or the type's default fill
// when there is none, and every missing_value), a NaN, or one outside
// valid_min..valid_max is missing; then value * scale + offset.  A result
// beyond the float range is missing too.  A reader whose library decodes
// for it (ecCodes) hands f64 or f32 values with its own missing mark.
struct value_rules {
    bool is_unsigned = false;
    std::vector<double> marks;  // stored values that are missing
    double valid_min = -HUGE_VAL, valid_max = HUGE_VAL;
    double scale = 1.0, offset = 0.0;
};

// One coordinate axis as the source gives it.
struct coordinate_axis {
    bool present = false;
    std::string name;           // of its coordinate variable (or a made-up one)
    std::string units;          // as written: degrees_east, m, ft, hPa, Pa, "days since ..."
    std::string standard_name;  // longitude, grid_latitude, projection_x_coordinate, ...
    std::string long_name;
    // Vertical axes: "up", "down" or empty (then the standard name says the
    // direction: depth down, the rest up).
    std::string positive;
    std::vector<double> values;     // in the source's order, scale and offset applied
    bool single_precision = false;  // stored as float32 (rounding tolerances)
};

// A time axis: each step's date and time in the axis's calendar.
struct time_axis {
    bool present = false;
    std::string name;
    std::string units;  // as written, for messages
    calendar cal = calendar::standard;
    std::vector<civil> times;  // one per selected step
    // The steps' values as written (in `units`), when the source has them.
    std::vector<double> values;
};

// A CF grid mapping.  `name` is its grid_mapping_name: empty when the data
// name none (a plain grid of degrees, or a mapping given by `wkt` alone),
// else e.g. "latitude_longitude", "rotated_latitude_longitude",
// "polar_stereographic", "stereographic", "lambert_conformal_conic"; any
// other is refused by the builder by name.  `parameters` holds the
// mapping's numeric attributes under their CF names (standard_parallel may
// have one or two values; earth_radius, semi_major_axis, semi_minor_axis,
// inverse_flattening describe the figure of the earth).  A GRIB reader
// fills the same names from its keys.  The builder reads the mapping
// through PROJ (crs.h): from its CF attributes when it has a name, else
// from `wkt`.  A grid already in the file's projection
// (read back from an mrv file) has no name and the parameters
// mrv_projection (one value) and mrv_projection_args (the file's
// arguments), its axes numbering the rows from 1 at the north edge and the
// columns from 1 at the west edge.
struct grid_mapping {
    std::string name;
    std::string variable;  // where it came from, for messages
    std::map<std::string, std::vector<double>> parameters;
    std::string wkt;  // the mapping's crs_wkt (or GDAL's spatial_ref), empty when none

    bool has(const std::string &key) const {
        const auto it = parameters.find(key);
        return it != parameters.end() && !it->second.empty();
    }
    // The first value of a parameter, `fallback` when it is absent.
    double get(const std::string &key, double fallback) const {
        const auto it = parameters.find(key);
        return it == parameters.end() || it->second.empty() ? fallback : it->second.front();
    }
};

// A horizontal grid: its two axes (x the columns' axis, y the rows'), its
// grid mapping, and 2-D latitudes and longitudes when the source has them.
struct horizontal_grid {
    coordinate_axis x, y;
    grid_mapping mapping;
    // Degrees at point (i, j) of the axes' values, index i + nx * j; empty
    // when the source has no such auxiliary coordinates.  They serve as a
    // check of the projection's grid points and are never exported.
    std::vector<double> lat, lon;
    std::string lat_name, lon_name;
    // The source says its latitudes are a Gaussian grid's (GRIB); readers
    // that cannot tell leave it false and the builder judges the spacing.
    bool gaussian = false;
};

// Where the stored values of one step lie in the buffer read_step fills:
// point (i, j, k) of the x, y and z axes' values (in the source's order)
// is element offset + i * stride[0] + j * stride[1] + k * stride[2].
struct step_layout {
    ptrdiff_t offset = 0;
    ptrdiff_t stride[3] = {1, 0, 0};
};

struct source_variable {
    std::string name, long_name, units;
    size_t grid = 0;    // index into dataset::grids
    coordinate_axis z;  // absent, or one value (a single level), or more
    time_axis t;        // absent: the same grid at every step
    value_type type = value_type::f32;
    value_rules rules;
    step_layout layout;
    size_t elements = 0;  // stored values of one step
};

// What a caller asks of a reader.
struct index_range {
    bool set = false;
    size_t lo = 1, hi = 1;  // 1-based and inclusive, in the source's order
};
struct source_request {
    std::vector<std::string> names;  // variables to describe; empty: every grid
    index_range range[4];            // x, y, z, t
    size_t stride_t = 1;             // every stride_t-th step of the range
};

struct dataset {
    std::string source;  // the input's path, for messages
    std::vector<horizontal_grid> grids;
    std::vector<source_variable> variables;
    // Variables the reader left out, each with the reason ("'x' is not a
    // grid: ..."); the caller names them.
    std::vector<std::string> skipped;
    // When no variable was found: what the reader can say about where the
    // data are instead (the groups of a NetCDF-4 file); empty otherwise.
    std::string none_found;
};

// A reader of one input format.  (Converters may use small interfaces;
// the library and the plug-in do not.)
//
// Refusals come as a `refusal` (bridge_messages.h): the text to show and
// the code of what went wrong, so that callers branch on the code, never on
// the wording: not_this_format for an input of another format, damaged for
// a damaged or truncated one, system with its errno when the system refuses
// an open or a read, limit for sizes beyond what the reader takes,
// cannot_represent for what an mrv file cannot hold, usage for a request
// the input cannot answer (a variable, group or range it does not have).
// A record per call rather than a code kept by the reader, since
// finish_step runs on several threads at once.  The overloads with a plain
// text are for callers that only show it.
class source_reader {
public:
    virtual ~source_reader() = default;
    // Describes the request's variables; false with *why on failure.
    virtual bool describe(const source_request &request, dataset *out, refusal *why) = 0;
    // Stored values of variable v at step s; false with *why on failure.
    virtual bool read_step(size_t v, size_t s, void *into, refusal *why) = 0;
    // The first half of read_step (on the reading thread) and the second
    // (on any thread); a reader that does not split its reads does it all
    // in the first.
    virtual bool fetch_step(size_t v, size_t s, void *into, refusal *why) {
        return read_step(v, s, into, why);
    }
    virtual bool finish_step(void *into, refusal *why) {
        (void)into, (void)why;
        return true;
    }
    // The scales (ga, gb per level) that the values of v at step s, just
    // read, were unpacked with from an mrv file, one per value of the
    // variable's z axis in its order (one without a z axis): true when the
    // source has them, so that the grid is stored by the same codes where
    // its values lie on them.  Readers of other formats have none.
    virtual bool step_scales(size_t v, size_t s, float *ga, float *gb) {
        (void)v;
        (void)s;
        (void)ga;
        (void)gb;
        return false;
    }

    bool describe(const source_request &request, dataset *out, std::string *why) {
        return text_only(why, [&](refusal *r) { return describe(request, out, r); });
    }
    bool read_step(size_t v, size_t s, void *into, std::string *why) {
        return text_only(why, [&](refusal *r) { return read_step(v, s, into, r); });
    }
    bool fetch_step(size_t v, size_t s, void *into, std::string *why) {
        return text_only(why, [&](refusal *r) { return fetch_step(v, s, into, r); });
    }
    bool finish_step(void *into, std::string *why) {
        return text_only(why, [&](refusal *r) { return finish_step(into, r); });
    }
};

}  // namespace ncb

#endif
