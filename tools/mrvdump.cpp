// mrvdump - the grid values of an mrv file, as readable blocks or as CSV.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit.h"

namespace {

// Turns the command line into a selection of variables, steps and levels, then reads one record
// per variable and step and prints each chosen level of it as CSV lines or as a table. The
// selection is checked twice, first as text without a file and then against the counts of the
// opened file, which is what separates a usage error from a failed selection. All indexes inside
// are 0-based and gain 1 when printed. Printing begins only after the chosen levels are known to
// exist, so a bad selection leaves standard output empty.
const char *const tool = "mrvdump";

const char usage_text[] =
    "Usage: mrvdump [OPTION]... FILE\n"
    "Print the grid values of an mrv FILE, north to south, west to east.\n"
    "\n"
    "  -v VAR       only variable VAR: its name, or its number from 1\n"
    "  -t STEP      only time step STEP (from 1)\n"
    "  -l LEVEL     only level LEVEL of each variable (from 1, the lowest);\n"
    "               without -v, variables with fewer levels are skipped\n"
    "  --date LO[:HI]  only the steps dated from LO to HI (YYYY-MM-DD, or\n"
    "               YYYY-MM-DDTHH:MM:SS; a date alone spans its day)\n"
    "  -v, -t and -l may be repeated and take lists: -t 1,3,5, -t 2:4, -t last,\n"
    "  -v T,S; what they name is dumped in the order given.\n"
    "  --csv        one line per point: variable,step,date,time,level,row,\n"
    "               column,latitude,longitude,value (see the column names)\n"
    "  -m TEXT      print missing points as TEXT (default {missing})\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Steps, levels, rows and columns count from 1; row 1 is the north edge and\n"
    "column 1 the west edge.  Dates print as YYDDD and times as HHMMSS in CSV.\n"
    "Latitude and longitude (degrees east) of each point come from the library's\n"
    "grid-point routine for projections 0 to 4 (0's arguments read as degrees);\n"
    "the block view labels rows and columns with them for projections 0 and 1.\n"
    "\n"
    "Exit status: 0 on success, 1 when the file or a selection fails, 2 for bad\n"
    "usage.\n";

struct selection {
    std::vector<int> vars, steps, levels;  // 0-based, in the order given; empty for all
    bool csv = false;
    std::string missing = "NaN";
};

// A CSV field is quoted only when it has to be.
std::string csv_field(const std::string &s) {
    // A comma, a quote or a line break would split or end the field. The text a,b becomes "a,b",
    // and a quote inside is doubled, so a"b becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char ch : s) {
        if (ch == '"') q.push_back('"');
        q.push_back(ch);
    }
    q.push_back('"');
    return q;
}

void csv_header() {
    std::printf("variable,step,date,time,level,row,column,latitude,longitude,value\n");
}

// Prints one line for each point of one level, in the ten columns of csv_header; the order of the
// fields here and there must stay the same.
void csv_grid(const mrvstruct *v, int var, int t, int lev, const mrvtool::grid_record &r,
              const selection &sel) {
    std::string name = csv_field(mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]));
    char prefix[160];
    // The first five columns are the same for the whole level, so they are formatted once and
    // copied to the front of each line.
    std::snprintf(prefix, sizeof prefix, "%s,%d,%05d,%06d,%d", name.c_str(), t + 1, v->DateStamp[t],
                  v->TimeStamp[t], lev + 1);
    std::string line;
    for (int row = 0; row < r.nr; ++row) {
        for (int col = 0; col < r.nc; ++col) {
            char place[32];
            std::snprintf(place, sizeof place, ",%d,%d,", row + 1, col + 1);
            line = prefix;
            line += place;
            float lat, lon;
            // Without coordinates the two fields are left empty but their commas stay, so that the
            // value remains in column ten: the first point then reads ",1,1,,," before its value.
            if (mrvtool::point_coordinates(v, row, col, &lat, &lon)) {
                line += mrvtool::real_text(lat);
                line += ',';
                line += mrvtool::real_text(lon);
            } else {
                line += ',';
            }
            line += ',';
            // The value goes through csv_field because the text given with -m may itself hold a
            // comma or a quote.
            line += csv_field(mrvtool::value_text(r.value(row, col, lev), sel.missing));
            line += '\n';
            std::fputs(line.c_str(), stdout);
        }
    }
}

