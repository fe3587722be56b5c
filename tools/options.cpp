// options.cpp - the command-line pieces every mrv program shares (options.h).
#include "options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mrv.h"

namespace mrvtool {

void error(const char *tool, const char *file, const char *fmt, ...) {
    std::fflush(stdout);
    if (file)
        std::fprintf(stderr, "%s: %s: ", tool, file);
    else
        std::fprintf(stderr, "%s: ", tool);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

int usage_error(const char *tool, const char *fmt, ...) {
    std::fprintf(stderr, "%s: ", tool);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "\nTry '%s --help' for more information.\n", tool);
    return exit_usage;
}

std::string fill_in(const char *text,
                    std::initializer_list<std::pair<const char *, std::string>> values) {
    std::string out = text;
    for (const auto &[name, value] : values) {
        const std::string key = std::string("{") + name + "}";
        for (size_t at = out.find(key); at != std::string::npos;
             at = out.find(key, at + value.size()))
            out.replace(at, key.size(), value);
    }
    return out;
}

bool same_file(const char *a, const char *b) {
    struct stat sa, sb;
    return a && b && stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void print_version(const char *tool) { std::printf("%s (mrv) %s\n", tool, MRV_VERSION_STRING); }

// ---- Options --------------------------------------------------------------

namespace {

// Keys of the shared options, apart from any letter or val a tool uses.
enum : int { key_help = 0x10000, key_version };

// Step and level numbers stop far below int's limit and far above any count
// that a file holds, so a huge number reads as out of range, not as bad usage.
constexpr long largest_number = 1000000000;

}  // namespace

int read_options(const tool_info &tool, int argc, char **argv, const option_handler &handle,
                 int *first_operand) {
    std::vector<::option> longs;
    for (const ::option *o = tool.longs; o && o->name; ++o) longs.push_back(*o);
    longs.push_back({"help", no_argument, nullptr, key_help});
    longs.push_back({"version", no_argument, nullptr, key_version});
    longs.push_back({nullptr, 0, nullptr, 0});
    // A leading ':' tells a missing value apart from an unknown option; -h is
    // every program's --help.
    const std::string letters = std::string(":") + (tool.letters ? tool.letters : "") + "h";
    opterr = 0;
    int key;
    while ((key = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr)) != -1) {
        switch (key) {
            case 'h':
            case key_help: std::fputs(tool.usage, stdout); return exit_ok;
            case key_version:
                print_version(tool.name);
                if (tool.version_note) tool.version_note();
                return exit_ok;
            case ':': return usage_error(tool.name, "option '%s' needs a value", argv[optind - 1]);
            case '?': return usage_error(tool.name, "unknown option '%s'", argv[optind - 1]);
            default: {
                const int status = handle(key, optarg);
                if (status != keep_going) return status;
            }
        }
    }
    *first_operand = optind;
    return keep_going;
}

int read_number_from_1(const char *tool, const char *what, const char *value, int *out) {
    if (parse_int(value, 1, largest_number, out)) return keep_going;
    return usage_error(tool, "bad %s '%s' (a number from 1)", what, value);
}

// ---- Numbers on the command line ----------------------------------------

bool parse_int(const char *s, long lo, long hi, int *out) {
    if (!s || !*s) return false;
    errno = 0;
    char *end = nullptr;
    long n = std::strtol(s, &end, 10);
    if (errno || *end || n < lo || n > hi) return false;
    *out = int(n);
    return true;
}

bool parse_real(const char *s, double *out) {
    if (!s || !*s) return false;
    errno = 0;
    char *end = nullptr;
    double x = std::strtod(s, &end);
    if (errno || *end || !std::isfinite(x)) return false;
    *out = x;
    return true;
}

}  // namespace mrvtool
