// convert_cli.cpp - the converters' shared run and option helpers.
#include "convert_cli.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "bridge_messages.h"
#include "mrv.h"
#include "options.h"
#include "output_file.h"

namespace {

// This thread's last library refusal routed (notes are not kept).
thread_local ncb::refusal last_refused;

// Installed by route_library_messages and called by the library with each of its messages. Every
// message is shown, but only one that library_refusal maps to something other than problem::none
// is stored, so a note printed after a refusal does not wipe it out. Nothing here clears the
// stored refusal, so it outlives later successes.
void library_message(mrvMessageCode code, int error, const char *text, void *) {
    const ncb::refusal r = ncb::library_refusal(code, error, text);
    if (r.code != ncb::problem::none) last_refused = r;
    ncb::say("", r);
}

}  // namespace

namespace {

// "LO:HI" (or "N", the one index N), indices from 1 with LO <= HI.
bool parse_range(const char *text, ncb::index_range *r) {
    const std::string s = text;
    // Without a colon both ends come from the whole text: "5" gives 5 to 5, "3:7" gives 3 to 7.
    const size_t colon = s.find(':');
    const std::string a = colon == std::string::npos ? s : s.substr(0, colon);
    const std::string b = colon == std::string::npos ? s : s.substr(colon + 1);
    int lo, hi;
    if (!mrvtool::parse_int(a.c_str(), 1, INT_MAX, &lo) ||
        !mrvtool::parse_int(b.c_str(), 1, INT_MAX, &hi) || hi < lo)
        return false;
    // Set only once both ends have passed, so a refused text leaves the caller's range as it was.
    r->set = true;
    r->lo = static_cast<size_t>(lo);
    r->hi = static_cast<size_t>(hi);
    return true;
}

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS"; a date alone takes the time given.
bool instant(const std::string &s, int h0, int m0, int s0, ncb::civil *out) {
    // The length picks the form, and %n then proves that the pattern used up the whole text.
    // Without that check "2024-01-1x" would pass: it has 10 characters and yields three numbers,
    // but used stops at 9.
    int y, mo, d, h = h0, mi = m0, se = s0, used = 0;
    if (s.size() == 10) {
        if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10)
            return false;
    } else if (s.size() == 19) {
        if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &used) !=
                6 ||
            used != 19)
            return false;
    } else {
        return false;
    }
    // The day is held to 31 whatever the month. The result is only compared field by field, never
    // turned into a count of days.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 ||
        se > 59)
        return false;
    *out = ncb::civil{y, mo, d, h, mi, se};
    return true;
}

// Strict order, the largest unit deciding first. Equal instants are not before each other, which
// is what makes both ends of a date range inclusive.
bool before(const ncb::civil &a, const ncb::civil &b) {
    if (a.year != b.year) return a.year < b.year;
    if (a.month != b.month) return a.month < b.month;
    if (a.day != b.day) return a.day < b.day;
    if (a.hour != b.hour) return a.hour < b.hour;
    if (a.minute != b.minute) return a.minute < b.minute;
    return a.second < b.second;
}

// LO[:HI] of --date (as mrvdump's): a date alone spans its day; without HI,
// LO's day or instant alone.
bool date_bounds(const std::string &range, ncb::civil *lo, ncb::civil *hi) {
    // LO cannot be cut off at the first colon, since a time of day has colons of its own. A 'T' at
    // index 10 says that LO is 19 characters long, otherwise it is 10, and the separator must
    // follow directly. "2024-01-01T06:00:00:2024-01-02" thus runs from 06:00:00 on the first day
    // to 23:59:59 on the second.
    const size_t lo_size = range.size() > 10 && range[10] == 'T' ? 19 : 10;
    const std::string a = range.substr(0, lo_size);
    const bool has_hi = range.size() > lo_size;
    if (has_hi && range[lo_size] != ':') return false;
    const std::string b = has_hi ? range.substr(lo_size + 1) : a;
    // lo may already be written when hi turns out bad, so callers may use the two only after a
    // true result.
    return instant(a, 0, 0, 0, lo) && instant(b, 23, 59, 59, hi) && !before(*hi, *lo);
}

}  // namespace

