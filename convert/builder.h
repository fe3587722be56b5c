// builder.h - the dataset builder: a source's description (source.h) made
// into the file's descriptor, by the same rules for every source: the
// variables that share the first one's grid (at most MAXVARS), the
// projection from the CF grid mapping, the time steps and their stamps,
// the merged levels, names and units as the file keeps them, and where
// each grid point of each variable lies among the stored values.
#ifndef MRV_NCB_BUILDER_H
#define MRV_NCB_BUILDER_H

#include <memory>
#include <string>
#include <vector>

#include "bridge_messages.h"
#include "decode.h"
#include "friends/format.h"
#include "mrv.h"
#include "source.h"
#include "time_steps.h"

namespace ncb {

struct build_options {
    time_options time;
    int bytes = 1;       // storage mode: 1, 2 or 4 bytes a point
    bool named = false;  // the variables were named by the caller (-v)
    size_t max_variables = MAXVARS;
    int min_points = 2;  // fewest points on X and on Y
};

struct descriptor_deleter {
    void operator()(mrvstruct *v) const { mrvFreeStruct(v); }
};
using descriptor_ptr = std::unique_ptr<mrvstruct, descriptor_deleter>;

struct variable_plan {
    size_t source = 0;  // index in dataset::variables
    bool timed = false;
    grid_placement place;
    // Per file level (from its lowest): the index of the source's Z value.
    std::vector<size_t> source_level;
};

struct build_plan {
    descriptor_ptr desc;  // filled, not yet created
    std::vector<variable_plan> vars;
    file_steps steps;
    // Of the variables a source describes, the ones kept (in order).
    std::vector<size_t> kept;
};

// Fills *plan from the dataset; false with *why when a rule refuses, its
// code what the refusing rule judges: usage for variables named together
// that cannot share a file, limit for what is beyond the file's limits,
// cannot_represent for the grids, times and levels it cannot describe.
// Skipped variables and warnings go through say().
bool build_dataset(const dataset &d, const build_options &o, build_plan *plan, refusal *why);
// The same with the text alone.
bool build_dataset(const dataset &d, const build_options &o, build_plan *plan, std::string *why);

// Which variables of d are exported: the ones on the first variable's grid
// (others named as skipped, unless the caller named them all, which is
// refused), at most o.max_variables.  Shared with the plug-in route.
bool choose_variables(const dataset &d, const build_options &o, std::vector<size_t> *kept,
                      std::string *why);

// Of the variables kept, the ones whose levels are of the first
// multi-level variable's family (heights or depths, pressures, no unit);
// the others are named as skipped, or refused when the caller named them
// all.  Shared with the plug-in route.
bool keep_one_level_family(const dataset &d, const build_options &o, std::vector<size_t> *kept,
                           std::string *why);

// Variable v on grid g has at least o.min_points in X and in Y and no more
// rows and columns than the file holds; false with *why otherwise (and
// *code, when given: cannot_represent for too few points, limit for too
// many).  Shared with the plug-in route.
bool check_grid_points(const source_variable &v, const horizontal_grid &g, const build_options &o,
                       std::string *why, problem *code = nullptr);

// At most MAXTIMES steps; false with *why (a limit, with the options that
// select fewer) otherwise.  Shared with the plug-in route.
bool check_step_count(size_t count, std::string *why);

// Texts the file keeps shorter than given are named through say(), and
// names that would be stored alike (for a caller that cannot rename them).
void warn_about_texts(const std::vector<std::string> &names, const std::vector<std::string> &units);
// Units the file keeps shorter than given are named through say().
void warn_about_units(const std::vector<std::string> &names, const std::vector<std::string> &units);

// The widest name and unit texts the file keeps, and the name as stored.
constexpr size_t stored_name_width = static_cast<size_t>(mrvformat::varname_width - 1);
constexpr size_t stored_units_width = static_cast<size_t>(mrvformat::units_width - 1);
std::string stored_name(const std::string &name);

// The names as the file keeps them, each unique: a name stored like an
// earlier one (one GRIB shortName on two level types, names alike in their
// first 9 characters) ends in "_2" ("_3", ...) instead, said in a note
// against `source` through say().
std::vector<std::string> unique_stored_names(const std::string &source,
                                             const std::vector<std::string> &names);

}  // namespace ncb

#endif
