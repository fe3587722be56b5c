// nc2mrv - exports variables of a NetCDF file into an mrv file.  By
// default through the converter core: the NetCDF source reader describes
// the file in CF terms, the dataset builder makes the descriptor (by the
// plug-in's own level and stamp rules), and the streaming writer stores
// each step's grids as they are read.  --via-plugin runs the writemrv
// plug-in through the stand-in host instead (plugin_route.cpp).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge_messages.h"
#include "convert_cli.h"
#include "builder.h"
#include "mrv.h"
#include "nc2mrv_options.h"
#include "nc_source.h"
#include "stream_writer.h"
#include "options.h"

namespace {

// Turns a command line into one options record, checks it, and hands it to one of two export
// routes. main first settles what needs no description of the input (names, counts, bytes per
// point, the output path), then a date range, which needs the file's time axis, and then picks the
// route. run_direct describes the file, rejects axis options that no variable can use, and passes
// reader and description on to be built and written. Steps report through an int, where keep_going
// means carry on and another value is the exit status, or through a bool with the reason in a
// string.
const char *const tool = "nc2mrv";
// The plug-in takes eight gridded arguments.
constexpr size_t plugin_variables = 8;

// The help; the defaults shown come from the settings record itself.
const std::string usage_text =
    std::string("Usage: nc2mrv IN.nc -o OUT.mrv [OPTION]...\n") +
    "Export up to 30 variables of a NetCDF file into an mrv file.\n"
    "\n"
    "  -o OUT.mrv       the mrv file to write (required)\n"
    "  -v VAR           export VAR (repeat for more, at most 30); by default every\n"
    "                   variable on the first one's grid, up to 30\n"
    "  --x LO:HI        export only points LO to HI of the longitude (or x) axis\n"
    "  --y LO:HI        ... of the latitude (or y) axis\n"
    "  --z LO:HI        ... of the vertical axis\n"
    "  --t LO:HI        ... of the time axis (indices count from 1, in the\n"
    "                   file's order; N alone is N:N)\n"
    "  --stride-t N     export every N-th time step of the range\n"
    "  --date LO[:HI]   export only the steps dated from LO to HI (YYYY-MM-DD,\n"
    "                   or YYYY-MM-DDTHH:MM:SS; a date alone spans its day)\n"
    "  --group PATH     read the variables of the NetCDF-4 group PATH (/a/b)\n"
    "  --shift-years N  move every time by N years (the file then holds the\n"
    "                   shifted dates): mrv files hold the years 1950 to 2049\n"
    "  --bytes 1|2|4    bytes per stored point" +
    ncb::default_text(ncb::key_bytes) + "\n" + "  --threads N      packing threads" +
    ncb::default_text(ncb::key_threads) + "\n" +
    "  --via-plugin     export through the writemrv plug-in and the stand-in host\n"
    "                   (at most 8 variables, regular longitude-latitude grids,\n"
    "                   one byte per point)\n"
    "  --plugin PATH    with --via-plugin: the plug-in to run (else $MRV_PLUGIN,\n"
    "                   else the one of the build tree or of the installation)\n"
    "  --timing         print the time spent reading, unpacking, packing and\n"
    "                   writing\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

int run_direct(const ncb::nc2mrv_options &o) {
    ncb::start_messages(tool);
    ncb::route_library_messages();
    ncb::progress_show("reading " + o.in);
    std::string why;
    std::unique_ptr<ncb::source_reader> reader = ncb::open_netcdf_source(o.in, o.group, &why);
    if (!reader) {
        ncb::say(o.in, why);
        return mrvtool::exit_fail;
    }
    ncb::dataset d;
    // The order matters: check_axis_options looks at the variables that describe has just put in
    // d. Both leave their reason in the same string, so one message serves either failure.
    if (!reader->describe(ncb::request_of(o), &d, &why) || !ncb::check_axis_options(o, d, &why)) {
        ncb::say(o.in, why);
        return mrvtool::exit_fail;
    }
    // A non-empty list means that the variables were named with -v; choose_variables skips a
    // misfit among default variables but refuses a named one.
    return ncb::build_and_write(*reader, d, o.set, !o.vars.empty(), o.in, o.out, "exporting");
}

}  // namespace

