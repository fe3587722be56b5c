// convert_cli.h - what the converters' programs (nc2mrv, grib2mrv) share
// around the core: their common options, the library's messages on standard
// error, and the run from a described dataset to the finished file.
#ifndef MRV_NCB_CONVERT_CLI_H
#define MRV_NCB_CONVERT_CLI_H

#include <getopt.h>

#include <string>
#include <vector>

#include "builder.h"
#include "options.h"
#include "source.h"
#include "stream_writer.h"

namespace ncb {

// What the options every converter takes ask for.
struct convert_settings {
    index_range range[4];  // --x, --y, --z, --t
    size_t stride_t = 1;   // --stride-t
    bool shift = false;    // --shift-years
    int shift_years = 0;
    int bytes = 1;  // --bytes
    bool bytes_given = false;
    int threads = 4;      // --threads
    bool timing = false;  // --timing: where the time went (the benchmarks ask)
    std::string date;     // --date LO[:HI]: the steps dated within
};

// Keys of those options; a program's own long options take keys from
// key_own on.
enum convert_key : int {
    key_x = 256,
    key_y,
    key_z,
    key_t,
    key_stride,
    key_shift,
    key_bytes,
    key_threads,
    key_timing,
    key_date,
    key_own
};

// The long options of convert_settings, for a program's option table.
// clang-format off
#define MRV_CONVERT_LONGOPTS                                         \
    {"x", required_argument, nullptr, ncb::key_x},                   \
    {"y", required_argument, nullptr, ncb::key_y},                   \
    {"z", required_argument, nullptr, ncb::key_z},                   \
    {"t", required_argument, nullptr, ncb::key_t},                   \
    {"stride-t", required_argument, nullptr, ncb::key_stride},       \
    {"shift-years", required_argument, nullptr, ncb::key_shift},     \
    {"bytes", required_argument, nullptr, ncb::key_bytes},           \
    {"threads", required_argument, nullptr, ncb::key_threads},       \
    {"timing", no_argument, nullptr, ncb::key_timing},               \
    {"date", required_argument, nullptr, ncb::key_date}
// clang-format on

// One of those options into *s: mrvtool::keep_going, or the status of its
// usage error; -1 for a key that is not one of them.
int convert_option(const char *tool, int key, const char *value, convert_settings *s);

// The request of the variables named and the settings' regions and stride.
source_request request_of(const std::vector<std::string> &names, const convert_settings &s);

// The steps of d dated within the settings' --date range, as the range of
// indices --t would give (the first variable with a time axis decides; its
// steps are in time order).  True with nothing changed when no --date was
// given; false with *why when no step lies within it.
bool date_steps(const dataset &d, const convert_settings &s, index_range *t, std::string *why);

// A converter's command line: its options through `handle`, then exactly
// one input file (into *in) and the output that -o set (*out, read after
// the options).  mrvtool::keep_going, or the exit status of --help,
// --version or a usage error.
int read_command_line(const mrvtool::tool_info &tool, int argc, char **argv,
                      const mrvtool::option_handler &handle, std::string *in,
                      const std::string *out);

// A variable named twice with -v is a usage error: mrvtool::keep_going,
// else its status.
int check_names(const char *tool, const std::vector<std::string> &names);

// " (default N)" for an option of convert_settings that has one (--bytes,
// --threads), from the record's own initial values; empty otherwise.
std::string default_text(int key);

// The output option checked before anything is read: "-" is refused as a
// usage error (`kind`, "an mrv file", needs seeking), an output that is
// the input or whose folder is missing as a failure naming the output.
// mrvtool::keep_going with *target the path to write (a symbolic link
// followed, output_file.h), else the exit status.
int check_output(const char *tool, const char *kind, const std::string &in, const std::string &out,
                 std::string *target);

// Hands the library's messages to say(), so they reach standard error in
// the converters' form, each with its code as library_refusal gives it;
// call once, after start_messages.
void route_library_messages();
// A library message (its code, errno and text) as the core's refusal:
// MRV_ENOTMRV not this format, MRV_EDAMAGED damaged, MRV_ELIMIT limit,
// MRV_EINVALID (a descriptor the format's rules refuse) cannot represent,
// MRV_ESYSTEM and MRV_ENOMEM system with the errno, a note none, the rest
// (a bad argument, an operation the open file forbids) usage.
refusal library_refusal(int code, int error, const char *text);
// This thread's last library refusal routed by route_library_messages
// (notes are not kept); code none when there was none.
const refusal &last_library_refusal();

// Builds the descriptor of d by the settings and streams the reader's grids
// into out: failures said against the input file `in`.  `named` tells
// whether the variables were named (-v); `verb` names the work on the
// progress line ("exporting").  mrvtool::exit_ok or exit_fail.
int build_and_write(source_reader &reader, const dataset &d, const convert_settings &s, bool named,
                    const std::string &in, const std::string &out, const char *verb);

}  // namespace ncb

#endif
