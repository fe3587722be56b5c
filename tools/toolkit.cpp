// toolkit.cpp - the pieces the command-line tools share.
#include "toolkit.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mrvtool {

// ---- Library messages ---------------------------------------------------

library_messages::library_messages() { mrvSetMessageHandler(receive, this); }

// Clearing sets the handler to null instead of bringing back an earlier one, so two collectors
// must not overlap: the inner one's end would cut off the outer one. That is why the functions
// below keep theirs in short blocks.
library_messages::~library_messages() { mrvSetMessageHandler(nullptr, nullptr); }

void library_messages::receive(const char *message, void *user) {
    // A damaged header can repeat a message many times; keep the first part.
    constexpr size_t kept = 65536;
    std::string &text = static_cast<library_messages *>(user)->text_;
    // Testing the size before the append and trimming after it bounds the text at 65536 bytes,
    // even when a single message is longer than the room left.
    if (text.size() >= kept) return;
    text += message;
    text += '\n';
    if (text.size() > kept) text.resize(kept);
}

// Splits the collected messages at newlines, turns tabs and carriage returns into spaces, trims
// both ends, drops blank lines and joins what remains with "; ". For example "a\n\n  b \n" becomes
// "a; b", and empty input gives an empty string.
std::string one_line(const std::string &messages) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        std::string line = messages.substr(start, end - start);
        for (char &ch : line)
            if (ch == '\t' || ch == '\r') ch = ' ';
        while (!line.empty() && line.back() == ' ') line.pop_back();
        size_t lead = line.find_first_not_of(' ');
        if (lead != std::string::npos) lines.push_back(line.substr(lead));
        // When the last line has no newline, end is the text's size, so start passes it and the
        // loop stops.
        start = end + 1;
    }
    constexpr size_t shown = 4;
    std::string out;
    for (size_t i = 0; i < lines.size() && i < shown; ++i) {
        if (i) out += "; ";
        out += lines[i];
    }
    // Only the first four lines are shown; six lines end in "; ... (2 more messages)".
    if (lines.size() > shown)
        out += "; ... (" + std::to_string(lines.size() - shown) + " more messages)";
    return out;
}

// ---- Files --------------------------------------------------------------

mrvstruct *open_dataset(const char *tool, const char *path, std::string *messages,
                        std::string *reason) {
    // Stays empty until some step fails. Every path that leaves v null sets it, and the common
    // exit below reports it once.
    std::string why;
    mrvstruct *v = nullptr;
    struct stat st;
    if (stat(path, &st) != 0) {
        why = errno == ENOENT ? "no such file" : std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        why = "is a directory";
    } else {
        // The library opens silently; find out first why a file cannot be
        // opened, and what its first words make it.
        int fd = open(path, O_RDONLY);
        if (fd < 0) {
            why = std::strerror(errno);
        } else {
            // Identification uses a descriptor of its own, closed before the library opens the
            // path again. The kind found here only picks the wording if that open fails.
            int32_t id = 0;
            const file_kind kind = identify_file(fd, &id);
            close(fd);
            std::string said;
            {
                // The block ends the collector's life, and with it the handler, as soon as the
                // open returns; the text is copied out first because it belongs to the collector.
                library_messages collected;
                v = mrvOpenFile(path, nullptr);
                said = collected.text();
            }
            std::string line = one_line(said);
            if (!v) {
                if (kind == file_kind::other)
                    why = "not an mrv file (" + line + ")";
                else if (line.empty())
                    why = "cannot read the header";
                else
                    why = "damaged header (" + line + ")";
            } else if (!said.empty()) {
                // The file opened but the library had something to say. A caller that passes
                // messages gets the raw text, newlines included, and nothing is printed; otherwise
                // it becomes a one-line warning. If the library said nothing, *messages is left as
                // it was.
                if (messages)
                    *messages = said;
                else
                    error(tool, path, "warning: %s", line.c_str());
            }
        }
    }
    if (!v) {
        error(tool, path, "%s", why.c_str());
        if (reason) *reason = why;
    }
    return v;
}

// Accepts null, so callers can pass on a failed open. The struct is freed last because closing
// still needs it.
void close_dataset(mrvstruct *v) {
    if (!v) return;
    {
        library_messages discarded;  // closing a file opened for reading says nothing useful
        mrvCloseFile(v);
    }
    mrvFreeStruct(v);
}

