// fuzz_plugin.cpp - the writemrv plug-in loaded by the stand-in host, with
// arguments shaped by the input: subscripts, increments, coordinates, axis
// names, units and flags, date texts, missing-value marks, names, units and
// data.  Whatever the arguments, the plug-in must either bail out with a
// message or leave one file that opens and reads back; it must not misuse
// the host's interface, change its arguments, leave a file open, or print
// anything when it succeeds.
#include <dirent.h>

#include <array>
#include <cmath>
#include <limits>

#include "fuzz_common.h"
#include "host.h"
#include "plugin_case.h"

namespace {

using mrvfuzz::AxisCase;
using mrvfuzz::DateCase;
using mrvfuzz::PluginCase;
using mrvfuzz::VarCase;

mrvhost::Plugin *plugin() {
    static mrvhost::Plugin *p = [] {
        std::string error;
        mrvhost::Plugin *loaded = mrvhost::load_plugin(WRITEMRV_PATH, "writemrv", &error);
        if (!loaded) {
            std::fprintf(stderr, "mrvfuzz: %s\n", error.c_str());
            std::abort();
        }
        // Exact-size copies of the arguments: a read beyond one is caught.
        mrvhost::set_options(loaded, {.check_arguments = true});
        return loaded;
    }();
    return p;
}

std::string date_text(const DateCase &d) {
    if (d.mode & 1) return d.raw;
    static const char *const months[14] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL",
                                           "AUG", "SEP", "OCT", "NOV", "DEC", "XYZ", "jan"};
    const char *month = months[d.month % 14];
    const int year = 1800 + d.year % 400;
    char text[64];
    switch ((d.mode >> 1) & 3) {
        case 0:
            std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d", d.day % 34, month, year,
                          d.hour % 26, d.minute % 62, d.second % 62);
            break;
        case 1: std::snprintf(text, sizeof text, "%02d-%s-%04d", d.day % 34, month, year); break;
        case 2:
            std::snprintf(text, sizeof text, "%d-%s-%d %d:%d:%d", d.day, month,
                          static_cast<int>(d.year), d.hour, d.minute, d.second);
            break;
        default:
            std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d", d.day % 34, month, year,
                          d.hour % 26, d.minute % 62);
            break;
    }
    return text;
}

mrvhost::Axis make_axis(const AxisCase &c, int x) {
    mrvhost::Axis a;
    if (!(c.flags & 1)) return a;
    const int n = mrvfuzz::axis_points(c, x);
    a.present = true;
    a.lo = c.lo;
    a.hi = c.lo + n - 1;
    a.incr = (c.flags & 32) ? c.incr : 1;
    a.backward = c.flags & 2;
    a.modulo = c.flags & 4;
    a.regular = !(c.flags & 8);
    size_t count;
    const char *const *units = mrvfuzz::unit_names(&count);
    a.units = units[c.units % count];
    const char *const *names = mrvfuzz::axis_names(&count);
    a.name = names[c.name % count];
    for (int i = 0; i < n; ++i) {
        const bool given = (c.flags & 16) && static_cast<size_t>(i) < c.coords.size();
        a.coords.push_back(given ? static_cast<double>(c.coords[static_cast<size_t>(i)])
                                 : static_cast<double>(c.first) + static_cast<double>(c.step) * i);
    }
    if (x == 3)
        for (int i = 0; i < n; ++i)
            a.dates.push_back(static_cast<size_t>(i) < c.dates.size()
                                  ? date_text(c.dates[static_cast<size_t>(i)])
                                  : std::string());
    return a;
}

void fill_data(mrvhost::Argument &a, const VarCase &c) {
    a.allocate(0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[5] = {nan, inf, -inf, MRV_MISSING_MARK, -3.0e38f};
    const size_t every = 2 + static_cast<size_t>(c.count) % 7;
    for (size_t i = 0; i < a.data.size(); ++i) {
        float pattern = static_cast<float>(i % 13) * 1.5f - 7.0f;
        float &d = a.data[i];
        switch (c.fill % 5) {
            case 0: d = pattern; break;
            case 1: d = c.value; break;
            case 2: d = i % every == 0 ? a.bad_flag : pattern; break;
            case 3: d = i % every == 0 ? specials[(i / every) % 5] : pattern; break;
            default: d = c.values.empty() ? 0.0f : c.values[i % c.values.size()]; break;
        }
    }
}

mrvhost::Argument make_variable(const VarCase &c) {
    mrvhost::Argument a;
    if (c.kind % 3 == 0) return a;
    a.present = true;
    if (c.kind % 3 == 1)
        for (int x = 0; x < 4; ++x) a.axes[static_cast<size_t>(x)] = make_axis(c.axes[x], x);
    switch (c.bad_mode % 4) {
        case 0: a.bad_flag = -1.0e34f; break;
        case 1: a.bad_flag = c.bad; break;
        case 2: a.bad_flag = std::numeric_limits<float>::quiet_NaN(); break;
        default: a.bad_flag = MRV_MISSING_VALUE; break;
    }
    a.name = c.name;
    a.units = c.units;
    a.title = c.name;
    fill_data(a, c);
    return a;
}

// The file name stays inside the scratch folder: only letters, digits, dots,
// underscores and blanks (a blank ends the name the plug-in uses).
std::string file_text(const PluginCase &c, const std::string &dir) {
    static const char safe[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._";
    std::string name;
    for (char ch : c.file)
        name.push_back(ch == ' ' ? ' ' : safe[static_cast<unsigned char>(ch) % 64]);
    if (name.empty() || name[0] == ' ') {
        std::string prefixed(1, 'f');
        prefixed += name;
        name.swap(prefixed);
    }
    switch (c.name_mode % 6) {
        case 0:
        case 5: return dir + "/out.mrv";
        case 4: return "";
        case 1: return std::string(static_cast<size_t>(c.file.size() % 5), ' ');
        case 2: return dir + "/" + name;
        default: return "  " + dir + "/" + name + "  ";
    }
}

int open_descriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The one regular file in the folder, or empty when there are none or several.
std::string only_file(const std::string &dir, int *count) {
    std::string found;
    *count = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.' &&
                (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
                continue;
            ++*count;
            found = dir + "/" + e->d_name;
        }
        closedir(d);
    }
    return *count == 1 ? found : std::string();
}

// Standard output goes to an unlinked scratch file, emptied before each
// export, so that what an export printed can be measured.
void stdout_to_scratch() {
    static const bool done = [] {
        char tmpl[] = "/tmp/mrvfuzz_out_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0) return false;
        unlink(tmpl);
        std::fflush(stdout);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        return true;
    }();
    (void)done;
    std::fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) == 0) lseek(STDOUT_FILENO, 0, SEEK_SET);
}

