// grib2mrv - converts the fields of a GRIB file (GRIB1 and GRIB2, messages
// in any order) into an mrv file through the converter core: the GRIB
// source reader indexes the messages in memory and describes them in CF
// terms, the dataset builder makes the descriptor by the same rules as for
// NetCDF, and the streaming writer stores each step's grids as ecCodes
// decodes them.  No index file is written beside the input.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge_messages.h"
#include "convert_cli.h"
#include "builder.h"
#include "grib_source.h"
#include "mrv.h"
#include "options.h"
#include "stream_writer.h"
#include "toolkit.h"

namespace {

const char *const tool = "grib2mrv";

// The help; the defaults shown come from the settings record itself.
const std::string usage_text =
    std::string("Usage: grib2mrv IN.grib -o OUT.mrv [OPTION]...\n") +
    "Convert up to 30 variables of a GRIB file (GRIB1 or GRIB2) into an mrv file.\n"
    "\n"
    "  -o OUT.mrv       the mrv file to write (required)\n"
    "  -v NAME          convert the variable of this shortName (repeat for more, at\n"
    "                   most 30); by default every variable on the first one's grid\n"
    "  --member N       convert ensemble member N (0 is the control forecast); a\n"
    "                   file of several members is refused without it\n"
    "  --x LO:HI        convert only points LO to HI along the grid's rows (i)\n"
    "  --y LO:HI        ... along its columns (j); both in the messages' scanning\n"
    "                   order\n"
    "  --z LO:HI        ... of each variable's levels (from its lowest)\n"
    "  --t LO:HI        ... of the validity times, earliest first (indices count\n"
    "                   from 1; N alone is N:N)\n"
    "  --stride-t N     convert every N-th validity time of the range\n"
    "  --date LO[:HI]   convert only the validity times from LO to HI\n"
    "                   (YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS; a date alone spans\n"
    "                   its day)\n"
    "  --shift-years N  move every time by N years (the file then holds the\n"
    "                   shifted dates): mrv files hold the years 1950 to 2049\n"
    "  --bytes 1|2|4    bytes per stored point" +
    ncb::default_text(ncb::key_bytes) + "\n" + "  --threads N      decoding and packing threads" +
    ncb::default_text(ncb::key_threads) + "\n" +
    "  --timing         print the time spent reading, unpacking, packing and\n"
    "                   writing\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

struct options {
    std::string in, out;
    std::vector<std::string> vars;
    long member = -1;  // --member
    ncb::convert_settings set;
};

enum own_key : int { key_member = ncb::key_own };

// A level or step selection for variables that have no levels or steps is
// refused, as nc2mrv does.
bool check_axis_options(const ncb::source_request &req, const ncb::dataset &d, std::string *why) {
    const bool want_z = req.range[2].set, want_t = req.range[3].set || req.stride_t > 1;
    bool any_z = false, any_t = false;
    for (const ncb::source_variable &v : d.variables) {
        any_z = any_z || (v.z.present && v.z.values.size() > 0);
        any_t = any_t || v.t.present;
    }
    if (want_z && !any_z) {
        *why = "--z: no variable converted has levels";
        return false;
    }
    if (want_t && !any_t) {
        *why = std::string(req.range[3].set ? "--t" : "--stride-t") +
               ": no variable converted has more than one validity time";
        return false;
    }
    return true;
}

int run(const options &o) {
    ncb::start_messages(tool);
    ncb::route_library_messages();
    ncb::grib::quiet_eccodes quiet;
    ncb::progress_show("indexing " + o.in);
    std::string why;
    // ecCodes' assertions on damaged data end the run with a refusal.
    ncb::grib::refuse_on_eccodes_assertion(o.in);
    ncb::grib::grib_reader reader;
    reader.set_threads(static_cast<unsigned>(o.set.threads));
    reader.set_member(o.member);
    ncb::dataset d;
    ncb::source_request req = ncb::request_of(o.vars, o.set);
    const auto start = std::chrono::steady_clock::now();
    const bool indexed = reader.open(o.in, &why);
    const double indexing =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!indexed || !reader.describe(req, &d, &why) || !check_axis_options(req, d, &why)) {
        ncb::say(o.in, why);
        return mrvtool::exit_fail;
    }
    if (!o.set.date.empty()) {
        // --date becomes the range of validity times it names.
        if (!ncb::date_steps(d, o.set, &req.range[3], &why)) {
            ncb::say(o.in, why);
            return mrvtool::exit_fail;
        }
        d = ncb::dataset();
        if (!reader.describe(req, &d, &why)) {
            ncb::say(o.in, why);
            return mrvtool::exit_fail;
        }
    }
    if (o.set.timing) {
        char line[80];
        std::snprintf(line, sizeof line, "time: indexing %.3f s", indexing);
        ncb::say("", line);
    }
    // (The builder names the variables the reader skipped.)
    for (const std::string &s : reader.notes()) ncb::say(o.in, "note: " + s);
    return ncb::build_and_write(reader, d, o.set, !o.vars.empty(), o.in, o.out, "converting");
}

}  // namespace

int main(int argc, char **argv) {
    static const option longopts[] = {MRV_CONVERT_LONGOPTS,
                                      {"member", required_argument, nullptr, key_member},
                                      {nullptr, 0, nullptr, 0}};
    options o;
    auto handle = [&](int key, const char *value) {
        switch (key) {
            case 'o': o.out = value; break;
            case 'v': o.vars.push_back(value); break;
            case key_member: {
                int n = 0;
                if (!mrvtool::parse_int(value, 0, INT_MAX, &n))
                    return mrvtool::usage_error(
                        tool, "--member: '%s' is not a member number (0 or more)", value);
                o.member = n;
                break;
            }
            default: return ncb::convert_option(tool, key, value, &o.set);
        }
        return mrvtool::keep_going;
    };
    const int stop = ncb::read_command_line({tool, usage_text.c_str(), "o:v:", longopts}, argc,
                                            argv, handle, &o.in, &o.out);
    if (stop != mrvtool::keep_going) return stop;
    if (o.vars.size() > static_cast<size_t>(MAXVARS))
        return mrvtool::usage_error(tool,
                                    "at most %d variables can be converted (%zu named with -v)",
                                    MAXVARS, o.vars.size());
    std::string target;
    int status = ncb::check_names(tool, o.vars);
    if (status == mrvtool::keep_going)
        status = ncb::check_output(tool, "an mrv file", o.in, o.out, &target);
    if (status != mrvtool::keep_going) return status;
    o.out = target;  // a symbolic link is written through
    return run(o);
}