// Runs its tests in order and reports the first that fails; why doubles as the flag, an empty
// string meaning that nothing was found. On failure the message is printed, and also copied to
// reason if that is given.
bool check_layout(const char *tool, const char *path, const mrvstruct *v, std::string *reason) {
    char why[160] = "";
    // The library's own test of the fields that every grid shares.
    const unsigned shared = grid_shape_faults(v, -1);
    if (v->NumVars < 0 || v->NumVars > MAXVARS)
        std::snprintf(why, sizeof why, "%d variables", v->NumVars);
    else if (v->NumTimes < 0 || v->NumTimes > MAXTIMES)
        std::snprintf(why, sizeof why, "%d time steps", v->NumTimes);
    else if (shared & shape_bad_rows)
        std::snprintf(why, sizeof why, "%d rows", v->Nr);
    else if (shared & shape_bad_columns)
        std::snprintf(why, sizeof why, "%d columns", v->Nc);
    else if (shared & shape_bad_mode)
        std::snprintf(why, sizeof why, "%d bytes per grid point", v->CompressMode);
    else if (v->FirstGridPos <= 0 || v->SumGridSizes < 0)
        std::snprintf(why, sizeof why, "no grid area");
    else {
        // Reached only once NumVars is known to lie within 0 to MAXVARS, which keeps the
        // per-variable indexing within its arrays. Level sums are taken in 64 bits so that a huge
        // LowLev plus Nl cannot overflow; LowLev 2 with Nl 5 would be reported as levels 3 to 7.
        for (int i = 0; i < v->NumVars && !why[0]; ++i) {
            std::string name = field_text(v->VarName[i], sizeof v->VarName[i]);
            // Levels must also stay within the vertical coordinate's arrays.
            if ((grid_shape_faults(v, i) & shape_bad_levels) || v->LowLev[i] < 0 ||
                int64_t(v->LowLev[i]) + v->Nl[i] > MAXLEVELS)
                std::snprintf(why, sizeof why, "variable %.9s has levels %d to %lld", name.c_str(),
                              v->LowLev[i] + 1,
                              static_cast<long long>(int64_t(v->LowLev[i]) + v->Nl[i]));
            else if (v->GridSize[i] < 0)
                std::snprintf(why, sizeof why, "variable %.9s has a grid size of %d", name.c_str(),
                              v->GridSize[i]);
        }
    }
    if (!why[0]) return true;
    std::string text = std::string("damaged header (") + why + ")";
    error(tool, path, "%s", text.c_str());
    if (reason) *reason = text;
    return false;
}

// Offset of the first byte after the grid of this step and variable, so it can be compared
// directly with a file size.
int64_t record_end(const mrvstruct *v, int time, int var) {
    return grid_position(v, time, var) + v->GridSize[var];
}

// Takes the last variable of the last step as the final record. With no steps or no variables
// there is no such record to index, and the grid area ends where it starts.
int64_t grids_end(const mrvstruct *v) {
    if (v->NumTimes <= 0 || v->NumVars <= 0) return v->FirstGridPos;
    return record_end(v, v->NumTimes - 1, v->NumVars - 1);
}

