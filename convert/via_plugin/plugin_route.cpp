// plugin_route.cpp - nc2mrv --via-plugin: the variables of a NetCDF file
// exported by running the writemrv plug-in through the stand-in host, so
// that the plug-in's rules (axis checks, time conversion, level merge,
// messages) decide and refuse.  The file is read by the converter core's
// source reader and its values decoded by the core's rules (host_grid.h);
// where the route needs an answer the core also gives (which variables
// share a grid, one family of levels, the step limit, how the vertical
// axes are presented, the file's levels after the merge) it calls the
// core's function (builder.h, level_plan.h).  The description is handed
// to the host in the plug-in's terms (increasing axes, one time unit,
// Gregorian dates, placed single levels); afterwards the levels the
// plug-in keeps as generic ones (pressures to 0 mb, evenly spaced levels
// without a unit) are marked as the core marks them.
#include <dlfcn.h>
#include <getopt.h>
#include <inttypes.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "mrv.h"
#include "bridge_messages.h"
#include "crs.h"
#include "builder.h"
#include "level_plan.h"
#include "nc2mrv_options.h"
#include "host_grid.h"
#include "level_rules.h"
#include "projection.h"
#include "nc_source.h"
#include "options.h"
#include "output_file.h"
#include "time_steps.h"

#ifndef NC2MRV_BUILD_DIR
#define NC2MRV_BUILD_DIR ""
#endif
#ifndef NC2MRV_BUILD_PLUGIN
#define NC2MRV_BUILD_PLUGIN ""
#endif
#ifndef NC2MRV_INSTALLED_PLUGIN
#define NC2MRV_INSTALLED_PLUGIN ""
#endif
#ifndef NC2MRV_RELATIVE_PLUGIN
#define NC2MRV_RELATIVE_PLUGIN ""
#endif

