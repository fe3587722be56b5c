// plugin_route.cpp - nc2mrv --via-plugin: the variables of a NetCDF file
// exported by running the writemrv plug-in through the stand-in host, so
// that every rule of the export (axis checks, time conversion, level merge,
// messages) is the plug-in's own.  The NetCDF file is described to the
// host in the plug-in's terms (increasing axes, one time unit, Gregorian
// dates, placed single levels); afterwards evenly spaced levels without a
// unit are marked as the file's generic levels.
#include <dlfcn.h>
#include <netcdf.h>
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
#include <string>
#include <new>
#include <vector>

#include "host.h"
#include "mrv.h"
#include "nc2mrv_options.h"
#include "nc_read.h"
#include "toolkit.h"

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

// The progress line, shown only on a terminal.
struct progress {
    bool on = false;
    bool open = false;
    void show(const std::string &text) {
        if (!on) return;
        std::fprintf(stderr, "\r\033[K%s: %s", tool, text.c_str());
        std::fflush(stderr);
        open = true;
    }
    void done(const std::string &text) {
        show(text);
        if (on) std::fputc('\n', stderr);
        open = false;
    }
    // Clears the line before another message is printed.
    void clear() {
        if (open) std::fputs("\r\033[K", stderr);
        open = false;
    }
};

progress bar;

void fail_line(const std::string &file, const std::string &what) {
    bar.clear();
    mrvtool::error(tool, file.empty() ? nullptr : file.c_str(), "%s", what.c_str());
}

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

std::string stored_name(const std::string &name) { return name.substr(0, 9); }

// The years an mrv file's two-digit stamps stand for.
constexpr int first_year = 1950, last_year = 2049;
// The fewest points in X and in Y of a variable the plug-in exports (it
// counts only variables that span more than two points on both).
constexpr size_t min_points = 3;
// The widest unit text the file keeps.
constexpr size_t units_width = 19;

using options = ncb::nc2mrv_options;

// What one export carries from step to step.
struct job {
    const options &o;
    ncb::nc_file f;
    std::vector<ncb::var_info> infos;
    std::vector<ncb::grid> grids;
    // Per variable: Z planes per step in the host's array (2 for a single
    // level placed on another variable's level), and the axis handed over.
    std::vector<size_t> z_planes;
    std::vector<mrvhost::Axis> z_axis;
    std::vector<ncb::axis_data> time_axis;  // per variable, as handed over
    size_t steps = 1;
    std::array<mrvhost::Argument, EF_MAX_ARGS> args;
    bool dimensionless_levels = false;
    explicit job(const options &opts) : o(opts) {}
    ~job() { ncb::close_file(&f); }
    job(const job &) = delete;
    job &operator=(const job &) = delete;
};

std::string xy_text(const ncb::grid &g) {
    return std::to_string(g.count[ncb::axis_x]) + " x " + std::to_string(g.count[ncb::axis_y]);
}

// The variables to export and their dimensions; without -v the grids of
// the file, in its order.
bool choose_variables(job &j) {
    std::string why;
    std::vector<std::string> names = j.o.vars;
    if (names.empty()) {
        std::vector<std::string> skipped;
        if (!ncb::grid_variables(j.f, &names, &why, &skipped)) {
            fail_line(j.o.in, why);
            return false;
        }
        for (const std::string &s : skipped) fail_line(j.o.in, "skipped: " + s);
        if (names.empty()) {
            fail_line(j.o.in, "no variable with a longitude and a latitude axis to export");
            return false;
        }
    }
    j.infos.resize(names.size());
    for (size_t m = 0; m < names.size(); ++m) {
        if (!ncb::describe_variable(j.f, names[m], &j.infos[m], &why)) {
            fail_line(j.o.in, why);
            return false;
        }
    }
    return true;
}

