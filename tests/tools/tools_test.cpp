// tools_test.cpp - the command-line tools run as programs on files that the
// library writes into a scratch folder: a table of command lines with their
// exit status and what must (or must not) appear on standard output and
// standard error, and checks that need the numbers: dumped values against
// the values written, JSON fields, comparisons and the picture's pixels.
#include <gtest/gtest.h>

#include <regex.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifdef MRVVIEW_PATH
#include <cairo.h>
#endif

#include "mrv.h"
#include "test_support.h"
#include "shapefile_maker.h"

namespace {

// ---- Running a tool ------------------------------------------------------

struct run_result {
    int status = -1;  // exit status, -1 when the program did not exit
    int signal = 0;   // the signal that ended it, if any
    // The whole text of each stream, kept apart so that a test can demand silence on one while it
    // looks for lines on the other.
    std::string out, err;
};

// Gives the path of a tool as fixed at compile time. The answer is the empty string for an unknown
// name, and for mrvview when MRVVIEW_PATH is not defined; callers test for that and skip instead
// of trying to run it.
std::string tool_path(const std::string &name) {
    if (name == "mrvinfo") return MRVINFO_PATH;
    if (name == "mrvdump") return MRVDUMP_PATH;
    if (name == "mrvcompare") return MRVCOMPARE_PATH;
#ifdef MRVVIEW_PATH
    if (name == "mrvview") return MRVVIEW_PATH;
#endif
    return "";
}

// Runs a tool as a child process and collects its exit status, its signal and both output streams.
// No shell stands between, so arguments reach the program as they are, spaces and stars included,
// and a signal that ends the tool is seen here directly. The streams go to two files in scratch
// and not through pipes, so a tool that prints a lot cannot block on a reader that is still
// waiting for it to end. The child inherits the environment of the test.
run_result run(const std::string &name, const std::vector<std::string> &args,
               const std::string &scratch) {
    // Stays at status -1 and signal 0 when the fork or the wait fails.
    run_result r;
    std::string out_path = scratch + "/.stdout", err_path = scratch + "/.stderr";
    std::string prog = tool_path(name);
    // Empties the test's own buffer before the fork, so that the child starts without a copy of
    // text still waiting to be printed.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // Opened in the child, so the test's own standard output and standard error are untouched.
        // Mode "w" also creates the files when the tool prints nothing.
        FILE *o = std::fopen(out_path.c_str(), "w"), *e = std::fopen(err_path.c_str(), "w");
        // _exit, not exit: the child is a copy of the test program and must not run its exit
        // handlers or flush its buffers. The status 127 is the same as for a program that could
        // not be started.
        if (!o || !e) _exit(127);
        dup2(fileno(o), STDOUT_FILENO);
        dup2(fileno(e), STDERR_FILENO);
        // execv wants pointers to writable characters and a null pointer at the end. The pointers
        // refer to prog and args, which stay alive in the child until the new program replaces it.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(prog.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // Reached only when execv fails, since on success it does not return.
        _exit(127);
    }
    int ws = 0;
    // ws holds a meaning only after waitpid has returned this very child, so any other outcome
    // leaves before it is decoded.
    if (pid < 0 || waitpid(pid, &ws, 0) != pid) return r;
    // The two cases exclude each other: after a normal exit signal stays 0, after a death by
    // signal status stays -1.
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    // A file that cannot be opened reads as empty text, because read_file then returns no bytes.
    auto slurp = [](const std::string &p) {
        std::vector<unsigned char> b = mrvtest::read_file(p);
        return std::string(b.begin(), b.end());
    };
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    // Removed after reading, so that a later run whose child fails before it opens them gives
    // empty text and not the output of this run.
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

// Cuts text into lines without their newline. A newline at the very end adds no empty line, but an
// empty line in the middle counts: "a\n\nb\n" gives three lines, and an empty text gives none.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Cuts s at every sep and keeps empty parts, so the number of parts is the number of separators
// plus one: "a,,b" gives three parts, "" gives one empty part. The tests of CSV lines rely on this
// when they demand exactly 10 fields.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        parts.push_back(
            s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // The piece behind the last separator has been stored by now, also when it is empty.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// ---- The files -----------------------------------------------------------

// The basic dataset: two variables on 4 x 5 points, three steps.
constexpr int NR = 4, NC = 5, NT = 3;

// The value of point i, counted over all levels of a variable, at 0-based step t. Multiples of one
// half of this size are exact in a float. Variable 1 at step 2, point 3 gives 100 + 20 + 1.5 =
// 121.5.
float basic_value(int var, int t, int i) { return 100.0f * var + 10.0f * t + 0.5f * i; }
// The single missing point: i = 1 + 4 * 2 = 9 is row 1, column 2 of the lowest level counted from
// 0, which the tools print as row 2, column 3 of level 1 of T at step 1.
bool basic_missing(int var, int t, int i) { return var == 0 && t == 0 && i == 1 + NR * 2; }

// Builds the descriptor that most of the files start from; callers copy it and change the fields
// they need. mrvInitStruct must come first, since only some of the fields are set here. The
// expected texts in the table of command lines and in the JSON and CSV tests repeat these numbers,
// so a change here has to be carried over to them.
std::unique_ptr<mrvstruct> basic_descriptor() {
    std::unique_ptr<mrvstruct> v(new mrvstruct);
    mrvInitStruct(v.get());
    v->NumTimes = NT;
    v->NumVars = 2;
    v->Nr = NR;
    v->Nc = NC;
    v->Nl[0] = 3;
    v->Nl[1] = 2;
    // U begins one level above T. With levels 1.5 km apart from 0 km, its second level therefore
    // lies at 1.5 * (1 + 1) = 3 km, which the dump of U's level 2 is checked for.
    v->LowLev[1] = 1;
    std::snprintf(v->VarName[0], 10, "T");
    std::snprintf(v->VarName[1], 10, "U");
    std::snprintf(v->Units[0], 20, "K");
    std::snprintf(v->Units[1], 20, "m/s");
    // Dates are two digits of the year and three of the day, times are hhmmss: 1 and 120000 mean
    // 2000-01-01 12:00:00, and 2 with 0 means midnight of the next day.
    const int dates[NT] = {1, 1, 2}, times[NT] = {120000, 180000, 0};
    for (int i = 0; i < NT; ++i) {
        v->DateStamp[i] = dates[i];
        v->TimeStamp[i] = times[i];
    }
    // Evenly spaced levels: the height of the lowest one and the distance between two, in km.
    v->VerticalSystem = 1;
    v->VertArgs[0] = 0.0f;
    v->VertArgs[1] = 1.5f;
    // A plain latitude and longitude grid: the north edge, the west edge counted positive to the
    // west, then the steps between rows and between columns. Row r and column c from 0 lie at
    // latitude 50 - r and longitude -10 + 2 * c.
    v->Projection = 1;
    v->ProjArgs[0] = 50.0f;
    v->ProjArgs[1] = 10.0f;
    v->ProjArgs[2] = 1.0f;
    v->ProjArgs[3] = 2.0f;
    // One byte per grid point, so values come back rounded to a packing step and tests must not
    // expect them exactly.
    v->CompressMode = 1;
    return v;
}

using value_fn = std::function<float(int var, int t, int i)>;
using skip_fn = std::function<bool(int var, int t)>;

// Writes the dataset of descriptor proto with the values of f, leaving out
// the grids that skip names; returns the descriptor as it was after closing.
mrvstruct write_dataset(const std::string &path, const mrvstruct &proto, const value_fn &f,
                        const skip_fn &skip = nullptr) {
    // Works on a copy, because the library fills in fields such as the grid positions and sizes
    // while it writes; the caller's proto stays usable for further files.
    std::unique_ptr<mrvstruct> v(new mrvstruct(proto));
    // The library must print nothing while it writes a sound file; what it does print ends up in
    // said and is compared with the empty text below.
    std::string said = mrvtest::capture_stdout([&] {
        EXPECT_EQ(mrvCreateFile(path.c_str(), v.get()), 1);
        for (int t = 0; t < v->NumTimes; ++t) {
            for (int var = 0; var < v->NumVars; ++var) {
                // An empty skip counts as false and leaves out nothing. A grid that is left out
                // leaves a hole when a later grid is written behind it; when none follows, the
                // file simply ends earlier.
                if (skip && skip(var, t)) continue;
                // One grid holds all levels of its variable: for T that is 4 * 5 * 3 = 60 points,
                // for U 40.
                int n = v->Nr * v->Nc * v->Nl[var];
                std::vector<float> g(static_cast<size_t>(n));
                // i runs over rows first, then columns, then levels: i = row + Nr * (column + Nc *
                // level). The functions passed as f take rows and columns apart again on that
                // basis.
                for (int i = 0; i < n; ++i) g[size_t(i)] = f(var, t, i);
                EXPECT_EQ(mrvWriteGrid(v.get(), t, var, g.data()), 1);
            }
        }
        EXPECT_EQ(mrvCloseFile(v.get()), 1);
    });
    EXPECT_EQ(said, "") << path;
    return *v;
}

// The value to write for a point. The missing one is written as 1.0e30, which the library takes
// for missing and mrvdump shows as NaN.
float basic_point(int var, int t, int i) {
    return basic_missing(var, t, i) ? 1.0e30f : basic_value(var, t, i);
}

// Every grid of a file, unpacked, indexed by (var, t).
std::map<std::pair<int, int>, std::vector<float>> read_all(const std::string &path) {
    std::map<std::pair<int, int>, std::vector<float>> grids;
    std::string said = mrvtest::capture_stdout([&] {
        mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
        // Leaves only the lambda. The caller then gets an empty map.
        if (!v) return;
        for (int t = 0; t < v->NumTimes; ++t)
            for (int var = 0; var < v->NumVars; ++var) {
                std::vector<float> g(size_t(v->Nr * v->Nc * v->Nl[var]));
                // A grid that cannot be read gets no entry in the map, so looking it up with at()
                // throws instead of giving zeros.
                if (mrvReadGrid(v, t, var, g.data())) grids[{var, t}] = g;
            }
        // Opened with a null descriptor, so the library has made one: closing ends the use of the
        // file, and freeing the descriptor is a step of its own.
        mrvCloseFile(v);
        mrvFreeStruct(v);
    });
    EXPECT_EQ(said, "");
    return grids;
}

// A hand-made header (for files that the library would never write).
struct header_spec {
    // The defaults describe a small grid of 2 x 2 points with one variable, one step and one
    // level. Each damaged file changes one field of them, so that a refusal can be traced to that
    // field.
    int numtimes = 1, numvars = 1, nr = 2, nc = 2, nl = 1, mode = 1, projection = 1;
    int name_index = 0;
};

// Builds a file header by hand: a row of records, each with a tag, the length of its data in bytes
// and the data, all big-endian. The lengths are written as plain numbers, so a record whose fields
// change needs its length changed too, or the reader loses its place in everything that follows.
std::vector<unsigned char> header_bytes(const header_spec &h) {
    mrvtest::Bytes b;
    b.u4(0x4D52560A).i4(0);
    b.i4(1000).i4(10).text("4.3", 10);
    b.i4(1001).i4(4).i4(h.numtimes);
    b.i4(1002).i4(4).i4(h.numvars);
    // 14 bytes: the index of the variable in 4 and its name in a fixed field of 10.
    b.i4(1003).i4(14).i4(h.name_index).text("X", 10);
    b.i4(1004).i4(4).i4(h.nr);
    b.i4(1005).i4(4).i4(h.nc);
    // 8 bytes: the index of the variable, then its number of levels.
    b.i4(1007).i4(8).i4(0).i4(h.nl);
    b.i4(1014).i4(4).i4(h.mode);
    b.i4(2000).i4(4).i4(1);
    // 12 bytes: the count of arguments, 2, followed by that many reals. The projection's record
    // below is built alike, with 4 + 4 * 4 = 20 bytes.
    b.i4(2100).i4(12).i4(2).f4(0.0f).f4(1.0f);
    b.i4(3000).i4(4).i4(h.projection);
    b.i4(3100).i4(20).i4(4).f4(10.0f).f4(0.0f).f4(1.0f).f4(1.0f);
    // Writes a time and a date record per step, for three steps at most, so that a huge numtimes
    // would not blow up the file made here.
    for (int t = 0; t < h.numtimes && t < 3; ++t)
        b.i4(1010).i4(8).i4(t).i4(10000 * t).i4(1011).i4(8).i4(t).i4(1);
    // The record with no data that ends the header.
    b.i4(9999).i4(0);
    // Some zero bytes where the grids would be, so that the file does not end together with its
    // header.
    b.zeros(64);
    return b.b;
}

// Files that are damaged in one way each: what no tool may crash on.
const std::vector<std::string> damaged_files = {
    "empty.mrv",    "junk.mrv",     "cut.mrv",     "badlevels.mrv", "badmode.mrv",
    "manyvars.mrv", "badindex.mrv", "badproj.mrv", "norows.mrv",    "oldjunk.mrv"};

// Writes all the shared files once per test suite into one scratch folder and runs the tools on
// them. Tests treat these files as read-only; a test that needs another dataset writes it under a
// name of its own. ToolsTable inherits the static members, and since googletest runs the setup and
// teardown for each suite, the folder is made anew for it after the first suite has removed its
// own.
class Tools : public ::testing::Test {
public:
    // A pointer, so that the folder is created and removed by the setup and teardown of the suite
    // and not when the program starts and ends.
    static mrvtest::TempDir *dir;
    static mrvstruct basic;  // the descriptor of basic.mrv after closing

    static std::string file(const std::string &name) { return dir->file(name); }

