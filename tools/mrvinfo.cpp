// mrvinfo - the dataset report of mrv files, their verification, a check of
// every stored grid, and the same facts as JSON for scripts.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit.h"

namespace {

// Goes through the files on the command line one at a time, opening each, printing what its
// descriptor holds and closing it before the next. For a full report, main first runs verify and
// check_grids if they were asked for, then hands their results to print_text or print_json, which
// do the formatting. The result structs start with ran false, so a printer can tell a step that
// was not done from one that failed. A file that fails turns the exit status to failure for good,
// but the files after it are still reported.
const char *const tool = "mrvinfo";

const char usage_text[] =
    "Usage: mrvinfo [OPTION]... FILE...\n"
    "Print the dataset report of each mrv FILE, then a summary line.\n"
    "\n"
    "  --verify     check the descriptor's rules and say whether it is valid\n"
    "  --check      read every stored grid; report grids never written and\n"
    "               grids beyond the end of a truncated file\n"
    "  --json       print one JSON object per file (one line each) instead\n"
    "  --names      print each file's variable names only, one per line\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 0 when every file opened (and passed --verify and --check),\n"
    "1 otherwise, 2 for bad usage.\n";

// One grid that failed the check. Both reports add 1 to step and var when they write them, so {0,
// 2} is shown as step 1, variable 3.
struct finding {
    int step, var;  // 0-based
    std::string reason;
};

// What check_grids found. The count in grids takes in every grid visited, and a grid lands in at
// most one of the three lists.
struct check_result {
    bool ran = false;
    std::string not_run;  // why the grids could not be read at all
    int grids = 0;
    long long file_size = 0, expected_size = 0;
    std::vector<finding> unwritten, beyond, unreadable;
    // Needs ran as well as the empty lists: a check that could not start has empty lists too, and
    // must not pass. The two sizes play no part, so bytes after the last grid do not fail a file.
    bool passed() const { return ran && unwritten.empty() && beyond.empty() && unreadable.empty(); }
};

// True for n = 0 as well, since no byte speaks against it.
bool all_zero(const unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Compares bytes rather than values, so -0.0, which equals 0.0 but has its sign bit set, counts as
// something written.
bool floats_zero(const float *p, int n) {
    return all_zero(reinterpret_cast<const unsigned char *>(p), size_t(n) * sizeof(float));
}

// Reads the grids one by one and sorts the bad ones into lists. When the layout or the file size
// cannot be had, it returns early with ran still false and the reason in not_run.
check_result check_grids(mrvstruct *v, const char *path) {
    check_result res;
    // Comes before any record position is worked out, because those are derived from the
    // descriptor's own numbers.
    if (!mrvtool::check_layout(tool, path, v, &res.not_run)) return res;
    struct stat st;
    // Asks the open descriptor rather than the path, so the size belongs to the very file being
    // read even if the name now points elsewhere.
    if (fstat(v->FileDesc, &st) != 0) {
        res.not_run = "cannot find the size of the file";
        return res;
    }
    res.ran = true;
    res.file_size = static_cast<long long>(st.st_size);
    res.expected_size = static_cast<long long>(mrvtool::grids_end(v));
    // One record serves for all grids, so its contents count only after a successful read in the
    // same pass of the loop.
    mrvtool::grid_record r;
    for (int t = 0; t < v->NumTimes; ++t) {
        for (int var = 0; var < v->NumVars; ++var) {
            ++res.grids;
            // A record that ends exactly at the end of the file is whole: in a file of 1000 bytes
            // an end of 1000 is read, an end of 1001 is listed as beyond. Such a grid is never
            // read, so it does not turn up as unreadable too.
            if (mrvtool::record_end(v, t, var) > st.st_size) {
                res.beyond.push_back({t, var, "lies beyond the end of the file"});
                continue;
            }
            std::string why;
            if (!mrvtool::read_record(v, t, var, &r, &why)) {
                res.unreadable.push_back({t, var, why});
                continue;
            }
            // Nothing marks a record: one never written holds only zero bytes.
            // A compmrv file is always written whole, and its codes are shifted.
            if (v->FileFormat == 0 && floats_zero(r.ga.get(), r.nl) &&
                floats_zero(r.gb.get(), r.nl) &&
                all_zero(r.codes.get(), r.points() * size_t(r.mode)))
                res.unwritten.push_back({t, var, "never written (all bytes zero)"});
        }
    }
    return res;
}

// The field's size comes from sizeof on the array element itself. Passed through a pointer first,
// it would give the size of the pointer instead.
std::string var_name(const mrvstruct *v, int var) {
    return mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]);
}