namespace {

const char *const tool = "nc2mrv";
constexpr int max_variables = 8;

void fail_line(const std::string &file, const std::string &what) { ncb::say(file, what); }

bool exists(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string dir_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The plug-in: --plugin, else $MRV_PLUGIN, else the build tree's when this
// program runs from the build tree, else the installed one (at the
// configured place, or at the same place relative to this program).
std::string find_plugin(const char *option) {
    if (option) return option;
    const char *env = std::getenv("MRV_PLUGIN");
    if (env && *env) return env;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string exe_dir;
    if (n > 0) {
        exe[n] = '\0';
        exe_dir = dir_of(exe);
    }
    if (!exe_dir.empty() && std::strlen(NC2MRV_BUILD_DIR) &&
        real_path(exe_dir) == real_path(NC2MRV_BUILD_DIR) && exists(NC2MRV_BUILD_PLUGIN))
        return NC2MRV_BUILD_PLUGIN;
    if (exists(NC2MRV_INSTALLED_PLUGIN)) return NC2MRV_INSTALLED_PLUGIN;
    if (!exe_dir.empty() && std::strlen(NC2MRV_RELATIVE_PLUGIN)) {
        const std::string rel = exe_dir + "/" + NC2MRV_RELATIVE_PLUGIN;
        if (exists(rel)) return rel;
    }
    return "";
}

mrvhost::Axis host_axis(const ncb::axis_data &a) {
    mrvhost::Axis h;
    h.present = true;
    h.lo = 1;
    h.hi = static_cast<int>(a.coords.size());
    h.incr = 1;
    h.coords = a.coords;
    h.name = a.name;
    h.units = a.units;
    h.backward = a.backward;
    h.regular = a.regular;
    h.dates = a.dates;
    return h;
}

// The fewest points in X and in Y of a variable the plug-in exports (it
// counts only variables that span more than two points on both).
constexpr size_t min_points = 3;

using options = ncb::nc2mrv_options;

// What one export carries from step to step.
struct job {
    const options &o;
    std::unique_ptr<ncb::source_reader> reader;
    ncb::dataset d;  // the converter core's description of the file
    std::vector<ncb::grid> grids;
    std::vector<size_t> source;  // per variable exported: its index in d
    // Per variable: Z planes per step in the host's array (2 for a single
    // level placed on another variable's level), and the axis handed over.
    std::vector<size_t> z_planes;
    std::vector<mrvhost::Axis> z_axis;
    std::vector<ncb::axis_data> time_axis;  // per variable, as handed over
    size_t steps = 1;
    std::array<mrvhost::Argument, EF_MAX_ARGS> args;
    ncb::level_kinds kinds;       // what the vertical axes handed over hold
    bool zero_pressures = false;  // some of them pressures that fall to 0 mb
    explicit job(const options &opts) : o(opts) {}
    job(const job &) = delete;
    job &operator=(const job &) = delete;
};

// The file described by the converter core's reader: the variables named
// with -v, else every grid of the file, with their axes and value rules.
bool describe_variables(job &j) {
    std::string why;
    if (!j.reader->describe(ncb::request_of(j.o), &j.d, &why)) {
        fail_line(j.o.in, why);
        return false;
    }
    for (const std::string &s : j.d.skipped) fail_line(j.o.in, "skipped: " + s);
    // Levels in a unit that is no length or pressure are refused by name.
    for (const ncb::source_variable &v : j.d.variables)
        if (!ncb::level_units_known(v, &why)) {
            fail_line(j.o.in, why);
            return false;
        }
    return true;
}

// The plug-in writes plain grids only: a variable with a grid mapping
// other than latitude_longitude is refused rather than written as if its
// coordinates were degrees.
bool check_mappings(const job &j) {
    for (const ncb::source_variable &v : j.d.variables) {
        const ncb::grid_mapping &mapping = j.d.grids[v.grid].mapping;
        std::string kind = mapping.name;
        // A mapping given by its crs_wkt alone is named as PROJ reads it.
        if (kind.empty() && !mapping.wkt.empty()) {
            ncb::crs_reading crs;
            std::string ignored;
            kind = ncb::read_crs(v.name, mapping, &crs, &ignored) ? crs.mapping.name : "crs_wkt";
        }
        if (kind.empty() || kind == "latitude_longitude") continue;
        fail_line(j.o.in, "'" + v.name + "' has the grid mapping '" + kind + "' (variable '" +
                              mapping.variable +
                              "'); the plug-in writes plain longitude-latitude grids only: "
                              "export it without --via-plugin");
        return false;
    }
    return true;
}

// The variables exported and each presented in the host's terms.  Named
// with -v, they are handed over as named and the plug-in's rules judge
// their grids; otherwise the converter core chooses them (the variables on
// the first one's grid, at most eight).  The core's rules then keep one
// family of levels, check the points of each grid (the plug-in counts only
// variables of more than two points on X and Y) and refuse the grids no
// plain grid of degrees stands for; the vertical axes are presented
// together as the core presents them to its level merge.
bool choose_variables(job &j) {
    ncb::build_options bo;
    bo.named = !j.o.vars.empty();
    bo.max_variables = max_variables;
    bo.min_points = static_cast<int>(min_points);
    std::vector<size_t> kept;
    std::string why;
    if (bo.named)
        for (size_t m = 0; m < j.d.variables.size(); ++m) kept.push_back(m);
    else if (!ncb::choose_variables(j.d, bo, &kept, &why)) {
        fail_line(j.o.in, why);
        return false;
    }
    if (!ncb::keep_one_level_family(j.d, bo, &kept, &why)) {
        fail_line(j.o.in, why);
        return false;
    }
    std::vector<ncb::coordinate_axis> zs;
    for (size_t k : kept) {
        const ncb::source_variable &v = j.d.variables[k];
        const ncb::horizontal_grid &g = j.d.grids[v.grid];
        if (!ncb::check_grid_points(v, g, bo, &why) || !ncb::check_plain_grid(v.name, g, &why)) {
            fail_line(j.o.in, why);
            return false;
        }
        zs.push_back(v.z);
    }
    const std::vector<ncb::presented_z> z = ncb::present_levels(zs);
    j.source = kept;
    j.grids.resize(kept.size());
    for (size_t m = 0; m < kept.size(); ++m) ncb::present_variable(j.d, kept[m], z[m], &j.grids[m]);
    return true;
}

// The time axis handed over: every step's Gregorian date text, and as
// coordinates the seconds from the earliest step, so that times before a
// file's reference, in other units or in other calendars compare as the
// instants they are (the steps are the converter core's, time_steps.h).
bool build_time_axis(job &j) {
    const size_t n = j.grids.size();
    std::vector<std::string> names;
    std::vector<const ncb::time_axis *> ptrs;
    for (size_t m = 0; m < n; ++m) {
        names.push_back(j.grids[m].name);
        ptrs.push_back(&j.d.variables[j.source[m]].t);
    }
    ncb::time_options to;
    to.shift = j.o.set.shift;
    to.shift_years = j.o.set.shift_years;
    ncb::file_steps steps;
    std::string why;
    if (!ncb::build_file_steps(j.o.in, names, ptrs, to, &steps, &why)) {
        fail_line(j.o.in, why);
        return false;
    }
    // When no variable has time the file gets one step without a date (a
    // single negative time coordinate, which the plug-in stores as date and
    // time 0); a variable without time is repeated at every step.
    ncb::axis_data common;
    common.present = true;
    if (steps.dated) {
        for (size_t m = 0; m < n && common.name.empty(); ++m)
            if (j.grids[m].axes[ncb::axis_t].present) common = j.grids[m].axes[ncb::axis_t];
        common.coords.clear();
        common.dates.clear();
        common.units = "seconds";
        for (size_t i = 0; i < steps.count; ++i) {
            std::string text;
            ncb::date_text(steps.dates[i], &text);
            common.coords.push_back(static_cast<double>(steps.seconds[i]));
            common.dates.push_back(text);
        }
        common.regular = ncb::is_regular(common.coords);
    } else {
        common.coords = {-1.0};
        common.name = "TIME";
    }
    j.steps = common.coords.size();
    j.time_axis.assign(n, common);
    return true;
}

// The Z axis of each variable.  A variable at one level that another
// variable also has is placed on that level (level_plan.h): it is handed
// over as a range of two subscripts with an increment of 2, so that the
// plug-in takes one level at its coordinate, and its array gets a second,
// unused plane per step.
void place_levels(job &j) {
    const size_t n = j.grids.size();
    j.z_planes.assign(n, 1);
    j.z_axis.assign(n, mrvhost::Axis());
    std::vector<std::string> names;
    std::vector<ncb::presented_z> z(n);
    for (size_t m = 0; m < n; ++m) {
        names.push_back(j.grids[m].name);
        const ncb::axis_data &a = j.grids[m].axes[ncb::axis_z];
        if (!a.present) continue;
        j.z_axis[m] = host_axis(a);
        j.z_planes[m] = a.coords.size();
        z[m].present = true;
        z[m].values = a.coords;
        z[m].units = a.units;
        z[m].backward = a.backward;
        z[m].dimensionless = a.dimensionless;
        z[m].name = a.name;
        if (a.coords.size() > 1 && a.dimensionless && a.backward)
            fail_line(j.o.in, ncb::downward_levels_note(a.name));
        if (a.units == "mb" && ncb::falls_to_zero_pressure(a.coords)) j.zero_pressures = true;
    }
    j.kinds = ncb::kinds_of(z);
    const std::vector<ncb::level_placement> placed = ncb::place_single_levels(j.o.in, names, z);
    for (size_t m = 0; m < n; ++m) {
        if (placed[m].placed_at < 0) continue;
        mrvhost::Axis a =
            host_axis(j.grids[static_cast<size_t>(placed[m].placed_at)].axes[ncb::axis_z]);
        a.lo = 1;
        a.hi = 2;
        a.incr = 2;
        a.coords = {placed[m].placed_value, placed[m].placed_value};
        j.z_axis[m] = a;
        j.z_planes[m] = 2;
    }
}

// Texts the file keeps shorter than given are named, and names stored
// alike made unique, as the core does (builder.h).
void warn_about_texts(job &j) {
    std::vector<std::string> names, units;
    for (const ncb::grid &g : j.grids) {
        names.push_back(g.name);
        units.push_back(g.units);
    }
    const std::vector<std::string> stored = ncb::unique_stored_names(j.o.in, names);
    for (size_t m = 0; m < stored.size(); ++m)
        if (stored[m] != ncb::stored_name(names[m])) j.grids[m].name = stored[m];
    ncb::warn_about_units(names, units);
}

// Bytes of memory the system can still give, 0 when unknown.
uint64_t available_memory() {
    FILE *fp = std::fopen("/proc/meminfo", "r");
    if (!fp) return 0;
    char line[256];
    uint64_t kb = 0;
    while (std::fgets(line, sizeof line, fp))
        if (std::sscanf(line, "MemAvailable: %" SCNu64 " kB", &kb) == 1) break;
    std::fclose(fp);
    return kb * 1024;
}

// The values of variable m handed over; false when their count does not
// fit a size_t.
bool elements_of(const job &j, size_t m, size_t *n) {
    const ncb::grid &g = j.grids[m];
    return ncb::size_product({g.count[ncb::axis_x], g.count[ncb::axis_y], j.z_planes[m], j.steps},
                             n);
}

// Refuses what the host cannot allocate or the machine cannot hold, before
// anything is read.
bool check_sizes(const job &j) {
    static const char *const hint = "; export fewer steps with --t LO:HI or --stride-t N";
    std::string why;
    if (!ncb::check_step_count(j.steps, &why)) {
        fail_line(j.o.in, why);
        return false;
    }
    uint64_t total = 0;
    for (size_t m = 0; m < j.grids.size(); ++m) {
        size_t n = 0;
        // The host's own cap is raised to what memory allows (see export);
        // what no address space can hold is refused here, a count that
        // wraps round included.
        if (!elements_of(j, m, &n) || n > SIZE_MAX / sizeof(float)) {
            const ncb::grid &g = j.grids[m];
            fail_line(j.o.in, "'" + g.name + "' selects " + std::to_string(g.count[ncb::axis_x]) +
                                  " x " + std::to_string(g.count[ncb::axis_y]) + " x " +
                                  std::to_string(j.z_planes[m]) + " x " + std::to_string(j.steps) +
                                  " points, more than this machine can address; select "
                                  "fewer with --x, --y, --z and --t");
            return false;
        }
        if (__builtin_add_overflow(total, static_cast<uint64_t>(n) * sizeof(float), &total)) {
            fail_line(j.o.in, "the selected data need more memory than this machine can address; "
                              "select fewer points with --x, --y, --z and --t");
            return false;
        }
    }
    const uint64_t avail = available_memory();
    if (avail && total > avail) {
        fail_line(j.o.in, "the selected data need " + std::to_string(total >> 20) +
                              " MiB of memory, more than the " + std::to_string(avail >> 20) +
                              " MiB available" + hint);
        return false;
    }
    return true;
}

// Each variable's values decoded straight into the array the host hands
// over, step by step (every variable of a step before the next, as the
// reader asks); a variable without time is read once and repeated at
// every step.
bool read_all_values(job &j) {
    std::string why;
    const size_t n = j.grids.size();
    std::vector<ncb::host_values> h(n);
    for (size_t m = 0; m < n; ++m) {
        const ncb::grid &g = j.grids[m];
        std::vector<float> &data = j.args[m].data;
        size_t count = 0;
        elements_of(j, m, &count);  // checked by check_sizes
        try {
            data.resize(count);
        } catch (const std::bad_alloc &) {
            fail_line(j.o.in, "out of memory for the values of '" + g.name +
                                  "'; export fewer steps with --t LO:HI or --stride-t N");
            return false;
        }
        if (!ncb::prepare_host_values(j.d, j.source[m], g, j.z_planes[m], &h[m], &why)) {
            fail_line(j.o.in, why);
            return false;
        }
    }
    for (size_t s = 0; s < j.steps; ++s)
        for (size_t m = 0; m < n; ++m) {
            if (s >= j.grids[m].count[ncb::axis_t]) continue;
            float *out = j.args[m].data.data() + s * h[m].step_values;
            if (!ncb::read_host_step(*j.reader, j.d, h[m], s, out, &why)) {
                fail_line(j.o.in, why);
                return false;
            }
        }
    // The plug-in stores values of 1e30 or more as missing, as the core does:
    // said the same way, one note per variable.
    for (size_t m = 0; m < n; ++m)
        if (h[m].huge)
            ncb::say(j.o.in,
                     "note: '" + j.d.variables[h[m].v].name + "': " + std::to_string(h[m].huge) +
                         " values of 1e30 or more are stored as missing, the format's mark");
    for (size_t m = 0; m < n; ++m) {
        std::vector<float> &data = j.args[m].data;
        if (j.grids[m].axes[ncb::axis_t].present || j.steps < 2) continue;
        const size_t one = data.size() / j.steps;
        for (size_t s = 1; s < j.steps; ++s)
            std::copy(data.begin(), data.begin() + static_cast<ptrdiff_t>(one),
                      data.begin() + static_cast<ptrdiff_t>(s * one));
    }
    return true;
}

void describe_arguments(job &j) {
    for (size_t m = 0; m < j.grids.size(); ++m) {
        ncb::grid &g = j.grids[m];
        mrvhost::Argument &arg = j.args[m];
        arg.present = true;
        for (size_t a : {size_t(ncb::axis_x), size_t(ncb::axis_y)})
            if (g.axes[a].present) arg.axes[a] = host_axis(g.axes[a]);
        if (g.axes[ncb::axis_z].present) arg.axes[size_t(ncb::axis_z)] = j.z_axis[m];
        arg.axes[size_t(ncb::axis_t)] = host_axis(j.time_axis[m]);
        arg.bad_flag = g.missing;
        arg.name = g.name;
        arg.title = g.title;
        arg.units = g.units;
    }
}

// While the route asks the plug-in again which argument a refusal
// concerns, the library's lines of those runs are not shown.
bool quiet_library = false;

// The argument (from 1) the plug-in's refusal of the whole export
// concerns, found by the plug-in's own checks rather than from its
// wording: the export handed over again with the first argument only, then
// the first two and so on, into a file name that cannot be created (in a
// folder that does not exist), so that no run writes anything; the first
// that the plug-in refuses with the same message adds the argument it
// concerns (the last one when only the whole export is refused so).
size_t concerned_argument(job &j, mrvhost::Plugin *p, const std::string &text) {
    const size_t n = j.grids.size();
    std::string nowhere;
    for (int i = 0;; ++i) {
        nowhere = ".nc2mrv-" + std::to_string(getpid()) + "-none" + std::to_string(i);
        struct stat st;
        if (lstat(nowhere.c_str(), &st) != 0) break;
    }
    const std::string file = j.args[8].text;
    j.args[8].text = nowhere + "/x.mrv";
    std::array<mrvhost::Argument, EF_MAX_ARGS> held;
    size_t found = 0;
    quiet_library = true;
    for (size_t k = 1; k < n && !found; ++k) {
        for (size_t m = k; m < n; ++m) held[m] = std::exchange(j.args[m], mrvhost::Argument());
        const mrvhost::Result r = mrvhost::evaluate(p, j.args);
        for (size_t m = k; m < n; ++m) j.args[m] = std::move(held[m]);
        if (r.bailed_out && r.trimmed() == text) found = k;
    }
    quiet_library = false;
    j.args[8].text = file;
    return found ? found : n;
}

// The plug-in's message with the NetCDF name of the variable it concerns
// when the export holds more than one.
std::string name_the_variable(job &j, mrvhost::Plugin *p, const std::string &text) {
    if (j.grids.size() < 2) return text;
    const size_t k = concerned_argument(j, p, text);
    return k ? j.grids[k - 1].name + ": " + text : text;
}

// The library's messages, from the plug-in's copy of it, on standard error.
void library_message(const char *text, void *) {
    if (!quiet_library) ncb::say("", text);
}

// Routes the messages of the library inside the loaded plug-in; the host
// loaded it, so this only looks the already loaded object up.
void *route_messages(const std::string &plugin_path) {
    void *h = dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return nullptr;
    using set_handler = void (*)(mrvMessageHandler, void *);
    void *sym = dlsym(h, "mrvSetMessageHandler");
    if (sym) {
        set_handler set;
        std::memcpy(&set, &sym, sizeof set);
        set(library_message, nullptr);
    }
    return h;
}

// The levels the plug-in wrote as the converter core keeps merged levels
// (level_plan.h): pressures that fall to 0 mb, which the plug-in keeps as
// generic levels, become the pressure system with its top level at a
// finite height; evenly spaced levels without a unit, which it stores as
// heights in km, the file's generic levels (bottom and increment).
void mark_generic_levels(const job &j, const std::string &path) {
    if (!j.kinds.dimensionless && !j.zero_pressures) return;
    mrvstruct *v = mrvUpdateFile(path.c_str(), nullptr);
    if (!v) return;
    int maxnl = 0;
    for (int i = 0; i < v->NumVars; ++i) maxnl = std::max(maxnl, v->LowLev[i] + v->Nl[i]);
    const bool even = ncb::keep_merged_levels(j.kinds, maxnl, &v->VerticalSystem, v->VertArgs);
    if (v->VerticalSystem == 3)
        for (int k = 0; k < maxnl; ++k) v->VertArgs[k] = ncb::pressure_level_height(v->VertArgs[k]);
    mrvCloseFile(v);
    mrvFreeStruct(v);
    if (!even) fail_line(j.o.in, ncb::uneven_levels_warning(j.kinds));
}

// The plug-in writes into a short temporary name in the output's folder
// (its file names are limited and end at a blank); the result is renamed
// into place only when the export succeeded.
int export_file(job &j, const std::string &plugin_path) {
    const std::string &out = j.o.out;
    const std::string out_dir = dir_of(out);
    const std::string out_base =
        out.substr(out.rfind('/') == std::string::npos ? 0 : out.rfind('/') + 1);
    if (out_base.empty()) {
        fail_line(out, "is not a file name");
        return mrvtool::exit_fail;
    }
    if (chdir(out_dir.c_str()) != 0) {
        fail_line(out, std::string("cannot write into its folder: ") + std::strerror(errno));
        return mrvtool::exit_fail;
    }
    std::string temp;
    for (int i = 0;; ++i) {
        temp = ".nc2mrv-" + std::to_string(getpid()) + (i ? "-" + std::to_string(i) : "") + ".mrv";
        struct stat st;
        if (lstat(temp.c_str(), &st) != 0) break;
    }
    j.args[8].present = true;
    j.args[8].text = temp;
    ncb::guard_temporary(tool, temp, out);

    std::string error;
    mrvhost::Plugin *p = mrvhost::load_plugin(plugin_path, "writemrv", &error);
    if (!p) {
        ncb::release_temporary();
        fail_line("", "cannot load the plug-in: " + error);
        return mrvtool::exit_fail;
    }
    // The selection has passed the memory check, so the host takes arrays
    // of any size that check allowed; its checking of arguments stays off.
    mrvhost::HostOptions host_options;
    host_options.max_elements = SIZE_MAX / sizeof(float);
    mrvhost::set_options(p, host_options);
    void *routed = route_messages(plugin_path);
    ncb::progress_show("exporting " + ncb::count_of(j.grids.size(), "variable") + ", " +
                       ncb::count_of(j.steps, "step"));
    const mrvhost::Result r = mrvhost::evaluate(p, j.args);
    if (r.bailed_out) {
        ncb::release_temporary();
        unlink(temp.c_str());
        const std::string text =
            r.host_refused ? r.trimmed() : name_the_variable(j, p, r.trimmed());
        if (routed) dlclose(routed);
        mrvhost::unload_plugin(p);
        fail_line("", text);
        return mrvtool::exit_fail;
    }
    if (routed) dlclose(routed);
    mrvhost::unload_plugin(p);
    mark_generic_levels(j, temp);
    std::string why;
    if (!ncb::put_in_place(temp, out_base, &why)) {
        fail_line(out, why);
        return mrvtool::exit_fail;
    }
    ncb::progress_done("done: " + std::to_string(j.grids.size() * j.steps) + " grids written to " +
                       out);
    return mrvtool::exit_ok;
}

}  // namespace

int ncb::run_via_plugin(const options &o) {
    ncb::start_messages(tool);
    mrvSetMessageHandler(library_message, nullptr);
    const std::string plugin = find_plugin(o.plugin);
    if (plugin.empty()) {
        fail_line("", "cannot find the plug-in writemrv.so (give --plugin PATH or set MRV_PLUGIN)");
        return mrvtool::exit_fail;
    }
    const std::string plugin_path = real_path(plugin);

    ncb::progress_show("reading " + o.in);
    job j(o);
    std::string why;
    j.reader = ncb::open_netcdf_source(o.in, o.group, &why);
    if (!j.reader) {
        fail_line(o.in, why);
        return mrvtool::exit_fail;
    }
    if (!describe_variables(j) || !check_mappings(j)) return mrvtool::exit_fail;
    if (!ncb::check_axis_options(o, j.d, &why)) {
        fail_line(o.in, why);
        return mrvtool::exit_fail;
    }
    if (!choose_variables(j) || !build_time_axis(j)) return mrvtool::exit_fail;
    place_levels(j);
    warn_about_texts(j);
    if (!check_sizes(j)) return mrvtool::exit_fail;
    describe_arguments(j);
    if (!read_all_values(j)) return mrvtool::exit_fail;
    j.reader.reset();  // the file is closed before the plug-in runs
    return export_file(j, plugin_path);
}
