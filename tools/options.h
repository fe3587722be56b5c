// options.h - what every command-line program of mrv shares, the tools and
// the NetCDF bridge alike: exit statuses, the option reader with --help and
// --version, the usage and error lines, and numbers on the command line.
#ifndef MRV_TOOL_OPTIONS_H
#define MRV_TOOL_OPTIONS_H

#include <getopt.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace mrvtool {

// Exit statuses shared by every tool.
constexpr int exit_ok = 0;
constexpr int exit_fail = 1;
constexpr int exit_usage = 2;

// ---- Options --------------------------------------------------------------
// A tool's name and help text and its own options: short ones in getopt's
// form (e.g. "v:t:l:") and long ones as getopt_long's records, ending with a
// null name (or none at all).  --help and --version are every tool's.
struct tool_info {
    const char *name;
    const char *usage;
    const char *letters;
    const ::option *longs;
    // Prints what --version tells beyond the version line, if anything.
    void (*version_note)() = nullptr;
};
// Called for each of the tool's own options with its key (the letter, or the
// record's val) and its value (null for none); returns keep_going, or the
// exit status that ends the program.
using option_handler = std::function<int(int key, const char *value)>;
constexpr int keep_going = -1;
// Reads the options of argv.  Returns keep_going with *first_operand the
// index of the first operand, or the exit status of --help, --version, an
// unknown option, a missing value or the handler.
int read_options(const tool_info &tool, int argc, char **argv, const option_handler &handle,
                 int *first_operand);
// The help text with each "{NAME}" replaced by its value: the defaults a
// help shows are filled in from the record that sets them, so that the two
// never differ.
std::string fill_in(const char *text,
                    std::initializer_list<std::pair<const char *, std::string>> values);
// A step or level number from 1 into *out; otherwise the usage error
// "bad WHAT 'VALUE' (a number from 1)".  Returns keep_going or the status.
int read_number_from_1(const char *tool, const char *what, const char *value, int *out);

// "tool: file: what\n" on standard error (file may be null).
void error(const char *tool, const char *file, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
// "tool: what\nTry 'tool --help'.\n" on standard error; returns exit_usage.
int usage_error(const char *tool, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// "tool (mrv) VERSION\n" on standard output.
void print_version(const char *tool);

// ---- Files ----------------------------------------------------------------
// Whether a and b both exist and are one file (the same device and inode,
// symbolic and hard links followed): an output that is the input is
// refused before anything is written.
bool same_file(const char *a, const char *b);

// ---- Numbers on the command line ----------------------------------------
bool parse_int(const char *s, long lo, long hi, int *out);
bool parse_real(const char *s, double *out);

}  // namespace mrvtool

#endif