// Splits at newlines and drops empty lines, so "a\n\nb" gives "a" and "b". A last line without a
// newline is kept, and an empty text gives no lines.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The outcome of verify. While ran is false, valid says nothing about the file.
struct verify_result {
    bool ran = false, valid = false;
    std::vector<std::string> messages;
};

verify_result verify(const mrvstruct *v) {
    verify_result res;
    res.ran = true;
    // Has to exist before the library call below, as its text is taken afterwards for the report.
    mrvtool::library_messages collected;
    // Only a return of exactly 1 counts as valid.
    res.valid = mrvVerifyStruct(v) == 1;
    res.messages = split_lines(collected.text());
    return res;
}

// Brings a count from the header into 0..max before it bounds a loop over a fixed array: -3
// becomes 0, and max + 5 becomes max.
int clamp_count(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

// ---- Text -----------------------------------------------------------------

void print_findings(const char *what, const std::vector<finding> &list, const mrvstruct *v,
                    int *shown) {
    constexpr int limit = 50;  // a file of many empty grids lists the first ones only
    for (const finding &f : list) {
        // Reached only when a 51st finding exists, so a list of exactly 50 ends without this line.
        // The extra increment moves the count past the limit, and the test below then ends the
        // listing.
        if (*shown == limit) {
            std::printf("  ... (further %s grids not listed)\n", what);
            ++*shown;
        }
        if (*shown > limit) return;
        std::printf("  step %d variable %d (%s): %s\n", f.step + 1, f.var + 1,
                    var_name(v, f.var).c_str(), f.reason.c_str());
        ++*shown;
    }
}

// Takes want_check besides chk because a check that was asked for but could not run also has ran
// false, and still has to be reported.
void print_text(const char *path, const mrvstruct *v, const verify_result &ver,
                const check_result &chk, bool want_check) {
    mrvPrintStruct(v);
    // Day 0 is no day of a year: the step was written without a date.
    for (int i = 0; i < clamp_count(v->NumTimes, MAXTIMES); ++i)
        if (v->DateStamp[i] % 1000 == 0) {
            std::printf(
                "\nTime axis: step %d has no date (date stamp %d): its date is no real date\n",
                i + 1, v->DateStamp[i]);
            // The first undated step is enough; a file without dates would otherwise repeat the
            // line for each step.
            break;
        }
    if (ver.ran) {
        std::printf("\nVerification: %s\n", ver.valid ? "valid" : "NOT valid");
        for (const std::string &m : ver.messages) std::printf("  %s\n", m.c_str());
    }
    if (want_check) {
        if (!chk.ran) {
            std::printf("\nCheck: not done: %s\n", chk.not_run.c_str());
        } else {
            std::printf("\nCheck: %d grids, %zu never written, %zu beyond the end of the file, %zu "
                        "unreadable\n",
                        chk.grids, chk.unwritten.size(), chk.beyond.size(), chk.unreadable.size());
            std::printf("  file size %lld bytes, %lld expected\n", chk.file_size,
                        chk.expected_size);
            // Set back to 0 before each list, so each kind of finding has its own limit of 50
            // lines.
            int shown = 0;
            print_findings("never written", chk.unwritten, v, &shown);
            shown = 0;
            print_findings("truncated", chk.beyond, v, &shown);
            shown = 0;
            print_findings("unreadable", chk.unreadable, v, &shown);
        }
    }
    std::string version = mrvtool::field_text(v->FileVersion, sizeof v->FileVersion);
    // Counts of one read in the singular ("1 variable").
    auto s = [](int n) { return n == 1 ? "" : "s"; };
    std::printf(
        "\n%s: %s%s%s, %d variable%s, %d time step%s, %d row%s x %d column%s, %d byte%s per point",
        path, v->FileFormat ? "compmrv" : "mrv", version.empty() ? "" : " ", version.c_str(),
        v->NumVars, s(v->NumVars), v->NumTimes, s(v->NumTimes), v->Nr, s(v->Nr), v->Nc, s(v->Nc),
        v->CompressMode, s(v->CompressMode));
    if (ver.ran) std::printf(", %s", ver.valid ? "valid" : "NOT valid");
    if (want_check) std::printf(", check %s", chk.passed() ? "passed" : "FAILED");
    std::printf("\n");
}

// ---- JSON -----------------------------------------------------------------

void json_key(std::string *o, const char *key) {
    o->push_back(',');
    mrvtool::json_string(o, key);
    o->push_back(':');
}

void json_int(std::string *o, const char *key, long long n) {
    json_key(o, key);
    *o += std::to_string(n);
}

void json_text(std::string *o, const char *key, const std::string &s) {
    json_key(o, key);
    mrvtool::json_string(o, s);
}

void json_lines(std::string *o, const char *key, const std::vector<std::string> &lines) {
    json_key(o, key);
    o->push_back('[');
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) o->push_back(',');
        mrvtool::json_string(o, lines[i]);
    }
    o->push_back(']');
}