int main(int argc, char **argv) {
    // These keys count up from key_own and share one switch with the letters 'o' and 'v', so a new
    // long option needs a value of its own here.
    enum { opt_plugin = ncb::key_own, opt_via, opt_group };
    // getopt_long finds the end of the table by its all-zero entry, so new options go before it.
    static const option longopts[] = {MRV_CONVERT_LONGOPTS,
                                      {"plugin", required_argument, nullptr, opt_plugin},
                                      {"via-plugin", no_argument, nullptr, opt_via},
                                      {"group", required_argument, nullptr, opt_group},
                                      {nullptr, 0, nullptr, 0}};
    ncb::nc2mrv_options o;
    // Each option of nc2mrv's own; --help, --version and usage errors are
    // the tools' common ones.
    auto handle = [&](int key, const char *value) {
        switch (key) {
            case 'o': o.out = value; break;
            case 'v': o.vars.push_back(value); break;
            // Keeps the pointer and not a copy, so the text must outlive o.
            case opt_plugin: o.plugin = value; break;
            case opt_via: o.via_plugin = true; break;
            case opt_group: o.group = value; break;
            default: return ncb::convert_option(tool, key, value, &o.set);
        }
        return mrvtool::keep_going;
    };
    const int stop = ncb::read_command_line({tool, usage_text.c_str(), "o:v:", longopts}, argc,
                                            argv, handle, &o.in, &o.out);
    if (stop != mrvtool::keep_going) return stop;
    const int names = ncb::check_names(tool, o.vars);
    if (names != mrvtool::keep_going) return names;
    // The limit depends on the route, and --via-plugin may follow the -v options, so the count is
    // checked once the whole line is read: nine names pass on the direct route and are refused on
    // the other.
    const size_t most = o.via_plugin ? plugin_variables : static_cast<size_t>(MAXVARS);
    if (o.vars.size() > most)
        return mrvtool::usage_error(
            tool, "at most %zu variables can be exported (%zu named with -v)", most, o.vars.size());
    if (o.via_plugin && o.set.bytes != 1)
        return mrvtool::usage_error(tool, "--bytes %d: the plug-in writes one byte per point",
                                    o.set.bytes);
    std::string target;
    const int output = ncb::check_output(tool, "an mrv file", o.in, o.out, &target);
    if (output != mrvtool::keep_going) return output;
    o.out = target;  // a symbolic link is written through
    if (!o.set.date.empty()) {
        // --date becomes the range of steps it names, for either route.
        ncb::start_messages(tool);
        std::string why;
        // This reader serves only to learn the time axis and is closed at the end of the block;
        // run_direct opens its own. date_steps writes range[3], the same range that --t sets, so
        // the request made later by the route already carries it.
        std::unique_ptr<ncb::source_reader> reader = ncb::open_netcdf_source(o.in, o.group, &why);
        ncb::dataset d;
        if (!reader || !reader->describe(ncb::request_of(o), &d, &why) ||
            !ncb::date_steps(d, o.set, &o.set.range[3], &why)) {
            ncb::say(o.in, why);
            return mrvtool::exit_fail;
        }
    }
    return o.via_plugin ? ncb::run_via_plugin(o) : run_direct(o);
}

// Forwards to the overload that takes names and settings. The group is not part of the request,
// since it is given when the source is opened.
ncb::source_request ncb::request_of(const nc2mrv_options &o) { return request_of(o.vars, o.set); }

// Starts at axis 2 because only the vertical and time axes are optional here. One variable with
// the axis is enough; the others may lack it.
bool ncb::check_axis_options(const nc2mrv_options &o, const dataset &d, std::string *why) {
    static const char *const option_name[4] = {"--x", "--y", "--z", "--t"};
    static const char *const axis_word[4] = {"longitude", "latitude", "vertical", "time"};
    for (int a = 2; a < 4; ++a) {
        // A stride of 1 selects every step and so asks nothing of a time axis; --stride-t 2 needs
        // one even without --t.
        if (!o.set.range[a].set && !(a == 3 && o.set.stride_t > 1)) continue;
        bool any = false;
        for (const source_variable &v : d.variables)
            any = any || (a == 2 ? v.z.present : v.t.present);
        if (!any) {
            *why = std::string(a == 3 && !o.set.range[a].set ? "--stride-t" : option_name[a]) +
                   ": no variable exported has a " + axis_word[a] + " axis";
            return false;
        }
    }
    return true;
}