    // Writes the sound files first and the damaged ones last, since some of the latter are cut out
    // of basic.mrv. Tests that count grids or bytes rely on the descriptor kept in basic.
    static void SetUpTestSuite() {
        dir = new mrvtest::TempDir;
        std::unique_ptr<mrvstruct> proto = basic_descriptor();
        basic = write_dataset(file("basic.mrv"), *proto, basic_point);
        // T at step 2 is left out while later grids are written, so its place exists in the file
        // as a hole that reads as zeros. That is what tells "never written" from "beyond the end
        // of the file".
        write_dataset(file("unwritten.mrv"), *proto, basic_point,
                      [](int var, int t) { return var == 0 && t == 1; });
        // With no grid written at all, nothing follows the header, and all 6 grids lie beyond the
        // end of the file.
        write_dataset(file("nodata.mrv"), *proto, basic_point, [](int, int) { return true; });

        // The last grid of T cut in half and U's last grid gone.
        std::vector<unsigned char> bytes = mrvtest::read_file(file("basic.mrv"));
        // The start of step 3 plus half of T's grid. T comes first within a step, so its grid is
        // cut and U's behind it is gone entirely: two grids beyond the end, while steps 1 and 2
        // stay whole.
        size_t cut = size_t(basic.FirstGridPos) + 2 * size_t(basic.SumGridSizes) +
                     size_t(basic.GridSize[0]) / 2;
        bytes.resize(cut);
        mrvtest::write_file(file("truncated.mrv"), bytes);

        // One point of T step 2 level 2 (row 3, column 4) moved within its
        // level's range, so nothing else of the grid changes.
        write_dataset(file("changed.mrv"), *proto, [](int var, int t, int i) {
            // i = 20 + 2 + 12 = 34 is level 1, row 2, column 3 counted from 0. Its value there
            // goes from 27 to 28 while the level runs from 20 to 29.5, so the level's smallest and
            // largest values, and with them its packing, stay the same.
            return var == 0 && t == 1 && i == 20 + 2 + NR * 3 ? basic_value(var, t, i) + 1.0f
                                                              : basic_point(var, t, i);
        });
        // Differs from basic.mrv in two fields of the descriptor and in no grid value, which is
        // why mrvcompare must count 2 descriptor fields and 0 grid points.
        std::unique_ptr<mrvstruct> relabelled(new mrvstruct(*proto));
        std::snprintf(relabelled->Units[1], 20, "km/h");
        relabelled->TimeStamp[2] = 60000;
        write_dataset(file("relabelled.mrv"), *relabelled, basic_point);

        // Re-exports of basic.mrv's values, packed anew in 1 and 2 bytes.
        auto grids = read_all(file("basic.mrv"));
        // Holds its own copy of the grids, since it is called while the next files are being
        // written. It feeds back the values as they came out of one-byte packing, not the ones
        // first computed.
        auto unpacked = [grids](int var, int t, int i) { return grids.at({var, t})[size_t(i)]; };
        write_dataset(file("again1.mrv"), *proto, unpacked);
        std::unique_ptr<mrvstruct> wide(new mrvstruct(*proto));
        wide->CompressMode = 2;
        write_dataset(file("again2.mrv"), *wide, unpacked);

        // Lambert conformal with pressure levels: no coordinates in a dump.
        std::unique_ptr<mrvstruct> lam(new mrvstruct);
        mrvInitStruct(lam.get());
        lam->NumTimes = 1;
        lam->NumVars = 1;
        lam->Nr = 3;
        lam->Nc = 3;
        lam->Nl[0] = 3;
        std::snprintf(lam->VarName[0], 10, "Z");
        std::snprintf(lam->Units[0], 20, "m");
        lam->DateStamp[0] = 99365;
        lam->TimeStamp[0] = 235959;
        lam->VerticalSystem = 3;
        // The vertical arguments are heights even for pressure levels, so each pressure is
        // converted; the JSON test checks that 850 comes back within 0.001.
        lam->VertArgs[0] = pressure_to_height(1000.0f);
        lam->VertArgs[1] = pressure_to_height(850.0f);
        lam->VertArgs[2] = pressure_to_height(500.0f);
        lam->Projection = 2;
        const float lam_args[6] = {30.0f, 60.0f, -10.0f, 20.0f, 100.0f, 50.0f};
        for (int k = 0; k < 6; ++k) lam->ProjArgs[k] = lam_args[k];
        lam->CompressMode = 4;
        // Each value is its own index, and 4-byte grids keep it exactly: with 3 x 3 points a
        // level, level 3 runs from 18 to 26, the numbers the CSV case of this file looks for.
        write_dataset(file("lambert.mrv"), *lam, [](int, int, int i) { return float(i); });

        // Generic linear with a west boundary of 340 (20 degrees east) and
        // rotated equidistant: their own coordinate columns.
        std::unique_ptr<mrvstruct> gen(new mrvstruct(*proto));
        // Row 4, column 5 of this grid lies at 10 - 3 * 0.5 = 8.5 degrees north and 20 + 4 = 24
        // degrees east, as the CSV case expects.
        gen->Projection = 0;
        gen->ProjArgs[0] = 10.0f;
        gen->ProjArgs[1] = 340.0f;
        gen->ProjArgs[2] = 0.5f;
        gen->ProjArgs[3] = 1.0f;
        write_dataset(file("generic.mrv"), *gen, basic_point);
        std::unique_ptr<mrvstruct> rot(new mrvstruct(*proto));
        rot->Projection = 4;
        const float rot_args[7] = {20.0f, 380.0f, 2.0f, 3.0f, 45.0f, 10.0f, 0.0f};
        for (int k = 0; k < 7; ++k) rot->ProjArgs[k] = rot_args[k];
        write_dataset(file("rotated.mrv"), *rot, basic_point);
        // Generic linear whose rows run past the poles: no degrees, no places.
        std::unique_ptr<mrvstruct> plane(new mrvstruct(*proto));
        // Its rows lie at 5000, 4900, 4800 and 4700, numbers that cannot be latitudes, so the page
        // must treat the grid as a plain plane.
        plane->Projection = 0;
        plane->ProjArgs[0] = 5000.0f;
        plane->ProjArgs[1] = 0.0f;
        plane->ProjArgs[2] = 100.0f;
        plane->ProjArgs[3] = 100.0f;
        write_dataset(file("plane.mrv"), *plane, basic_point);

        // The picture's file: north row the largest value, south row the
        // smallest, one missing point.
        std::unique_ptr<mrvstruct> pic(new mrvstruct);
        // Not derived from basic_descriptor: the picture test computes pixel positions from these
        // 6 rows and 8 columns and colours from the values below.
        mrvInitStruct(pic.get());
        pic->NumTimes = 1;
        pic->NumVars = 1;
        pic->Nr = 6;
        pic->Nc = 8;
        pic->Nl[0] = 1;
        std::snprintf(pic->VarName[0], 10, "P");
        std::snprintf(pic->Units[0], 20, "hPa");
        pic->DateStamp[0] = 96061;
        pic->TimeStamp[0] = 123045;
        pic->VerticalSystem = 1;
        pic->VertArgs[1] = 1.0f;
        pic->Projection = 1;
        pic->ProjArgs[0] = 60.0f;
        pic->ProjArgs[2] = 1.0f;
        pic->ProjArgs[3] = 1.0f;
        write_dataset(file("picture.mrv"), *pic, [](int, int, int i) {
            // i runs down the rows first, so the remainder by 6 is the row and the quotient the
            // column.
            int row = i % 6, col = i / 6;
            if (row == 3 && col == 4) return 1.0e30f;
            // From 100.5 in the odd columns of the north row down to 0 in the even columns of the
            // south row. The half between neighbouring columns shows whether the largest value
            // alone gets the top colour.
            return float(100 - 20 * row) + 0.5f * float(col % 2);
        });

        // Damaged files.
        mrvtest::write_file(file("empty.mrv"), {});
        // Six bytes of text, which also serve as a file that is not a shapefile.
        mrvtest::write_file(file("junk.mrv"), {'h', 'e', 'l', 'l', 'o', '\n'});
        std::vector<unsigned char> head = mrvtest::read_file(file("basic.mrv"));
        // The first 100 bytes of a sound file end inside its header, so the reader meets the end
        // of the file before the record that closes the header.
        head.resize(100);
        mrvtest::write_file(file("cut.mrv"), head);
        header_spec h;
        // Above the 100 levels that the library allows. mrvinfo only warns and goes on, while
        // mrvdump refuses the file.
        h.nl = 200;
        mrvtest::write_file(file("badlevels.mrv"), header_bytes(h));
        // Back to the sound defaults before each file, so that the fault of the one before is not
        // carried over.
        h = header_spec();
        h.mode = 3;
        mrvtest::write_file(file("badmode.mrv"), header_bytes(h));
        h = header_spec();
        // Only variable 0 gets a name and a level count in header_bytes, so the count here
        // disagrees with the records that follow.
        h.numvars = 31;
        mrvtest::write_file(file("manyvars.mrv"), header_bytes(h));
        h = header_spec();
        // An index far outside the one variable announced: a reader that used it unchecked would
        // write outside its table of names.
        h.name_index = 5000;
        mrvtest::write_file(file("badindex.mrv"), header_bytes(h));
        h = header_spec();
        h.projection = 7;
        mrvtest::write_file(file("badproj.mrv"), header_bytes(h));
        h = header_spec();
        // The library opens this one, and mrvinfo --verify must name the fault: too few rows.
        h.nr = 0;
        mrvtest::write_file(file("norows.mrv"), header_bytes(h));
        // Seven words that begin with another identifier than header_bytes writes and then break
        // off; one of them is negative where the others are positive.
        mrvtest::Bytes old;
        old.u4(0x80808082).i4(100000).i4(1000).i4(-5).i4(400).i4(800).i4(100000);
        mrvtest::write_file(file("oldjunk.mrv"), old.b);
    }

    // Deleting the folder object removes the folder with all files in it, including what the tools
    // and single tests have written there.
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // Runs a tool with "@name" arguments turned into paths in the scratch folder. Only an "@" at
    // the start counts, and one that stands alone is passed as it is. "@." names the folder
    // itself, which the case of a directory given as a file makes use of. args is taken by value,
    // because it is edited here.
    run_result tool(const std::string &name, std::vector<std::string> args) {
        for (std::string &a : args)
            if (a.size() > 1 && a[0] == '@') a = file(a.substr(1));
        return run(name, args, dir->path());
    }
};

mrvtest::TempDir *Tools::dir = nullptr;
mrvstruct Tools::basic;

// ---- The table of command lines -----------------------------------------

// One command line and what it must give; a case names the fields it checks
// (designated initializers), the others keep their "no check" defaults.
struct tool_case {
    // Becomes part of the test's name, so it must be unique in the table and may hold only
    // letters, digits and underscores.
    const char *name = "";
    const char *tool = "";
    std::vector<std::string> args = {};  // "@f" is the file f of the scratch folder
    // Checked in every case, also when the case does not name it: 0 is an expectation here and not
    // a missing check.
    int status = 0;
    std::vector<std::string> out_lines = {};    // each regex matches some line of stdout
    std::vector<std::string> err_lines = {};    // each regex matches some line of stderr
    // An optional, because an empty text is a demand of its own: nothing at all on standard error.
    // Without a value, standard error is not compared as a whole.
    std::optional<std::string> err_exact = {};  // the whole of stderr ("@" the folder)
    // Needed next to out_lines, since an empty list of patterns demands nothing.
    bool out_empty = false;
    std::vector<std::string> out_absent = {};  // no line of stdout matches these
};

// Lets googletest print a case by its name in messages instead of by its raw bytes.
std::ostream &operator<<(std::ostream &os, const tool_case &c) { return os << c.name; }

// Adds the table's parameter to the fixture; Tools is a plain fixture and the tests outside the
// table use it without a parameter.
class ToolsTable : public Tools, public ::testing::WithParamInterface<tool_case> {};

// Patterns are POSIX extended regular expressions, matched line by line.
bool some_line_matches(const std::string &text, const std::string &pattern) {
    // The compiled pattern is freed only where compiling has succeeded, hence the early return
    // before the loop.
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        // Recorded as a failure and not just returned as false: for the patterns that must be
        // absent, false means success, and a misspelt pattern would pass unnoticed.
        ADD_FAILURE() << "bad pattern " << pattern;
        return false;
    }
    bool found = false;
    // Each line is matched by itself, so ^ and $ stand for the ends of a line. The loop does not
    // stop at the first match, and the pattern is freed in one place after it.
    for (const std::string &line : lines_of(text))
        if (regexec(&re, line.c_str(), 0, nullptr, 0) == 0) found = true;
    regfree(&re);
    return found;
}

// mrvinfo --version tells which packing kernel runs: the one MRV_SIMD
// chooses, and for a name that is no kernel's, the refusal with the list of
// names and the scalar kernel.
TEST_F(Tools, VersionTellsThePackingKernel) {
    if (tool_path("mrvinfo").empty()) GTEST_SKIP() << "mrvinfo is not built";
    struct Case {
        const char *simd;
        std::string out, err;
    };
    // For each value of MRV_SIMD, the last line of standard output and the message of the library,
    // empty when it has nothing to object to.
    const Case cases[] = {
        {"scalar", "packing kernel: scalar (chosen by MRV_SIMD)", ""},
        {"avx-512", "packing kernel: scalar (MRV_SIMD named no kernel)",
         "Error: MRV_SIMD=avx-512 is not a packing kernel (scalar, sse2, avx2 or avx512), the "
         "scalar kernel runs"},
        {"off", "packing kernel: scalar (MRV_SIMD named no kernel)",
         "Error: MRV_SIMD=off is not a packing kernel (scalar, sse2, avx2 or avx512), the scalar "
         "kernel runs"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.simd);
        // Set in the test's own environment, from which the tool inherits it, and removed right
        // after the run: a failing ASSERT further down would leave the function and pass the
        // setting on to later tests.
        setenv("MRV_SIMD", c.simd, 1);
        const run_result r = tool("mrvinfo", {"--version"});
        unsetenv("MRV_SIMD");
        EXPECT_EQ(r.status, 0);
        const std::vector<std::string> out = lines_of(r.out);
        // Below, the first and last lines are taken off separately, which needs two different
        // lines.
        ASSERT_GE(out.size(), 2u) << r.out;
        EXPECT_EQ(out.front(), std::string("mrvinfo (mrv) ") + MRV_VERSION_STRING);
        EXPECT_EQ(out.back(), c.out);
        // The library's refusal, once, before the kernel's line; nothing else.
        const std::vector<std::string> err = lines_of(r.err);
        // Everything between the first and the last line of standard output, then all of standard
        // error. The message may come on either stream, but it must be there once and nothing may
        // stand beside it.
        std::vector<std::string> said(out.begin() + 1, out.end() - 1);
        said.insert(said.end(), err.begin(), err.end());
        EXPECT_EQ(said,
                  c.err.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.err});
    }
}

