// builder.cpp - the dataset builder (builder.h), in named steps.
#include "builder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "bridge_messages.h"
#include "friends/format.h"
#include "friends/plugin_hooks.h"
#include "level_plan.h"
#include "level_rules.h"
#include "projection.h"
#include "units.h"

namespace ncb {

// Turns a described dataset into a build plan: the mrv descriptor, and for each kept variable the
// offsets and strides that lead from a stored point to its source value. build_dataset runs the
// steps in a fixed order, since each relies on the ones before: variables are narrowed to one grid
// and one level family, then come point counts, projection, time steps, levels and names. The
// first step that fails ends the build with a reason and a problem code. Lists built along the way
// share one index, the position in kept, and names are cut to the stored width by the same
// function throughout.
std::string stored_name(const std::string &name) { return name.substr(0, stored_name_width); }

namespace {

std::string xy_text(const horizontal_grid &g) {
    return std::to_string(g.x.values.size()) + " x " + std::to_string(g.y.values.size());
}

// An axis's values from west to east or south to north, as the file
// places them.
std::vector<double> increasing(const std::vector<double> &v) {
    // Only the two ends are compared, so the values must already run one way: 50, 40, 30 becomes
    // 30, 40, 50, while a single value stays as it is.
    if (v.size() > 1 && v.back() < v.front()) return std::vector<double>(v.rbegin(), v.rend());
    return v;
}

// An axis of one point has no direction and counts as running up, so two such axes are never taken
// as opposed.
bool runs_up(const std::vector<double> &v) { return v.size() < 2 || v.back() > v.front(); }

// Grids whose points lie at the same places are one grid, whichever way
// their axes run.
bool same_grid(const dataset &d, size_t a, size_t b) {
    if (a == b) return true;
    const horizontal_grid &ga = d.grids[a], &gb = d.grids[b];
    // The values must be equal exactly, without a tolerance, and the mapping's name and parameters
    // must match too. Direction is dropped here and made good later in place_points.
    return increasing(ga.x.values) == increasing(gb.x.values) &&
           increasing(ga.y.values) == increasing(gb.y.values) &&
           ga.mapping.name == gb.mapping.name && ga.mapping.parameters == gb.mapping.parameters;
}

// Clears the whole field and copies at most width - 1 bytes, so the text always ends in a zero:
// with a width of 10, a text of 12 characters keeps its first 9. The width must be at least 1.
void copy_text(char *dst, size_t width, const std::string &src) {
    std::memset(dst, 0, width);
    std::memcpy(dst, src.data(), src.size() < width - 1 ? src.size() : width - 1);
}

}  // namespace

// Too few points is something the format cannot represent, while too many is a limit that a
// smaller region can meet, hence the two codes. The longitude axis is judged first, and only the
// first failure is reported. code may be null and is left alone on success.
bool check_grid_points(const source_variable &v, const horizontal_grid &g, const build_options &o,
                       std::string *why, problem *code) {
    const coordinate_axis *axes[2] = {&g.x, &g.y};
    const char *word[2] = {"longitude", "latitude"};
    const size_t most[2] = {MAXCOLUMNS, MAXROWS};
    const char *what[2] = {"columns", "rows"};
    const char *option[2] = {"--x", "--y"};
    for (int a = 0; a < 2; ++a) {
        const size_t n = axes[a]->values.size();
        if (n < static_cast<size_t>(o.min_points)) {
            if (code) *code = problem::cannot_represent;
            *why = "'" + v.name + "' has " + std::to_string(n) + " point" + (n == 1 ? "" : "s") +
                   " on its " + word[a] + " axis '" + axes[a]->name +
                   "'; an mrv grid needs at least " + std::to_string(o.min_points);
            return false;
        }
        if (n > most[a]) {
            if (code) *code = problem::limit;
            *why = "'" + v.name + "' has " + std::to_string(n) + " points on its " + word[a] +
                   " axis '" + axes[a]->name + "', more than the " + std::to_string(most[a]) + " " +
                   what[a] + " an mrv grid holds; export a part with " + option[a] + " LO:HI";
            return false;
        }
    }
    return true;
}

// A grid given in the file's own projection (as read back from an mrv
// file: the parameters mrv_projection and mrv_projection_args, its axes
// the rows numbered from 1 at the north edge and the columns from 1 at the
// west edge, in either order): the projection as it was, so that a
// re-written file keeps it exactly.
static bool file_projection(const std::string &name, const horizontal_grid &g,
                            projection_result *out, std::string *why) {
    // A missing number becomes -1, which the range test below rejects like any other bad value.
    const double number = g.mapping.get("mrv_projection", -1.0);
    const auto args = g.mapping.parameters.find("mrv_projection_args");
    // The range is tested before the cast, so a NaN or a huge number never reaches it; 2.5 fails
    // the floor test and gives -1 as well.
    const int p =
        number >= 0 && number <= 4 && number == std::floor(number) ? static_cast<int>(number) : -1;
    // p is tested first, so mrvProjectionArgCount sees only 0 to 4. The upper bound on the
    // argument count keeps the copy below inside out->args.
    if (p < 0 || args == g.mapping.parameters.end() ||
        args->second.size() < static_cast<size_t>(mrvProjectionArgCount(p)) ||
        args->second.size() > MAXPROJARGS) {
        *why = "'" + name + "': mrv_projection " + std::to_string(number) + " with " +
               std::to_string(args == g.mapping.parameters.end() ? 0 : args->second.size()) +
               " mrv_projection_args is no projection of the format";
        return false;
    }
    *out = projection_result();
    out->projection = p;
    for (size_t k = 0; k < args->second.size(); ++k)
        out->args[k] = static_cast<float>(args->second[k]);
    const coordinate_axis *axes[2] = {&g.x, &g.y};
    const char *what[2] = {"columns", "rows"};
    for (int a = 0; a < 2; ++a) {
        const std::vector<double> &v = axes[a]->values;
        const size_t n = v.size();
        // Both stay true for a single point numbered 1, and forward then wins. The comparison is
        // exact, so a part cut from a larger grid, numbered 5 to 9 for example, is refused.
        bool forward = true, backward = true;
        for (size_t i = 0; i < n; ++i) {
            forward = forward && v[i] == static_cast<double>(i + 1);
            backward = backward && v[i] == static_cast<double>(n - i);
        }
        if (!forward && !backward) {
            *why = "'" + name + "': in the file's projection " + std::to_string(p) + " its " +
                   what[a] + " '" + axes[a]->name + "' must be numbered 1 to " + std::to_string(n) +
                   " (in either order)";
            return false;
        }
        // Stored order starts at number 1, wherever that lies in the source. For the values 3, 2,
        // 1 the first index is 2 and the step -1, so indices 2, 1, 0 are read.
        const size_t first = forward ? 0 : n - 1;
        const ptrdiff_t step = forward ? 1 : -1;
        if (a == 0) {
            out->nc = static_cast<int>(n);
            out->column_first = first;
            out->column_step = step;
        } else {
            out->nr = static_cast<int>(n);
            out->row_first = first;
            out->row_step = step;
        }
    }
    return true;
}

// Exactly MAXTIMES steps still fit; one more is refused.
bool check_step_count(size_t count, std::string *why) {
    if (count <= MAXTIMES) return true;
    *why = "the selection has " + std::to_string(count) + " time steps, more than the " +
           std::to_string(MAXTIMES) +
           " an mrv file holds; export fewer steps with --t LO:HI or --stride-t N";
    return false;
}

// The first described variable sets the grid, and it matches itself, so kept is never empty on
// success. It holds indices into d.variables in their described order.
bool choose_variables(const dataset &d, const build_options &o, std::vector<size_t> *kept,
                      std::string *why) {
    kept->clear();
    // A reason supplied with the dataset is preferred to the general one.
    if (d.variables.empty()) {
        *why = d.none_found.empty() ? "no variable with a longitude and a latitude axis to export"
                                    : d.none_found;
        return false;
    }
    const source_variable &first = d.variables[0];
    for (size_t m = 0; m < d.variables.size(); ++m) {
        const source_variable &v = d.variables[m];
        if (same_grid(d, first.grid, v.grid)) {
            kept->push_back(m);
            continue;
        }
        const std::string text = "'" + v.name + "' lies on another grid (" +
                                 xy_text(d.grids[v.grid]) + " points) than '" + first.name + "' (" +
                                 xy_text(d.grids[first.grid]) + ")";
        if (o.named) {
            *why = text + "; an mrv file holds one grid: export them into separate files";
            return false;
        }
        say(d.source, "skipped: " + text);
    }
    // The cap comes after the grid test, so variables skipped for their grid use up no places.
    // With a cap of 30 and 33 left, indices 30 to 32 of kept are listed as left out.
    if (kept->size() > o.max_variables) {
        std::string left;
        for (size_t k = o.max_variables; k < kept->size(); ++k)
            left += (left.empty() ? "'" : ", '") + d.variables[(*kept)[k]].name + "'";
        say(d.source, std::to_string(kept->size()) + " variables found, exporting the first " +
                          std::to_string(o.max_variables) +
                          " (name others with -v); left out: " + left);
        kept->resize(o.max_variables);
    }
    return true;
}

// The first variable with several levels sets the family, and later ones with several levels must
// share it. Since that first one stays, a list that was not empty does not become empty.
bool keep_one_level_family(const dataset &d, const build_options &o, std::vector<size_t> *kept,
                           std::string *why) {
    std::vector<size_t> out;
    const source_variable *first = nullptr;
    level_family ff = length_family;
    for (size_t k : *kept) {
        const source_variable &v = d.variables[k];
        const presented_z z = present_z(v.z);
        // A variable without levels, or with just one, neither sets nor breaks the family. Among
        // one on pressure levels, one on a single level and one on heights, only the third is
        // skipped or refused.
        if (z.present && z.values.size() > 1) {
            const level_family f = family_of(z.units);
            if (!first) {
                first = &v;
                ff = f;
            } else if (f != ff) {
                const std::string text = other_family_text(v.name, f, first->name, ff);
                if (o.named) {
                    *why = text + ": export them into separate files";
                    return false;
                }
                say(d.source, "skipped: " + text);
                continue;
            }
        }
        out.push_back(k);
    }
    *kept = out;
    return true;
}

// Gives one stored name for each name, in the same order, with no two alike. A name whose cut form
// is taken gets _2, _3 and so on until one is free. The result is registered too, so a later name
// that would be cut to it must also move aside.
std::vector<std::string> unique_stored_names(const std::string &source,
                                             const std::vector<std::string> &names) {
    std::vector<std::string> out;
    std::map<std::string, std::string> taken;  // stored name -> the name it came from
    for (const std::string &name : names) {
        std::string stored = stored_name(name);
        const auto earlier = taken.find(stored);
        if (earlier != taken.end()) {
            for (int k = 2;; ++k) {
                char suffix_text[16];
                std::snprintf(suffix_text, sizeof suffix_text, "_%d", k);
                const std::string suffix = suffix_text;
                // The name is shortened to make room for the suffix, so the candidate still fits
                // the field. If the width were 9, "temperature_max" arriving after "temperature"
                // would become "tempera_2".
                const std::string candidate =
                    name.substr(0, stored_name_width - suffix.size()) + suffix;
                if (!taken.count(candidate)) {
                    say(source,
                        "note: " +
                            (earlier->second == name
                                 ? "two variables are named '" + name + "'; the second"
                                 : "'" + name + "'") +
                            " is stored as '" + candidate + "'" +
                            (earlier->second == name ? std::string()
                                                     : ", since '" + earlier->second +
                                                           "' is stored as '" + stored + "'"));
                    stored = candidate;
                    break;
                }
            }
        }
        // Registered under the final form but with the full name as its value, so that a later
        // clash can say which variable came first.
        taken.emplace(stored, name);
        out.push_back(stored);
    }
    return out;
}

// Only reports; the cut itself is made in fill_descriptor. names and units must run in parallel.
void warn_about_units(const std::vector<std::string> &names,
                      const std::vector<std::string> &units) {
    for (size_t m = 0; m < units.size(); ++m)
        if (units[m].size() > stored_units_width)
            say("", "warning: the units of '" + names[m] + "' are cut to " +
                        std::to_string(stored_units_width) + " characters: '" +
                        units[m].substr(0, stored_units_width) + "'");
}

// Compares each pair once and renames nothing, unlike unique_stored_names. Three names with the
// same cut form give three warnings.
void warn_about_texts(const std::vector<std::string> &names,
                      const std::vector<std::string> &units) {
    for (size_t a = 0; a < names.size(); ++a)
        for (size_t b = a + 1; b < names.size(); ++b)
            if (stored_name(names[a]) == stored_name(names[b]))
                say("", "warning: '" + names[a] + "' and '" + names[b] + "' are both stored as '" +
                            stored_name(names[a]) + "'");
    warn_about_units(names, units);
}

namespace {

// The descriptor of the file: counts, names and units, stamps, projection
// and levels.
void fill_descriptor(mrvstruct *v, const file_steps &steps, const projection_result &proj,
                     const level_result &levels, const std::vector<std::string> &stored,
                     const std::vector<std::string> &units, int bytes) {
    const size_t n = stored.size();
    v->NumTimes = static_cast<int>(steps.count);
    v->NumVars = static_cast<int>(n);
    v->Nr = proj.nr;
    v->Nc = proj.nc;
    for (size_t m = 0; m < n; ++m) {
        v->Nl[m] = levels.nl[m];
        v->LowLev[m] = levels.lowlev[m];
        copy_text(v->VarName[m], sizeof v->VarName[m], stored[m]);
        // Units are cut to the stored width before copy_text applies the limit of the field, so
        // the stored text agrees with the one shown in the warning.
        copy_text(v->Units[m], sizeof v->Units[m], units[m].substr(0, stored_units_width));
    }
    for (size_t t = 0; t < steps.count; ++t) {
        // Without a date the one step is stamped 0 and 0.
        v->DateStamp[t] = steps.dated ? steps.datestamp[t] : 0;
        v->TimeStamp[t] = steps.dated ? steps.timestamp[t] : 0;
    }
    v->CompressMode = bytes;
    v->Projection = proj.projection;
    for (int k = 0; k < MAXPROJARGS; ++k) v->ProjArgs[k] = proj.args[k];
    v->VerticalSystem = levels.vertical;
    // Counts the level slots reached by the highest variable, and at least 1: a variable with
    // LowLev 2 and 3 levels reaches slot 4, which makes 5 in use.
    int in_use = 1;
    for (size_t m = 0; m < n; ++m) in_use = std::max(in_use, levels.lowlev[m] + levels.nl[m]);
    // Under vertical system 3 the planned arguments go through pressure_level_height, but only for
    // slots in use; the rest become 0 instead of a height worked out from an unfilled slot. Other
    // systems are copied as planned.
    for (int k = 0; k < MAXVERTARGS; ++k)
        v->VertArgs[k] = levels.vertical != 3 ? levels.vert_args[k]
                         : k < in_use         ? pressure_level_height(levels.vert_args[k])
                                              : 0.0f;
}

// Where each point of each variable lies among its stored values.
void place_points(const dataset &d, const std::vector<size_t> &kept, const horizontal_grid &g,
                  const projection_result &proj, const level_result &levels, build_plan *plan) {
    const size_t n = kept.size();
    // Starts from fresh entries, so level offsets appended below never add to those of an earlier
    // plan.
    plan->vars.assign(n, variable_plan());
    for (size_t m = 0; m < n; ++m) {
        const source_variable &sv = d.variables[kept[m]];
        variable_plan &p = plan->vars[m];
        p.source = kept[m];
        p.timed = sv.t.present;
        grid_placement &gp = p.place;
        gp.nr = proj.nr;
        gp.nc = proj.nc;
        // A variable whose axes run the other way than the first one's
        // (the same points) is read from the other end.
        const horizontal_grid &vg = d.grids[sv.grid];
        // proj was planned on the first kept variable's grid g, so its first index and step hold
        // for axes that run as g does. With 4 columns, first 0 and step 1, a variable running the
        // other way gets first 3 and step -1, which reaches the same places in the same stored
        // order.
        const bool turn_x = runs_up(vg.x.values) != runs_up(g.x.values);
        const bool turn_y = runs_up(vg.y.values) != runs_up(g.y.values);
        const ptrdiff_t col_step = turn_x ? -proj.column_step : proj.column_step;
        const ptrdiff_t row_step = turn_y ? -proj.row_step : proj.row_step;
        const size_t col_first =
            turn_x ? static_cast<size_t>(proj.nc) - 1 - proj.column_first : proj.column_first;
        const size_t row_first =
            turn_y ? static_cast<size_t>(proj.nr) - 1 - proj.row_first : proj.row_first;
        // Strides 0, 1 and 2 of the layout belong to x, y and the levels. With 3 rows of 4 points,
        // offset 0, strides 1 and 4, and rows read from the last one up, the origin is 8 and the
        // row stride -4, so the stored rows start at 8, 4 and 0.
        gp.col_stride = col_step * sv.layout.stride[0];
        gp.row_stride = row_step * sv.layout.stride[1];
        gp.origin = sv.layout.offset + static_cast<ptrdiff_t>(col_first) * sv.layout.stride[0] +
                    static_cast<ptrdiff_t>(row_first) * sv.layout.stride[1];
        // One offset for each stored level, in stored order, to be added to the origin; the source
        // may keep its levels in another order.
        for (size_t k : levels.source_level[m])
            gp.level_offset.push_back(static_cast<ptrdiff_t>(k) * sv.layout.stride[2]);
        p.source_level = levels.source_level[m];
    }
}

}  // namespace

// For callers that need only the text; why is left untouched on success.
bool build_dataset(const dataset &d, const build_options &o, build_plan *plan, std::string *why) {
    refusal r;
    const bool ok = build_dataset(d, o, plan, &r);
    if (!ok) *why = r.text;
    return ok;
}

bool build_dataset(const dataset &d, const build_options &o, build_plan *plan, refusal *r) {
    // Each step's refusal gets the code of what that step judges.
    std::string *why = &r->text;
    // This stands for steps that set no code of their own, and it remains after a success, so the
    // code means something only when false is returned.
    r->code = problem::cannot_represent;
    for (const std::string &s : d.skipped) say(d.source, "skipped: " + s);
    // Levels in a unit that is no length or pressure are refused by name.
    for (const source_variable &v : d.variables)
        if (!level_units_known(v, why)) return false;
    std::vector<size_t> kept;
    if (!choose_variables(d, o, &kept, why) || !keep_one_level_family(d, o, &kept, why)) {
        // With variables described, only a choice the caller made is refused.
        if (!d.variables.empty()) r->code = problem::usage;
        return false;
    }
    std::vector<std::string> names, units;
    // These point into d, while names, units and vertical axes are copies, so d must stay in place
    // until the steps are built.
    std::vector<const time_axis *> times;
    std::vector<coordinate_axis> zs;
    for (size_t k : kept) {
        const source_variable &v = d.variables[k];
        names.push_back(v.name);
        units.push_back(v.units);
        times.push_back(&v.t);
        zs.push_back(v.z);
    }
    // kept has at least one entry here, as both choosing steps guarantee. Its grid gives the
    // direction that the projection and the placement are based on.
    const source_variable &first = d.variables[kept[0]];
    const horizontal_grid &g = d.grids[first.grid];
    for (size_t k : kept)
        if (!check_grid_points(d.variables[k], g, o, why, &r->code)) return false;

    // A grid that carries mrv_projection keeps that projection as given; any other has one planned
    // from its axes and mapping.
    projection_result proj;
    if (g.mapping.has("mrv_projection") ? !file_projection(first.name, g, &proj, why)
                                        : !plan_projection(d.source, first.name, g, &proj, why))
        return false;

    file_steps steps;
    if (!build_file_steps(d.source, names, times, o.time, &steps, why)) return false;
    if (!check_step_count(steps.count, why)) {
        r->code = problem::limit;
        return false;
    }

    level_result levels;
    if (!plan_levels(d.source, names, zs, &levels, why, &r->code)) return false;
    const std::vector<std::string> stored = unique_stored_names(d.source, names);
    warn_about_units(names, units);

    // The descriptor.
    descriptor_ptr desc(mrvNewStruct());
    if (!desc) {
        r->code = problem::system;
        r->error = ENOMEM;
        *why = "out of memory";
        return false;
    }
    fill_descriptor(desc.get(), steps, proj, levels, stored, units, o.bytes);

    // The plan is first touched here, after the last step that can refuse, so a refused build
    // leaves the caller's plan as it was. Until the move below, desc owns the descriptor and frees
    // it if the function ends early.
    place_points(d, kept, g, proj, levels, plan);
    plan->desc = std::move(desc);
    plan->steps = steps;
    plan->kept = kept;
    return true;
}

}  // namespace ncb
