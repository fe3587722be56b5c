// host_grid.h - a variable of the source reader's description (source.h)
// as the stand-in host receives it: its axes presented the way the
// plug-in wants them (X and Y increasing, levels in the host's units) and
// its values decoded by the converter core's rules (decode.h) into the
// host's order, X fastest, then Y, Z, T.
#ifndef MRV_NCB_HOST_GRID_H
#define MRV_NCB_HOST_GRID_H

#include <cstddef>
#include <string>
#include <vector>

#include "mrv.h"
#include "nc_read.h"
#include "decode.h"
#include "level_plan.h"
#include "source.h"

namespace ncb {

// One axis as the host receives it.
struct axis_data {
    bool present = false;
    std::vector<double> coords;  // in the order presented to the host
    std::string name, units;
    bool backward = false;  // positive = "down"
    bool regular = true;
    bool reversed = false;  // presented in the opposite order of the file
    // Z: units that are no length or pressure (sigma, model levels, "1").
    bool dimensionless = false;
    std::string standard_name;
    // T: the calendar, each step's date and time in it and its date text.
    calendar cal = calendar::standard;
    std::vector<civil> times;
    std::vector<std::string> dates;
};

struct grid {
    std::string name, title, units;
    axis_data axes[4];
    size_t count[4] = {1, 1, 1, 1};  // points presented on X, Y, Z, T
    // X fastest, then Y, Z, T; missing points hold `missing`, the mark the
    // host is given (the library's own missing value, so no valid value can
    // be taken for it).  Left empty by present_variable.
    std::vector<float> data;
    float missing = MRV_MISSING_VALUE;
};

// Variable v of d with its axes as the host receives them: X and Y
// increasing, the Z axis as the converter core presents it (z, from
// present_z or, for the variables of one export together, present_levels
// of level_plan.h), the time axis's dates; no values.
void present_variable(const dataset &d, size_t v, const presented_z &z, grid *g);

// How the steps of variable v (described as g by present_variable) are
// decoded into the host's order, X fastest, then Y, Z, with z_planes
// planes per step (at least count[Z]; planes beyond it hold g.missing).
struct host_values {
    size_t v = 0;
    size_t step_values = 0;  // values of one step in the host's array
    size_t planes = 1;
    size_t filled = 0;  // of them decoded from the source, the rest missing
    float missing = MRV_MISSING_VALUE;
    grid_placement place;
    std::vector<float> table;
    std::vector<unsigned char> raw;  // one step as the reader hands it over
    size_t huge = 0;                 // values the rules keep at or above the missing mark, so far
};
bool prepare_host_values(const dataset &d, size_t v, const grid &g, size_t z_planes, host_values *h,
                         std::string *why);
// Step s of the variable read through the reader and decoded into out,
// which holds h.step_values values.  The caller keeps the reader's order
// (steps increasing, every variable of one step before the next).
bool read_host_step(source_reader &reader, const dataset &d, host_values &h, size_t s, float *out,
                    std::string *why);

// One variable of an open file read whole or over a selection, through
// the NetCDF source reader on the file's path and group: present_variable
// and its steps through read_host_step into g->data.
bool read_grid(const nc_file &f, const var_info &v, const selection &sel, grid *g,
               std::string *why);

}  // namespace ncb

#endif