// Checks one case of the table. Conditions are EXPECTs, so one run shows all that is wrong with a
// case, with the tool's output next to it.
TEST_P(ToolsTable, Runs) {
    const tool_case &c = GetParam();
    if (tool_path(c.tool).empty()) GTEST_SKIP() << c.tool << " is not built";
    run_result r = tool(c.tool, c.args);
    // Checked before the status, which is -1 for a tool that a signal has ended and would not tell
    // why.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, c.status) << "stdout:\n" << r.out << "stderr:\n" << r.err;
    for (const std::string &p : c.out_lines)
        EXPECT_TRUE(some_line_matches(r.out, p)) << p << "\nstdout:\n" << r.out;
    for (const std::string &p : c.out_absent)
        EXPECT_FALSE(some_line_matches(r.out, p)) << p << "\nstdout:\n" << r.out;
    for (const std::string &p : c.err_lines)
        EXPECT_TRUE(some_line_matches(r.err, p)) << p << "\nstderr:\n" << r.err;
    if (c.err_exact) {
        std::string want = *c.err_exact;
        // Replaces each "@" by the scratch folder and a slash, so "@junk.mrv" becomes the full
        // path that the tool prints. The folder's path holds no "@" itself, which is what lets the
        // loop end.
        for (size_t at; (at = want.find('@')) != std::string::npos;)
            want.replace(at, 1, dir->path() + "/");
        EXPECT_EQ(r.err, want);
    }
    if (c.out_empty) {
        EXPECT_EQ(r.out, "");
    }
}

// The tail that all tools share in their version line; a case puts "^" and the tool's name in
// front. The parentheses are escaped because it is part of a pattern. It has to stand above the
// table: objects of one source file are initialized in the order of their definition, and the
// table's entries copy this text.
const std::string version_line = std::string(" \\(mrv\\) ") + MRV_VERSION_STRING + "$";

