// mrvdump - the grid values of an mrv file, as readable blocks or as CSV.
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit.h"

namespace {

const char *const tool = "mrvdump";

const char usage_text[] =
    "Usage: mrvdump [OPTION]... FILE\n"
    "Print the grid values of an mrv FILE, north to south, west to east.\n"
    "\n"
    "  -v VAR       only variable VAR: its name, or its number from 1\n"
    "  -t STEP      only time step STEP (from 1)\n"
    "  -l LEVEL     only level LEVEL of each variable (from 1, the lowest);\n"
    "               without -v, variables with fewer levels are skipped\n"
    "  --csv        one line per point: variable,step,date,time,level,row,\n"
    "               column,latitude,longitude,value (see the column names)\n"
    "  -m TEXT      print missing points as TEXT (default NaN)\n"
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
    int var = -1, step = -1, level = -1;  // 0-based, -1 for all
    bool csv = false;
    std::string missing = "NaN";
};

// A CSV field is quoted only when it has to be.
std::string csv_field(const std::string &s) {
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

void csv_grid(const mrvstruct *v, int var, int t, int lev, const mrvtool::grid_record &r,
              const selection &sel) {
    std::string name = csv_field(mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]));
    char prefix[160];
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
            if (mrvtool::point_coordinates(v, row, col, &lat, &lon)) {
                line += mrvtool::real_text(lat);
                line += ',';
                line += mrvtool::real_text(lon);
            } else {
                line += ',';
            }
            line += ',';
            line += csv_field(mrvtool::value_text(r.value(row, col, lev), sel.missing));
            line += '\n';
            std::fputs(line.c_str(), stdout);
        }
    }
}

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
    if (mrvtool::level_value(v, v->LowLev[var] + lev, &height, &unit))
        std::printf(" (%s%s%s)", mrvtool::real_text(height).c_str(), unit[0] ? " " : "", unit);
    std::printf("\n");

    float lat, lon;
    const bool coords =
        mrvtool::rows_are_latitudes(v) && mrvtool::point_coordinates(v, 0, 0, &lat, &lon);
    constexpr int per_block = 10;  // columns side by side
    for (int c0 = 0; c0 < r.nc; c0 += per_block) {
        int c1 = c0 + per_block < r.nc ? c0 + per_block : r.nc;
        std::printf("%16s", "column");
        for (int col = c0; col < c1; ++col) std::printf(" %13d", col + 1);
        std::printf("\n");
        if (coords) {
            std::printf("%16s", "longitude");
            for (int col = c0; col < c1; ++col) {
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

int dump(mrvstruct *v, const char *path, const selection &sel) {
    int var0 = 0, var1 = v->NumVars;
    if (sel.var >= 0) var0 = sel.var, var1 = sel.var + 1;
    int t0 = 0, t1 = v->NumTimes;
    if (sel.step >= 0) t0 = sel.step, t1 = sel.step + 1;
    if (sel.var >= 0 && sel.level >= v->Nl[sel.var]) {
        mrvtool::error(tool, path, "level %d out of range (variable %s has %d)", sel.level + 1,
                       mrvtool::field_text(v->VarName[sel.var], sizeof v->VarName[sel.var]).c_str(),
                       v->Nl[sel.var]);
        return mrvtool::exit_fail;
    }
    if (sel.var < 0 && sel.level >= 0) {
        bool any = false;
        for (int var = 0; var < v->NumVars; ++var) any = any || sel.level < v->Nl[var];
        if (!any) {
            mrvtool::error(tool, path, "level %d out of range (no variable has as many)",
                           sel.level + 1);
            return mrvtool::exit_fail;
        }
    }

    if (sel.csv) csv_header();
    mrvtool::grid_record r;
    bool first = true;
    for (int var = var0; var < var1; ++var) {
        if (sel.level >= v->Nl[var]) continue;
        for (int t = t0; t < t1; ++t) {
            std::string why;
            if (!mrvtool::read_record(v, t, var, &r, &why)) {
                std::fflush(stdout);
                mrvtool::error(tool, path, "step %d variable %s: %s", t + 1,
                               mrvtool::field_text(v->VarName[var], sizeof v->VarName[var]).c_str(),
                               why.c_str());
                return mrvtool::exit_fail;
            }
            int l0 = 0, l1 = r.nl;
            if (sel.level >= 0) l0 = sel.level, l1 = sel.level + 1;
            for (int lev = l0; lev < l1; ++lev) {
                if (sel.csv) {
                    csv_grid(v, var, t, lev, r, sel);
                } else {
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
    const char *var_arg = nullptr;
    int step = 0, level = 0;
    enum { opt_csv = 256 };
    static const option longopts[] = {{"csv", no_argument, nullptr, opt_csv},
                                      {nullptr, 0, nullptr, 0}};
    int first = 0;
    const int stop = mrvtool::read_options(
        {tool, usage_text, "v:t:l:m:", longopts}, argc, argv,
        [&](int key, const char *value) {
            switch (key) {
                case 'v': var_arg = value; break;
                case 't': return mrvtool::read_number_from_1(tool, "step", value, &step);
                case 'l': return mrvtool::read_number_from_1(tool, "level", value, &level);
                case 'm': sel.missing = value; break;
                case opt_csv: sel.csv = true; break;
            }
            return mrvtool::keep_going;
        },
        &first);
    if (stop != mrvtool::keep_going) return stop;
    if (first >= argc) return mrvtool::usage_error(tool, "no file given");
    if (argc - first > 1) return mrvtool::usage_error(tool, "one file at a time");
    const char *path = argv[first];

    mrvstruct *v = mrvtool::open_dataset(tool, path, nullptr);
    if (!v) return mrvtool::exit_fail;
    int status = mrvtool::exit_fail;
    if (mrvtool::check_layout(tool, path, v)) {
        bool ok = true;
        if (var_arg) {
            sel.var = mrvtool::find_variable(v, var_arg);
            if (sel.var < 0) {
                mrvtool::error(tool, path, "no such variable '%s'", var_arg);
                ok = false;
            }
        }
        if (ok && step > 0) {
            if (step > v->NumTimes) {
                mrvtool::error(tool, path, "step %d out of range (the file has %d)", step,
                               v->NumTimes);
                ok = false;
            }
            sel.step = step - 1;
        }
        if (level > 0) sel.level = level - 1;
        if (ok) status = dump(v, path, sel);
    }
    mrvtool::close_dataset(v);
    std::fflush(stdout);
    return status;
}
