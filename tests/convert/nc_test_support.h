// nc_test_support.h - what the NetCDF bridge tests share: NetCDF files made
// with ncgen from the CDL fixtures (whole, or with placeholders filled in),
// programs run with their output and exit status caught, and small readers
// of the mrv and NetCDF files the programs write.
#ifndef MRV_NC_TEST_SUPPORT_H
#define MRV_NC_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mrv.h"
#include "test_support.h"

namespace nctest {

struct run_result {
    int status = -1;  // exit status, -1 when the program did not exit
    std::string out, err;
};

inline std::string slurp(const std::string &path) {
    std::vector<unsigned char> b = mrvtest::read_file(path);
    return std::string(b.begin(), b.end());
}

// Runs prog with args; env entries "NAME=value" are added to (or, with an
// empty value, removed from) the environment of the child.
inline run_result run(const std::string &prog, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {}) {
    run_result r;
    char out_tmpl[] = "/tmp/mrv_nc_out_XXXXXX", err_tmpl[] = "/tmp/mrv_nc_err_XXXXXX";
    const int o = mkstemp(out_tmpl), e = mkstemp(err_tmpl);
    if (o < 0 || e < 0) return r;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        for (const std::string &kv : env) {
            const size_t eq = kv.find('=');
            const std::string name = kv.substr(0, eq), value = kv.substr(eq + 1);
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(prog.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    int ws = 0;
    if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    close(o);
    close(e);
    r.out = slurp(out_tmpl);
    r.err = slurp(err_tmpl);
    unlink(out_tmpl);
    unlink(err_tmpl);
    return r;
}

inline std::string fixture(const std::string &name) {
    return std::string(FIXTURE_DIR) + "/" + name;
}

// The CDL fixture `name` with every placeholder replaced, turned into
// dir/out with ncgen.  Fails the test when ncgen refuses it.
inline std::string make_nc(const mrvtest::TempDir &dir, const std::string &name,
                           const std::string &out,
                           const std::map<std::string, std::string> &subst = {}) {
    std::string text = slurp(fixture(name));
    EXPECT_FALSE(text.empty()) << "no fixture " << name;
    for (const auto &[key, value] : subst) {
        size_t at;
        while ((at = text.find(key)) != std::string::npos) text.replace(at, key.size(), value);
    }
    const std::string cdl = dir.file(out + ".cdl"), nc = dir.file(out);
    std::ofstream(cdl) << text;
    const run_result r = run(NCGEN_PATH, {"-o", nc, cdl});
    EXPECT_EQ(r.status, 0) << "ncgen refused " << name << ": " << r.err;
    unlink(cdl.c_str());
    return nc;
}

// The route the nc2mrv tests take: the converter core (nc2mrv's default),
// or the plug-in through the stand-in host when MRV_TEST_ROUTE is "plugin"
// (ctest runs the nc2mrv tests both ways).
inline bool via_plugin() {
    const char *e = std::getenv("MRV_TEST_ROUTE");
    return e && std::string(e) == "plugin";
}

// On the route of this run; the plug-in given either way (the core ignores
// it).
inline run_result nc2mrv(const std::vector<std::string> &args,
                         const std::vector<std::string> &env = {}) {
    std::vector<std::string> a = args;
    if (via_plugin()) a.push_back("--via-plugin");
    a.push_back("--plugin");
    a.push_back(WRITEMRV_PATH);
    return run(NC2MRV_PATH, a, env);
}

// What the route of this run says or does: the plug-in's, else the core's.
template <class T>
T on_route(const T &plugin, const T &core) {
    return via_plugin() ? plugin : core;
}
inline std::string on_route(const char *plugin, const char *core) {
    return via_plugin() ? plugin : core;
}
// The fewest points in X and in Y an export takes: the plug-in counts only
// arguments spanning more than two points.
inline std::string min_points() { return via_plugin() ? "3" : "2"; }

// On the given route, whatever this run's.
inline run_result nc2mrv_on(bool plugin, const std::vector<std::string> &args) {
    std::vector<std::string> a = args;
    if (plugin) a.push_back("--via-plugin");
    a.push_back("--plugin");
    a.push_back(WRITEMRV_PATH);
    return run(NC2MRV_PATH, a);
}

inline run_result mrv2nc(const std::vector<std::string> &args) { return run(MRV2NC_PATH, args); }

// An mrv file read whole through the library.
struct mrv_file {
    mrvstruct *v = nullptr;
    mrv_file() = default;
    explicit mrv_file(const std::string &path) {
        mrvtest::capture_stdout([&] { v = mrvOpenFile(path.c_str(), nullptr); });
    }
    ~mrv_file() {
        if (v) {
            mrvCloseFile(v);
            mrvFreeStruct(v);
        }
    }
    mrv_file(const mrv_file &) = delete;
    mrv_file &operator=(const mrv_file &) = delete;
    // Grid of (step, var), both 0-based: rows fastest, then columns, levels.
    std::vector<float> grid(int step, int var) const {
        std::vector<float> g(static_cast<size_t>(v->Nr) * v->Nc * v->Nl[var]);
        int ok = 0;
        mrvtest::capture_stdout([&] { ok = mrvReadGrid(v, step, var, g.data()); });
        EXPECT_EQ(ok, 1);
        return g;
    }
    float at(const std::vector<float> &g, int row, int col, int lev) const {
        return g[static_cast<size_t>(row) +
                 static_cast<size_t>(v->Nr) *
                     (static_cast<size_t>(col) + static_cast<size_t>(v->Nc) * lev)];
    }
    std::string name(int var) const {
        return std::string(v->VarName[var], strnlen(v->VarName[var], 10));
    }
};

// A NetCDF file read through the netCDF library.
struct nc_reader {
    int ncid = -1;
    explicit nc_reader(const std::string &path) {
        EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &ncid), NC_NOERR) << path;
    }
    ~nc_reader() {
        if (ncid >= 0) nc_close(ncid);
    }
    nc_reader(const nc_reader &) = delete;
    nc_reader &operator=(const nc_reader &) = delete;
    bool has_var(const std::string &name) const {
        int id;
        return nc_inq_varid(ncid, name.c_str(), &id) == NC_NOERR;
    }
    int varid(const std::string &name) const {
        int id = -1;
        EXPECT_EQ(nc_inq_varid(ncid, name.c_str(), &id), NC_NOERR) << "no variable " << name;
        return id;
    }
    std::vector<double> values(const std::string &name) const {
        const int id = varid(name);
        if (id < 0) return {};
        int nd = 0;
        nc_inq_varndims(ncid, id, &nd);
        std::vector<int> dims(static_cast<size_t>(nd));
        nc_inq_vardimid(ncid, id, dims.data());
        size_t n = 1;
        for (int d : dims) {
            size_t len;
            nc_inq_dimlen(ncid, d, &len);
            n *= len;
        }
        std::vector<double> out(n);
        if (n) {
            EXPECT_EQ(nc_get_var_double(ncid, id, out.data()), NC_NOERR);
        }
        return out;
    }
    std::vector<std::string> dims(const std::string &name) const {
        const int id = varid(name);
        int nd = 0;
        nc_inq_varndims(ncid, id, &nd);
        std::vector<int> d(static_cast<size_t>(nd));
        nc_inq_vardimid(ncid, id, d.data());
        std::vector<std::string> out;
        for (int x : d) {
            char n[NC_MAX_NAME + 1];
            nc_inq_dimname(ncid, x, n);
            out.push_back(n);
        }
        return out;
    }
    std::string text(const std::string &var, const std::string &att) const {
        const int id = var.empty() ? NC_GLOBAL : varid(var);
        size_t len = 0;
        if (nc_inq_attlen(ncid, id, att.c_str(), &len) != NC_NOERR) return "<none>";
        std::string s(len, '\0');
        nc_get_att_text(ncid, id, att.c_str(), &s[0]);
        return s;
    }
    double number(const std::string &var, const std::string &att) const {
        double x = 0;
        EXPECT_EQ(nc_get_att_double(ncid, varid(var), att.c_str(), &x), NC_NOERR)
            << var << ":" << att;
        return x;
    }
};

// The CDL text turned into dir/name with ncgen (`kind` the format option:
// classic, 64-bit offset, nc4; empty for ncgen's own choice).
inline std::string cdl_to_nc(const mrvtest::TempDir &dir, const std::string &cdl,
                             const std::string &name, const std::string &kind = "") {
    const std::string text = dir.file(name + ".cdl"), nc = dir.file(name);
    std::ofstream(text) << cdl;
    std::vector<std::string> args;
    if (!kind.empty()) args = {"-k", kind};
    args.insert(args.end(), {"-o", nc, text});
    const run_result r = run(NCGEN_PATH, args);
    EXPECT_EQ(r.status, 0) << "ncgen refused:\n" << cdl << r.err;
    unlink(text.c_str());
    return nc;
}

// The files left in a folder (names only), to show that nothing stays behind.
inline std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace nctest

#endif
