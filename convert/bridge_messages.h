// bridge_messages.h - the converters' lines on standard error: every
// failure, warning and note goes through say(), which clears the progress
// line first; the progress line shows only on a terminal.
#ifndef MRV_NCB_BRIDGE_MESSAGES_H
#define MRV_NCB_BRIDGE_MESSAGES_H

#include <cstddef>
#include <string>
#include <utility>

namespace ncb {

// What kind of refusal a message reports, carried beside its text so that
// callers branch on the code, never on the wording.
enum class problem {
    none = 0,
    usage,             // a bad argument or option: what was asked cannot be done
    not_this_format,   // not an mrv file, not a NetCDF or GRIB file
    damaged,           // the input is of its format but damaged
    limit,             // beyond what an mrv file holds (rows, steps, levels ...)
    system,            // the system refused (errno beside the text)
    cannot_represent,  // sound input that an mrv file cannot describe
};

// A refusal: its code, the system's errno for problem::system, its text.
struct refusal {
    problem code = problem::none;
    int error = 0;
    std::string text;
};

// Fills *r and gives false, for `return refuse(why, problem::damaged, text)`.
inline bool refuse(refusal *r, problem code, std::string text, int error = 0) {
    r->code = code;
    r->error = error;
    r->text = std::move(text);
    return false;
}

// Runs `step` (a function of a refusal*) for a caller that only shows the
// text: false with the refusal's text in *why.
template <class Step>
bool text_only(std::string *why, Step &&step) {
    refusal r;
    const bool ok = step(&r);
    if (!ok) *why = std::move(r.text);
    return ok;
}

// The code's name in messages and tests ("limit", "system" ...).
const char *problem_name(problem p);

// The program's name in its lines ("nc2mrv"); whether stderr is a terminal
// decides the progress line.
void start_messages(const char *tool);
const char *tool_name();

// "TOOL: FILE: TEXT", or "TOOL: TEXT" when file is empty.
void say(const std::string &file, const std::string &text);
void say(const std::string &file, const refusal &r);

// While a sink is set, say() hands it each line instead ("FILE: TEXT" or
// "TEXT", without the program's name) and no progress line shows; a null
// sink restores standard error.  For callers of the core that are not
// programs (the C interface).
using message_sink = void (*)(const char *text, void *user);
void set_message_sink(message_sink sink, void *user);

// The progress line (a terminal only): replaced by the next show, ended
// by done, cleared before any other line.
void progress_show(const std::string &text);
// "1 variable", "2 variables": a count and its noun, singular for one.
std::string count_of(size_t n, const char *noun);
void progress_done(const std::string &text);
// Clears the progress line, for a program that prints a line of its own.
void progress_clear();

}  // namespace ncb

#endif
