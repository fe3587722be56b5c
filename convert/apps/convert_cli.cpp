// convert_cli.cpp - the converters' shared run and option helpers.
#include "convert_cli.h"

#include <climits>
#include <cstdio>

#include "bridge_messages.h"
#include "mrv.h"
#include "options.h"

namespace {

void library_message(const char *text, void *) { ncb::say("", text); }

}  // namespace

namespace {

// "LO:HI" (or "N", the one index N), indices from 1 with LO <= HI.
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

}  // namespace

int ncb::convert_option(const char *tool, int key, const char *value, convert_settings *s) {
    static const char *const range_name[4] = {"x", "y", "z", "t"};
    int n;
    switch (key) {
        case key_x:
        case key_y:
        case key_z:
        case key_t:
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
        default: return -1;
    }
}

ncb::source_request ncb::request_of(const std::vector<std::string> &names,
                                    const convert_settings &s) {
    source_request req;
    req.names = names;
    for (int a = 0; a < 4; ++a) req.range[a] = s.range[a];
    req.stride_t = s.stride_t;
    return req;
}

void ncb::route_library_messages() { mrvSetMessageHandler(library_message, nullptr); }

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
    std::string why;
    build_plan plan;
    if (!build_dataset(d, bo, &plan, &why)) {
        say(in, why);
        return mrvtool::exit_fail;
    }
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
