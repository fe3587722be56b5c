// nc2mrv - exports variables of a NetCDF file into an mrv file by running
// the writemrv plug-in through the stand-in host, so that every rule of the
// export (axis checks, time conversion, level merge, messages) is the
// plug-in's own.  This program only reads the NetCDF file and describes its
// variables to the host.
#include <getopt.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "nc_read.h"
#include "toolkit.h"

#ifndef NC2MRV_BUILD_DIR
// The build can set these four paths beforehand; the fallbacks let the file compile without them.
// find_plugin tests a path taken from here with exists before returning it.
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
// Tied to the argument slots in run: 0 to 7 hold variables and slot 8 holds the file name, so this
// cannot grow without moving the name.
constexpr int max_variables = 8;

const char usage_text[] =
    "Usage: nc2mrv IN.nc -o OUT.mrv [OPTION]...\n"
    "Export up to 8 variables of a NetCDF file into an mrv file with the\n"
    "writemrv plug-in.\n"
    "\n"
    "  -o OUT.mrv       the mrv file to write (required)\n"
    "  -v VAR           export VAR (repeat for more, at most 8); by default every\n"
    "                   variable with a longitude and a latitude axis, up to 8\n"
    "  --x LO:HI        export only points LO to HI of the longitude axis\n"
    "  --y LO:HI        ... of the latitude axis\n"
    "  --z LO:HI        ... of the vertical axis\n"
    "  --t LO:HI        ... of the time axis (indices count from 1, in the\n"
    "                   file's order; N alone is N:N)\n"
    "  --stride-t N     export every N-th time step of the range\n"
    "  --plugin PATH    the writemrv plug-in to run (else $MRV_PLUGIN, else the\n"
    "                   one of the build tree or of the installation)\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

// The progress line, shown only on a terminal.
struct progress {
    // on is set in run, from isatty. open means that the cursor stands on an unfinished line,
    // which clear has to erase before other text is printed.
    bool on = false;
    bool open = false;
    void show(const std::string &text) {
        if (!on) return;
        // \r returns to the start of the line and ESC [ K erases to its end, so a short text
        // leaves no remains of a longer one. Without a newline the next call writes over the same
        // line.
        std::fprintf(stderr, "\r\033[K%s: %s", tool, text.c_str());
        std::fflush(stderr);
        open = true;
    }
    void done(const std::string &text) {
        show(text);
        // The newline leaves the last text on the screen, and with open false a later clear does
        // not erase it.
        if (on) std::fputc('\n', stderr);
        open = false;
    }
    // Clears the line before another message is printed.
    void clear() {
        if (open) std::fputs("\r\033[K", stderr);
        open = false;
    }
};

// Shared by run and fail_line, so that an error can remove a half-finished progress line first.
progress bar;

// An empty file name is for errors that concern no particular file; it is passed on as a null
// pointer.
void fail_line(const std::string &file, const std::string &what) {
    bar.clear();
    mrvtool::error(tool, file.empty() ? nullptr : file.c_str(), "%s", what.c_str());
}

// Turns "3:7" into 3 to 7 and "5" into 5 to 5, and refuses "7:3" and indices below 1. On failure
// *r stays untouched. The length of the axis is not known here, so the upper end is not compared
// with it.
bool parse_range(const char *text, ncb::index_range *r) {
    const std::string s = text;
    const size_t colon = s.find(':');
    const std::string a = colon == std::string::npos ? s : s.substr(0, colon);
    const std::string b = colon == std::string::npos ? s : s.substr(colon + 1);
    int lo, hi;
    if (!mrvtool::parse_int(a.c_str(), 1, INT_MAX, &lo) ||
        !mrvtool::parse_int(b.c_str(), 1, INT_MAX, &hi) || hi < lo)
        return false;
    r->set = true;
    r->lo = static_cast<size_t>(lo);
    r->hi = static_cast<size_t>(hi);
    return true;
}

