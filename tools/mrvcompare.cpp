// mrvcompare - compare two mrv files: their descriptors and every grid.
#include <algorithm>
#include <cfloat>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "toolkit.h"

namespace {

// Compares two open files in two passes, first the descriptor fields and then the grids record by
// record, and turns what was counted into the exit status. One comparison object goes through the
// whole run: it lends every step the options and both datasets and gathers the tally. The
// descriptor pass has to come first, because the grid pass only prints a note where sizes or level
// counts differ and relies on the mismatch having been counted already. Counting never depends on
// printing, so a quiet run ends with the same status as a talkative one.
const char *const tool = "mrvcompare";

const char usage_text[] =
    "Usage: mrvcompare [OPTION]... A.mrv B.mrv\n"
    "Compare the descriptors and every grid value of two mrv files; print one\n"
    "line per difference.  Values compare bit for bit unless a tolerance is\n"
    "given; missing points are equal to missing points.\n"
    "\n"
    "  --tolerance X   values (and value ranges) within X of each other are equal\n"
    "  --packing       values within the larger packing step (ga) of the two\n"
    "                  grids' level are equal, so a file and its re-export\n"
    "                  compare equal; storage (bytes per point, format,\n"
    "                  version) is not compared\n"
    "  --max-diffs N   print at most N differences per grid, then a summary\n"
    "                  (default {max-diffs})\n"
    "  -q, --quiet     print nothing; only the exit status tells\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Exit status: 0 when the files are equal, 1 when they differ, 2 for bad\n"
    "usage or a file that cannot be opened or read.\n";

struct options {
    // Zero asks for bit-for-bit equality of grid values, since within() refuses every pair when
    // its tolerance is not positive.
    double tolerance = 0.0;
    bool packing = false;
    int max_diffs = 20;
    bool quiet = false;
};

// The totals behind the exit status. Trouble is kept apart from the differences because a record
// that could not be read says nothing about whether the files are equal.
struct tally {
    long long fields = 0, points = 0;
    bool trouble = false;
};

// Holds the options by reference and the datasets as plain pointers, owning neither, so both files
// must stay open while the compare functions run.
struct comparison {
    const options &opt;
    const mrvstruct *a, *b;
    tally count;