// Status 2 stands for a command line that cannot be understood. For mrvinfo, mrvdump and mrvview 1
// means a file or a selection that does not work; mrvcompare uses 1 for files that differ and 2
// also for files it cannot read. Fields must be named in the order in which tool_case declares
// them. In compare_unwritten_capped all 60 points of T at step 2 differ, because the written
// values start at 10 and the hole reads as 0; 5 are printed and 55 remain.
const tool_case cases[] = {
    // Usage, help and version.
    {.name = "info_no_file",
     .tool = "mrvinfo",
     .status = 2,
     .err_lines = {"^mrvinfo: no file given$", "--help"},
     .out_empty = true},
    {.name = "info_bad_option",
     .tool = "mrvinfo",
     .args = {"--frobnicate", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvinfo: unknown option '--frobnicate'$"},
     .out_empty = true},
    {.name = "info_help",
     .tool = "mrvinfo",
     .args = {"--help"},
     .status = 0,
     .out_lines = {"^Usage: mrvinfo ", "--verify", "--check", "--json"},
     .err_exact = ""},
    {.name = "info_version",
     .tool = "mrvinfo",
     .args = {"--version"},
     .status = 0,
     .out_lines = {"^mrvinfo" + version_line,
                   "^packing kernel: (scalar|sse2|avx2|avx512) \\(the best this processor has\\)$"},
     .err_exact = ""},
    {.name = "dump_version",
     .tool = "mrvdump",
     .args = {"--version"},
     .status = 0,
     .out_lines = {"^mrvdump" + version_line},
     .err_exact = ""},
    {.name = "compare_version",
     .tool = "mrvcompare",
     .args = {"--version"},
     .status = 0,
     .out_lines = {"^mrvcompare" + version_line},
     .err_exact = ""},
    {.name = "view_version",
     .tool = "mrvview",
     .args = {"--version"},
     .status = 0,
     .out_lines = {"^mrvview" + version_line},
     .err_exact = ""},
    {.name = "dump_help",
     .tool = "mrvdump",
     .args = {"--help"},
     .status = 0,
     .out_lines = {"^Usage: mrvdump ", "--csv", "-m TEXT"},
     .err_exact = ""},
    {.name = "compare_help",
     .tool = "mrvcompare",
     .args = {"--help"},
     .status = 0,
     .out_lines = {"^Usage: mrvcompare ", "--tolerance", "--packing", "--max-diffs"},
     .err_exact = ""},
    {.name = "view_help",
     .tool = "mrvview",
     .args = {"--help"},
     .status = 0,
     .out_lines = {"^Usage: mrvview "},
     .err_exact = ""},
    {.name = "dump_no_file",
     .tool = "mrvdump",
     .args = {"-v", "T"},
     .status = 2,
     .err_lines = {"^mrvdump: no file given$"},
     .out_empty = true},
    {.name = "dump_two_files",
     .tool = "mrvdump",
     .args = {"@basic.mrv", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvdump: one file at a time$"},
     .out_empty = true},
    {.name = "dump_bad_step_text",
     .tool = "mrvdump",
     .args = {"-t", "two", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvdump: bad step 'two'"},
     .out_empty = true},
    {.name = "dump_step_zero",
     .tool = "mrvdump",
     .args = {"-t", "0", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvdump: bad step '0'"},
     .out_empty = true},
    {.name = "dump_missing_value",
     .tool = "mrvdump",
     .args = {"@basic.mrv", "-v"},
     .status = 2,
     .err_lines = {"^mrvdump: option '-v' needs a value$"},
     .out_empty = true},
    {.name = "compare_one_file",
     .tool = "mrvcompare",
     .args = {"@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvcompare: two files are needed$"},
     .out_empty = true},
    {.name = "compare_bad_tolerance",
     .tool = "mrvcompare",
     .args = {"--tolerance", "-1", "@basic.mrv", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvcompare: bad tolerance '-1'"},
     .out_empty = true},
    {.name = "compare_bad_max_diffs",
     .tool = "mrvcompare",
     .args = {"--max-diffs", "many", "@basic.mrv", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvcompare: bad count 'many'"},
     .out_empty = true},
    {.name = "view_no_output",
     .tool = "mrvview",
     .args = {"@basic.mrv", "-v", "T"},
     .status = 2,
     .err_lines = {"^mrvview: no picture given"},
     .out_empty = true},
    {.name = "view_no_variable",
     .tool = "mrvview",
     .args = {"@basic.mrv", "-o", "@x.png"},
     .status = 2,
     .err_lines = {"^mrvview: no variable given"},
     .out_empty = true},

    // The page (--html): usage, refusals, and where it goes.
    {.name = "view_page_and_picture",
     .tool = "mrvview",
     .args = {"--html", "@pg", "-o", "@x.png", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvview: a page \\(--html\\) and a picture \\(-o\\) at once$"},
     .out_empty = true},
    {.name = "view_page_level",
     .tool = "mrvview",
     .args = {"--html", "@pg", "-l", "2", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvview: a page \\(--html\\) shows every level$"},
     .out_empty = true},
    {.name = "view_page_bad_size",
     .tool = "mrvview",
     .args = {"--html", "@pg", "--max-size", "0", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvview: bad size '0' \\(megabytes above 0\\)$"},
     .out_empty = true},
    {.name = "view_page_too_large",
     .tool = "mrvview",
     .args = {"--html", "@pg_large", "--max-size", "0.0001", "@basic.mrv"},
     .status = 1,
     .err_lines =
         {"^mrvview: .*basic.mrv: the page would hold .* MB of grids, more than 0.0001 "
          "MB: choose a variable \\(-v VAR\\) or a step \\(-t STEP\\), or raise the limit"},
     .out_empty = true},
    {.name = "view_page_step_out_of_range",
     .tool = "mrvview",
     .args = {"--html", "@pg", "-t", "9", "@basic.mrv"},
     .status = 1,
     .err_exact = "mrvview: @basic.mrv: step 9 out of range (the file has 3)\n",
     .out_empty = true},
    {.name = "view_page_no_such_variable",
     .tool = "mrvview",
     .args = {"--html", "@pg", "-v", "W", "@basic.mrv"},
     .status = 1,
     .err_exact = "mrvview: @basic.mrv: no such variable 'W'\n",
     .out_empty = true},
    {.name = "view_page_not_a_shapefile",
     .tool = "mrvview",
     .args = {"--html", "@pg", "--coast", "@junk.mrv", "@basic.mrv"},
     .status = 1,
     .err_exact = "mrvview: @junk.mrv: not a shapefile\n",
     .out_empty = true},
    {.name = "view_page_no_folder",
     .tool = "mrvview",
     .args = {"--html", "@no/such/folder/pg", "@basic.mrv"},
     .status = 1,
     .err_lines = {"^mrvview: cannot make the folder .*no/such/folder/pg \\(No such file or "
                   "directory\\)$"},
     .out_empty = true},

    // Files that cannot be opened, and bad selections: one line naming the file.
    {.name = "info_no_such_file",
     .tool = "mrvinfo",
     .args = {"@none.mrv"},
     .status = 1,
     .err_exact = "mrvinfo: @none.mrv: no such file\n",
     .out_empty = true},
    {.name = "dump_no_such_file",
     .tool = "mrvdump",
     .args = {"@none.mrv"},
     .status = 1,
     .err_exact = "mrvdump: @none.mrv: no such file\n",
     .out_empty = true},
    {.name = "compare_no_such_file",
     .tool = "mrvcompare",
     .args = {"@basic.mrv", "@none.mrv"},
     .status = 2,
     .err_exact = "mrvcompare: @none.mrv: no such file\n",
     .out_empty = true},
    {.name = "view_no_such_file",
     .tool = "mrvview",
     .args = {"@none.mrv", "-v", "T", "-o", "@x.png"},
     .status = 1,
     .err_exact = "mrvview: @none.mrv: no such file\n",
     .out_empty = true},
    {.name = "dump_not_mrv",
     .tool = "mrvdump",
     .args = {"@junk.mrv"},
     .status = 1,
     .err_exact = "mrvdump: @junk.mrv: not an mrv file (Error: not a mrv file)\n",
     .out_empty = true},
    {.name = "dump_empty",
     .tool = "mrvdump",
     .args = {"@empty.mrv"},
     .status = 1,
     .err_exact = "mrvdump: @empty.mrv: not an mrv file (Error: not a mrv file)\n",
     .out_empty = true},
    {.name = "dump_cut_header",
     .tool = "mrvdump",
     .args = {"@cut.mrv"},
     .status = 1,
     .err_exact = "mrvdump: @cut.mrv: damaged header (Error while reading header, premature EOF)\n",
     .out_empty = true},
    {.name = "dump_bad_projection",
     .tool = "mrvdump",
     .args = {"@badproj.mrv"},
     .status = 1,
     .err_exact =
         "mrvdump: @badproj.mrv: damaged header (Error while reading header, bad projection (7))\n",
     .out_empty = true},
    {.name = "dump_directory",
     .tool = "mrvdump",
     .args = {"@."},
     .status = 1,
     .err_lines = {"^mrvdump: .*: is a directory$"},
     .out_empty = true},
    {.name = "dump_too_many_levels",
     .tool = "mrvdump",
     .args = {"@badlevels.mrv"},
     .status = 1,
     .err_lines =
         {"^mrvdump: .*badlevels.mrv: warning: Too many levels for var X: 200 \\(100 is "
          "maximum\\)$",
          "^mrvdump: .*badlevels.mrv: damaged header \\(variable X has levels 1 to 200\\)$"},
     .out_empty = true},
    {.name = "dump_bad_mode",
     .tool = "mrvdump",
     .args = {"@badmode.mrv"},
     .status = 1,
     .err_lines = {"^mrvdump: .*badmode.mrv: damaged header \\(3 bytes per grid point\\)$"},
     .out_empty = true},
    {.name = "dump_no_variable",
     .tool = "mrvdump",
     .args = {"-v", "W", "@basic.mrv"},
     .status = 1,
     .err_exact = "mrvdump: @basic.mrv: no such variable 'W'\n",
     .out_empty = true},
    {.name = "dump_variable_number_too_big",
     .tool = "mrvdump",
     .args = {"-v", "3", "@basic.mrv"},
     .status = 1,
     .err_exact = "mrvdump: @basic.mrv: no such variable '3'\n",
     .out_empty = true},
    {.name = "dump_step_out_of_range",
     .tool = "mrvdump",
     .args = {"-t", "4", "@basic.mrv"},
     .status = 1,
     .err_exact = "mrvdump: @basic.mrv: step 4 out of range (the file has 3)\n",
     .out_empty = true},
    {.name = "dump_level_out_of_range",
     .tool = "mrvdump",
     .args = {"-v", "2", "-l", "3", "@basic.mrv"},
     .status = 1,
     .err_exact = "mrvdump: @basic.mrv: level 3 out of range (variable U has 2)\n",
     .out_empty = true},
    {.name = "dump_level_no_variable_has",
     .tool = "mrvdump",
     .args = {"-l", "4", "@basic.mrv"},
     .status = 1,
     .err_lines = {"^mrvdump: .*basic.mrv: level 4 out of range"},
     .out_empty = true},
    {.name = "dump_truncated_grid",
     .tool = "mrvdump",
     .args = {"-t", "3", "@truncated.mrv"},
     .status = 1,
     .err_exact =
         "mrvdump: @truncated.mrv: step 3 variable T: the grid lies beyond the end of the file\n",
     .out_empty = true},
    {.name = "view_no_variable_in_file",
     .tool = "mrvview",
     .args = {"@basic.mrv", "-v", "W", "-o", "@x.png"},
     .status = 1,
     .err_exact = "mrvview: @basic.mrv: no such variable 'W'\n",
     .out_empty = true},
    {.name = "view_step_out_of_range",
     .tool = "mrvview",
     .args = {"@basic.mrv", "-v", "T", "-t", "9", "-o", "@x.png"},
     .status = 1,
     .err_exact = "mrvview: @basic.mrv: step 9 out of range (the file has 3)\n",
     .out_empty = true},
    {.name = "view_unwritable_output",
     .tool = "mrvview",
     .args = {"@basic.mrv", "-v", "T", "-o", "@no/such/folder/x.png"},
     .status = 1,
     .err_lines = {"^mrvview: .*x.png: cannot write the picture"},
     .out_empty = true},

    // mrvinfo: report, verification, check.
    {.name = "info_summary",
     .tool = "mrvinfo",
     .args = {"@basic.mrv"},
     .status = 0,
     .out_lines = {"^NumVars = 2$", "^  2  U          m/s ",
                   "^.*basic.mrv: mrv 4.3, 2 variables, 3 time steps, 4 rows x 5 columns, 1 byte "
                   "per point$"},
     .err_exact = ""},
    {.name = "info_verify_valid",
     .tool = "mrvinfo",
     .args = {"--verify", "@basic.mrv"},
     .status = 0,
     .out_lines = {"^Verification: valid$", "basic.mrv: .*, valid$"},
     .err_exact = ""},
    {.name = "info_verify_invalid",
     .tool = "mrvinfo",
     .args = {"--verify", "@norows.mrv"},
     .status = 1,
     .out_lines = {"^Verification: NOT valid$", "^  Too few rows: 0 \\(2 is minimum\\)$",
                   "norows.mrv: .*, NOT valid$"}},
    {.name = "info_check_passes",
     .tool = "mrvinfo",
     .args = {"--check", "@basic.mrv"},
     .status = 0,
     .out_lines = {"^Check: 6 grids, 0 never written, 0 beyond the end of the file, 0 unreadable$",
                   ", check passed$"},
     .err_exact = ""},
    {.name = "info_check_unwritten",
     .tool = "mrvinfo",
     .args = {"--check", "@unwritten.mrv"},
     .status = 1,
     .out_lines = {"^Check: 6 grids, 1 never written, 0 beyond",
                   "^  step 2 variable 1 \\(T\\): never written", ", check FAILED$"},
     .err_exact = "",
     .out_absent = {"step [13] variable", "step 2 variable 2"}},
    {.name = "info_check_truncated",
     .tool = "mrvinfo",
     .args = {"--check", "@truncated.mrv"},
     .status = 1,
     .out_lines = {"^Check: 6 grids, 0 never written, 2 beyond the end of the file",
                   "^  step 3 variable 1 \\(T\\): lies beyond the end of the file$",
                   "^  step 3 variable 2 \\(U\\): lies beyond the end of the file$"},
     .err_exact = ""},
    {.name = "info_check_nodata",
     .tool = "mrvinfo",
     .args = {"--check", "@nodata.mrv"},
     .status = 1,
     .out_lines = {"^Check: 6 grids, 0 never written, 6 beyond the end",
                   "^  1  T          K .*MISSING +MISSING$"},
     .err_exact = ""},
    {.name = "info_one_bad_of_two",
     .tool = "mrvinfo",
     .args = {"@basic.mrv", "@junk.mrv"},
     .status = 1,
     .out_lines = {"basic.mrv: mrv 4.3"},
     .err_exact = "mrvinfo: @junk.mrv: not an mrv file (Error: not a mrv file)\n"},
    {.name = "info_warning_on_stderr",
     .tool = "mrvinfo",
     .args = {"@badlevels.mrv"},
     .status = 0,
     .out_lines = {"^NumVars = 1$"},
     .err_lines = {"^mrvinfo: .*badlevels.mrv: warning: Too many levels for var X"},
     .out_absent = {"Too many levels"}},

    // mrvdump.
    {.name = "dump_block",
     .tool = "mrvdump",
     .args = {"-v", "T", "-t", "1", "-l", "1", "@basic.mrv"},
     .status = 0,
     .out_lines =
         {"^Variable 1 T \\(K\\), step 1 of 3: 2000-01-01 12:00:00, level 1 of 3 \\(0 km\\)$",
          "^ +longitude +-10 +-8 +-6 +-4 +-2$", "^row   2 +49 +[^ ]+ +[^ ]+ +NaN +[^ ]+ +[^ ]+$"},
     .err_exact = ""},
    {.name = "dump_block_level_height",
     .tool = "mrvdump",
     .args = {"-v", "U", "-t", "3", "-l", "2", "@basic.mrv"},
     .status = 0,
     .out_lines =
         {"^Variable 2 U \\(m/s\\), step 3 of 3: 2000-01-02 00:00:00, level 2 of 2 \\(3 km\\)$"},
     .err_exact = "",
     .out_absent = {"^Variable 1", "level 1 of"}},
    {.name = "dump_missing_text",
     .tool = "mrvdump",
     .args = {"-v", "1", "-t", "1", "-l", "1", "-m", "--", "@basic.mrv"},
     .status = 0,
     .out_lines = {"^row   2 +49 +[^ ]+ +[^ ]+ +-- +[^ ]+ +[^ ]+$"},
     .err_exact = "",
     .out_absent = {"NaN"}},
    {.name = "dump_csv_lambert",
     .tool = "mrvdump",
     .args = {"--csv", "-l", "3", "@lambert.mrv"},
     .status = 0,
     .out_lines = {"^variable,step,date,time,level,row,column,latitude,longitude,value$",
                   "^Z,1,99365,235959,3,1,1,[-0-9.]+,[-0-9.]+,18$",
                   "^Z,1,99365,235959,3,3,3,[-0-9.]+,[-0-9.]+,26$"},
     .err_exact = ""},
    {.name = "dump_csv_generic",
     .tool = "mrvdump",
     .args = {"--csv", "-v", "U", "-t", "2", "@generic.mrv"},
     .status = 0,
     .out_lines = {"^U,2,00001,180000,1,1,1,10,20,", "^U,2,00001,180000,2,4,5,8.5,24,"},
     .err_exact = ""},
    // Repeated options, lists, ranges, "last" and dates choose what is dumped.
    {.name = "dump_repeated_and_lists",
     .tool = "mrvdump",
     .args = {"--csv", "-v", "U", "-v", "T", "-t", "3,1", "-l", "1", "@basic.mrv"},
     .status = 0,
     .out_lines = {"^U,3,00002,000000,1,1,1,", "^U,1,", "^T,3,", "^T,1,"},
     .err_exact = "",
     .out_absent = {"^[TU],2,", "^[TU],[0-9],[0-9]*,[0-9]*,2,"}},
    {.name = "dump_range_and_last",
     .tool = "mrvdump",
     .args = {"--csv", "-v", "T,U", "-t", "2:last", "@basic.mrv"},
     .status = 0,
     .out_lines = {"^T,2,", "^T,3,", "^U,3,", "^T,3,[0-9]*,[0-9]*,3,"},
     .err_exact = "",
     .out_absent = {"^[TU],1,"}},
    {.name = "dump_date",
     .tool = "mrvdump",
     .args = {"--csv", "-v", "T", "-l", "1", "--date", "2000-01-02", "@basic.mrv"},
     .status = 0,
     .out_lines = {"^T,3,00002,000000,1,"},
     .err_exact = "",
     .out_absent = {"^T,[12],"}},
    {.name = "dump_date_range_with_times",
     .tool = "mrvdump",
     .args = {"--csv", "-v", "T", "-l", "1", "--date", "2000-01-01T13:00:00:2000-01-02",
              "@basic.mrv"},
     .status = 0,
     .out_lines = {"^T,2,", "^T,3,"},
     .err_exact = "",
     .out_absent = {"^T,1,"}},
    {.name = "dump_bad_list_item",
     .tool = "mrvdump",
     .args = {"-t", "1,x", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvdump: bad step 'x'"},
     .out_empty = true},
    {.name = "dump_bad_date",
     .tool = "mrvdump",
     .args = {"--date", "2000-13-01", "@basic.mrv"},
     .status = 2,
     .err_lines = {"^mrvdump: bad date range '2000-13-01'"},
     .out_empty = true},
    {.name = "dump_no_step_on_date",
     .tool = "mrvdump",
     .args = {"--date", "2001-01-01", "@basic.mrv"},
     .status = 1,
     .err_exact = "mrvdump: @basic.mrv: no step within 2001-01-01\n",
     .out_empty = true},
    {.name = "dump_csv_rotated",
     .tool = "mrvdump",
     .args = {"--csv", "-v", "U", "-t", "1", "@rotated.mrv"},
     .status = 0,
     .out_lines = {"^variable,step,date,time,level,row,column,latitude,longitude,value$",
                   "^U,1,00001,120000,1,2,3,[-0-9.]+,[-0-9.]+,"},
     .err_exact = ""},

    // mrvcompare.
    {.name = "compare_equal",
     .tool = "mrvcompare",
     .args = {"@basic.mrv", "@basic.mrv"},
     .status = 0,
     .err_exact = "",
     .out_empty = true},
    {.name = "compare_one_point",
     .tool = "mrvcompare",
     .args = {"@basic.mrv", "@changed.mrv"},
     .status = 1,
     .out_lines = {"^T step 2 level 2 row 3 column 4: 2[67](\\.[0-9]+)? != 2[78](\\.[0-9]+)?$",
                   "basic.mrv and .*changed.mrv differ: 0 descriptor fields, 1 grid points$"},
     .err_exact = ""},
    {.name = "compare_one_point_tolerated",
     .tool = "mrvcompare",
     .args = {"--tolerance", "1.1", "@basic.mrv", "@changed.mrv"},
     .status = 0,
     .err_exact = "",
     .out_empty = true},
    {.name = "compare_one_point_not_tolerated",
     .tool = "mrvcompare",
     .args = {"--tolerance", "0.9", "@basic.mrv", "@changed.mrv"},
     .status = 1,
     .out_lines = {"^T step 2 level 2 row 3 column 4: "},
     .err_exact = ""},
    {.name = "compare_descriptor",
     .tool = "mrvcompare",
     .args = {"@basic.mrv", "@relabelled.mrv"},
     .status = 1,
     .out_lines = {"^variable 2 Units: \"m/s\" != \"km/h\"$",
                   "^step 3 TimeStamp: 000000 != 060000$",
                   "differ: 2 descriptor fields, 0 grid points$"},
     .err_exact = ""},
    {.name = "compare_unwritten_capped",
     .tool = "mrvcompare",
     .args = {"--max-diffs", "5", "@basic.mrv", "@unwritten.mrv"},
     .status = 1,
     .out_lines = {"^T step 2 level 1 row 1 column 1: 10 != 0$",
                   "^T step 2: 55 more differences not shown \\(60 in this grid, largest "},
     .err_exact = "",
     .out_absent = {"^T step 2 level 1 row 2 column 2:"}},
    {.name = "compare_quiet",
     .tool = "mrvcompare",
     .args = {"-q", "@basic.mrv", "@unwritten.mrv"},
     .status = 1,
     .err_exact = "",
     .out_empty = true},
    {.name = "compare_repacked_exact",
     .tool = "mrvcompare",
     .args = {"@basic.mrv", "@again2.mrv"},
     .status = 1,
     .out_lines = {"^CompressMode: 1 != 2$"},
     .err_exact = ""},
    {.name = "compare_repacked_packing",
     .tool = "mrvcompare",
     .args = {"--packing", "@basic.mrv", "@again2.mrv"},
     .status = 0,
     .err_exact = "",
     .out_empty = true},
    {.name = "compare_repacked_same_mode",
     .tool = "mrvcompare",
     .args = {"--packing", "@basic.mrv", "@again1.mrv"},
     .status = 0,
     .err_exact = "",
     .out_empty = true},
    {.name = "compare_packing_still_finds_change",
     .tool = "mrvcompare",
     .args = {"--packing", "@basic.mrv", "@changed.mrv"},
     .status = 1,
     .out_lines = {"^T step 2 level 2 row 3 column 4: "},
     .err_exact = ""},
    {.name = "compare_truncated",
     .tool = "mrvcompare",
     .args = {"@basic.mrv", "@truncated.mrv"},
     .status = 2,
     .err_lines = {"^mrvcompare: .*truncated.mrv: step 3 variable T: the grid lies beyond the end "
                   "of the file$",
                   "^mrvcompare: .*truncated.mrv: step 3 variable U: the grid lies beyond the end "
                   "of the file$"}},
    {.name = "compare_not_mrv",
     .tool = "mrvcompare",
     .args = {"@junk.mrv", "@basic.mrv"},
     .status = 2,
     .err_exact = "mrvcompare: @junk.mrv: not an mrv file (Error: not a mrv file)\n",
     .out_empty = true},
    {.name = "compare_shapes",
     .tool = "mrvcompare",
     .args = {"@basic.mrv", "@lambert.mrv"},
     .status = 1,
     .out_lines = {"^NumVars: 2 != 1$", "^Nr: 4 != 3$", "^Projection: 1 != 2$",
                   "^grids not compared: their sizes differ$"},
     .err_exact = ""},
};

// Makes one test of each case, named after it, as in Cases/ToolsTable.Runs/info_help, so that a
// single command line can be chosen with a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, ToolsTable, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<tool_case> &info) {
                             return std::string(info.param.name);
                         });

// ---- Checks that need the numbers ---------------------------------------

// The report is the library's own, unchanged, followed by the summary.
TEST_F(Tools, InfoPrintsTheLibraryReport) {
    std::string path = file("basic.mrv");
    // Taken from the library in this process, so the test follows any change of the report's
    // wording. When the file does not open, ASSERT_NE leaves only the lambda; the report then
    // stays short and the comparison below fails.
    std::string report = mrvtest::capture_stdout([&] {
        mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
        ASSERT_NE(v, nullptr);
        mrvPrintStruct(v);
        mrvCloseFile(v);
        mrvFreeStruct(v);
    });
    run_result r = tool("mrvinfo", {path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The exact whole of standard output: the report, an empty line and the summary, which names
    // the file just as it was given on the command line.
    EXPECT_EQ(r.out,
              report + "\n" + path +
                  ": mrv 4.3, 2 variables, 3 time steps, 4 rows x 5 columns, 1 byte per point\n");
}

// A minimal JSON reader, enough to look at the tools' objects.
struct json {
    // One type for all kinds of value: k tells which of the members below counts, and the others
    // keep their defaults.
    enum kind { null_v, bool_v, number_v, string_v, array_v, object_v } k = null_v;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<json> a;            // array items, or object values
    // Runs parallel to a: keys[i] names the value a[i]. For an array it stays empty.
    std::vector<std::string> keys;  // object keys, one per value
    // Looks a key up from the front, so the first of two equal keys wins. An absent key gives a
    // shared null value instead of an error, which lets tests chain lookups such as
    // b["vertical"]["args"]; its members read as 0, false, "" and an empty list.
    const json &operator[](const std::string &key) const {
        static const json none;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return a[i];
        return none;
    }
    // Tells an absent key from one that is present with the value null, which the lookup above
    // cannot do.
    bool has(const std::string &key) const {
        for (const std::string &k : keys)
            if (k == key) return true;
        return false;
    }
};

// Reads by recursive descent: value looks at one character, decides the kind and calls itself for
// nested values, with p as the shared position in the text. A function that returns false has
// given up for good and leaves p somewhere inside. t is a reference, so the text must live as long
// as the reader.
struct json_reader {
    const std::string &t;
    size_t p = 0;
    void ws() {
        while (p < t.size() && std::isspace(static_cast<unsigned char>(t[p]))) ++p;
    }
    // Moves on only when the whole word matches, so the words can be tried one after the other
    // from the same place. p must not lie beyond the end of t, which value checks before it comes
    // here.
    bool lit(const char *w) {
        size_t n = std::strlen(w);
        if (t.compare(p, n, w) != 0) return false;
        p += n;
        return true;
    }
    // Reads a quoted string from the opening quote to just behind the closing one and appends its
    // characters to out.
    bool str(std::string *out) {
        if (p >= t.size() || t[p] != '"') return false;
        ++p;
        while (p < t.size() && t[p] != '"') {
            if (t[p] == '\\') {
                if (++p >= t.size()) return false;
                char e = t[p++];
                if (e == 'u') {
                    if (p + 4 > t.size()) return false;
                    out->push_back(char(std::stoi(t.substr(p, 4), nullptr, 16)));
                    p += 4;
                } else {
                    // Apart from \n and \t, an escaped character stands for itself, as a quote, a
                    // backslash or a slash does.
                    out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                }
            } else {
                out->push_back(t[p++]);
            }
        }
        // The text ended before the closing quote.
        if (p >= t.size()) return false;
        ++p;
        return true;
    }
    // Reads one value of any kind at p, after blanks, into a fresh v.
    bool value(json *v) {
        ws();
        if (p >= t.size()) return false;
        char ch = t[p];
        if (ch == '{') {
            v->k = json::object_v;
            ++p;
            ws();
            // The empty object is handled here, since the loop below insists on a key. The comma
            // expression steps over the brace and returns true.
            if (p < t.size() && t[p] == '}') return ++p, true;
            for (;;) {
                ws();
                std::string key;
                if (!str(&key)) return false;
                ws();
                if (p >= t.size() || t[p++] != ':') return false;
                json item;
                if (!value(&item)) return false;
                // Key and value are added together, after the value has been read, which keeps the
                // two lists in step.
                v->keys.push_back(key);
                v->a.push_back(item);
                ws();
                if (p < t.size() && t[p] == ',') {
                    // Behind a comma the loop demands another key, so {"a":1,} is refused.
                    ++p;
                    continue;
                }
                if (p < t.size() && t[p] == '}') return ++p, true;
                return false;
            }
        }
        if (ch == '[') {
            v->k = json::array_v;
            ++p;
            ws();
            if (p < t.size() && t[p] == ']') return ++p, true;
            for (;;) {
                json item;
                // Behind a comma this must succeed again, so [1,] is refused too: a closing
                // bracket begins no value.
                if (!value(&item)) return false;
                v->a.push_back(item);
                ws();
                if (p < t.size() && t[p] == ',') {
                    ++p;
                    continue;
                }
                if (p < t.size() && t[p] == ']') return ++p, true;
                return false;
            }
        }
        // The comma expression sets the kind first and then returns what the reading of the string
        // gives.
        if (ch == '"') return v->k = json::string_v, str(&v->s);
        if (lit("null")) return v->k = json::null_v, true;
        if (lit("true")) return v->k = json::bool_v, v->b = true, true;
        if (lit("false")) return v->k = json::bool_v, v->b = false, true;
        // What is left must be a number. strtod stops at the first character that does not belong
        // to it, and the zero byte at the end of c_str keeps it inside the text.
        const char *start = t.c_str() + p;
        char *end = nullptr;
        v->n = std::strtod(start, &end);
        // Nothing was consumed, so the character begins no kind of value at all.
        if (end == start) return false;
        v->k = json::number_v;
        p += size_t(end - start);
        return true;
    }
};

// The text must be one value and nothing more: blanks may follow it, but any other leftover makes
// the result false. That is how two objects on one line would be noticed.
bool parse_json(const std::string &text, json *v) {
    json_reader r{text};
    if (!r.value(v)) return false;
    r.ws();
    return r.p == text.size();
}

// Reads output with one object per line, in the order of the files on the command line. A line
// that cannot be read fails the test but still takes its place in the list, so the indexes of the
// others do not shift.
std::vector<json> json_objects(const std::string &out) {
    std::vector<json> objects;
    for (const std::string &line : lines_of(out)) {
        json v;
        EXPECT_TRUE(parse_json(line, &v)) << line;
        objects.push_back(v);
    }
    return objects;
}

TEST_F(Tools, InfoJsonCarriesTheDescriptor) {
    // A file that is missing must not cost the others their objects: three files give three
    // objects, the last with an error text, and only the exit status tells of the failure.
    run_result r =
        tool("mrvinfo", {"--json", "--verify", "@basic.mrv", "@lambert.mrv", "@none.mrv"});
    EXPECT_EQ(r.status, 1);  // the third file does not exist
    std::vector<json> objs = json_objects(r.out);
    ASSERT_EQ(objs.size(), 3u);

    const json &b = objs[0];
    EXPECT_EQ(b["file"].s, file("basic.mrv"));
    EXPECT_EQ(b["format"].s, "mrv");
    EXPECT_EQ(b["version"].s, "4.3");
    EXPECT_EQ(b["compression"].n, 1);
    // Compared with the descriptor kept from writing the file: the header ends where the first
    // grid starts.
    EXPECT_EQ(b["header_size"].n, basic.FirstGridPos);
    EXPECT_EQ(b["rows"].n, NR);
    EXPECT_EQ(b["columns"].n, NC);
    // ASSERT, not EXPECT, wherever the next lines index into the list: a shorter list would
    // otherwise be read past its end.
    ASSERT_EQ(b["variables"].a.size(), 2u);
    const json &u = b["variables"].a[1];
    EXPECT_EQ(u["number"].n, 2);
    EXPECT_EQ(u["name"].s, "U");
    EXPECT_EQ(u["units"].s, "m/s");
    EXPECT_EQ(u["levels"].n, 2);
    EXPECT_EQ(u["lowlev"].n, 1);
    // The JSON number is read as a double, and only after rounding to a float can it equal the
    // float of the descriptor.
    EXPECT_EQ(float(u["min"].n), basic.MinVal[1]);
    EXPECT_EQ(float(u["max"].n), basic.MaxVal[1]);
    ASSERT_EQ(b["steps"].a.size(), 3u);
    EXPECT_EQ(b["steps"].a[2]["date"].n, 2);
    EXPECT_EQ(b["steps"].a[2]["time"].n, 0);
    EXPECT_EQ(b["steps"].a[1]["iso"].s, "2000-01-01T18:00:00");
    EXPECT_EQ(b["vertical"]["system"].n, 1);
    // The levels that the variables reach together: T has 3 from the bottom, U has 2 that begin
    // one level up, so both end at the third.
    EXPECT_EQ(b["vertical"]["levels"].n, 3);
    ASSERT_EQ(b["vertical"]["args"].a.size(), 2u);
    EXPECT_EQ(b["vertical"]["args"].a[1].n, 1.5);
    EXPECT_EQ(b["projection"]["number"].n, 1);
    ASSERT_EQ(b["projection"]["args"].a.size(), 4u);
    EXPECT_EQ(b["projection"]["args"].a[0].n, 50);
    EXPECT_EQ(b["projection"]["args"].a[3].n, 2);
    EXPECT_TRUE(b["verify"]["valid"].b);
    // A valid file has the list of messages, but with nothing in it.
    EXPECT_TRUE(b["verify"]["messages"].a.empty());
    // Without --check on the command line the key must be absent altogether, not present as null.
    EXPECT_FALSE(b.has("check"));

    const json &l = objs[1];
    EXPECT_EQ(l["compression"].n, 4);
    EXPECT_EQ(l["projection"]["number"].n, 2);
    ASSERT_EQ(l["projection"]["args"].a.size(), 6u);
    EXPECT_EQ(l["projection"]["args"].a[5].n, 50);
    EXPECT_EQ(l["vertical"]["system"].n, 3);
    ASSERT_EQ(l["vertical"]["pressures"].a.size(), 3u);
    // Not exact, because the file holds the level as a height in a 4-byte real and the pressure is
    // computed back from it.
    EXPECT_NEAR(l["vertical"]["pressures"].a[1].n, 850.0, 0.001);
    // Day 365 of the year 99 is 1999-12-31: years from 90s files count from 1900, while 00001
    // above falls in 2000.
    EXPECT_EQ(l["steps"].a[0]["iso"].s, "1999-12-31T23:59:59");

    EXPECT_EQ(objs[2]["file"].s, file("none.mrv"));
    EXPECT_EQ(objs[2]["error"].s, "no such file");
}

// Gives one object per file, each with its own findings; three files with faults and one without
// must be told apart within one run, whose status is 1 because of the three.
TEST_F(Tools, InfoJsonCheckFindings) {
    run_result r = tool("mrvinfo", {"--json", "--check", "@unwritten.mrv", "@truncated.mrv",
                                    "@nodata.mrv", "@basic.mrv"});
    EXPECT_EQ(r.status, 1);
    std::vector<json> objs = json_objects(r.out);
    ASSERT_EQ(objs.size(), 4u);

    const json &un = objs[0]["check"];
    EXPECT_FALSE(un["passed"].b);
    EXPECT_EQ(un["grids"].n, 6);
    // Steps and variables are numbered from 1: the grid left out as variable 0, step 1 appears as
    // variable 1, step 2.
    ASSERT_EQ(un["never_written"].a.size(), 1u);
    EXPECT_EQ(un["never_written"].a[0]["step"].n, 2);
    EXPECT_EQ(un["never_written"].a[0]["variable"].n, 1);
    EXPECT_EQ(un["never_written"].a[0]["name"].s, "T");
    EXPECT_TRUE(un["beyond_end"].a.empty());

    const json &tr = objs[1]["check"];
    EXPECT_FALSE(tr["passed"].b);
    EXPECT_TRUE(tr["never_written"].a.empty());
    ASSERT_EQ(tr["beyond_end"].a.size(), 2u);
    EXPECT_EQ(tr["beyond_end"].a[0]["step"].n, 3);
    EXPECT_EQ(tr["beyond_end"].a[0]["name"].s, "T");
    EXPECT_EQ(tr["beyond_end"].a[1]["name"].s, "U");
    // The size a complete file would have is the header plus 3 steps of all grids; the cut file
    // must be shorter than that.
    EXPECT_LT(tr["file_size"].n, tr["expected_size"].n);
    EXPECT_EQ(tr["expected_size"].n, double(basic.FirstGridPos) + NT * double(basic.SumGridSizes));

    // No grid written at all: no range, every grid beyond the end.
    const json &nd = objs[2];
    // With no grid to read there are no smallest and largest values, and null says so where a
    // number would look like data.
    EXPECT_EQ(nd["variables"].a[0]["min"].k, json::null_v);
    EXPECT_EQ(nd["variables"].a[0]["max"].k, json::null_v);
    EXPECT_EQ(nd["check"]["beyond_end"].a.size(), 6u);

    EXPECT_TRUE(objs[3]["check"]["passed"].b);
}

// Every dumped value lies within one packing step of the value written, the
// missing point prints as NaN, and the coordinates follow the grid.
// Every point's latitude and longitude is where the library's grid-point
// routine puts it, for the projected grids as for the plain ones.
TEST_F(Tools, DumpCsvPlacesEveryPointWhereTheLibrarySays) {
    for (const char *name : {"basic.mrv", "generic.mrv", "lambert.mrv", "rotated.mrv"}) {
        SCOPED_TRACE(name);
        const std::string path = file(name);
        // Here the caller owns the descriptor, so the file is closed but nothing is freed. Its
        // projection fields are used further down, after the closing.
        mrvstruct v;
        std::string said = mrvtest::capture_stdout([&] {
            ASSERT_NE(mrvOpenFile(path.c_str(), &v), nullptr);
            mrvCloseFile(&v);
        });
        ASSERT_EQ(said, "");
        // One step is enough, since a point has the same place at every step; all variables and
        // levels of it are still compared.
        run_result r = tool("mrvdump", {"--csv", "-t", "1", path});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GT(lines.size(), 1u);
        int checked = 0;
        for (size_t at = 1; at < lines.size(); ++at) {
            std::vector<std::string> f = split(lines[at], ',');
            ASSERT_EQ(f.size(), 10u) << lines[at];
            // The dump counts rows and columns from 1, the library's routine from 0.
            const int row = std::stoi(f[5]) - 1, col = std::stoi(f[6]) - 1;
            double lat, lon;
            ASSERT_EQ(mrvGridLatLon(v.Projection, v.ProjArgs, row, col, &lat, &lon), 1);
            // The tool prints the reals the routine gives, to their last digit.
            EXPECT_EQ(std::stof(f[7]), static_cast<float>(lat)) << lines[at];
            EXPECT_EQ(std::stof(f[8]), static_cast<float>(lon)) << lines[at];
            ++checked;
        }
        // The lines must make up whole levels. A dump that lost some points would leave a
        // remainder.
        EXPECT_EQ(checked % (v.Nr * v.Nc), 0);
    }
}

TEST_F(Tools, DumpCsvValuesWithinOnePackingStep) {
    std::string path = file("basic.mrv");
    // The step of every level, from the ga stored with it.
    std::map<std::pair<int, int>, std::vector<float>> steps;
    std::string said = mrvtest::capture_stdout([&] {
        mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
        ASSERT_NE(v, nullptr);
        for (int t = 0; t < NT; ++t)
            for (int var = 0; var < 2; ++var) {
                // ga and gb hold one number per level, since each level is packed on its own.
                std::vector<float> ga(size_t(v->Nl[var])), gb(size_t(v->Nl[var]));
                // One byte per point suffices because basic.mrv has compression mode 1.
                std::vector<unsigned char> codes(size_t(NR * NC * v->Nl[var]));
                ASSERT_EQ(mrvReadCompressedGrid(v, t, var, ga.data(), gb.data(), codes.data()), 1);
                steps[{var, t}] = ga;
            }
        mrvCloseFile(v);
        mrvFreeStruct(v);
    });
    ASSERT_EQ(said, "");

    run_result r = tool("mrvdump", {"--csv", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "variable,step,date,time,level,row,column,latitude,longitude,value");
    // 3 steps of 20 points on 3 + 2 levels give 300 lines of values, and the line of column names
    // makes 301.
    size_t expected_rows = size_t(NT) * NR * NC * (3 + 2);
    ASSERT_EQ(lines.size(), expected_rows + 1);
    const char *dates[NT] = {"00001", "00001", "00002"},
               *times[NT] = {"120000", "180000", "000000"};
    int missing_seen = 0;
    size_t at = 1;
    // The loops repeat the order of the dump: variables, steps, levels, rows, columns. A tool that
    // printed the right points in another order would fail here.
    for (int var = 0; var < 2; ++var) {
        for (int t = 0; t < NT; ++t) {
            for (int lev = 0; lev < basic.Nl[var]; ++lev) {
                for (int row = 0; row < NR; ++row) {
                    for (int col = 0; col < NC; ++col, ++at) {
                        std::vector<std::string> f = split(lines[at], ',');
                        ASSERT_EQ(f.size(), 10u) << lines[at];
                        EXPECT_EQ(f[0], var == 0 ? "T" : "U");
                        EXPECT_EQ(std::stoi(f[1]), t + 1);
                        EXPECT_EQ(f[2], dates[t]);
                        EXPECT_EQ(f[3], times[t]);
                        EXPECT_EQ(std::stoi(f[4]), lev + 1);
                        EXPECT_EQ(std::stoi(f[5]), row + 1);
                        EXPECT_EQ(std::stoi(f[6]), col + 1);
                        // Compared exactly, which is possible because these coordinates are whole
                        // numbers: latitude falls by 1 with each row, longitude rises by 2 with
                        // each column from -10.
                        EXPECT_EQ(std::stod(f[7]), 50.0 - row);
                        EXPECT_EQ(std::stod(f[8]), -10.0 + 2.0 * col);
                        // The index under which write_dataset stored the point, rows first, then
                        // columns, then levels.
                        int i = row + NR * (col + NC * lev);
                        if (basic_missing(var, t, i)) {
                            EXPECT_EQ(f[9], "NaN");
                            ++missing_seen;
                            continue;
                        }
                        // The level's own step: one-byte codes cannot hold the value exactly, and
                        // the bound is the distance between two neighbouring codes.
                        double step = steps[{var, t}][size_t(lev)];
                        // Each level holds different values, so its step must be above 0;
                        // otherwise the bound below would demand an exact match.
                        ASSERT_GT(step, 0.0);
                        EXPECT_LE(std::fabs(std::stod(f[9]) - basic_value(var, t, i)), step)
                            << lines[at];
                    }
                }
            }
        }
    }
    // Proves that the branch for the missing point was taken, and for one point alone.
    EXPECT_EQ(missing_seen, 1);
}

// Also shows that a value that begins with a minus sign, such as -999, is taken as the text for -m
// and not as another option.
TEST_F(Tools, DumpSelectsOneGridLevel) {
    run_result r =
        tool("mrvdump", {"--csv", "-m", "-999", "-v", "T", "-t", "1", "-l", "1", "@basic.mrv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    // One level of 4 x 5 points and the line of column names: 21 lines.
    ASSERT_EQ(lines.size(), size_t(NR * NC + 1));
    for (size_t k = 1; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].rfind("T,1,00001,120000,1,", 0), 0u) << lines[k];
    // Rows north to south, columns west to east: the missing point (row 2,
    // column 3) is the eighth line of values.
    EXPECT_EQ(lines[8], "T,1,00001,120000,1,2,3,49,-6,-999");
}

// The defaults the help shows are the ones a run without the option uses:
// mrvcompare's count of differences printed per grid, mrvdump's text for a
// missing point.
TEST_F(Tools, HelpShowsTheDefaultsARunUses) {
    // Cuts the default out of the help text: the words between "(default " and the next closing
    // parenthesis behind the option's name. The 9 is the length of "(default " with its blank. The
    // help must keep this form for every option looked up here.
    auto shown_default = [](const std::string &help, const std::string &option) {
        const size_t at = help.find(option);
        EXPECT_NE(at, std::string::npos) << help;
        const size_t open = help.find("(default ", at), close = help.find(')', open);
        EXPECT_NE(close, std::string::npos) << help;
        return help.substr(open + 9, close - open - 9);
    };
    const run_result help = tool("mrvcompare", {"--help"});
    ASSERT_EQ(help.status, 0);
    const int most = std::atoi(shown_default(help.out, "--max-diffs N").c_str());
    ASSERT_GT(most, 0);
    // The default must lie below the 60 differences of T at step 2, or there would be no line
    // about differences not shown. A default of 10 would have to leave 50.
    ASSERT_LT(most, 60);
    const run_result r = tool("mrvcompare", {"@basic.mrv", "@unwritten.mrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(some_line_matches(r.out, "^T step 2: " + std::to_string(60 - most) +
                                             " more differences not shown \\(60 in this grid"))
        << r.out;
    const run_result dump_help = tool("mrvdump", {"--help"});
    ASSERT_EQ(dump_help.status, 0);
    const std::string mark = shown_default(dump_help.out, "-m TEXT");
    const run_result dump =
        tool("mrvdump", {"--csv", "-v", "T", "-t", "1", "-l", "1", "@basic.mrv"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(lines_of(dump.out)[8], "T,1,00001,120000,1,2,3,49,-6," + mark);
}

// The block dump shows the same values as the CSV dump, row by row.
TEST_F(Tools, DumpBlockMatchesCsv) {
    // Both dumps take U at step 2, level 1: one level has one block of rows, so its values can be
    // compared with the CSV lines in plain order, and no missing point is among them.
    run_result csv = tool("mrvdump", {"--csv", "-v", "U", "-t", "2", "-l", "1", "@basic.mrv"});
    run_result block = tool("mrvdump", {"-v", "U", "-t", "2", "-l", "1", "@basic.mrv"});
    ASSERT_EQ(csv.status, 0);
    ASSERT_EQ(block.status, 0);
    std::vector<std::string> values;
    for (const std::string &line : lines_of(csv.out))
        if (line.rfind("U,", 0) == 0) values.push_back(split(line, ',').back());
    ASSERT_EQ(values.size(), size_t(NR * NC));
    // The values are compared as text, so both forms must also print the same digits.
    std::vector<std::string> seen;
    for (const std::string &line : lines_of(block.out)) {
        // Skips the title and the line of longitudes. On a line of values the first three words
        // are "row", its number and its latitude; what remains is one value per column.
        if (line.rfind("row ", 0) != 0) continue;
        std::istringstream in(line);
        std::string word, row, lat;
        in >> word >> row >> lat;
        while (in >> word) seen.push_back(word);
    }
    EXPECT_EQ(seen, values);
}

// Damaged files: no tool crashes, each fails or reports with lines that name
// the tool, and nothing but data reaches standard output of the grid tools.
TEST_F(Tools, DamagedFilesNeverCrash) {
    // Seven runs per file, so that each tool meets each kind of damage both in its plain form and
    // with its other ways of reading. mrvcompare gets a sound second file, which leaves the
    // damaged one as the only cause of trouble.
    for (const std::string &name : damaged_files) {
        std::string path = file(name);
        std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
            {"mrvinfo", {path}},
            {"mrvinfo", {"--json", "--verify", "--check", path}},
            {"mrvdump", {path}},
            {"mrvdump", {"--csv", path}},
            {"mrvcompare", {path, file("basic.mrv")}},
            {"mrvview", {path, "-v", "1", "-o", file("damaged.png")}},
            {"mrvview", {"--html", file("damaged_page"), path}},
        };
        for (const auto &[t, args] : runs) {
            if (tool_path(t).empty()) continue;
            run_result r = run(t, args, dir->path());
            SCOPED_TRACE(t + " " + name);
            EXPECT_EQ(r.signal, 0);
            // ASSERT, since -1 would mean that the program gave no exit status and the checks
            // below would say nothing about it.
            ASSERT_GE(r.status, 0);
            EXPECT_LE(r.status, 2);
            // Holds for warnings as well as for errors: each line names the tool and then the
            // file, so that output from many files can be told apart.
            for (const std::string &line : lines_of(r.err))
                EXPECT_EQ(line.rfind(t + ": " + path + ": ", 0), 0u) << line;
            if (r.status != 0) {
                EXPECT_FALSE(r.err.empty());
                // Only these two are held to it: a reader of their output must not take half a
                // result for a whole one. mrvinfo may well print a report and still return a
                // failure.
                if (t == "mrvdump" || t == "mrvview") {
                    EXPECT_EQ(r.out, "");
                }
            }
            // Even for a file that cannot be opened there is one object that names it, so a
            // program reading the output finds an answer for each file it asked about.
            if (args[0] == "--json") {
                std::vector<json> objs = json_objects(r.out);
                ASSERT_EQ(objs.size(), 1u);
                EXPECT_EQ(objs[0]["file"].s, path);
            }
        }
    }
}

#ifdef MRVVIEW_PATH
// A file that does not exist gives an empty text, and the tests below use that to show that a page
// file was not written.
std::string slurp(const std::string &path) {
    std::vector<unsigned char> b = mrvtest::read_file(path);
    return std::string(b.begin(), b.end());
}

// Decodes base64 as the page's grid files hold it. Each character adds 6 bits to w, and as soon as
// 8 are there the upper ones leave as a byte: for "TW", 19 and 22 make 12 bits of value 1238, and
// 1238 >> 4 = 77 is the first byte, with 4 bits kept. Padding ends the text; a character outside
// the alphabet gives an empty result, which the size checks of the callers then catch.
std::vector<unsigned char> from_base64(const std::string &s) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    uint32_t w = 0;
    int bits = 0;
    for (char ch : s) {
        if (ch == '=') break;
        const size_t d = digits.find(ch);
        if (d == std::string::npos) return {};
        w = w << 6 | uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already given out stay in the upper part of w; the cast drops them, so no mask
            // is needed.
            out.push_back(static_cast<unsigned char>(w >> bits));
        }
    }
    return out;
}

// The text between "key":" and the next quote.
std::string field_of(const std::string &js, const std::string &key) {
    // Matches only when the key, the colon and the quote follow each other without blanks, as the
    // tool writes them. An absent key gives an empty text.
    const std::string open = "\"" + key + "\":\"";
    const size_t at = js.find(open);
    if (at == std::string::npos) return "";
    const size_t start = at + open.size();
    return js.substr(start, js.find('"', start) - start);
}

// Each grid of the page is the file's stored record: ga, gb and the packed
// points, big-endian, as they follow each other in the file.
TEST_F(Tools, ViewPageHoldsTheStoredRecords) {
    const std::string pg = file("records_page");
    run_result r = tool("mrvview", {"--html", pg, "@basic.mrv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output carries just the path of the page to open, so that a script can pass it on.
    EXPECT_EQ(r.out, pg + "/index.html\n");
    EXPECT_EQ(r.err, "");
    for (const char *f : {"/index.html", "/mrvview.js", "/data/meta.js", "/data/coords.js"})
        EXPECT_FALSE(slurp(pg + f).empty()) << f;
    const std::vector<unsigned char> bytes = mrvtest::read_file(file("basic.mrv"));
    for (int var = 0; var < 2; ++var) {
        for (int t = 0; t < NT; ++t) {
            char name[48];
            // Names count from 1, with two digits for the variable and three for the step: T at
            // step 1 is v01_t001.js.
            std::snprintf(name, sizeof name, "/data/v%02d_t%03d.js", var + 1, t + 1);
            const std::string js = slurp(pg + name);
            SCOPED_TRACE(name);
            // Put together again in the order of the file: all ga, all gb, then the points. The
            // result must be as long as the stored record before its bytes are compared.
            std::vector<unsigned char> rec = from_base64(field_of(js, "ga"));
            for (const char *k : {"gb", "codes"}) {
                std::vector<unsigned char> part = from_base64(field_of(js, k));
                rec.insert(rec.end(), part.begin(), part.end());
            }
            ASSERT_EQ(rec.size(), size_t(basic.GridSize[var]));
            // Steps follow each other in the file, and within a step T's grid comes before U's. U
            // at step 2 thus starts at FirstGridPos + SumGridSizes + GridSize[0].
            const int64_t at = int64_t(basic.FirstGridPos) + int64_t(t) * basic.SumGridSizes +
                               (var ? basic.GridSize[0] : 0);
            // Keeps the comparison inside the bytes that were read.
            ASSERT_LE(size_t(at) + rec.size(), bytes.size());
            EXPECT_TRUE(std::equal(rec.begin(), rec.end(), bytes.begin() + at));
        }
    }
    // One variable at one step: that grid file alone.
    const std::string one = file("one_page");
    r = tool("mrvview", {"--html", one, "-v", "U", "-t", "2", "@basic.mrv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(slurp(one + "/data/v02_t002.js").empty());
    EXPECT_TRUE(slurp(one + "/data/v01_t002.js").empty());
    EXPECT_TRUE(slurp(one + "/data/v02_t001.js").empty());
    // The step keeps its number from the file: the list begins with 2 although the page holds a
    // single step.
    EXPECT_NE(slurp(one + "/data/meta.js").find("\"steps\":[\n{\"number\":2,"), std::string::npos);
}

// A generic linear grid gets places only when they can be degrees.
TEST_F(Tools, ViewPagePlacesGenericGridsInDegreesOnly) {
    const struct {
        const char *file;
        bool placed;
    } cases[] = {{"generic.mrv", true}, {"plane.mrv", false}, {"basic.mrv", true}};
    for (const auto &c : cases) {
        const std::string pg = file(std::string(c.file) + "_page");
        run_result r = tool("mrvview", {"--html", pg, "@" + std::string(c.file)});
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        const std::string coords = slurp(pg + "/data/coords.js");
        // The two sides must agree: the line that sets the coordinates to null is absent exactly
        // when the grid is placed.
        EXPECT_EQ(coords.find(".coords = null;") == std::string::npos, c.placed) << c.file;
        // Without degrees a coastline cannot be put on the grid either, so its list must be empty.
        if (!c.placed) {
            EXPECT_NE(slurp(pg + "/data/coast.js").find(".coast = [];"), std::string::npos);
        }
    }
}

// The text of meta.js between "key":[ and its closing bracket (no nesting).
std::string meta_list(const std::string &meta, const std::string &key, size_t from = 0) {
    // Gives "?" for an absent key, which no list in these tests contains, so an absent list is not
    // mistaken for an empty one. With from, the search starts later, to reach the list of a
    // certain variable.
    const std::string open = "\"" + key + "\":[";
    const size_t at = meta.find(open, from);
    if (at == std::string::npos) return "?";
    const size_t start = at + open.size();
    return meta.substr(start, meta.find(']', start) - start);
}

// A page written again into a folder that held another file's page, which
// fails part-way (a grid beyond the end of the file), leaves no meta.js: the
// page then says it is incomplete instead of showing the other file's title
// and places over the new grids.
TEST_F(Tools, ViewPageThatFailsLeavesNoOldMeta) {
    const std::string pg = file("reused_page");
    run_result r = tool("mrvview", {"--html", pg, "@lambert.mrv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Makes sure that the old file's name really is there before the second run; otherwise its
    // absence afterwards would prove nothing.
    ASSERT_NE(slurp(pg + "/data/meta.js").find("lambert.mrv"), std::string::npos);
    // Steps 1 and 2 of this file are whole and step 3 is not, so the run fails only after it has
    // begun to write grids.
    r = tool("mrvview", {"--html", pg, "@truncated.mrv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("beyond the end of the file"), std::string::npos) << r.err;
    EXPECT_NE(access((pg + "/data/v01_t001.js").c_str(), F_OK), -1);  // it did start
    EXPECT_EQ(access((pg + "/data/meta.js").c_str(), F_OK), -1);
}

// The colour range of a variable is the range of its finite values: minus
// infinity, which 4-byte grids keep, does not make its low end unknown.
TEST_F(Tools, ViewPageRangeIsFinite) {
    std::unique_ptr<mrvstruct> proto = basic_descriptor();
    // Needs 4-byte grids, which store the infinity as it is.
    proto->CompressMode = 4;
    write_dataset(file("neginf.mrv"), *proto, [](int var, int t, int i) {
        // Point 7 of T at step 2 would have been 13.5, well inside the range, so the range of the
        // other values is not changed by its loss.
        if (var == 0 && t == 1 && i == 7) return -HUGE_VALF;
        return basic_point(var, t, i);
    });
    const std::string pg = file("neginf_page");
    run_result r = tool("mrvview", {"--html", pg, "@neginf.mrv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string meta = slurp(pg + "/data/meta.js");
    // T's smallest finite value: 0.5 * the first valid index at step 0.
    float lo = HUGE_VALF, hi = -HUGE_VALF;
    for (int t = 0; t < NT; ++t)
        for (int i = 0; i < NR * NC * 3; ++i)
            if (!basic_missing(0, t, i) && !(t == 1 && i == 7)) {
                // Computed from the same formula as the file, without the missing point and the
                // infinity: from 0 at the first point of step 1 to 20 + 29.5 = 49.5 at the last
                // point of step 3.
                lo = std::min(lo, basic_value(0, t, i));
                hi = std::max(hi, basic_value(0, t, i));
            }
    char want[64];
    std::snprintf(want, sizeof want, "%g,%g", double(lo), double(hi));
    // meta_list takes the first list of that name, that of T, the first variable.
    EXPECT_EQ(meta_list(meta, "range"), want);
}

// A regular grid's places go as one latitude per row and one longitude per
// column; a projected grid's as one of each per point.  Either way they are
// the library's grid-point routine's.
TEST_F(Tools, ViewPagePlacesRegularGridsAsAxes) {
    const struct {
        const char *file;
        bool axes;
    } cases[] = {
        {"basic.mrv", true}, {"generic.mrv", true}, {"rotated.mrv", false}, {"lambert.mrv", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string pg = file(std::string(c.file) + "_axes_page");
        run_result r = tool("mrvview", {"--html", pg, "@" + std::string(c.file)});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string coords = slurp(pg + "/data/coords.js");
        EXPECT_NE(coords.find(c.axes ? "\"axes\":true" : "\"axes\":false"), std::string::npos);
        std::vector<unsigned char> lat = from_base64(field_of(coords, "lat"));
        std::vector<unsigned char> lon = from_base64(field_of(coords, "lon"));
        mrvstruct *v = nullptr;
        // Opened inside the capture only to keep what the library may print out of the test's own
        // output.
        mrvtest::capture_stdout([&] { v = mrvOpenFile(file(c.file).c_str(), nullptr); });
        ASSERT_NE(v, nullptr);
        const size_t nr = size_t(v->Nr), nc = size_t(v->Nc);
        // 8 bytes per number. For the 4 x 5 grid of basic.mrv the axes take 32 and 40 bytes; the
        // rotated grid of the same size needs 160 for each of the two.
        ASSERT_EQ(lat.size(), 8 * (c.axes ? nr : nr * nc));
        ASSERT_EQ(lon.size(), 8 * (c.axes ? nc : nr * nc));
        // Reads the k-th real from its 8 bytes, lowest byte first, by starting at the highest one.
        // The coordinates are little-endian, unlike the stored records in the grid files, which
        // keep the byte order of the mrv file.
        auto at = [](const std::vector<unsigned char> &b, size_t k) {
            uint64_t u = 0;
            for (int j = 7; j >= 0; --j) u = u << 8 | b[8 * k + size_t(j)];
            double x;
            std::memcpy(&x, &u, sizeof x);
            return x;
        };
        for (size_t col = 0; col < nc; ++col)
            for (size_t row = 0; row < nr; ++row) {
                double want_lat, want_lon;
                ASSERT_EQ(mrvGridLatLon(v->Projection, v->ProjArgs, double(row), double(col),
                                        &want_lat, &want_lon),
                          1);
                // Compared without tolerance: the page holds the full doubles, so a difference in
                // the last bit would mean another computation than the library's. On axes the same
                // number is checked again for each column, which shows that it does not depend on
                // the column.
                EXPECT_EQ(at(lat, c.axes ? row : row + nr * col), want_lat) << row << "," << col;
                EXPECT_EQ(at(lon, c.axes ? col : row + nr * col), want_lon) << row << "," << col;
            }
        mrvCloseFile(v);
        mrvFreeStruct(v);
    }
}

// A step whose grid file would exceed 16 MiB goes one file per level, each
// the level's part of the stored record (its ga, its gb, its points); meta.js
// names every grid file the page loads.
TEST_F(Tools, ViewPageSplitsLargeStepsByLevel) {
    std::unique_ptr<mrvstruct> big(new mrvstruct);
    mrvInitStruct(big.get());
    big->NumTimes = 2;
    big->NumVars = 2;
    big->Nr = 160;
    big->Nc = 200;
    big->Nl[0] = 100;  // 12.8 MB of reals a step: 17 MB of base64
    // A second, small variable in the same file: only the large one may be split.
    big->Nl[1] = 1;
    std::snprintf(big->VarName[0], 10, "deep");
    std::snprintf(big->VarName[1], 10, "flat");
    big->DateStamp[0] = big->DateStamp[1] = 1;
    big->TimeStamp[1] = 120000;
    big->VerticalSystem = 1;
    big->VertArgs[1] = 0.1f;
    big->Projection = 1;
    big->ProjArgs[0] = 80.0f;
    big->ProjArgs[2] = 1.0f;
    big->ProjArgs[3] = 1.0f;
    big->CompressMode = 4;
    // 977 does not divide the 32000 points of a level, which leave a remainder of 736.
    // Neighbouring levels therefore start at different values, and a file that held the wrong
    // level would be noticed.
    const mrvstruct done = write_dataset(file("big.mrv"), *big, [](int var, int t, int i) {
        return float(var * 1000 + t * 100) + 0.25f * float(i % 977);
    });
    const std::string pg = file("big_page");
    // Sets the limit far above the size of this page, so that it plays no part in the test.
    run_result r = tool("mrvview", {"--html", pg, "--max-size", "1000", "@big.mrv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string meta = slurp(pg + "/data/meta.js");
    const std::vector<unsigned char> bytes = mrvtest::read_file(file("big.mrv"));
    // 160 * 200 points of 4 bytes are 128000 bytes of points for one level.
    const size_t per_level = size_t(160) * 200 * 4, nl = 100;
    // Grows into the text that meta.js must hold for the split variable: one list of names per
    // step, as in ["v01_t001_l001.js",...],["v01_t002_l001.js",...].
    std::string names;
    for (int t = 0; t < 2; ++t) {
        // The start of the large variable's record at step t; it is the first variable, so nothing
        // of the step comes before it.
        const size_t at = size_t(done.FirstGridPos) + size_t(t) * size_t(done.SumGridSizes);
        names += t ? ",[" : "[";
        for (size_t l = 0; l < nl; ++l) {
            char name[48];
            std::snprintf(name, sizeof name, "v01_t%03d_l%03zu.js", t + 1, l + 1);
            names += std::string(l ? "," : "") + "\"" + name + "\"";
            const std::string js = slurp(pg + "/data/" + name);
            SCOPED_TRACE(name);
            ASSERT_NE(js.find("\"level\":" + std::to_string(l + 1) + ","), std::string::npos);
            const std::vector<unsigned char> ga = from_base64(field_of(js, "ga"));
            const std::vector<unsigned char> gb = from_base64(field_of(js, "gb"));
            const std::vector<unsigned char> codes = from_base64(field_of(js, "codes"));
            ASSERT_EQ(ga.size(), 4u);
            ASSERT_EQ(gb.size(), 4u);
            ASSERT_EQ(codes.size(), per_level);
            // The record holds 100 ga, then 100 gb, then the points level by level. For l = 2 the
            // three parts start 8, 400 + 8 and 800 + 256000 bytes behind at.
            EXPECT_TRUE(std::equal(ga.begin(), ga.end(), bytes.begin() + long(at + 4 * l)));
            EXPECT_TRUE(
                std::equal(gb.begin(), gb.end(), bytes.begin() + long(at + 4 * nl + 4 * l)));
            EXPECT_TRUE(std::equal(codes.begin(), codes.end(),
                                   bytes.begin() + long(at + 8 * nl + per_level * l)));
        }
        names += "]";
        // The undivided file must not be there beside the parts, while the small variable keeps
        // one file per step.
        EXPECT_TRUE(slurp(pg + "/data/v01_t00" + std::to_string(t + 1) + ".js").empty());
        EXPECT_FALSE(slurp(pg + "/data/v02_t00" + std::to_string(t + 1) + ".js").empty());
    }
    // The 9 is the length of "files":[ with its quotes, so the comparison starts at the first
    // inner list.
    EXPECT_EQ(meta.substr(meta.find("\"files\":[") + 9, names.size()), names);
    EXPECT_EQ(meta_list(meta, "files", meta.find("\"name\":\"flat\"")),
              "\"v02_t001.js\",\"v02_t002.js\"");
}

// Gives the colour of a pixel as 0xRRGGBB. The image holds one 32-bit word per pixel in the
// machine's byte order, whose top byte is masked off. Rows lie stride bytes apart, which may be
// more than four times the width, so y counts in bytes and x in words.
uint32_t pixel(cairo_surface_t *s, int x, int y) {
    const unsigned char *data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t *>(data + size_t(y) * size_t(stride))[x] & 0xffffff;
}

TEST_F(Tools, ViewDrawsNorthAtTheTop) {
    std::string png = file("picture.png");
    run_result r = tool("mrvview", {"@picture.mrv", "-v", "P", "-o", png});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    cairo_surface_t *s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    // 6 x 8 points: squares of 40 pixels from (20, 50); the colour bar of
    // 20 pixels right of the map and its latitudes, at least 200 high; the
    // longitudes below the map.
    const int cell = 40, left = 20, top = 50;
    // 50 + 6 * 40 + 40 + 16 = 346 pixels.
    EXPECT_EQ(cairo_image_surface_get_height(s), top + 6 * cell + 40 + 16);
    EXPECT_GT(cairo_image_surface_get_width(s), left + 8 * cell + 30 + 20);
    // Looks at the middle of a point's square, away from its edges: row 3, column 4 is the pixel
    // at x = 200, y = 190.
    auto centre = [&](int row, int col) {
        return pixel(s, left + col * cell + cell / 2, top + row * cell + cell / 2);
    };
    const uint32_t yellow = 0xfde725, purple = 0x440154, grey = 0x808080;
    EXPECT_EQ(centre(0, 1), yellow);  // 100.5, the largest value, in the north row
    EXPECT_EQ(centre(5, 0), purple);  // 0, the smallest, in the south row
    EXPECT_EQ(centre(3, 4), grey);    // the missing point
    // Keeps the scale honest: a map that gave the same colour to everything near the top would
    // pass the checks above.
    EXPECT_NE(centre(0, 0), yellow);  // 100 is just below the top
    EXPECT_NE(centre(2, 3), centre(3, 3));
    // The width of the latitude labels is not fixed, so the bar is searched: along the top row of
    // the map to the right until its yellow upper end, then 10 pixels on to the middle of the bar.
    int bar_x = left + 8 * cell + 30;
    while (bar_x < cairo_image_surface_get_width(s) && pixel(s, bar_x, top) != yellow) ++bar_x;
    bar_x += 10;
    EXPECT_EQ(pixel(s, bar_x, top), yellow);
    // The last pixel row of the bar lines up with the last one of the map and shows the smallest
    // value.
    EXPECT_EQ(pixel(s, bar_x, top + 6 * cell - 1), purple);
    cairo_surface_destroy(s);
}

// Several steps make one picture each, numbered; a page takes one step.
TEST_F(Tools, ViewTakesListsLastAndDatesForSteps) {
    // With more than one step the number goes between the name and its ending: s.png becomes
    // s_1.png and s_3.png. The number is that of the step, not a count of pictures.
    run_result r = tool("mrvview", {"@basic.mrv", "-v", "T", "-t", "1,3", "-o", file("s.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(mrvtest::read_file(file("s_1.png")).empty());
    EXPECT_FALSE(mrvtest::read_file(file("s_3.png")).empty());
    EXPECT_TRUE(mrvtest::read_file(file("s_2.png")).empty());
    // "last" and a date name one step: the picture keeps its name, and both
    // are the picture of step 3 (2000-01-02).
    ASSERT_EQ(tool("mrvview", {"@basic.mrv", "-v", "T", "-t", "last", "-o", file("l.png")}).status,
              0);
    ASSERT_EQ(
        tool("mrvview", {"@basic.mrv", "-v", "T", "--date", "2000-01-02", "-o", file("d.png")})
            .status,
        0);
    EXPECT_EQ(mrvtest::read_file(file("l.png")), mrvtest::read_file(file("s_3.png")));
    EXPECT_EQ(mrvtest::read_file(file("d.png")), mrvtest::read_file(file("s_3.png")));
    r = tool("mrvview", {"--html", file("two_steps"), "-t", "1,2", "@basic.mrv"});
    // The list itself is well formed, so this is a failure with status 1 and not a usage error
    // with status 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a page shows one step or all of them, not 2"), std::string::npos)
        << r.err;
    EXPECT_EQ(tool("mrvview", {"@basic.mrv", "-v", "T", "-t", "9", "-o", file("n.png")}).status, 1);
}

// A one-variable dataset of nr x nc points on nl levels for the pictures.
std::unique_ptr<mrvstruct> picture_descriptor(int nr, int nc, int nl) {
    // Sets what the picture tests share; they change the vertical system and its arguments when
    // they need others. The north row lies at 60 degrees, and rows and columns are 1 degree apart.
    std::unique_ptr<mrvstruct> d(new mrvstruct);
    mrvInitStruct(d.get());
    d->NumTimes = 1;
    d->NumVars = 1;
    d->Nr = nr;
    d->Nc = nc;
    d->Nl[0] = nl;
    std::snprintf(d->VarName[0], 10, "V");
    d->DateStamp[0] = 96061;
    d->TimeStamp[0] = 0;
    d->VerticalSystem = 1;
    d->VertArgs[1] = 1.0f;
    d->Projection = 1;
    d->ProjArgs[0] = 60.0f;
    d->ProjArgs[2] = 1.0f;
    d->ProjArgs[3] = 1.0f;
    return d;
}

// The colour of grid point (row, col) of a picture with squares of `cell`.
uint32_t point_colour(cairo_surface_t *s, int cell, int row, int col) {
    // The map starts 20 pixels from the left and 50 from the top in these pictures, the same
    // margins as in the test of picture.mrv.
    return pixel(s, 20 + col * cell + cell / 2, 50 + row * cell + cell / 2);
}

// Values on both sides of zero take the diverging map centred on zero by
// default; --cmap and --range choose otherwise.
TEST_F(Tools, ViewColoursFollowTheMapAndTheRange) {
    // 4 x 5 points, from -10 in the south-west to 30, one point exactly 0.
    std::unique_ptr<mrvstruct> d = picture_descriptor(4, 5, 1);
    write_dataset(file("signed.mrv"), *d, [](int, int, int i) {
        const int row = i % 4, col = i / 4;
        if (row == 1 && col == 2) return 0.0f;
        return float(30 - 10 * row) - 2.5f * float(col);
    });
    const int cell = 40;
    const uint32_t white = 0xf7f7f7, dark_red = 0xb2182b, dark_blue = 0x2166ac;
    const uint32_t yellow = 0xfde725, purple = 0x440154;
    // The options of one run and the colours expected for two points. An at_zero of 0 means that
    // the colour is not checked.
    struct view_case {
        std::vector<std::string> options;
        uint32_t at_zero, at_top;  // the colours of 0 and of 30 (north-west)
    };
    // Centred on zero, the range reaches as far down as up: values from -10 to 30 are drawn on -30
    // to 30, so 0 has the middle colour and 30 the last one. With 0:30 given, 0 is the lower end
    // instead.
    const view_case cases[] = {
        {{}, white, dark_red},                          // centred: -30..30
        {{"--cmap", "diverging_r"}, white, dark_blue},  // reversed
        {{"--cmap", "viridis"}, 0, yellow},             // 0 is not a colour named here
        {{"--range", "0:30", "--cmap", "viridis"}, purple, yellow},
    };
    for (const view_case &c : cases) {
        const std::string png = file("signed.png");
        std::vector<std::string> args = {"@signed.mrv", "-v", "V", "-o", png};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result r = tool("mrvview", args);
        ASSERT_EQ(r.status, 0) << r.err;
        cairo_surface_t *s = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
        // 0 comes back from packing within a hair of zero: its colour is
        // the map's middle within a unit.
        if (c.at_zero) {
            // Red, green and blue are compared one by one, since a difference of one unit in red
            // would be a large one in the whole number.
            const uint32_t got = point_colour(s, cell, 1, 2);
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(int((got >> shift) & 0xff), int((c.at_zero >> shift) & 0xff), 1)
                    << c.options.size();
        }
        EXPECT_EQ(point_colour(s, cell, 0, 0), c.at_top) << c.options.size();
        cairo_surface_destroy(s);
    }
    // Unknown maps and bad ranges are usage errors.
    EXPECT_EQ(
        tool("mrvview", {"@signed.mrv", "-v", "V", "-o", file("x.png"), "--cmap", "jet"}).status,
        2);
    // A range must rise: 5:1 is refused as a bad command line, status 2, before anything is drawn.
    EXPECT_EQ(
        tool("mrvview", {"@signed.mrv", "-v", "V", "-o", file("x.png"), "--range", "5:1"}).status,
        2);
}

// Without -l the picture shows the level nearest the surface.
TEST_F(Tools, ViewDrawsTheLevelNearestTheSurface) {
    const int cell = 40;
    // Three levels whose values are 10, 20 and 30 (level k, everywhere but
    // one point at 0, so each level spans 0..its value).
    auto level_fill = [](int, int, int i) {
        // 4 x 5 points make 20 per level, so the quotient is the level counted from 0.
        const int lev = i / 20;
        return (i % 20) == 0 ? 0.0f : float(10 * (lev + 1));
    };
    // A vertical system with its arguments and the level that must be drawn when none is named.
    // One is added to expected for the -l option, which counts from 1.
    struct level_case {
        const char *name;
        int system;
        float args[3];
        int expected;  // 0-based
    };
    // For depths the levels are negative and the surface is the last of them; for pressures the
    // arguments are heights again, so 0.0 is the highest pressure.
    const level_case cases[] = {
        {"depths.mrv", 2, {-1.0f, -0.5f, -0.005f}, 2},     // nearest 0 km
        {"heights.mrv", 2, {0.5f, 2.0f, 8.0f}, 0},         // nearest 0 km
        {"pressures.mrv", 3, {0.0f, 1.5f, 5.0f}, 0},       // the highest pressure, lowest height
        {"generic.mrv.levels", 0, {1.0f, 1.0f, 0.0f}, 0},  // the first
    };
    for (const level_case &c : cases) {
        std::unique_ptr<mrvstruct> d = picture_descriptor(4, 5, 3);
        d->VerticalSystem = c.system;
        for (int k = 0; k < 3; ++k) d->VertArgs[k] = c.args[k];
        write_dataset(file(c.name), *d, level_fill);
        // The picture without -l equals the one of the expected level.
        const std::string a = file("default.png"), b = file("chosen.png");
        // Both pictures are written again for each vertical system, so the comparison below
        // concerns the current one.
        ASSERT_EQ(tool("mrvview", {"@" + std::string(c.name), "-v", "V", "-o", a}).status, 0);
        ASSERT_EQ(tool("mrvview", {"@" + std::string(c.name), "-v", "V", "-o", b, "-l",
                                   std::to_string(c.expected + 1)})
                      .status,
                  0);
        cairo_surface_t *sa = cairo_image_surface_create_from_png(a.c_str());
        cairo_surface_t *sb = cairo_image_surface_create_from_png(b.c_str());
        ASSERT_EQ(cairo_surface_status(sa), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(cairo_surface_status(sb), CAIRO_STATUS_SUCCESS);
        // The same file byte for byte, which covers the title and the colour bar as well as the
        // map.
        EXPECT_EQ(mrvtest::read_file(a), mrvtest::read_file(b)) << c.name;
        EXPECT_EQ(point_colour(sa, cell, 1, 1), point_colour(sb, cell, 1, 1)) << c.name;
        cairo_surface_destroy(sa);
        cairo_surface_destroy(sb);
    }
}

// Coastlines are drawn where the library's grid-point routine places them.
TEST_F(Tools, ViewDrawsCoastlinesWhereTheGridPointRoutinePlacesThem) {
    // 10 x 20 points from 60N, 0E by 1 degree: a line along 57N from 2E to 15E.
    std::unique_ptr<mrvstruct> d = picture_descriptor(10, 20, 1);
    write_dataset(file("coast.mrv"), *d, [](int, int, int i) { return float(i % 7); });
    // 14 points one degree apart, as pairs of longitude and latitude; they go into the shapefile
    // as one part of one record.
    mrvtest::part line;
    for (int lon = 2; lon <= 15; ++lon) line.push_back({double(lon), 57.0});
    mrvtest::write_file(file("line.shp"), mrvtest::shapefile({{line}}));
    const std::string png = file("coast.png");
    run_result r =
        tool("mrvview", {"@coast.mrv", "-v", "V", "-o", png, "--coast", file("line.shp")});
    ASSERT_EQ(r.status, 0) << r.err;
    cairo_surface_t *s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    double row0 = 0, col0 = 0, row1 = 0, col1 = 0;
    // The test asks the library for the two ends and works out the pixels from that, so it does
    // not hold a formula of its own for the projection.
    ASSERT_EQ(mrvLatLonToGrid(d->Projection, d->ProjArgs, 57.0, 2.0, &row0, &col0), 1);
    ASSERT_EQ(mrvLatLonToGrid(d->Projection, d->ProjArgs, 57.0, 15.0, &row1, &col1), 1);
    // The check below walks along one row of pixels, which needs both ends at the same height.
    ASSERT_EQ(row0, row1);
    // 20 columns share 600 pixels here, so the squares are 30 wide and not 40 as in the smaller
    // grids.
    const int cell = 600 / 20;
    // A grid point sits in the middle of its square, hence the half: row 3 gives 50 + 3.5 * 30 =
    // 155.
    const int y = 50 + int((row0 + 0.5) * cell);
    // The smaller column is taken as the left end, whichever end of the line it belongs to.
    const int x0 = 20 + int((std::fmin(col0, col1) + 0.5) * cell);
    const int x1 = 20 + int((std::fmax(col0, col1) + 0.5) * cell);
    // Without a stretch of some length the loop below would count nothing, and both counts would
    // agree for no reason.
    ASSERT_GT(x1 - x0, 5 * cell);
    // Every pixel between the two ends is black, and the row above is not.
    int black = 0, above = 0;
    for (int x = x0 + 1; x < x1; ++x) {
        // Black is not a colour of the map itself in this range, so a black pixel belongs to the
        // line. Two pixels further up there must be none, which shows that the line is thin.
        black += pixel(s, x, y) == 0 ? 1 : 0;
        above += pixel(s, x, y - 2) == 0 ? 1 : 0;
    }
    // The two end pixels are left out of the count: from 95 to 485 there are 389 between them.
    EXPECT_EQ(black, x1 - x0 - 1) << "row " << row0;
    EXPECT_EQ(above, 0);
    // No coast elsewhere: the row of 59N holds no black.
    int elsewhere = 0;
    for (int x = 20; x < 20 + 20 * cell; ++x) elsewhere += pixel(s, x, 50 + cell / 2) == 0 ? 1 : 0;
    EXPECT_EQ(elsewhere, 0);
    cairo_surface_destroy(s);
    // A coastline file the user names must be read.
    r = tool("mrvview", {"@coast.mrv", "-v", "V", "-o", png, "--coast", file("nothing.shp")});
    // A missing file named with --coast ends the run with a failure instead of a picture without
    // coastlines.
    EXPECT_EQ(r.status, 1);
}
#endif

}  // namespace