// Sizes the buffers from the header, reads the packed grid, unpacks it into r->values and then
// decides whether those values are exact. The dimensions go straight into array sizes, so the
// header should have passed check_layout first. On failure *why is set and r may be partly filled.
bool read_record(mrvstruct *v, int time, int var, grid_record *r, std::string *why) {
    r->nr = v->Nr;
    r->nc = v->Nc;
    r->nl = v->Nl[var];
    r->mode = v->CompressMode;
    size_t points = r->points();
    // ga and gb hold one float per level, values one float per point, and codes r->mode bytes per
    // point. The nothrow form turns a failed allocation into a null that is tested below instead
    // of an exception.
    r->ga.reset(new (std::nothrow) float[size_t(r->nl)]);
    r->gb.reset(new (std::nothrow) float[size_t(r->nl)]);
    r->values.reset(new (std::nothrow) float[points]);
    r->codes.reset(new (std::nothrow) unsigned char[points * size_t(r->mode)]);
    if (!r->ga || !r->gb || !r->values || !r->codes) {
        *why = "out of memory";
        return false;
    }
    int ok;
    std::string said;
    {
        library_messages collected;
        ok = mrvReadCompressedGrid(v, time, var, r->ga.get(), r->gb.get(), r->codes.get());
        said = collected.text();
    }
    if (!ok) {
        struct stat st;
        // Comparing the record's end with the real file size tells a file that was cut short from
        // other read failures, for which the library's own words are used.
        if (fstat(v->FileDesc, &st) == 0 && record_end(v, time, var) > int64_t(st.st_size))
            *why = "the grid lies beyond the end of the file";
        else
            *why = said.empty() ? std::string("read failed") : one_line(said);
        return false;
    }
    mrvDecompressGrid(r->nr, r->nc, r->nl, r->mode, r->codes.get(), r->ga.get(), r->gb.get(),
                      r->values.get());

    // A grid whose every level is constant stores each level's value in ga
    // and code 1 at every valid point: its values are exact.
    r->exact = !mrvformat::packed_mode(r->mode);
    // A packed grid counts as constant only if gb is zero at every level and each code is 1 or the
    // missing code. The first mismatch stops both loops, so an ordinary grid costs little here.
    if (!r->exact) {
        bool constant = true;
        for (int l = 0; l < r->nl && constant; ++l) constant = r->gb[size_t(l)] == 0.0f;
        const unsigned missing = mrvformat::missing_code(r->mode);
        for (size_t i = 0; i < points && constant; ++i) {
            unsigned code;
            if (r->mode == 1) {
                code = r->codes[i];
            } else {
                // Two-byte codes sit in a byte buffer; memcpy reads them without breaking
                // alignment or aliasing rules.
                uint16_t c2;
                std::memcpy(&c2, r->codes.get() + 2 * i, 2);
                code = c2;
            }
            constant = code == 1 || code == missing;
        }
        r->exact = constant;
    }
    return true;
}

// The exact test must come first: in a constant grid ga holds the level's value, not a step. A
// level outside the grid also gives 0.
double packing_step(const grid_record &r, int lev) {
    if (r.exact || lev < 0 || lev >= r.nl) return 0.0;
    return std::fabs(double(r.ga[size_t(lev)]));
}

// ---- Values and texts ---------------------------------------------------

std::string real_text(float x) {
    // Without a precision argument, to_chars gives the shortest text that reads back as the same
    // float, whatever the locale. It writes no terminating null, so the string is built from
    // res.ptr.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, res.ptr);
}

std::string value_text(float x, const std::string &missing_text) {
    return is_missing(x) ? missing_text : real_text(x);
}

// strnlen stops at the width, so a name that fills its whole field without a terminating null is
// still read correctly.
std::string field_text(const char *field, size_t width) {
    return std::string(field, strnlen(field, width));
}

void json_string(std::string *out, const std::string &s) {
    out->push_back('"');
    for (char c : s) {
        // Plain char may be signed; without the cast a byte from 0x80 up would turn negative and
        // print as more than four hex digits.
        const auto ch = static_cast<unsigned char>(c);
        if (ch == '"' || ch == '\\') {
            out->push_back('\\');
            out->push_back(c);
        } else if (ch == '\n') {
            *out += "\\n";
        } else if (ch == '\t') {
            *out += "\\t";
        } else if (ch < 0x20 || ch >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(ch));
            *out += buf;
        } else {
            out->push_back(c);
        }
    }
    out->push_back('"');
}

// JSON has no notation for NaN or infinity, so those become null.
void json_real(std::string *out, float x) {
    if (std::isfinite(x))
        *out += real_text(x);
    else
        *out += "null";
}

// Returns a 0-based index or -1. Names are tried before numbers, so a variable named "2" wins over
// the second variable, and of equal names the first is taken.
int find_variable(const mrvstruct *v, const char *arg) {
    int nv = v->NumVars < 0 ? 0 : (v->NumVars > MAXVARS ? MAXVARS : v->NumVars);
    for (int i = 0; i < nv; ++i)
        if (field_text(v->VarName[i], sizeof v->VarName[i]) == arg) return i;
    int n;
    if (parse_int(arg, 1, nv, &n)) return n - 1;
    return -1;
}

// ---- Choices of steps, levels and variables -------------------------------

namespace {

// Keeps empty items: "1,,3" gives three items and an empty string gives one. The callers then
// reject them as bad numbers or unknown names instead of skipping them silently.
std::vector<std::string> split_list(const std::string &s) {
    std::vector<std::string> out;
    size_t a = 0;
    while (true) {
        const size_t b = s.find(',', a);
        out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) break;
        a = b + 1;
    }
    return out;
}

// Keeps the order of first mention, and also checks against what the caller already had in the
// list.
void keep_once(std::vector<int> *chosen, int n) {
    for (int c : *chosen)
        if (c == n) return;
    chosen->push_back(n);
}