// Turns the --date text into a range of step indices, which needs the times of the opened dataset.
// An empty date succeeds and leaves t alone. With steps every 6 hours from 2024-01-01 00:00, the
// date 2024-01-02 selects steps 5 to 8.
bool ncb::date_steps(const dataset &d, const convert_settings &s, index_range *t,
                     std::string *why) {
    if (s.date.empty()) return true;
    civil lo, hi;
    if (!date_bounds(s.date, &lo, &hi)) {
        *why = "--date: '" + s.date + "' is not a range of dates";
        return false;
    }
    for (const source_variable &v : d.variables) {
        // The first variable that has a time axis decides for all; those after it are not looked
        // at, even when it has no step in the range.
        if (!v.t.present) continue;
        size_t first = 0, last = 0;
        for (size_t k = 0; k < v.t.times.size(); ++k) {
            const civil &c = v.t.times[k];
            if (before(c, lo) || before(hi, c)) continue;
            // Indices count from 1, so 0 can mean that no step has matched yet. The range runs
            // from the first match to the last and takes in whatever lies between them.
            if (!first) first = k + 1;
            last = k + 1;
        }
        if (!first) break;
        t->set = true;
        t->lo = first;
        t->hi = last;
        return true;
    }
    *why = "no step within " + s.date;
    return false;
}

// Handles one option shared by the converters. The result is keep_going, the value of usage_error
// for a bad value, or -1 for a key that is not handled here, which leaves it to the caller.
int ncb::convert_option(const char *tool, int key, const char *value, convert_settings *s) {
    static const char *const range_name[4] = {"x", "y", "z", "t"};
    int n;
    switch (key) {
        case key_x:
        case key_y:
        case key_z:
        case key_t:
            // The clash with --date is tested here and again under key_date, because the options
            // may come in either order.
            if (key == key_t && !s->date.empty())
                return mrvtool::usage_error(tool, "--t and --date choose the steps both; give one");
            // key - key_x indexes both range and range_name, so the four keys must stay
            // consecutive in the order x, y, z, t.
            if (!parse_range(value, &s->range[key - key_x]))
                return mrvtool::usage_error(tool,
                                            "--%s: '%s' is not a range LO:HI of indices from 1",
                                            range_name[key - key_x], value);
            return mrvtool::keep_going;
        case key_stride:
            if (!mrvtool::parse_int(value, 1, INT_MAX, &n))
                return mrvtool::usage_error(
                    tool, "--stride-t: '%s' is not a whole number of 1 or more", value);
            s->stride_t = static_cast<size_t>(n);
            return mrvtool::keep_going;
        case key_shift:
            if (!mrvtool::parse_int(value, -100000, 100000, &n))
                return mrvtool::usage_error(
                    tool, "--shift-years: '%s' is not a whole number of years", value);
            s->shift = true;
            s->shift_years = n;
            return mrvtool::keep_going;
        case key_bytes:
            if (!mrvtool::parse_int(value, 1, 4, &n) || n == 3)
                return mrvtool::usage_error(tool, "--bytes: '%s' is not 1, 2 or 4", value);
            s->bytes = n;
            s->bytes_given = true;
            return mrvtool::keep_going;
        case key_threads:
            if (!mrvtool::parse_int(value, 1, 64, &n))
                return mrvtool::usage_error(tool, "--threads: '%s' is not a number from 1 to 64",
                                            value);
            s->threads = n;
            return mrvtool::keep_going;
        case key_timing: s->timing = true; return mrvtool::keep_going;
        // The bounds are worked out only to refuse a bad text early. What is kept is the text,
        // which date_steps parses again once the times are known.
        case key_date: {
            civil lo, hi;
            if (!date_bounds(value, &lo, &hi))
                return mrvtool::usage_error(
                    tool, "--date: '%s' is not a range LO[:HI] of dates YYYY-MM-DD[THH:MM:SS]",
                    value);
            if (s->range[3].set)
                return mrvtool::usage_error(tool, "--t and --date choose the steps both; give one");
            s->date = value;
            return mrvtool::keep_going;
        }
        default: return -1;
    }
}

// Leaves the input name in *in. The output name is only read here, so it must be in place by the
// time read_options returns, which is why it is tested last.
int ncb::read_command_line(const mrvtool::tool_info &tool, int argc, char **argv,
                           const mrvtool::option_handler &handle, std::string *in,
                           const std::string *out) {
    int first = 0;
    const int stop = mrvtool::read_options(tool, argc, argv, handle, &first);
    if (stop != mrvtool::keep_going) return stop;
    if (first >= argc) return mrvtool::usage_error(tool.name, "no input file");
    if (argc - first > 1)
        return mrvtool::usage_error(tool.name, "one input file only ('%s' is extra)",
                                    argv[first + 1]);
    *in = argv[first];
    if (out->empty()) return mrvtool::usage_error(tool.name, "no output file (-o OUT.mrv)");
    return mrvtool::keep_going;
}

// The date is not passed on: a reader sees only index ranges, so date_steps has to be applied
// separately.
ncb::source_request ncb::request_of(const std::vector<std::string> &names,
                                    const convert_settings &s) {
    source_request req;
    req.names = names;
    for (int a = 0; a < 4; ++a) req.range[a] = s.range[a];
    req.stride_t = s.stride_t;
    return req;
}