// The plug-in writes plain grids only: a variable with a grid mapping
// other than latitude_longitude is refused rather than written as if its
// coordinates were degrees.
bool check_mappings(const job &j) {
    for (const ncb::var_info &v : j.infos) {
        std::string mapping = ncb::text_att(j.f.ncid, v.varid, "grid_mapping");
        mapping = mapping.substr(0, mapping.find_first_of(": "));
        int mv;
        if (mapping.empty() || nc_inq_varid(j.f.ncid, mapping.c_str(), &mv) != NC_NOERR) continue;
        const std::string kind = ncb::text_att(j.f.ncid, mv, "grid_mapping_name");
        if (kind.empty() || kind == "latitude_longitude") continue;
        fail_line(j.o.in, "'" + v.name + "' has the grid mapping '" + kind + "' (variable '" +
                              mapping +
                              "'); the plug-in writes plain longitude-latitude grids only: "
                              "export it without --via-plugin");
        return false;
    }
    return true;
}

// A region or stride given for an axis that no variable has is refused.
bool check_axis_options(const job &j) {
    static const char *const option_name[4] = {"--x", "--y", "--z", "--t"};
    static const char *const axis_word[4] = {"longitude", "latitude", "vertical", "time"};
    for (int a = 0; a < 4; ++a) {
        if (!j.o.sel.r[a].set && !(a == ncb::axis_t && j.o.sel.stride_t > 1)) continue;
        bool any = false;
        for (const ncb::var_info &v : j.infos) any = any || v.position[a] >= 0;
        if (!any) {
            fail_line(j.o.in, std::string(a == ncb::axis_t && !j.o.sel.r[a].set ? "--stride-t"
                                                                                : option_name[a]) +
                                  ": no variable exported has a " + axis_word[a] + " axis");
            return false;
        }
    }
    return true;
}

bool read_all_axes(job &j) {
    std::string why;
    j.grids.resize(j.infos.size());
    for (size_t m = 0; m < j.infos.size(); ++m) {
        if (!ncb::read_axes(j.f, j.infos[m], j.o.sel, &j.grids[m], &why)) {
            fail_line(j.o.in, why);
            return false;
        }
    }
    return true;
}

bool same_grid(const ncb::grid &a, const ncb::grid &b) {
    return a.axes[ncb::axis_x].coords == b.axes[ncb::axis_x].coords &&
           a.axes[ncb::axis_y].coords == b.axes[ncb::axis_y].coords;
}

// Without -v, the variables on the first one's longitudes and latitudes are
// exported and the others named; then at most eight.
void keep_first_grid(job &j) {
    if (!j.o.vars.empty()) return;
    size_t kept = 1;
    for (size_t m = 1; m < j.grids.size(); ++m) {
        if (same_grid(j.grids[0], j.grids[m])) {
            if (kept != m) {
                j.grids[kept] = std::move(j.grids[m]);
                j.infos[kept] = j.infos[m];
            }
            ++kept;
            continue;
        }
        fail_line(j.o.in, "skipped: '" + j.grids[m].name + "' lies on another grid (" +
                              xy_text(j.grids[m]) + " points) than '" + j.grids[0].name + "' (" +
                              xy_text(j.grids[0]) + ")");
    }
    j.grids.resize(kept);
    j.infos.resize(kept);
    if (j.grids.size() > max_variables) {
        bar.clear();
        std::fprintf(stderr,
                     "%s: %s: %zu variables found, exporting the first %d (name others with -v)\n",
                     tool, j.o.in.c_str(), j.grids.size(), max_variables);
        j.grids.resize(max_variables);
        j.infos.resize(max_variables);
    }
}

// An mrv grid needs two points in X and in Y.
bool check_grid_size(const job &j) {
    for (const ncb::grid &g : j.grids)
        for (int a : {ncb::axis_x, ncb::axis_y}) {
            if (g.count[a] >= min_points) continue;
            fail_line(j.o.in, "'" + g.name + "' has " + std::to_string(g.count[a]) + " point" +
                                  (g.count[a] == 1 ? "" : "s") + " on its " +
                                  (a == ncb::axis_x ? "longitude" : "latitude") + " axis '" +
                                  g.axes[a].name + "'; an mrv grid needs at least " +
                                  std::to_string(min_points));
            return false;
        }
    return true;
}