// One number of a list: from 1, or "last".
bool list_number(const std::string &s, int count, int *out) {
    // With a count of 0 there is no last item, so "last" fails here.
    if (s == "last") {
        *out = count;
        return count >= 1;
    }
    // The limit is far above count on purpose: choose_numbers can then report a number that is too
    // large as out of range, not as badly written.
    return parse_int(s.c_str(), 1, 1000000000, out);
}

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS" as the sortable text
// "YYYY-MM-DDTHH:MM:SS"; a date alone takes `day_time`.
bool instant_text(const std::string &s, const char *day_time, std::string *out) {
    // %n stores how many characters were consumed. Requiring the full length rejects text such as
    // "2024-01-0x", where three numbers are read but only nine characters are used.
    int y, mo, d, h = 0, mi = 0, se = 0, used = 0;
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
    // Days up to 31 pass in every month. The result is only compared as text, so 2024-02-31 simply
    // sorts after the end of February.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
    *out = s.size() == 10 ? s + "T" + day_time : s;
    return true;
}

}  // namespace

// Turns 1-based items into 0-based numbers: with a count of 10, "2:4,last" adds 1, 2, 3 and 9. A
// null chosen only checks the values. Items before a bad one have already been added when it
// returns false.
bool choose_numbers(const std::vector<std::string> &values, int count, const char *what,
                    const char *count_noun, std::vector<int> *chosen, std::string *why) {
    for (const std::string &value : values) {
        for (const std::string &item : split_list(value)) {
            const size_t colon = item.find(':');
            int lo, hi;
            const bool ok = colon == std::string::npos
                                ? list_number(item, count, &lo) && (hi = lo, true)
                                : list_number(item.substr(0, colon), count, &lo) &&
                                      list_number(item.substr(colon + 1), count, &hi) && lo <= hi;
            if (!ok) {
                *why = std::string("bad ") + what + " '" + item +
                       "' (a number from 1, a list such as 1,3,5, a range such as 2:4, or last)";
                return false;
            }
            // Testing hi is enough because lo is never larger. It must come before the loop, which
            // could otherwise run up to a billion times.
            if (hi > count) {
                *why = std::string(what) + " " + std::to_string(hi) + " out of range (" +
                       count_noun + " " + std::to_string(count) + ")";
                return false;
            }
            if (chosen)
                for (int n = lo; n <= hi; ++n) keep_once(chosen, n - 1);
        }
    }
    return true;
}

bool choose_dates(const mrvstruct *v, const std::string &range, std::vector<int> *chosen,
                  std::string *why) {
    // LO is a date (10 characters) or a date and time (19); a colon after it
    // starts HI.
    const size_t lo_size = range.size() > 10 && range[10] == 'T' ? 19 : 10;
    // Without HI, LO serves as both ends. A date alone then covers its whole day, from 00:00:00 to
    // 23:59:59, while a date with a time matches that one second.
    std::string lo, hi;
    const std::string a = range.substr(0, lo_size);
    const bool has_hi = range.size() > lo_size;
    const std::string b = has_hi ? range.substr(lo_size + 1) : a;
    if ((has_hi && range[lo_size] != ':') || !instant_text(a, "00:00:00", &lo) ||
        !instant_text(b, "23:59:59", &hi) || hi < lo) {
        *why = "bad date range '" + range + "' (YYYY-MM-DD[:YYYY-MM-DD], times as THH:MM:SS)";
        return false;
    }
    // With no dataset only the form of the range is checked, and chosen is not touched.
    if (!v) return true;
    const int nt = v->NumTimes < 0 ? 0 : (v->NumTimes > MAXTIMES ? MAXTIMES : v->NumTimes);
    bool any = false;
    for (int t = 0; t < nt; ++t) {
        // Both sides use the same fixed-width, zero-padded form from year to second, so comparing
        // text compares time.
        const std::string at = date_text(v->DateStamp[t]) + "T" + time_text(v->TimeStamp[t]);
        if (at >= lo && at <= hi) {
            keep_once(chosen, t);
            any = true;
        }
    }
    // This looks at matches, not additions: a range whose steps were all chosen earlier still
    // succeeds.
    if (!any) {
        *why = "no step within " + range;
        return false;
    }
    return true;
}