// Lists every finding, without the limit of the text report. The reason is left out for the two
// lists in which it is the same for each grid.
void json_findings(std::string *o, const char *key, const std::vector<finding> &list,
                   const mrvstruct *v, bool with_reason) {
    json_key(o, key);
    o->push_back('[');
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) o->push_back(',');
        *o += "{\"step\":" + std::to_string(list[i].step + 1) +
              ",\"variable\":" + std::to_string(list[i].var + 1);
        json_text(o, "name", var_name(v, list[i].var));
        if (with_reason) json_text(o, "reason", list[i].reason);
        o->push_back('}');
    }
    o->push_back(']');
}

// The descriptor's arrays are walked only as far as they reach, whatever a
// damaged header says.
void print_json(const char *path, const mrvstruct *v, const std::string &header_messages,
                const verify_result &ver, const check_result &chk, bool want_check) {
    std::string o = "{\"file\":";
    mrvtool::json_string(&o, path);
    json_text(&o, "format", v->FileFormat ? "compmrv" : "mrv");
    // Goes through an unsigned 32-bit type so that an identifier with its top bit set is shown as
    // a positive number: -1 would come out as 4294967295.
    json_int(&o, "format_id", static_cast<long long>(static_cast<uint32_t>(v->FileFormat)));
    json_text(&o, "version", mrvtool::field_text(v->FileVersion, sizeof v->FileVersion));
    json_int(&o, "compression", v->CompressMode);
    json_int(&o, "header_size", v->FirstGridPos);
    json_int(&o, "rows", v->Nr);
    json_int(&o, "columns", v->Nc);

    json_key(&o, "variables");
    o.push_back('[');
    int nv = clamp_count(v->NumVars, MAXVARS);
    for (int i = 0; i < nv; ++i) {
        if (i) o.push_back(',');
        o += "{\"number\":" + std::to_string(i + 1);
        json_text(&o, "name", var_name(v, i));
        json_text(&o, "units", mrvtool::field_text(v->Units[i], sizeof v->Units[i]));
        json_int(&o, "levels", v->Nl[i]);
        json_int(&o, "lowlev", v->LowLev[i]);
        // A minimum above the maximum marks a variable without valid values, and both are then
        // written as null. Equal ones are a real range of a single value.
        bool none = v->MinVal[i] > v->MaxVal[i];  // no valid value written
        json_key(&o, "min");
        if (none)
            o += "null";
        else
            mrvtool::json_real(&o, v->MinVal[i]);
        json_key(&o, "max");
        if (none)
            o += "null";
        else
            mrvtool::json_real(&o, v->MaxVal[i]);
        o.push_back('}');
    }
    o.push_back(']');

    json_key(&o, "steps");
    o.push_back('[');
    int nt = clamp_count(v->NumTimes, MAXTIMES);
    for (int i = 0; i < nt; ++i) {
        if (i) o.push_back(',');
        o += "{\"number\":" + std::to_string(i + 1);
        json_int(&o, "date", v->DateStamp[i]);
        json_int(&o, "time", v->TimeStamp[i]);
        json_text(&o, "iso",
                  mrvtool::date_text(v->DateStamp[i]) + "T" + mrvtool::time_text(v->TimeStamp[i]));
        o.push_back('}');
    }
    o.push_back(']');

    json_key(&o, "vertical");
    o += "{\"system\":" + std::to_string(v->VerticalSystem);
    json_text(&o, "name", mrvtool::vertical_name(v->VerticalSystem));
    json_int(&o, "levels", mrvtool::levels_in_use(v));
    json_key(&o, "args");
    o.push_back('[');
    int na = mrvtool::vertical_arg_count(v);
    for (int k = 0; k < na; ++k) {
        if (k) o.push_back(',');
        mrvtool::json_real(&o, v->VertArgs[k]);
    }
    o.push_back(']');
    // Adds the same levels converted to pressures, entry for entry with args, so a script need not
    // do the conversion.
    if (v->VerticalSystem == 3) {  // the levels are stored as heights
        json_key(&o, "pressures");
        o.push_back('[');
        for (int k = 0; k < na; ++k) {
            if (k) o.push_back(',');
            mrvtool::json_real(&o, height_to_pressure(v->VertArgs[k]));
        }
        o.push_back(']');
    }
    o.push_back('}');

    json_key(&o, "projection");
    o += "{\"number\":" + std::to_string(v->Projection);
    json_text(&o, "name", mrvtool::projection_name(v->Projection));
    json_key(&o, "args");
    o.push_back('[');
    int np = mrvtool::projection_arg_count(v->Projection);
    for (int k = 0; k < np; ++k) {
        if (k) o.push_back(',');
        mrvtool::json_real(&o, v->ProjArgs[k]);
    }
    o += "]}";

    json_lines(&o, "header_messages", split_lines(header_messages));
    // The verify and check members appear only when asked for, so a missing one means not
    // requested rather than failed.
    if (ver.ran) {
        json_key(&o, "verify");
        o += std::string("{\"valid\":") + (ver.valid ? "true" : "false");
        json_lines(&o, "messages", ver.messages);
        o.push_back('}');
    }
    if (want_check) {
        json_key(&o, "check");
        o += std::string("{\"passed\":") + (chk.passed() ? "true" : "false");
        // A check that could not run still has "passed":false, with the reason under error in
        // place of the counts and lists.
        if (!chk.ran) {
            json_text(&o, "error", chk.not_run);
        } else {
            json_int(&o, "grids", chk.grids);
            json_int(&o, "file_size", chk.file_size);
            json_int(&o, "expected_size", chk.expected_size);
            json_findings(&o, "never_written", chk.unwritten, v, false);
            json_findings(&o, "beyond_end", chk.beyond, v, false);
            json_findings(&o, "unreadable", chk.unreadable, v, true);
        }
        o.push_back('}');
    }
    // The object is built whole and ends in the only newline added here, which keeps the output at
    // one line per file.
    o += "}\n";
    std::fputs(o.c_str(), stdout);
}

}  // namespace

