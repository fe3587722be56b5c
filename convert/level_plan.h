// level_plan.h - the variables' vertical axes as the file's levels: each
// axis brought to the units the export knows (m, km, cm, mb; other lengths
// in km and other pressures in mb, read with UDUNITS-2 in units.h; no unit
// "1"), a single level placed on another variable's
// equal level, then the export's own level merge (plugin/rules.h) with its
// choice of vertical system, and evenly spaced levels without a unit
// marked as the file's generic levels.
#ifndef MRV_NCB_LEVEL_PLAN_H
#define MRV_NCB_LEVEL_PLAN_H

#include <string>
#include <vector>

#include "mrv.h"
#include "source.h"

namespace ncb {

// One vertical axis as the export takes it (the same presentation the
// plug-in route hands the host).
struct presented_z {
    bool present = false;
    std::vector<double> values;  // lengths and no-unit levels increasing; pressures as stored
    std::string units;           // "m", "km", "cm", "mb", "1", or the source's own text
    bool backward = false;       // grows downward (positive = "down", or a depth by its name)
    bool dimensionless = false;
    bool reversed = false;  // values run opposite to the source's order
    std::string name;
};
presented_z present_z(const coordinate_axis &z);

// A single level is placed at the level of another variable of more
// levels (same unit family) that has its value; `placed_at` is that
// variable's index and `placed_value` the coordinate, else -1.
struct level_placement {
    int placed_at = -1;
    double placed_value = 0.0;
};
// Single levels placed on other variables' levels; the ones that cannot be
// are named through say().
std::vector<level_placement> place_single_levels(const std::string &input,
                                                 const std::vector<std::string> &names,
                                                 const std::vector<presented_z> &z);

struct level_result {
    int vertical = 0;
    float vert_args[MAXVERTARGS] = {};  // pressures in mb for system 3
    std::vector<int> nl, lowlev;
    // Per variable, per file level (from its lowest): the index of the
    // source's Z value it comes from.
    std::vector<std::vector<size_t>> source_level;
};

// The file's levels; false with *why when the merge refuses.
bool plan_levels(const std::string &input, const std::vector<std::string> &names,
                 const std::vector<coordinate_axis> &axes, level_result *out, std::string *why);

}  // namespace ncb

#endif