// Prints one level as a heading and a table, split into strips of columns that each repeat the
// column numbers and the row labels.
void block_grid(const mrvstruct *v, int var, int t, int lev, const mrvtool::grid_record &r,
                const selection &sel) {
    std::string name = mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]);
    std::string units = mrvtool::field_text(v->Units[var], sizeof v->Units[var]);
    std::printf("Variable %d %s%s%s%s, step %d of %d: %s %s, level %d of %d", var + 1, name.c_str(),
                units.empty() ? "" : " (", units.c_str(), units.empty() ? "" : ")", t + 1,
                v->NumTimes, mrvtool::date_text(v->DateStamp[t]).c_str(),
                mrvtool::time_text(v->TimeStamp[t]).c_str(), lev + 1, r.nl);
    float height;
    const char *unit;
    // The lev index counts from the variable's own lowest level, so LowLev is added to get the
    // level in the file: with LowLev 2, index 0 is level 2. The height is left out of the heading
    // when no value is found.
    if (mrvtool::level_value(v, v->LowLev[var] + lev, &height, &unit))
        std::printf(" (%s%s%s)", mrvtool::real_text(height).c_str(), unit[0] ? " " : "", unit);
    std::printf("\n");

    float lat, lon;
    // Labels make sense only where a whole row shares one latitude. The corner point is tried once
    // to learn whether coordinates can be had at all.
    const bool coords =
        mrvtool::rows_are_latitudes(v) && mrvtool::point_coordinates(v, 0, 0, &lat, &lon);
    constexpr int per_block = 10;  // columns side by side
    // With 23 columns the strips are 1 to 10, 11 to 20 and 21 to 23.
    for (int c0 = 0; c0 < r.nc; c0 += per_block) {
        int c1 = c0 + per_block < r.nc ? c0 + per_block : r.nc;
        // The 16 characters match the row label below: "row ", three digits, a blank and eight for
        // the latitude. Changing one width without the other puts the columns out of line.
        std::printf("%16s", "column");
        for (int col = c0; col < c1; ++col) std::printf(" %13d", col + 1);
        std::printf("\n");
        if (coords) {
            std::printf("%16s", "longitude");
            for (int col = c0; col < c1; ++col) {
                // The first row stands for all rows here, as the first column does for the
                // latitudes below; coords guarantees that this is enough.
                mrvtool::point_coordinates(v, 0, col, &lat, &lon);
                std::printf(" %13s", mrvtool::real_text(lon).c_str());
            }
            std::printf("\n");
        }
        for (int row = 0; row < r.nr; ++row) {
            if (coords) {
                mrvtool::point_coordinates(v, row, 0, &lat, &lon);
                std::printf("row %3d %8s", row + 1, mrvtool::real_text(lat).c_str());
            } else {
                std::printf("row %3d %8s", row + 1, "");
            }
            for (int col = c0; col < c1; ++col)
                std::printf(" %13s",
                            mrvtool::value_text(r.value(row, col, lev), sel.missing).c_str());
            std::printf("\n");
        }
    }
}

// The indexes 0 to n-1, so 3 gives 0, 1, 2; a count of zero or less gives an empty list.
std::vector<int> all_of(int n) {
    std::vector<int> out;
    for (int k = 0; k < n; ++k) out.push_back(k);
    return out;
}

// Prints the selection, variables outermost, then steps, then levels, each in the order given. An
// empty list in sel stands for everything. It returns the exit status and leaves closing v to the
// caller.
int dump(mrvstruct *v, const char *path, const selection &sel) {
    const std::vector<int> vars = sel.vars.empty() ? all_of(v->NumVars) : sel.vars;
    const std::vector<int> steps = sel.steps.empty() ? all_of(v->NumTimes) : sel.steps;
    // A level chosen for a variable named must exist; without -v, variables
    // with fewer levels are skipped, and some variable must have it.
    for (int lev : sel.levels) {
        if (!sel.vars.empty()) {
            // Every named variable must have the level: with -v T,S and -l 5, a variable S of 3
            // levels fails the whole run before anything is printed.
            for (int var : vars)
                if (lev >= v->Nl[var]) {
                    mrvtool::error(
                        tool, path, "level %d out of range (variable %s has %d)", lev + 1,
                        mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]).c_str(),
                        v->Nl[var]);
                    return mrvtool::exit_fail;
                }
        } else {
            bool any = false;
            for (int var = 0; var < v->NumVars; ++var) any = any || lev < v->Nl[var];
            if (!any) {
                mrvtool::error(tool, path, "level %d out of range (no variable has as many)",
                               lev + 1);
                return mrvtool::exit_fail;
            }
        }
    }

    if (sel.csv) csv_header();
    mrvtool::grid_record r;
    bool first = true;
    for (int var : vars) {
        // A variable with none of the chosen levels is passed over before its records are read, so
        // no time goes into grids that would print nothing.
        bool some_level = sel.levels.empty();
        for (int lev : sel.levels) some_level = some_level || lev < v->Nl[var];
        if (!some_level) continue;
        for (int t : steps) {
            std::string why;
            // A failed read ends the dump. What was printed before it is flushed first, so the
            // message comes after the last complete level.
            if (!mrvtool::read_record(v, t, var, &r, &why)) {
                std::fflush(stdout);
                mrvtool::error(tool, path, "step %d variable %s: %s", t + 1,
                               mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]).c_str(),
                               why.c_str());
                return mrvtool::exit_fail;
            }
            const std::vector<int> levels = sel.levels.empty() ? all_of(r.nl) : sel.levels;
            for (int lev : levels) {
                // Reached when a variable has some of the chosen levels but not all: with -l 1,5
                // and no -v, a variable of 3 levels prints only level 1.
                if (lev >= r.nl) continue;
                if (sel.csv) {
                    csv_grid(v, var, t, lev, r, sel);
                } else {
                    // The blank line goes between blocks, never before the first one. CSV output
                    // gets none, since it would read as an empty record.
                    if (!first) std::printf("\n");
                    block_grid(v, var, t, lev, r, sel);
                }
                first = false;
            }
        }
    }
    return mrvtool::exit_ok;
}

}  // namespace