bool choose_variables(const mrvstruct *v, const std::vector<std::string> &values,
                      std::vector<int> *chosen, std::string *why) {
    for (const std::string &value : values) {
        // The whole value is tried first, so a variable whose name contains a comma can still be
        // chosen; only otherwise is it split as a list.
        const int whole = find_variable(v, value.c_str());
        const std::vector<std::string> items =
            whole >= 0 ? std::vector<std::string>{value} : split_list(value);
        for (const std::string &item : items) {
            const int k = find_variable(v, item.c_str());
            if (k < 0) {
                *why = "no such variable '" + item + "'";
                return false;
            }
            keep_once(chosen, k);
        }
    }
    return true;
}

// ---- Dates, levels and coordinates --------------------------------------

std::string date_text(int yyddd) {
    // Day 1 is 1 January 1900 and 1 January 1970 is day 25568; from there the
    // civil calendar.
    int64_t z = int64_t(mrvYYDDDtoDays(yyddd)) - 25568 + 719468;
    // z counts days from 1 March of year 0, and 146097 days make 400 years. The adjustment for
    // negative z makes the division round down, which keeps doe between 0 and 146096.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Years run from March here, which puts the leap day last. For 1 January 1970, z is 719468,
    // era 4, doe 135080, yoe 369 and doy 306; mp is then 10, giving day 1 and month 1.
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one: 369 + 1600 + 1
    // is 1970.
    int64_t y = yoe + era * 400 + (m <= 2);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d));
    return buf;
}

// Splits the decimal digits in pairs: 93005 becomes "09:30:05".
std::string time_text(int hhmmss) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", hhmmss / 10000, (hhmmss / 100) % 100,
                  hhmmss % 100);
    return buf;
}

// Finds the highest level that a variable reaches, counting from the bottom of the grid: LowLev 8
// with Nl 5 reaches 13. The cap keeps the result within VertArgs even for an unchecked header.
int levels_in_use(const mrvstruct *v) {
    int nv = v->NumVars < 0 ? 0 : (v->NumVars > MAXVARS ? MAXVARS : v->NumVars);
    int64_t maxnl = 0;
    for (int i = 0; i < nv; ++i) {
        int64_t top = int64_t(v->LowLev[i]) + v->Nl[i];
        if (top > maxnl) maxnl = top;
    }
    return int(maxnl > MAXVERTARGS ? MAXVERTARGS : maxnl);
}

bool level_value(const mrvstruct *v, int k, float *value, const char **unit) {
    if (k < 0 || k >= MAXVERTARGS) return false;
    switch (v->VerticalSystem) {
        case 0:
        case 1:
            *value = float(double(v->VertArgs[0]) + double(k) * double(v->VertArgs[1]));
            *unit = v->VerticalSystem == 0 ? "" : "km";
            return true;
        case 2:
            *value = v->VertArgs[k];
            *unit = "km";
            return true;
        // This system's arguments are stored as heights although its levels are shown in mb, hence
        // the conversion.
        case 3:
            *value = height_to_pressure(v->VertArgs[k]);
            *unit = "mb";
            return true;
        default: return false;
    }
}

const char *vertical_name(int system) {
    switch (system) {
        case 0: return "generic linear";
        case 1: return "equally spaced km";
        case 2: return "unequally spaced km";
        case 3: return "unequally spaced mb";
        default: return "unknown";
    }
}

const char *projection_name(int projection) {
    switch (projection) {
        case 0: return "generic linear";
        case 1: return "cylindrical equidistant";
        case 2: return "Lambert conformal";
        case 3: return "stereographic";
        case 4: return "rotated equidistant";
        default: return "unknown";
    }
}

// Equally spaced systems need only the start and the increment, while the unequal ones have one
// argument per level in use.
int vertical_arg_count(const mrvstruct *v) {
    switch (v->VerticalSystem) {
        case 0:
        case 1: return 2;
        case 2:
        case 3: return levels_in_use(v);
        default: return 0;
    }
}

int projection_arg_count(int projection) {
    const int n = mrvformat::projection_arg_count(projection);
    return n < 0 ? 0 : n;  // an unknown projection shows no arguments
}

// The library works in double; the results are narrowed to float only on success, so a failure
// leaves *lat and *lon as they were.
bool point_coordinates(const mrvstruct *v, int row, int col, float *lat, float *lon) {
    double la, lo;
    if (!mrvGridLatLon(v->Projection, v->ProjArgs, row, col, &la, &lo)) return false;
    *lat = static_cast<float>(la);
    *lon = static_cast<float>(lo);
    return true;
}

}  // namespace mrvtool
