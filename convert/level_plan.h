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

#include "bridge_messages.h"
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

// The vertical axes of one export presented together: each as present_z
// does, and when one pressure axis falls to 0 mb, every pressure axis runs
// increasing and backward as that one does, so that their levels merge
// into one list (a pressure axis that stops short of 0 mb joins one that
// reaches it).
std::vector<presented_z> present_levels(const std::vector<coordinate_axis> &axes);

// What an export's axes of more than one level hold, for what the file
// keeps after the merge.
struct level_kinds {
    bool pressures = false;      // every such axis in mb
    bool dimensionless = false;  // some without a length or pressure unit
    bool downward = false;       // some of those with positive = "down"
};
level_kinds kinds_of(const std::vector<presented_z> &z);

// The merged levels (vertical system and arguments, the first in_use in
// use) as the file keeps them: pressures that fall to 0 mb, which the
// merge holds as generic levels, become the pressure system with its
// arguments in mb; evenly spaced levels without a unit become the generic
// system (bottom and increment), with their own values back where the
// merge held them negated.  False when levels without a unit are not
// evenly spaced (they stay as they are; uneven_levels_warning says so).
bool keep_merged_levels(const level_kinds &k, int in_use, int *vertical, float *vert_args);
std::string uneven_levels_warning(const level_kinds &k);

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

// The file's levels; false with *why when the merge refuses (and *code,
// when given: limit for more levels than the file holds, cannot_represent
// for levels that do not follow one another).
bool plan_levels(const std::string &input, const std::vector<std::string> &names,
                 const std::vector<coordinate_axis> &axes, level_result *out, std::string *why,
                 problem *code = nullptr);

}  // namespace ncb

#endif