off_t printed() {
    std::fflush(stdout);
    struct stat st;
    return fstat(STDOUT_FILENO, &st) == 0 ? st.st_size : -1;
}

[[noreturn]] void fail(const char *what, const std::string &detail = "") {
    std::fprintf(stderr, "mrvfuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    stdout_to_scratch();
    const std::string &dir = mrvfuzz::scratch_dir();
    mrvhost::Plugin *p = plugin();
    const PluginCase c = mrvfuzz::decode(data, size);

    std::array<mrvhost::Argument, mrvhost::kMaxArgs> args;
    for (int m = 0; m < 1 + c.nargs % 8; ++m)
        args[static_cast<size_t>(m)] = make_variable(c.vars[m]);
    // FILENAME as a text argument, absent, or (wrongly) gridded like V1.
    if (c.name_mode % 6 == 5) args[8] = args[0];
    args[8].present = c.name_mode % 6 != 4;
    args[8].text = file_text(c, dir);

    // A blank name writes the plug-in's default name into the working
    // folder, which is the scratch folder for the length of the call.
    const int before = open_descriptors();
    const int cwd = open(".", O_RDONLY | O_DIRECTORY);
    if (cwd < 0 || chdir(dir.c_str()) != 0) fail("cannot enter the scratch folder");
    mrvhost::clear_call_log(p);
    const mrvhost::Result r = mrvhost::evaluate(p, args);
    if (fchdir(cwd) != 0) fail("cannot leave the scratch folder");
    close(cwd);

    // MRVFUZZ_TRACE=1 shows how each input ended, for checking the seeds.
    static const bool trace = std::getenv("MRVFUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "mrvfuzz: %s %s\n", r.bailed_out ? "failed:" : "exported",
                     r.trimmed().c_str());
    for (const std::string &line : mrvhost::call_log(p))
        if (line.compare(0, 6, "host: ") == 0) fail("the host noticed a misuse", line);
    if (open_descriptors() != before) fail("the export left a file descriptor open");

    if (r.host_refused) {
        mrvfuzz::clear_dir(dir);
        return 0;
    }
    if (r.bailed_out) {
        if (r.trimmed().empty()) fail("a failure reached the host without a message");
        mrvfuzz::clear_dir(dir);
        return 0;
    }
    // A successful export prints nothing.
    if (printed() != 0) fail("a successful export printed on standard output");
    int count = 0;
    const std::string path = only_file(dir, &count);
    if (path.empty()) fail("a successful export left no single file", std::to_string(count));
    mrvstruct *v = mrvOpenFile(path.c_str(), nullptr);
    if (!v) fail("a successful export left a file that does not open", path);
    if (v->NumVars < 1 || v->NumVars > 8 || v->NumTimes < 1 || v->CompressMode != 1)
        fail("a successful export left a file of the wrong shape");
    const int64_t bytes = mrvfuzz::file_size(path);
    for (int t = 0; t < v->NumTimes; ++t) {
        for (int var = 0; var < v->NumVars; ++var) {
            std::vector<float> grid(static_cast<size_t>(
                mrvfuzz::sane_points(v, var) > 0 ? mrvfuzz::sane_points(v, var) : 1));
            if (mrvfuzz::sane_points(v, var) <= 0 || !mrvReadGrid(v, t, var, grid.data()))
                fail("a grid of a successful export does not read back");
        }
    }
    mrvfuzz::walk_dataset(v, bytes);
    mrvCloseFile(v);
    mrvFreeStruct(v);
    mrvfuzz::clear_dir(dir);
    return 0;
}