bool exists(const std::string &path) {
    // stat follows symbolic links, so a link to a regular file counts, while a folder does not.
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can be passed to chdir
// in each case.
std::string dir_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that cannot be resolved comes back unchanged, which leaves the error to whoever uses it
// next.
std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The plug-in: --plugin, else $MRV_PLUGIN, else the build tree's when this
// program runs from the build tree, else the installed one (at the
// configured place, or at the same place relative to this program).
std::string find_plugin(const char *option) {
    // A path from the option or the environment is returned without a test, so a mistyped one
    // fails when it is loaded instead of being silently replaced by another plug-in. An empty
    // MRV_PLUGIN counts as unset.
    if (option) return option;
    const char *env = std::getenv("MRV_PLUGIN");
    if (env && *env) return env;
    char exe[PATH_MAX];
    // readlink adds no terminating zero, so one byte is held back for it. If the link cannot be
    // read, exe_dir stays empty and the choices that depend on it are passed over.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string exe_dir;
    if (n > 0) {
        exe[n] = '\0';
        exe_dir = dir_of(exe);
    }
    // Both folders are resolved first, so reaching the build tree through a symbolic link still
    // counts as running from it.
    if (!exe_dir.empty() && std::strlen(NC2MRV_BUILD_DIR) &&
        real_path(exe_dir) == real_path(NC2MRV_BUILD_DIR) && exists(NC2MRV_BUILD_PLUGIN))
        return NC2MRV_BUILD_PLUGIN;
    if (exists(NC2MRV_INSTALLED_PLUGIN)) return NC2MRV_INSTALLED_PLUGIN;
    if (!exe_dir.empty() && std::strlen(NC2MRV_RELATIVE_PLUGIN)) {
        // Starting from the program's own folder, this also works after the whole installation has
        // been moved.
        const std::string rel = exe_dir + "/" + NC2MRV_RELATIVE_PLUGIN;
        if (exists(rel)) return rel;
    }
    return "";
}

// The user's ranges and stride have gone to read_grid, so the host gets the axis as it was read,
// from point 1 to the last in steps of 1. Applying the selection here too would cut the data
// twice.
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

// The first nine characters, as far as names are compared for the warning in run: "temperature_a"
// and "temperature_b" both give "temperatu".
std::string stored_name(const std::string &name) { return name.substr(0, 9); }

struct options {
    std::string in, out;
    std::vector<std::string> vars;
    ncb::selection sel;
    // Points into argv, which lasts as long as the program; null when --plugin is not given.
    const char *plugin = nullptr;
};

// Reads all grids into memory, gives each a time axis, changes into the output's folder, lets the
// plug-in write a temporary file there and renames it. The paths of the input and the plug-in may
// be relative to the starting folder, so opening the one and resolving the other must stay ahead
// of the chdir.
int run(const options &o) {
    bar.on = isatty(STDERR_FILENO) != 0;
    const std::string plugin = find_plugin(o.plugin);
    if (plugin.empty()) {
        fail_line("", "cannot find the plug-in writemrv.so (give --plugin PATH or set MRV_PLUGIN)");
        return mrvtool::exit_fail;
    }
    // Resolved now, because a relative path would point elsewhere after the chdir below.
    const std::string plugin_path = real_path(plugin);

    bar.show("reading " + o.in);
    ncb::nc_file f;
    std::string why;
    if (!ncb::open_file(o.in, &f, &why)) {
        fail_line(o.in, why);
        return mrvtool::exit_fail;
    }
    std::vector<std::string> names = o.vars;
    if (names.empty()) {
        std::vector<std::string> skipped;
        if (!ncb::grid_variables(f, &names, &why, &skipped)) {
            fail_line(o.in, why);
            ncb::close_file(&f);
            return mrvtool::exit_fail;
        }
        for (const std::string &s : skipped) fail_line(o.in, "skipped: " + s);
        if (names.empty()) {
            fail_line(o.in, "no variable with a longitude and a latitude axis to export");
            ncb::close_file(&f);
            return mrvtool::exit_fail;
        }
        // A default choice that is too long is cut to the first 8 with a notice, whereas too many
        // names given with -v are refused in main as bad usage.
        if (names.size() > max_variables) {
            bar.clear();
            std::fprintf(
                stderr,
                "%s: %s: %zu variables found, exporting the first %d (name others with -v)\n", tool,
                o.in.c_str(), names.size(), max_variables);
            names.resize(max_variables);
        }
    }

    // All variables are described before data is read, so a problem with the last one shows before
    // time is spent on the first.
    std::vector<ncb::var_info> infos(names.size());
    for (size_t m = 0; m < names.size(); ++m) {
        if (!ncb::describe_variable(f, names[m], &infos[m], &why)) {
            fail_line(o.in, why);
            ncb::close_file(&f);
            return mrvtool::exit_fail;
        }
    }
    static const char *const option_name[4] = {"--x", "--y", "--z", "--t"};
    static const char *const axis_word[4] = {"longitude", "latitude", "vertical", "time"};
    for (int a = 0; a < 4; ++a) {
        // An axis without an option needs no check. A stride of 1 equals the default and so does
        // not count as an option.
        if (!o.sel.r[a].set && !(a == ncb::axis_t && o.sel.stride_t > 1)) continue;
        bool any = false;
        // One variable with the axis is enough; the option is an error only if it would have no
        // effect at all.
        for (const ncb::var_info &v : infos) any = any || v.position[a] >= 0;
        if (!any) {
            fail_line(o.in, std::string(a == ncb::axis_t && !o.sel.r[a].set ? "--stride-t"
                                                                            : option_name[a]) +
                                ": no variable exported has a " + axis_word[a] + " axis");
            ncb::close_file(&f);
            return mrvtool::exit_fail;
        }
    }

    std::vector<ncb::grid> grids(names.size());
    for (size_t m = 0; m < names.size(); ++m) {
        if (!ncb::read_grid(f, infos[m], o.sel, &grids[m], &why)) {
            fail_line(o.in, why);
            ncb::close_file(&f);
            return mrvtool::exit_fail;
        }
    }
    ncb::close_file(&f);

    // A variable without time is repeated at every step of the others; when
    // no variable has time the file gets one step without a date (a single
    // negative time coordinate, which the plug-in stores as date and time 0).
    const ncb::grid *timed = nullptr;
    // The first grid with a time axis lends it to those without; grids that have their own keep
    // it.
    for (const ncb::grid &g : grids)
        if (g.axes[ncb::axis_t].present && !timed) timed = &g;
    ncb::axis_data time_axis;
    if (timed) {
        time_axis = timed->axes[ncb::axis_t];
    } else {
        time_axis.present = true;
        time_axis.coords = {-1.0};
        time_axis.name = "TIME";
    }
    const size_t steps = time_axis.coords.size();
    for (ncb::grid &g : grids) {
        if (g.axes[ncb::axis_t].present) continue;
        const size_t one = g.data.size();
        // Dividing the limit instead of multiplying one by steps avoids an overflow in the very
        // test that guards the size.
        if (steps > 1 && one > ncb::max_points / steps) {
            fail_line(o.in, "'" + g.name + "' is too large to repeat at every time step");
            return mrvtool::exit_fail;
        }
        std::vector<float> all;
        all.reserve(one * steps);
        // Time varies slowest, so repeating a grid means appending the whole block: 12 points over
        // 3 steps give 36, with the third step at places 24 to 35.
        for (size_t s = 0; s < steps; ++s) all.insert(all.end(), g.data.begin(), g.data.end());
        g.data.swap(all);
        g.axes[ncb::axis_t] = time_axis;
        g.count[ncb::axis_t] = steps;
    }

    // Compares each pair once. Equal stored names bring a warning only, and the export goes on.
    for (size_t a = 0; a < grids.size(); ++a)
        for (size_t b = a + 1; b < grids.size(); ++b)
            if (stored_name(grids[a].name) == stored_name(grids[b].name)) {
                bar.clear();
                std::fprintf(stderr, "%s: warning: '%s' and '%s' are both stored as '%s'\n", tool,
                             grids[a].name.c_str(), grids[b].name.c_str(),
                             stored_name(grids[a].name).c_str());
            }

    // The plug-in writes into a short temporary name in the output's folder
    // (its file names are limited and end at a blank); the result is renamed
    // into place only when the export succeeded.
    const std::string out_dir = dir_of(o.out);
    const std::string out_base =
        o.out.substr(o.out.rfind('/') == std::string::npos ? 0 : o.out.rfind('/') + 1);
    // Reached when the path ends in '/', which leaves nothing after the last slash.
    if (out_base.empty()) {
        fail_line(o.out, "is not a file name");
        return mrvtool::exit_fail;
    }
    // From here on temp and the final name are bare names in this folder; messages still show
    // o.out as the user gave it.
    if (chdir(out_dir.c_str()) != 0) {
        fail_line(o.out, std::string("cannot write into its folder: ") + std::strerror(errno));
        return mrvtool::exit_fail;
    }
    std::string temp;
    for (int i = 0;; ++i) {
        temp = ".nc2mrv-" + std::to_string(getpid()) + (i ? "-" + std::to_string(i) : "") + ".mrv";
        struct stat st;
        // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
        // For process 123 the names tried are .nc2mrv-123.mrv, .nc2mrv-123-1.mrv and so on.
        if (lstat(temp.c_str(), &st) != 0) break;
    }

    std::array<mrvhost::Argument, mrvhost::kMaxArgs> args;
    for (size_t m = 0; m < grids.size(); ++m) {
        ncb::grid &g = grids[m];
        mrvhost::Argument &arg = args[m];
        arg.present = true;
        for (int a = 0; a < 4; ++a)
            if (g.axes[a].present) arg.axes[a] = host_axis(g.axes[a]);
        arg.bad_flag = g.missing;
        arg.name = g.name;
        arg.title = g.title;
        arg.units = g.units;
        // Swapping hands the points over without a second copy in memory; from here on the data is
        // in args and no longer in grids.
        arg.data.swap(g.data);
    }
    args[8].present = true;
    args[8].text = temp;

    std::string error;
    // A failure here needs no unlink, since nothing has been written under the temporary name yet.
    mrvhost::Plugin *p = mrvhost::load_plugin(plugin_path, "writemrv", &error);
    if (!p) {
        fail_line("", "cannot load the plug-in: " + error);
        return mrvtool::exit_fail;
    }
    bar.show("exporting " + std::to_string(grids.size()) + " variables, " + std::to_string(steps) +
             " steps");
    // The library's own lines (printed on standard output) join the message
    // on standard error.
    std::fflush(stdout);
    // Whatever was buffered has been flushed to the real standard output just before. If dup
    // fails, the redirection is left out, because it could not be undone.
    const int saved = dup(STDOUT_FILENO);
    bar.clear();
    if (saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    const mrvhost::Result r = mrvhost::evaluate(p, args);
    // Must come before standard output is restored, or lines still in the buffer would end up
    // there instead of on standard error.
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
    mrvhost::unload_plugin(p);
    // The plug-in gave up: its own text becomes the message, and a partly written file is removed
    // so that an existing output stays as it was.
    if (r.bailed_out) {
        unlink(temp.c_str());
        bar.clear();
        std::fprintf(stderr, "%s: %s\n", tool, r.trimmed().c_str());
        return mrvtool::exit_fail;
    }
    if (rename(temp.c_str(), out_base.c_str()) != 0) {
        // Saved first, because unlink may change errno before the message is made.
        const int e = errno;
        unlink(temp.c_str());
        fail_line(o.out, std::strerror(e));
        return mrvtool::exit_fail;
    }
    // Counts one grid per variable and step, whatever its number of levels: 2 variables over 12
    // steps make 24.
    bar.done("done: " + std::to_string(grids.size() * steps) + " grids written to " + o.out);
    return mrvtool::exit_ok;
}

}  // namespace

int main(int argc, char **argv) {
    // opt_x to opt_t must stay consecutive, in the order of the selection's axes and at the head
    // of longopts, because c - opt_x indexes both: for --z it is 2.
    enum { opt_x = 256, opt_y, opt_z, opt_t, opt_stride, opt_plugin, opt_help, opt_version };
    static const option longopts[] = {{"x", required_argument, nullptr, opt_x},
                                      {"y", required_argument, nullptr, opt_y},
                                      {"z", required_argument, nullptr, opt_z},
                                      {"t", required_argument, nullptr, opt_t},
                                      {"stride-t", required_argument, nullptr, opt_stride},
                                      {"plugin", required_argument, nullptr, opt_plugin},
                                      {"help", no_argument, nullptr, opt_help},
                                      {"version", no_argument, nullptr, opt_version},
                                      {nullptr, 0, nullptr, 0}};
    options o;
    int c;
    opterr = 0;
    while ((c = getopt_long(argc, argv, ":o:v:", longopts, nullptr)) != -1) {
        switch (c) {
            case 'o': o.out = optarg; break;
            case 'v': o.vars.push_back(optarg); break;
            case opt_x:
            case opt_y:
            case opt_z:
            case opt_t:
                if (!parse_range(optarg, &o.sel.r[c - opt_x]))
                    return mrvtool::usage_error(tool,
                                                "--%s: '%s' is not a range LO:HI of indices from 1",
                                                longopts[c - opt_x].name, optarg);
                break;
            case opt_stride: {
                int n;
                if (!mrvtool::parse_int(optarg, 1, INT_MAX, &n))
                    return mrvtool::usage_error(
                        tool, "--stride-t: '%s' is not a whole number of 1 or more", optarg);
                o.sel.stride_t = static_cast<size_t>(n);
                break;
            }
            case opt_plugin: o.plugin = optarg; break;
            case opt_help: std::fputs(usage_text, stdout); return mrvtool::exit_ok;
            case opt_version: mrvtool::print_version(tool); return mrvtool::exit_ok;
            case ':':
                return mrvtool::usage_error(tool, "option '%s' needs a value", argv[optind - 1]);
            default: return mrvtool::usage_error(tool, "unknown option '%s'", argv[optind - 1]);
        }
    }
    if (optind >= argc) return mrvtool::usage_error(tool, "no input file");
    if (argc - optind > 1)
        return mrvtool::usage_error(tool, "one input file only ('%s' is extra)", argv[optind + 1]);
    o.in = argv[optind];
    if (o.out.empty()) return mrvtool::usage_error(tool, "no output file (-o OUT.mrv)");
    // Tested after parsing, so that the message can give the full number of names.
    if (o.vars.size() > max_variables)
        return mrvtool::usage_error(tool,
                                    "at most %d variables can be exported (%zu named with -v)",
                                    max_variables, o.vars.size());
    return run(o);
}