    // The attribute's positions are 2 and 3 because the hidden this pointer counts as argument 1
    // of a member function.
    void line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void field(const std::string &what, const std::string &va, const std::string &vb) {
        // Counted before the quiet test, or -q would lose the difference and the program would
        // exit with 0.
        ++count.fields;
        if (!opt.quiet) std::printf("%s: %s != %s\n", what.c_str(), va.c_str(), vb.c_str());
    }
};

// Prints without counting, so a caller that reports a difference through it must add to the tally
// itself.
void comparison::line(const char *fmt, ...) {
    if (opt.quiet) return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

std::string quoted(const std::string &s) {
    std::string q;
    mrvtool::json_string(&q, s);
    return q;
}

// Keeps a count read from a file usable as a loop bound over a fixed array: with max 30, -4 gives
// 0, 12 stays 12 and 99 gives 30.
int clamp_count(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

// NaN equals NaN here, which == alone would deny, and 0 equals -0, which the byte comparison in
// compare_grid tells apart.
bool same_real(float x, float y) { return x == y || (std::isnan(x) && std::isnan(y)); }

void compare_int(comparison &c, const std::string &what, long long x, long long y) {
    if (x != y) c.field(what, std::to_string(x), std::to_string(y));
}

void compare_real(comparison &c, const std::string &what, float x, float y) {
    if (!same_real(x, y)) c.field(what, mrvtool::real_text(x), mrvtool::real_text(y));
}

void compare_text(comparison &c, const std::string &what, const std::string &x,
                  const std::string &y) {
    if (x != y) c.field(what, quoted(x), quoted(y));
}

// An upper bound of the packing step of any grid of a variable: its value
// range divided among the codes.
double range_step(const mrvstruct *v, int var) {
    // A minimum above the maximum marks a variable without values, which has no range to divide.
    if (v->MinVal[var] > v->MaxVal[var]) return 0.0;
    if (!mrvformat::packed_mode(v->CompressMode)) return 0.0;  // stored exactly
    // Subtracted as doubles, since the spread of two large floats of opposite sign can overflow a
    // float. A spread of 100 over a top code of 250 would give a step of 0.4.
    double spread = double(v->MaxVal[var]) - double(v->MinVal[var]);
    return spread / double(mrvformat::top_code(v->CompressMode));
}

// Tells whether x and y are close enough once an exact test has failed. The slack covers float
// rounding on top of the packing step and grows with the values: near 1000 it is about 0.0005. A
// zero tolerance returns false before any slack is added, so with --packing a step of 0 still
// demands exact values.
bool within(double x, double y, double tol, bool packing) {
    if (tol <= 0.0) return false;
    double slack = packing ? 4.0 * FLT_EPSILON * std::fmax(std::fabs(x), std::fabs(y)) : 0.0;
    return std::fabs(x - y) <= tol + slack;
}

void compare_range(comparison &c, int var, const std::string &name) {
    const mrvstruct *a = c.a, *b = c.b;
    // An inverted range means no values, whatever the two numbers are, so they must not be
    // compared as numbers.
    bool none_a = a->MinVal[var] > a->MaxVal[var], none_b = b->MinVal[var] > b->MaxVal[var];
    if (none_a || none_b) {
        // Two empty ranges are equal even if their markers differ. If just one is empty, both ends
        // are reported, which adds two fields to the tally.
        if (none_a != none_b) {
            c.field(name + " MinVal", none_a ? "MISSING" : mrvtool::real_text(a->MinVal[var]),
                    none_b ? "MISSING" : mrvtool::real_text(b->MinVal[var]));
            c.field(name + " MaxVal", none_a ? "MISSING" : mrvtool::real_text(a->MaxVal[var]),
                    none_b ? "MISSING" : mrvtool::real_text(b->MaxVal[var]));
        }
        return;
    }
    double tol = c.opt.tolerance;
    // The widest of the three allowances wins, so --packing can loosen a given --tolerance but
    // never tighten it.
    if (c.opt.packing) tol = std::fmax(tol, std::fmax(range_step(a, var), range_step(b, var)));
    const float *pa[2] = {a->MinVal, a->MaxVal}, *pb[2] = {b->MinVal, b->MaxVal};
    const char *label[2] = {" MinVal", " MaxVal"};
    for (int k = 0; k < 2; ++k) {
        float x = pa[k][var], y = pb[k][var];
        if (!same_real(x, y) && !within(x, y, tol, c.opt.packing))
            c.field(name + label[k], mrvtool::real_text(x), mrvtool::real_text(y));
    }
}

void compare_descriptors(comparison &c) {
    const mrvstruct *a = c.a, *b = c.b;
    // A re-export may change how the values are stored without changing what they mean, so these
    // three fields count only when packing is not allowed for.
    if (!c.opt.packing) {
        compare_text(c, "format", a->FileFormat ? "compmrv" : "mrv",
                     b->FileFormat ? "compmrv" : "mrv");
        compare_text(c, "FileVersion", mrvtool::field_text(a->FileVersion, sizeof a->FileVersion),
                     mrvtool::field_text(b->FileVersion, sizeof b->FileVersion));
        compare_int(c, "CompressMode", a->CompressMode, b->CompressMode);
    }
    compare_int(c, "NumTimes", a->NumTimes, b->NumTimes);
    compare_int(c, "NumVars", a->NumVars, b->NumVars);
    compare_int(c, "Nr", a->Nr, b->Nr);
    compare_int(c, "Nc", a->Nc, b->Nc);
    // Only variables present in both files are compared, and the clamp keeps the index inside the
    // MAXVARS arrays even for a wild count. With 5 and 8 variables the first 5 are compared, and
    // the surplus shows only as the NumVars difference.
    int nv = std::min(clamp_count(a->NumVars, MAXVARS), clamp_count(b->NumVars, MAXVARS));
    for (int i = 0; i < nv; ++i) {
        std::string name = "variable " + std::to_string(i + 1);
        compare_text(c, name + " VarName", mrvtool::field_text(a->VarName[i], sizeof a->VarName[i]),
                     mrvtool::field_text(b->VarName[i], sizeof b->VarName[i]));
        compare_text(c, name + " Units", mrvtool::field_text(a->Units[i], sizeof a->Units[i]),
                     mrvtool::field_text(b->Units[i], sizeof b->Units[i]));
        compare_int(c, name + " Nl", a->Nl[i], b->Nl[i]);
        compare_int(c, name + " LowLev", a->LowLev[i], b->LowLev[i]);
        compare_range(c, i, name);
    }
    int nt = std::min(clamp_count(a->NumTimes, MAXTIMES), clamp_count(b->NumTimes, MAXTIMES));
    for (int i = 0; i < nt; ++i) {
        std::string name = "step " + std::to_string(i + 1);
        // Room for any int: at most 11 characters and the closing zero. The stamps are padded to
        // their fixed widths, so a time of 60000 reads 060000.
        char x[16], y[16];
        if (a->DateStamp[i] != b->DateStamp[i]) {
            std::snprintf(x, sizeof x, "%05d", a->DateStamp[i]);
            std::snprintf(y, sizeof y, "%05d", b->DateStamp[i]);
            c.field(name + " DateStamp", x, y);
        }
        if (a->TimeStamp[i] != b->TimeStamp[i]) {
            std::snprintf(x, sizeof x, "%06d", a->TimeStamp[i]);
            std::snprintf(y, sizeof y, "%06d", b->TimeStamp[i]);
            c.field(name + " TimeStamp", x, y);
        }
    }
    compare_int(c, "VerticalSystem", a->VerticalSystem, b->VerticalSystem);
    // The arguments are compared only under the same system, as the same slot could mean different
    // things under two. The count is taken from each dataset and the smaller one used, so no
    // argument is read that one file does not have.
    if (a->VerticalSystem == b->VerticalSystem) {
        int n = std::min(mrvtool::vertical_arg_count(a), mrvtool::vertical_arg_count(b));
        for (int k = 0; k < n; ++k)
            compare_real(c, "VertArgs[" + std::to_string(k) + "]", a->VertArgs[k], b->VertArgs[k]);
    }
    compare_int(c, "Projection", a->Projection, b->Projection);
    if (a->Projection == b->Projection) {
        // One count serves both files because it depends on the projection number alone, just
        // found equal.
        int n = mrvtool::projection_arg_count(a->Projection);
        for (int k = 0; k < n; ++k)
            compare_real(c, "ProjArgs[" + std::to_string(k) + "]", a->ProjArgs[k], b->ProjArgs[k]);
    }
}

std::string point_text(float x) { return mrvtool::value_text(x, "missing"); }

// Compares one variable at one time step, point by point. The loops run over the sizes of ra and
// index rb with them, so both records must have the same shape; compare_grids checks Nr, Nc and Nl
// before it reads them.
void compare_grid(comparison &c, int t, int var, const mrvtool::grid_record &ra,
                  const mrvtool::grid_record &rb) {
    std::string name = mrvtool::field_text(c.a->VarName[var], sizeof c.a->VarName[var]);
    long long found = 0;
    double largest = 0.0;
    for (int lev = 0; lev < ra.nl; ++lev) {
        // Worked out anew for each level, because the packing step belongs to a level and a coarse
        // one must not loosen the others.
        double tol = c.opt.tolerance;
        if (c.opt.packing)
            tol = std::fmax(
                tol, std::fmax(mrvtool::packing_step(ra, lev), mrvtool::packing_step(rb, lev)));
        for (int row = 0; row < ra.nr; ++row) {
            for (int col = 0; col < ra.nc; ++col) {
                float x = ra.value(row, col, lev), y = rb.value(row, col, lev);
                // Missing points are settled before any arithmetic: two are equal whatever their
                // bits, and one against a real value differs under any tolerance.
                bool mx = mrvtool::is_missing(x), my = mrvtool::is_missing(y);
                bool equal;
                if (mx || my)
                    equal = mx == my;
                else
                    equal = std::memcmp(&x, &y, sizeof x) == 0 || within(x, y, tol, c.opt.packing);
                if (equal) continue;
                ++found;
                // A missing point has no distance to a value, so largest covers only pairs of real
                // values and stays 0 if there are none.
                if (!mx && !my) largest = std::fmax(largest, std::fabs(double(x) - double(y)));
                // Found keeps rising after the printing stops. With a limit of 20 and 57
                // differences, 20 lines appear and the summary tells of 37 more, 57 in this grid.
                if (found <= c.opt.max_diffs)
                    c.line("%s step %d level %d row %d column %d: %s != %s\n", name.c_str(), t + 1,
                           lev + 1, row + 1, col + 1, point_text(x).c_str(), point_text(y).c_str());
            }
        }
    }
    if (found > c.opt.max_diffs)
        c.line("%s step %d: %lld more differences not shown (%lld in this grid, largest %s)\n",
               name.c_str(), t + 1, found - c.opt.max_diffs, found,
               mrvtool::real_text(float(largest)).c_str());
    c.count.points += found;
}

void compare_grids(comparison &c, mrvstruct *a, mrvstruct *b, const char *path_a,
                   const char *path_b) {
    // Nothing is added to the tally here, since compare_descriptors has already counted the Nr or
    // Nc difference; the same holds for Nl below.
    if (a->Nr != b->Nr || a->Nc != b->Nc) {
        c.line("grids not compared: their sizes differ\n");
        return;
    }
    int nv = std::min(a->NumVars, b->NumVars), nt = std::min(a->NumTimes, b->NumTimes);
    mrvtool::grid_record ra, rb;
    for (int var = 0; var < nv; ++var) {
        if (a->Nl[var] != b->Nl[var]) {
            c.line("variable %d: grids not compared: their level counts differ\n", var + 1);
            continue;
        }
        for (int t = 0; t < nt; ++t) {
            std::string why;
            const char *bad = nullptr;
            // The second file is read only if the first succeeded, so bad names the file that
            // failed and why holds its reason.
            if (!mrvtool::read_record(a, t, var, &ra, &why))
                bad = path_a;
            else if (!mrvtool::read_record(b, t, var, &rb, &why))
                bad = path_b;
            if (bad) {
                // Pushes out the differences printed so far, so that the error message follows
                // them in order.
                std::fflush(stdout);
                mrvtool::error(tool, bad, "step %d variable %s: %s", t + 1,
                               mrvtool::field_text(a->VarName[var], sizeof a->VarName[var]).c_str(),
                               why.c_str());
                // The run goes on with the next step to report what it still can, but its exit
                // status is now fixed at 2. The message above appears even with -q.
                c.count.trouble = true;
                continue;
            }
            compare_grid(c, t, var, ra, rb);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    options opt;
    // Starting at 256 keeps these keys clear of every single-character option such as 'q'.
    enum { opt_tolerance = 256, opt_packing, opt_max_diffs };
    static const option longopts[] = {{"tolerance", required_argument, nullptr, opt_tolerance},
                                      {"packing", no_argument, nullptr, opt_packing},
                                      {"max-diffs", required_argument, nullptr, opt_max_diffs},
                                      {"quiet", no_argument, nullptr, 'q'},
                                      {nullptr, 0, nullptr, 0}};
    // The difference count is an int; its bound leaves room for the sums
    // that are printed with it.
    constexpr long largest_max_diffs = 2000000000;
    // Filled in before the options are read, so the help shows the default and not a value given
    // on the command line.
    const std::string usage =
        mrvtool::fill_in(usage_text, {{"max-diffs", std::to_string(opt.max_diffs)}});
    int first = 0;
    const int stop = mrvtool::read_options(
        {tool, usage.c_str(), "q", longopts}, argc, argv,
        [&](int key, const char *value) {
            // Returning keep_going goes on to the next option; any other value ends the reading
            // and becomes the exit status.
            switch (key) {
                case opt_tolerance:
                    if (!mrvtool::parse_real(value, &opt.tolerance) || opt.tolerance < 0)
                        return mrvtool::usage_error(
                            tool, "bad tolerance '%s' (a number of at least 0)", value);
                    break;
                case opt_packing: opt.packing = true; break;
                case opt_max_diffs:
                    if (!mrvtool::parse_int(value, 0, largest_max_diffs, &opt.max_diffs))
                        return mrvtool::usage_error(tool, "bad count '%s' for --max-diffs", value);
                    break;
                case 'q': opt.quiet = true; break;
            }
            return mrvtool::keep_going;
        },
        &first);
    if (stop != mrvtool::keep_going) return stop;
    if (argc - first != 2) return mrvtool::usage_error(tool, "two files are needed");
    const char *path_a = argv[first], *path_b = argv[first + 1];

    mrvstruct *a = mrvtool::open_dataset(tool, path_a, nullptr);
    // The second file is opened only if the first could be, and the layouts are checked only when
    // both are open.
    mrvstruct *b = a ? mrvtool::open_dataset(tool, path_b, nullptr) : nullptr;
    if (!a || !b || !mrvtool::check_layout(tool, path_a, a) ||
        !mrvtool::check_layout(tool, path_b, b)) {
        mrvtool::close_dataset(a);
        mrvtool::close_dataset(b);
        return mrvtool::exit_usage;
    }
    comparison c{opt, a, b, {}};
    compare_descriptors(c);
    compare_grids(c, a, b, path_a, path_b);
    mrvtool::close_dataset(a);
    mrvtool::close_dataset(b);
    // The datasets are closed by now, so only the paths and the counts may be used here.
    if (c.count.fields || c.count.points)
        c.line("%s and %s differ: %lld descriptor fields, %lld grid points\n", path_a, path_b,
               c.count.fields, c.count.points);
    std::fflush(stdout);
    // Trouble outranks differences: after a failed read neither "equal" nor "differ" would be a
    // full answer.
    if (c.count.trouble) return mrvtool::exit_usage;
    return c.count.fields || c.count.points ? mrvtool::exit_fail : mrvtool::exit_ok;
}