int main(int argc, char **argv) {
    selection sel;
    // The arguments are kept as text in the order given, because names and ranges can be resolved
    // only once the file is open.
    std::vector<std::string> var_args, step_args, level_args, date_args;
    enum { opt_csv = 256, opt_date };
    static const option longopts[] = {{"csv", no_argument, nullptr, opt_csv},
                                      {"date", required_argument, nullptr, opt_date},
                                      {nullptr, 0, nullptr, 0}};
    // Must come before read_options, since -m overwrites sel.missing and the help is meant to show
    // the default.
    const std::string usage = mrvtool::fill_in(usage_text, {{"missing", sel.missing}});
    int first = 0;
    const int stop = mrvtool::read_options(
        {tool, usage.c_str(), "v:t:l:m:", longopts}, argc, argv,
        [&](int key, const char *value) {
            switch (key) {
                case 'v': var_args.push_back(value); break;
                case 't': step_args.push_back(value); break;
                case 'l': level_args.push_back(value); break;
                case 'm': sel.missing = value; break;
                case opt_csv: sel.csv = true; break;
                case opt_date: date_args.push_back(value); break;
            }
            return mrvtool::keep_going;
        },
        &first);
    if (stop != mrvtool::keep_going) return stop;
    if (first >= argc) return mrvtool::usage_error(tool, "no file given");
    if (argc - first > 1) return mrvtool::usage_error(tool, "one file at a time");
    // Steps and levels are read as lists before any file is opened, so bad
    // usage is told as such; their ranges are checked against the file.
    {
        std::string why;
        // This pass has no output list and a limit of a thousand million, so it tests little more
        // than the form of the text.
        if (!mrvtool::choose_numbers(step_args, 1000000000, "step", "", nullptr, &why) ||
            !mrvtool::choose_numbers(level_args, 1000000000, "level", "", nullptr, &why) ||
            !std::all_of(date_args.begin(), date_args.end(), [&](const std::string &d) {
                // With neither a dataset nor a list to fill, only the date text itself is checked.
                return mrvtool::choose_dates(nullptr, d, nullptr, &why);
            }))
            return mrvtool::usage_error(tool, "%s", why.c_str());
    }
    const char *path = argv[first];

    mrvstruct *v = mrvtool::open_dataset(tool, path, nullptr);
    if (!v) return mrvtool::exit_fail;
    // Failure is the starting value, so a layout that does not pass or a selection that fails
    // needs no assignment of its own.
    int status = mrvtool::exit_fail;
    if (mrvtool::check_layout(tool, path, v)) {
        std::string why;
        // The chain stops at the first selection that fails, so why holds the reason for that one.
        // Step numbers and dates share sel.steps, the numbers being handled first.
        const bool ok = mrvtool::choose_variables(v, var_args, &sel.vars, &why) &&
                        mrvtool::choose_numbers(step_args, v->NumTimes, "step", "the file has",
                                                &sel.steps, &why) &&
                        std::all_of(date_args.begin(), date_args.end(),
                                    [&](const std::string &d) {
                                        return mrvtool::choose_dates(v, d, &sel.steps, &why);
                                    }) &&
                        mrvtool::choose_numbers(level_args, mrvtool::levels_in_use(v), "level",
                                                "the file has", &sel.levels, &why);
        if (ok)
            status = dump(v, path, sel);
        else
            mrvtool::error(tool, path, "%s", why.c_str());
    }
    // Every path that opened the file comes through here, as dump returns its status instead of
    // exiting.
    mrvtool::close_dataset(v);
    std::fflush(stdout);
    return status;
}
