// convert_cli.cpp - the converters' shared run and option helpers.
#include "convert_cli.h"

#include <climits>
#include <cstdio>

#include "bridge_messages.h"
#include "mrv.h"
#include "options.h"

namespace {

// The unnamed second parameter is the context pointer given at registration;
// route_library_messages passes null there, so nothing may depend on it.
void library_message(const char *text, void *) { ncb::say("", text); }

}  // namespace

// Without a colon both halves are the whole text, so "7" gives lo = hi = 7, while "2:5" gives 2
// and 5 and "5:2" is refused.
bool ncb::parse_range(const char *text, index_range *r) {
    const std::string s = text;
    const size_t colon = s.find(':');
    const std::string a = colon == std::string::npos ? s : s.substr(0, colon);
    const std::string b = colon == std::string::npos ? s : s.substr(colon + 1);
    int lo, hi;
    // Both ends are parsed and compared before *r is touched, so a refused text leaves the
    // caller's range as it was.
    if (!mrvtool::parse_int(a.c_str(), 1, INT_MAX, &lo) ||
        !mrvtool::parse_int(b.c_str(), 1, INT_MAX, &hi) || hi < lo)
        return false;
    r->set = true;
    r->lo = static_cast<size_t>(lo);
    r->hi = static_cast<size_t>(hi);
    return true;
}

void ncb::route_library_messages() { mrvSetMessageHandler(library_message, nullptr); }

int ncb::build_and_write(source_reader &reader, const dataset &d, const build_options &bo,
                         const stream_options &so, const std::string &in, const std::string &out,
                         const char *verb, bool timing) {
    std::string why;
    build_plan plan;
    if (!build_dataset(d, bo, &plan, &why)) {
        say(in, why);
        return mrvtool::exit_fail;
    }
    // One grid per variable and step: 3 variables over 4 steps make 12, the number the closing
    // line reports.
    const size_t grids = plan.vars.size() * plan.steps.count;
    progress_show(std::string(verb) + " " + std::to_string(plan.vars.size()) + " variables, " +
                  std::to_string(plan.steps.count) + " steps");
    stream_times times;
    // write_stream fills times as it runs, so the timing line can only be built after it has
    // succeeded.
    if (!write_stream(reader, d, plan, out, so, &times, &why)) {
        say(in, why);
        return mrvtool::exit_fail;
    }
    if (timing) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "time: reading %.3f s, unpacking %.3f s, packing %.3f s, writing %.3f s",
                      times.reading, times.unpacking, times.packing, times.writing);
        say("", line);
    }
    progress_done("done: " + std::to_string(grids) + " grids written to " + out);
    return mrvtool::exit_ok;
}