// --version tells which packing kernel the library runs here.
static void print_kernel() {
    char text[160];
    describe_packing_kernel(text, sizeof text);
    std::printf("packing kernel: %s\n", text);
}

int main(int argc, char **argv) {
    bool want_verify = false, want_check = false, json = false, names = false;
    // Starts at 256, above any character code, so a long option cannot be mistaken for a short
    // one.
    enum { opt_verify = 256, opt_check, opt_json, opt_names };
    static const option longopts[] = {{"verify", no_argument, nullptr, opt_verify},
                                      {"check", no_argument, nullptr, opt_check},
                                      {"json", no_argument, nullptr, opt_json},
                                      {"names", no_argument, nullptr, opt_names},
                                      {nullptr, 0, nullptr, 0}};
    int first = 0;
    const int stop = mrvtool::read_options(
        {tool, usage_text, "", longopts, print_kernel}, argc, argv,
        [&](int key, const char *) {
            if (key == opt_verify) want_verify = true;
            if (key == opt_check) want_check = true;
            if (key == opt_json) json = true;
            if (key == opt_names) names = true;
            return mrvtool::keep_going;
        },
        &first);
    // Any other value is already the exit status, for instance after a usage error.
    if (stop != mrvtool::keep_going) return stop;
    if (first >= argc) return mrvtool::usage_error(tool, "no file given");

    int status = mrvtool::exit_ok;
    for (int i = first; i < argc; ++i) {
        const char *path = argv[i];
        std::string header_messages, reason;
        // Only JSON output hands over a string for the header's messages; in text mode
        // header_messages stays empty.
        mrvstruct *v =
            mrvtool::open_dataset(tool, path, json ? &header_messages : nullptr, &reason);
        if (!v) {
            status = mrvtool::exit_fail;
            // A file that does not open still gets its own JSON object, so a script can match the
            // output to its list of files.
            if (json) {
                std::string o = "{\"file\":";
                mrvtool::json_string(&o, path);
                json_text(&o, "error", reason);
                o += "}\n";
                std::fputs(o.c_str(), stdout);
            }
            continue;
        }
        // Takes precedence over the other outputs: the loop moves on before verify and
        // check_grids, so neither is run nor affects the exit status.
        if (names) {
            // For scripts and shell completion: the names only.
            for (int k = 0; k < v->NumVars; ++k)
                std::printf("%s\n",
                            mrvtool::field_text(v->VarName[k], sizeof v->VarName[k]).c_str());
            mrvtool::close_dataset(v);
            continue;
        }
        verify_result ver;
        if (want_verify) ver = verify(v);
        check_result chk;
        if (want_check) chk = check_grids(v, path);
        if (json)
            print_json(path, v, header_messages, ver, chk, want_check);
        else {
            // Separates the reports with a blank line, with none before the first file's.
            if (i > first) std::printf("\n");
            print_text(path, v, ver, chk, want_check);
        }
        // Each result is tested only if it was asked for, because a default one has valid and
        // passed() false and would fail every file.
        if ((want_verify && !ver.valid) || (want_check && !chk.passed()))
            status = mrvtool::exit_fail;
        mrvtool::close_dataset(v);
    }
    std::fflush(stdout);
    return status;
}
