// plugin_fixture.h - the writemrv module run by the stand-in host: argument
// builders, one evaluation with standard output captured, and the file read
// back with the library.
#ifndef MRV_PLUGIN_FIXTURE_H
#define MRV_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host.h"
#include "mrv.h"
#include "test_support.h"

namespace plugtest {

using mrvhost::Argument;
using mrvhost::Axis;
using mrvhost::Result;

// The module, loaded once for the whole program.
inline mrvhost::Plugin *plugin() {
    static mrvhost::Plugin *p = [] {
        std::string error;
        mrvhost::Plugin *loaded = mrvhost::load_plugin(WRITEMRV_PATH, "writemrv", &error);
        if (!loaded) ADD_FAILURE() << error;
        // Copies of exact size show a read beyond an argument; a write to
        // one is logged.
        mrvhost::set_options(loaded, {.check_arguments = true});
        return loaded;
    }();
    return p;
}

// A value for every element that no other element of the same level shares,
// with neighbours one apart, so that a grid packed to one byte per point
// still tells every position apart (levels of up to 120 points).
inline float pattern(int i, int j, int k, int l, int nx, int ny) {
    return static_cast<float>(i + nx * (j + ny * k) + 1000 * l);
}

// An axis of points at lo, lo + 1, ... with the given coordinates.
inline Axis axis_of(const std::vector<double> &coords, const std::string &units = "", int lo = 1) {
    Axis a;
    a.present = true;
    a.lo = lo;
    a.hi = lo + static_cast<int>(coords.size()) - 1;
    a.incr = 1;
    a.coords = coords;
    a.units = units;
    return a;
}

// A time axis with one date text per step, at coordinates 1, 2, ...
inline Axis time_axis(const std::vector<std::string> &dates, int lo = 1) {
    std::vector<double> t;
    for (size_t i = 0; i < dates.size(); ++i) t.push_back(static_cast<double>(i + 1));
    Axis a = axis_of(t, "days", lo);
    a.dates = dates;
    return a;
}

// Date text of a day, 01-JAN-1990 being day 0.
inline std::string day_text(int day, const char *time = "00:00:00") {
    static const char *const names[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = 1990, month = 0;
    for (;;) {
        const int len = lengths[month] + (month == 1 && year % 4 == 0 ? 1 : 0);
        if (day < len) break;
        day -= len;
        if (++month == 12) {
            month = 0;
            ++year;
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%s-%04d ", (day + 1) % 100, names[month], year % 10000);
    return text + std::string(time);
}

// Daily steps from 01-JAN-1990.
inline std::vector<std::string> daily(int n) {
    std::vector<std::string> d;
    for (int i = 0; i < n; ++i) d.push_back(day_text(i));
    return d;
}

// Fill every element of a with pattern() by position within its axes.
inline void fill_pattern(Argument &a) {
    a.allocate();
    const int nx = a.axes[0].present ? a.axes[0].hi - a.axes[0].lo + 1 : 1;
    const int ny = a.axes[1].present ? a.axes[1].hi - a.axes[1].lo + 1 : 1;
    auto span = [&](int x, int *lo, int *hi) {
        *lo = a.axes[x].present ? a.axes[x].lo : 0;
        *hi = a.axes[x].present ? a.axes[x].hi : 0;
    };
    int lo[4], hi[4];
    for (int x = 0; x < 4; ++x) span(x, &lo[x], &hi[x]);
    for (int l = lo[3]; l <= hi[3]; ++l)
        for (int k = lo[2]; k <= hi[2]; ++k)
            for (int j = lo[1]; j <= hi[1]; ++j)
                for (int i = lo[0]; i <= hi[0]; ++i)
                    a.at(i, j, k, l) = pattern(i - lo[0], j - lo[1], k - lo[2], l - lo[3], nx, ny);
}

// A gridded variable: nx X points from 10.0 by 2.5, ny Y points from -5.0
// by 2.0, nz Z points at 0, 1, 2 ... km (none for 0), nt daily steps (none
// for 0), filled with pattern().
inline Argument gridded(int nx, int ny, int nz = 0, int nt = 0) {
    Argument a;
    a.present = true;
    a.axes[0] = mrvhost::regular_axis(1, nx, 10.0, 2.5, "LON", "degrees_east");
    a.axes[1] = mrvhost::regular_axis(1, ny, -5.0, 2.0, "LAT", "degrees_north");
    if (nz > 0) a.axes[2] = mrvhost::regular_axis(1, nz, 0.0, 1.0, "HEIGHT", "km");
    if (nt > 0) a.axes[3] = time_axis(daily(nt));
    a.name = "VAR";
    a.units = "units";
    fill_pattern(a);
    return a;
}

// One value: an argument without axes.
inline Argument single_value(float v) {
    Argument a;
    a.present = true;
    a.allocate(v);
    return a;
}

struct Outcome {
    Result result;
    std::string out;  // what the library printed
};

// One export into a file of a fresh folder.
struct Export {
    std::array<Argument, mrvhost::kMaxArgs> args;
    mrvtest::TempDir dir;
    std::string path;

    Export() : path(dir.file("out.mrv")) { set_filename(path); }
    Argument &v(int m) { return args[m - 1]; }
    void set_filename(const std::string &name) {
        args[8] = Argument();
        args[8].present = true;
        args[8].text = name;
    }
    Outcome run() {
        Outcome r;
        mrvhost::clear_call_log(plugin());
        r.out = mrvtest::capture_stdout([&] { r.result = mrvhost::evaluate(plugin(), args); });
        return r;
    }
};

// A file read back.
struct File {
    mrvstruct *v = nullptr;
    explicit File(const std::string &path) { v = mrvOpenFile(path.c_str(), nullptr); }
    ~File() {
        if (v) {
            mrvCloseFile(v);
            mrvFreeStruct(v);
        }
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    // The grid of 0-based step t and variable var.
    std::vector<float> grid(int t, int var) const {
        std::vector<float> g(static_cast<size_t>(v->Nr) * v->Nc * v->Nl[var]);
        EXPECT_EQ(mrvReadGrid(v, t, var, g.data()), 1);
        return g;
    }
    // Element of a grid at 1-based row, column and level.
    float at(const std::vector<float> &g, int row, int col, int lev) const {
        return g[static_cast<size_t>(row - 1) +
                 static_cast<size_t>(v->Nr) *
                     (static_cast<size_t>(col - 1) + static_cast<size_t>(v->Nc) * (lev - 1))];
    }
};

// Open file descriptors of this process.
inline int open_descriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// For its lifetime no file of the process grows past bytes: a write beyond
// fails as on a full disk (the signal that would end the process is ignored).
struct FileSizeLimit {
    explicit FileSizeLimit(long bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        std::fflush(stdout);
        rlimit r = saved;
        r.rlim_cur = static_cast<rlim_t>(bytes);
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    rlimit saved{};
    void (*previous)(int) = SIG_DFL;
};

// Whether the call log of the last evaluation holds a line.
inline bool logged(const std::string &line) {
    for (const std::string &l : mrvhost::call_log(plugin()))
        if (l == line) return true;
    return false;
}

}  // namespace plugtest

#endif