// Compares each name with those before it, exactly as spelled. An empty list passes.
int ncb::check_names(const char *tool, const std::vector<std::string> &names) {
    for (size_t a = 0; a < names.size(); ++a)
        for (size_t b = 0; b < a; ++b)
            if (names[a] == names[b])
                return mrvtool::usage_error(tool, "-v %s: the variable is named twice",
                                            names[a].c_str());
    return mrvtool::keep_going;
}

// Reads the defaults from a freshly made convert_settings, so the help text follows the struct
// when a default changes.
std::string ncb::default_text(int key) {
    const convert_settings initial;
    switch (key) {
        case key_bytes: return " (default " + std::to_string(initial.bytes) + ")";
        case key_threads: return " (default " + std::to_string(initial.threads) + ")";
        default: return "";
    }
}

// Runs before any output is written. A "-" is refused first, as it names no file; then the input
// itself is ruled out as output, so that it cannot be overwritten while it is being read. *target
// is filled before the folder is checked, so it counts only when keep_going comes back.
int ncb::check_output(const char *tool, const char *kind, const std::string &in,
                      const std::string &out, std::string *target) {
    if (out == "-")
        return mrvtool::usage_error(tool,
                                    "-o -: %s cannot be written to standard output (it is "
                                    "written with seeks); give a file name",
                                    kind);
    if (mrvtool::same_file(in.c_str(), out.c_str())) {
        mrvtool::error(tool, out.c_str(),
                       "is the input file; nothing was written (give another output name)");
        return mrvtool::exit_fail;
    }
    *target = output_target(out);
    refusal why;
    if (!check_output_folder(*target, &why)) {
        mrvtool::error(tool, out.c_str(), "%s", why.text.c_str());
        return mrvtool::exit_fail;
    }
    return mrvtool::keep_going;
}

void ncb::route_library_messages() { mrvSetMessageCodeHandler(library_message, nullptr); }

// Maps a library message code to the converters' own kinds of problem. The error number is kept
// for MRV_ESYSTEM alone; MRV_ENOMEM gets ENOMEM whatever was passed, and the other codes drop it.
// A null text becomes an empty one.
ncb::refusal ncb::library_refusal(int code, int error, const char *text) {
    refusal r;
    r.text = text ? text : "";
    switch (code) {
        case MRV_NOTE: r.code = problem::none; break;
        case MRV_EINVALID: r.code = problem::cannot_represent; break;
        case MRV_ELIMIT: r.code = problem::limit; break;
        case MRV_ENOTMRV: r.code = problem::not_this_format; break;
        case MRV_EDAMAGED: r.code = problem::damaged; break;
        case MRV_ESYSTEM: r.code = problem::system, r.error = error; break;
        case MRV_ENOMEM: r.code = problem::system, r.error = ENOMEM; break;
        // A bad argument, an operation the open file forbids, a
        // programming error: what was asked cannot be done.
        default: r.code = problem::usage; break;
    }
    return r;
}

// Refers to the calling thread's own record: a refusal reported on another thread is not seen
// here, and the next one on this thread overwrites it. Copy it to keep it.
const ncb::refusal &ncb::last_library_refusal() { return last_refused; }

// Plans the whole output with build_dataset first, so data that cannot be represented is refused
// before write_stream starts. Of the settings only the shift, bytes, threads and timing are used
// here. Either failure is reported under the input's name and ends in exit_fail.
int ncb::build_and_write(source_reader &reader, const dataset &d, const convert_settings &s,
                         bool named, const std::string &in, const std::string &out,
                         const char *verb) {
    build_options bo;
    bo.time.shift = s.shift;
    bo.time.shift_years = s.shift_years;
    bo.bytes = s.bytes;
    bo.named = named;
    stream_options so;
    so.workers = s.threads;
    refusal refused;
    build_plan plan;
    if (!build_dataset(d, bo, &plan, &refused)) {
        say(in, refused);
        return mrvtool::exit_fail;
    }
    std::string why;
    // One grid per variable and step: 3 variables of 8 steps make 24.
    const size_t grids = plan.vars.size() * plan.steps.count;
    progress_show(std::string(verb) + " " + count_of(plan.vars.size(), "variable") + ", " +
                  count_of(plan.steps.count, "step"));
    stream_times times;
    if (!write_stream(reader, d, plan, out, so, &times, &why)) {
        say(in, why);
        return mrvtool::exit_fail;
    }
    if (s.timing) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "time: reading %.3f s, unpacking %.3f s, packing %.3f s, writing %.3f s",
                      times.reading, times.unpacking, times.packing, times.writing);
        say("", line);
    }
    progress_done("done: " + std::to_string(grids) + " grids written to " + out);
    return mrvtool::exit_ok;
}