std::string short_date(const ncb::civil &t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d",
                  static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

// The time axis handed over: every step's Gregorian date text, and as
// coordinates the seconds from the earliest step of all variables, so that
// times before a file's reference, in other units or in other calendars
// compare as the instants they are.  Years are shifted first when asked,
// and must then lie within what the stamps hold.
bool build_time_axis(job &j) {
    const size_t n = j.grids.size();
    j.time_axis.assign(n, ncb::axis_data());
    std::vector<std::vector<int64_t>> instants(n);
    std::vector<std::vector<ncb::civil>> gregorian(n);
    const ncb::calendar g = ncb::calendar::proleptic_gregorian;
    std::vector<int> calendars_told;
    const ncb::grid *first_timed = nullptr;
    int64_t earliest = 0;
    bool any = false;
    for (size_t m = 0; m < n; ++m) {
        const ncb::axis_data &t = j.grids[m].axes[ncb::axis_t];
        if (!t.present) continue;
        int64_t lo_year = 0, hi_year = 0;
        for (size_t i = 0; i < t.times.size(); ++i) {
            ncb::civil c = t.times[i];
            if (j.o.shift && !ncb::shift_years(t.cal, t.times[i], j.o.shift_years, &c)) {
                fail_line(j.o.in, "time axis '" + t.name + "': step " + std::to_string(i + 1) +
                                      " (" + short_date(t.times[i]) + ") shifted by " +
                                      std::to_string(j.o.shift_years) +
                                      " years falls on a day the year does not have");
                return false;
            }
            if (i == 0 || c.year < lo_year) lo_year = c.year;
            if (i == 0 || c.year > hi_year) hi_year = c.year;
            gregorian[m].push_back(c);
        }
        if (lo_year < first_year || hi_year > last_year) {
            fail_line(j.o.in, "time axis '" + t.name + "' reaches the years " +
                                  std::to_string(lo_year) + " to " + std::to_string(hi_year) +
                                  (j.o.shift ? " (shifted)" : "") +
                                  "; an mrv file holds the years " + std::to_string(first_year) +
                                  " to " + std::to_string(last_year) +
                                  " only (--shift-years N moves every time by N years)");
            return false;
        }
        for (ncb::civil &c : gregorian[m]) {
            ncb::civil out;
            if (!ncb::to_gregorian(t.cal, c, &out)) {
                fail_line(j.o.in, "time axis '" + t.name + "': " + short_date(c) +
                                      " has no Gregorian date");
                return false;
            }
            c = out;
            instants[m].push_back(ncb::seconds_from_civil(g, c));
        }
        for (int64_t s : instants[m])
            if (!any || s < earliest) {
                earliest = s;
                any = true;
            }
        if (ncb::changes_dates(t.cal) &&
            std::find(calendars_told.begin(), calendars_told.end(), static_cast<int>(t.cal)) ==
                calendars_told.end()) {
            calendars_told.push_back(static_cast<int>(t.cal));
            bar.clear();
            std::fprintf(
                stderr,
                "%s: %s: time axis '%s' is in the %s calendar: stored as Gregorian dates (%s)\n",
                tool, j.o.in.c_str(), t.name.c_str(), ncb::calendar_name(t.cal),
                ncb::gregorian_rule(t.cal));
        }
        if (!first_timed) first_timed = &j.grids[m];
    }
    // Every timed variable is at the first one's instants.
    if (first_timed) {
        const size_t f = static_cast<size_t>(first_timed - j.grids.data());
        for (size_t m = f + 1; m < n; ++m) {
            if (!j.grids[m].axes[ncb::axis_t].present) continue;
            if (instants[m].size() != instants[f].size()) {
                fail_line(j.o.in, "'" + j.grids[m].name + "' has " +
                                      std::to_string(instants[m].size()) + " time steps and '" +
                                      j.grids[f].name + "' " + std::to_string(instants[f].size()) +
                                      ": all variables need the same steps");
                return false;
            }
            for (size_t i = 0; i < instants[m].size(); ++i)
                if (instants[m][i] != instants[f][i]) {
                    fail_line(j.o.in, "'" + j.grids[m].name + "' is at other times than '" +
                                          j.grids[f].name + "' (step " + std::to_string(i + 1) +
                                          ": " + short_date(gregorian[m][i]) + " against " +
                                          short_date(gregorian[f][i]) + ")");
                    return false;
                }
        }
    }
    if (j.o.shift && first_timed) {
        bar.clear();
        std::fprintf(stderr,
                     "%s: every time is shifted by %d years: the file holds the shifted dates\n",
                     tool, j.o.shift_years);
    }
    for (size_t m = 0; m < n; ++m) {
        const ncb::axis_data &src = j.grids[m].axes[ncb::axis_t];
        ncb::axis_data &t = j.time_axis[m];
        if (!src.present) continue;
        t = src;
        t.coords.clear();
        t.dates.clear();
        t.units = "seconds";
        for (size_t i = 0; i < instants[m].size(); ++i) {
            std::string text;
            ncb::date_text(gregorian[m][i], &text);
            t.coords.push_back(static_cast<double>(instants[m][i] - earliest));
            t.dates.push_back(text);
        }
        t.regular = ncb::is_regular(t.coords);
    }
    // A variable without time is repeated at every step of the others; when
    // no variable has time the file gets one step without a date (a single
    // negative time coordinate, which the plug-in stores as date and time 0).
    ncb::axis_data common;
    if (first_timed) {
        common = j.time_axis[static_cast<size_t>(first_timed - j.grids.data())];
    } else {
        common.present = true;
        common.coords = {-1.0};
        common.name = "TIME";
    }
    j.steps = common.coords.size();
    for (size_t m = 0; m < n; ++m)
        if (!j.time_axis[m].present) j.time_axis[m] = common;
    return true;
}

// Levels compare within one family: lengths, pressures, or no unit.
int family(const ncb::axis_data &z) {
    if (z.units == "mb") return 1;
    return z.dimensionless ? 2 : 0;
}

// The value the plug-in takes for a level: the unit's factor to km in
// single precision times the coordinate, negated on a backward axis.
double level_key(const ncb::axis_data &z, double coord) {
    const double f = z.units == "m" ? 0.001 : z.units == "cm" ? 0.00001 : 1.0;
    const double v =
        static_cast<double>(static_cast<float>(static_cast<double>(static_cast<float>(f)) * coord));
    return z.backward ? -v : v;
}

// The Z axis of each variable.  A variable at one level that another
// variable also has is placed on that level: it is handed over as a range of
// two subscripts with an increment of 2, so that the plug-in takes one level
// at its coordinate, and its array gets a second, unused plane per step.
void place_levels(job &j) {
    const size_t n = j.grids.size();
    j.z_planes.assign(n, 1);
    j.z_axis.assign(n, mrvhost::Axis());
    bool any_multi = false;
    for (size_t m = 0; m < n; ++m) {
        const ncb::axis_data &z = j.grids[m].axes[ncb::axis_z];
        if (!z.present) continue;
        j.z_axis[m] = host_axis(z);
        j.z_planes[m] = z.coords.size();
        if (z.coords.size() > 1) {
            any_multi = true;
            if (z.dimensionless) j.dimensionless_levels = true;
        }
    }
    if (!any_multi) return;
    for (size_t m = 0; m < n; ++m) {
        const ncb::axis_data &z = j.grids[m].axes[ncb::axis_z];
        if (!z.present || z.coords.size() != 1) continue;
        const double want = level_key(z, z.coords[0]);
        bool placed = false;
        for (size_t other = 0; other < n && !placed; ++other) {
            const ncb::axis_data &oz = j.grids[other].axes[ncb::axis_z];
            if (!oz.present || oz.coords.size() < 2 || family(oz) != family(z)) continue;
            for (double c : oz.coords) {
                const double have = level_key(oz, c);
                if (!(std::fabs(have - want) <= 1.0e-6 * std::fmax(1.0, std::fabs(want)))) continue;
                mrvhost::Axis a = host_axis(oz);
                a.lo = 1;
                a.hi = 2;
                a.incr = 2;
                a.coords = {c, c};
                j.z_axis[m] = a;
                j.z_planes[m] = 2;
                placed = true;
                break;
            }
        }
        if (!placed) {
            char value[32];
            std::snprintf(value, sizeof value, "%g", z.coords[0]);
            fail_line(j.o.in, "'" + j.grids[m].name + "': its one level (" + value +
                                  (z.units.empty() || z.units == "1" ? "" : " " + z.units) +
                                  ") is none of the other variables' levels; it is stored "
                                  "without a level of its own");
        }
    }
}

// Texts the file keeps shorter than given are named.
void warn_about_texts(const job &j) {
    const std::vector<ncb::grid> &grids = j.grids;
    for (size_t a = 0; a < grids.size(); ++a)
        for (size_t b = a + 1; b < grids.size(); ++b)
            if (stored_name(grids[a].name) == stored_name(grids[b].name)) {
                bar.clear();
                std::fprintf(stderr, "%s: warning: '%s' and '%s' are both stored as '%s'\n", tool,
                             grids[a].name.c_str(), grids[b].name.c_str(),
                             stored_name(grids[a].name).c_str());
            }
    for (const ncb::grid &g : grids)
        if (g.units.size() > units_width) {
            bar.clear();
            std::fprintf(stderr, "%s: warning: the units of '%s' are cut to %zu characters: '%s'\n",
                         tool, g.name.c_str(), units_width, g.units.substr(0, units_width).c_str());
        }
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

size_t elements_of(const job &j, size_t m) {
    const ncb::grid &g = j.grids[m];
    return g.count[ncb::axis_x] * g.count[ncb::axis_y] * j.z_planes[m] * j.steps;
}

// Refuses what the host cannot allocate or the machine cannot hold, before
// anything is read.
bool check_sizes(const job &j) {
    static const char *const hint = "; export fewer steps with --t LO:HI or --stride-t N";
    if (j.steps > MAXTIMES) {
        fail_line(j.o.in, "the selection has " + std::to_string(j.steps) +
                              " time steps, more than the " + std::to_string(MAXTIMES) +
                              " an mrv file holds" + hint);
        return false;
    }
    uint64_t total = 0;
    for (size_t m = 0; m < j.grids.size(); ++m) {
        const size_t n = elements_of(j, m);
        // The host's own cap is raised to what memory allows (see export);
        // what no address space can hold is refused here.
        if (n > SIZE_MAX / sizeof(float)) {
            fail_line(j.o.in, "'" + j.grids[m].name + "' selects " + std::to_string(n) +
                                  " points, more than this machine can address" + hint);
            return false;
        }
        total += static_cast<uint64_t>(n) * sizeof(float);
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

// Each variable's values straight into the array the host hands over; a
// variable without time is read once and repeated at every step.
bool read_all_values(job &j) {
    std::string why;
    for (size_t m = 0; m < j.grids.size(); ++m) {
        const ncb::grid &g = j.grids[m];
        std::vector<float> &data = j.args[m].data;
        try {
            data.resize(elements_of(j, m));
        } catch (const std::bad_alloc &) {
            fail_line(j.o.in, "out of memory for the values of '" + g.name +
                                  "'; export fewer steps with --t LO:HI or --stride-t N");
            return false;
        }
        if (!ncb::read_values(j.f, j.infos[m], g, j.z_planes[m], data.data(), &why)) {
            fail_line(j.o.in, why);
            return false;
        }
        if (!g.axes[ncb::axis_t].present && j.steps > 1) {
            const size_t one = data.size() / j.steps;
            for (size_t s = 1; s < j.steps; ++s)
                std::copy(data.begin(), data.begin() + static_cast<ptrdiff_t>(one),
                          data.begin() + static_cast<ptrdiff_t>(s * one));
        }
    }
    return true;
}

void describe_arguments(job &j) {
    for (size_t m = 0; m < j.grids.size(); ++m) {
        ncb::grid &g = j.grids[m];
        mrvhost::Argument &arg = j.args[m];
        arg.present = true;
        for (int a : {ncb::axis_x, ncb::axis_y})
            if (g.axes[a].present) arg.axes[a] = host_axis(g.axes[a]);
        if (g.axes[ncb::axis_z].present) arg.axes[ncb::axis_z] = j.z_axis[m];
        arg.axes[ncb::axis_t] = host_axis(j.time_axis[m]);
        arg.bad_flag = g.missing;
        arg.name = g.name;
        arg.title = g.title;
        arg.units = g.units;
    }
}

// The plug-in's message with the NetCDF name of the variable it speaks of.
std::string name_the_variable(const job &j, const std::string &text) {
    size_t at = text.find("argument ");
    if (at != std::string::npos) {
        const int m = std::atoi(text.c_str() + at + 9);
        if (m >= 1 && static_cast<size_t>(m) <= j.grids.size())
            return j.grids[static_cast<size_t>(m - 1)].name + ": " + text;
    }
    at = text.find("V1");
    if (at != std::string::npos && !j.grids.empty())
        return text + " (V1 is '" + j.grids[0].name + "')";
    return text;
}

// The library's messages, from the plug-in's copy of it, on standard error.
void library_message(const char *text, void *) {
    bar.clear();
    std::fprintf(stderr, "%s: %s\n", tool, text);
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

// Levels without a unit the plug-in stores as heights in km; evenly spaced
// ones are marked as the file's generic levels (bottom and increment) once
// the file is written, so that readers see no made-up unit.
void mark_generic_levels(const job &j, const std::string &path) {
    if (!j.dimensionless_levels) return;
    bool ok = false;
    mrvstruct *v = mrvUpdateFile(path.c_str(), nullptr);
    if (!v) return;
    int maxnl = 0;
    for (int i = 0; i < v->NumVars; ++i) maxnl = std::max(maxnl, v->LowLev[i] + v->Nl[i]);
    if (v->VerticalSystem == 2 && maxnl >= 2) {
        std::vector<double> lev(v->VertArgs, v->VertArgs + maxnl);
        if (ncb::is_regular(lev, true)) {
            const float bottom = v->VertArgs[0];
            const float step = static_cast<float>((lev.back() - lev.front()) / (maxnl - 1));
            v->VerticalSystem = 0;
            v->VertArgs[0] = bottom;
            v->VertArgs[1] = step;
            ok = true;
        }
    }
    mrvCloseFile(v);
    mrvFreeStruct(v);
    if (!ok)
        fail_line(j.o.in, "warning: the levels without a length or pressure unit are not evenly "
                          "spaced; the file keeps their values as heights in km");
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

    std::string error;
    mrvhost::Plugin *p = mrvhost::load_plugin(plugin_path, "writemrv", &error);
    if (!p) {
        fail_line("", "cannot load the plug-in: " + error);
        return mrvtool::exit_fail;
    }
    // The selection has passed the memory check, so the host takes arrays
    // of any size that check allowed; its checking of arguments stays off.
    mrvhost::HostOptions options;
    options.max_elements = SIZE_MAX / sizeof(float);
    mrvhost::set_options(p, options);
    void *routed = route_messages(plugin_path);
    bar.show("exporting " + std::to_string(j.grids.size()) + " variables, " +
             std::to_string(j.steps) + " steps");
    const mrvhost::Result r = mrvhost::evaluate(p, j.args);
    if (routed) dlclose(routed);
    mrvhost::unload_plugin(p);
    if (r.bailed_out) {
        unlink(temp.c_str());
        fail_line("", name_the_variable(j, r.trimmed()));
        return mrvtool::exit_fail;
    }
    mark_generic_levels(j, temp);
    if (rename(temp.c_str(), out_base.c_str()) != 0) {
        const int e = errno;
        unlink(temp.c_str());
        fail_line(out, std::strerror(e));
        return mrvtool::exit_fail;
    }
    bar.done("done: " + std::to_string(j.grids.size() * j.steps) + " grids written to " + out);
    return mrvtool::exit_ok;
}

}  // namespace

int ncb::run_via_plugin(const options &o) {
    bar.on = isatty(STDERR_FILENO) != 0;
    mrvSetMessageHandler(library_message, nullptr);
    const std::string plugin = find_plugin(o.plugin);
    if (plugin.empty()) {
        fail_line("", "cannot find the plug-in writemrv.so (give --plugin PATH or set MRV_PLUGIN)");
        return mrvtool::exit_fail;
    }
    const std::string plugin_path = real_path(plugin);

    bar.show("reading " + o.in);
    job j(o);
    std::string why;
    if (!ncb::open_file(o.in, &j.f, &why)) {
        fail_line(o.in, why);
        return mrvtool::exit_fail;
    }
    if (!choose_variables(j) || !check_mappings(j) || !check_axis_options(j) || !read_all_axes(j))
        return mrvtool::exit_fail;
    keep_first_grid(j);
    if (!check_grid_size(j) || !build_time_axis(j)) return mrvtool::exit_fail;
    place_levels(j);
    warn_about_texts(j);
    if (!check_sizes(j)) return mrvtool::exit_fail;
    describe_arguments(j);
    if (!read_all_values(j)) return mrvtool::exit_fail;
    ncb::close_file(&j.f);
    return export_file(j, plugin_path);
}
