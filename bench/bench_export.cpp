// bench_export.cpp - a whole export of 4 variables x 12 steps of 360 x 180 x
// 10 points: through mrvCreate/mrvWrite/mrvClose_, beside the same reals
// written to a classic NetCDF file with netCDF-C and written raw with
// write(), and through the writemrv plug-in run by the stand-in host.  All
// files go to one scratch folder and are removed after every export.  Every
// rate counts the bytes of the exported reals.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "mrv.h"

#if MRV_BENCH_NETCDF
#include <netcdf.h>
#endif
#ifdef MRV_BENCH_PLUGIN
#include "host.h"
#endif

namespace mrvbench {

namespace {

constexpr int NVARS = 4, NSTEPS = 12, NR = 180, NC = 360, NL = 10;
constexpr size_t GRID_POINTS = static_cast<size_t>(NR) * NC * NL;
constexpr size_t GRID_BYTES = GRID_POINTS * sizeof(float);
constexpr int64_t EXPORT_BYTES = static_cast<int64_t>(GRID_BYTES) * NVARS * NSTEPS;
const char *const var_names[NVARS] = {"T", "U", "RH", "P"};

// The grids of the export, in the library's order, grid (step t, var v) at
// index t * NVARS + v.  Each variable has its own range: a temperature, a
// wind, a humidity and a pressure.
const std::vector<Field> &export_grids() {
    static std::vector<Field> grids;
    if (grids.empty()) {
        const double scale[NVARS] = {1.0, 0.4, 0.8, 6.0};
        const double offset[NVARS] = {0.0, -100.0, -150.0, -900.0};
        for (int t = 0; t < NSTEPS; ++t)
            for (int v = 0; v < NVARS; ++v) {
                Field f = make_field(NR, NC, NL, 1 + v * NSTEPS + t);
                for (float &x : f.data)
                    if (x < MRV_MISSING_MARK)
                        x = static_cast<float>(scale[v] * x + offset[v] * scale[v]);
                grids.push_back(std::move(f));
            }
    }
    return grids;
}

std::string export_path(const char *name) { return scratch_dir() + "/" + name; }

void remove_file(benchmark::State &state, const std::string &path) {
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
}

bool write_all(int fd, const void *data, size_t bytes) {
    const char *p = static_cast<const char *>(data);
    while (bytes > 0) {
        const ssize_t n = write(fd, p, bytes);
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

void bm_raw(benchmark::State &state) {
    const std::vector<Field> &grids = export_grids();
    const std::string path = export_path("export.raw");
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        bool ok = fd >= 0;
        for (size_t g = 0; ok && g < grids.size(); ++g)
            ok = write_all(fd, grids[g].data.data(), GRID_BYTES);
        if (fd >= 0 && close(fd) != 0) ok = false;
        if (!ok) {
            state.SkipWithError("raw write failed");
            break;
        }
        remove_file(state, path);
    }
    state.SetBytesProcessed(state.iterations() * EXPORT_BYTES);
}

#if MRV_BENCH_NETCDF
// A classic-format file (the netCDF-C default) with fixed dimensions, fill
// values off, one hyperslab per grid: the dimensions are ordered so that a
// grid in the library's order is the slab as it stands in memory.
void bm_netcdf(benchmark::State &state) {
    const std::vector<Field> &grids = export_grids();
    const std::string path = export_path("export.nc");
    for (auto _ : state) {
        int ncid = -1, dims[4], vars[NVARS], old_fill;
        bool ok = nc_create(path.c_str(), NC_CLOBBER, &ncid) == NC_NOERR;
        ok = ok && nc_set_fill(ncid, NC_NOFILL, &old_fill) == NC_NOERR;
        ok = ok && nc_def_dim(ncid, "time", NSTEPS, &dims[0]) == NC_NOERR;
        ok = ok && nc_def_dim(ncid, "level", NL, &dims[1]) == NC_NOERR;
        ok = ok && nc_def_dim(ncid, "lon", NC, &dims[2]) == NC_NOERR;
        ok = ok && nc_def_dim(ncid, "lat", NR, &dims[3]) == NC_NOERR;
        for (int v = 0; ok && v < NVARS; ++v) {
            ok = nc_def_var(ncid, var_names[v], NC_FLOAT, 4, dims, &vars[v]) == NC_NOERR;
            const float missing = MISSING;
            ok = ok && nc_put_att_float(ncid, vars[v], "missing_value", NC_FLOAT, 1, &missing) ==
                           NC_NOERR;
        }
        ok = ok && nc_enddef(ncid) == NC_NOERR;
        for (int t = 0; ok && t < NSTEPS; ++t)
            for (int v = 0; ok && v < NVARS; ++v) {
                const size_t start[4] = {static_cast<size_t>(t), 0, 0, 0};
                const size_t count[4] = {1, NL, NC, NR};
                ok = nc_put_vara_float(ncid, vars[v], start, count,
                                       grids[t * NVARS + v].data.data()) == NC_NOERR;
            }
        if (ncid >= 0 && nc_close(ncid) != NC_NOERR) ok = false;
        if (!ok) {
            state.SkipWithError("NetCDF write failed");
            break;
        }
        remove_file(state, path);
    }
    state.SetBytesProcessed(state.iterations() * EXPORT_BYTES);
}
#endif

void bm_mrv(benchmark::State &state, int mode) {
    const std::vector<Field> &grids = export_grids();
    const std::string path = export_path("export.mrv");
    int nl[NVARS], times[NSTEPS], dates[NSTEPS];
    char names[NVARS][10] = {};
    for (int v = 0; v < NVARS; ++v) {
        nl[v] = NL;
        std::snprintf(names[v], sizeof names[v], "%s", var_names[v]);
    }
    for (int t = 0; t < NSTEPS; ++t) {
        times[t] = 120000;
        dates[t] = 99001 + t;
    }
    float proj[MAXPROJARGS] = {89.5f, 0.0f, 1.0f, 1.0f};  // north row, west column, increments
    float vert[MAXVERTARGS] = {0.0f, 1.0f};               // levels from 0 km by 1 km
    for (auto _ : state) {
        bool ok = mrvCreate(path.c_str(), NSTEPS, NVARS, NR, NC, nl, &names[0][0], times, dates,
                            mode, 1, proj, 1, vert) == 1;
        for (int t = 0; ok && t < NSTEPS; ++t)
            for (int v = 0; ok && v < NVARS; ++v)
                ok = mrvWrite(t + 1, v + 1, grids[t * NVARS + v].data.data()) == 1;
        if (mrvClose_() != 1) ok = false;
        if (!ok) {
            state.SkipWithError("mrv export failed");
            break;
        }
        remove_file(state, path);
    }
    state.SetBytesProcessed(state.iterations() * EXPORT_BYTES);
}

// One grid of the largest shape (400 x 800 x 100) written again and again
// over the same record of an open file, so that it goes to the page cache:
// mrvWriteGrid in a mode, beside write() of the same reals at the same place.
constexpr int BIG_NR = 400, BIG_NC = 800, BIG_NL = 100;

void bm_write_grid(benchmark::State &state, int mode) {
    const Field &f = shared_field(BIG_NR, BIG_NC, BIG_NL);
    const std::string path = export_path("grid.mrv");
    mrvstruct *v = one_grid_dataset(BIG_NR, BIG_NC, BIG_NL, mode);
    // The first write grows the file: it is made before timing, so that every
    // timed write goes over cached pages, as in the raw write beside it.
    bool ok = mrvCreateFile(path.c_str(), v) == 1 && mrvWriteGrid(v, 0, 0, f.data.data()) == 1;
    for (auto _ : state) {
        if (!ok || mrvWriteGrid(v, 0, 0, f.data.data()) != 1) {
            state.SkipWithError("mrvWriteGrid failed");
            break;
        }
    }
    if (ok) mrvCloseFile(v);
    mrvFreeStruct(v);
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

void bm_write_raw_grid(benchmark::State &state) {
    const Field &f = shared_field(BIG_NR, BIG_NC, BIG_NL);
    const std::string path = export_path("grid.raw");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const bool grown = fd >= 0 && write_all(fd, f.data.data(), f.bytes());
    for (auto _ : state) {
        if (!grown || lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, f.data.data(), f.bytes())) {
            state.SkipWithError("raw write failed");
            break;
        }
    }
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

// The caller's grid that the reads fill, touched before any timing, the same
// for the raw read, the floor and the library's; it starts on a 64-byte
// boundary, as numpy's and most allocators' large arrays do not always:
// the library streams into such a grid from its first point.
float *read_target() {
    static std::vector<float> out(static_cast<size_t>(BIG_NR) * BIG_NC * BIG_NL + 16, 1.0f);
    return reinterpret_cast<float *>((reinterpret_cast<uintptr_t>(out.data()) + 63) &
                                     ~uintptr_t(63));
}

// read() of the grid's reals from a cached file into the caller's grid.
void bm_read_raw_grid(benchmark::State &state) {
    const Field &f = shared_field(BIG_NR, BIG_NC, BIG_NL);
    const std::string path = export_path("grid_read.raw");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    bool ok = fd >= 0 && write_all(fd, f.data.data(), f.bytes());
    if (fd >= 0) close(fd);
    fd = ok ? open(path.c_str(), O_RDONLY) : -1;
    float *out = read_target();
    for (auto _ : state) {
        char *p = reinterpret_cast<char *>(out);
        size_t left = f.bytes();
        ok = fd >= 0 && lseek(fd, 0, SEEK_SET) == 0;
        while (ok && left > 0) {
            const ssize_t n = read(fd, p, left);
            ok = n > 0;
            p += n > 0 ? n : 0;
            left -= n > 0 ? static_cast<size_t>(n) : 0;
        }
        if (!ok) {
            state.SkipWithError("raw read failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

// mrvReadGrid (or mrvReadGridFill with NaN for the missing points) of the
// grid written in a mode, from a cached file into the caller's grid.
void bm_read_grid(benchmark::State &state, int mode, bool fill) {
    const Field &f = shared_field(BIG_NR, BIG_NC, BIG_NL);
    const std::string path = export_path("grid_read.mrv");
    mrvstruct *v = one_grid_dataset(BIG_NR, BIG_NC, BIG_NL, mode);
    bool ok = mrvCreateFile(path.c_str(), v) == 1 && mrvWriteGrid(v, 0, 0, f.data.data()) == 1;
    ok = mrvCloseFile(v) == 1 && ok;
    ok = ok && mrvOpenFile(path.c_str(), v) == v;
    float *out = read_target();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto _ : state) {
        if (!ok || (fill ? mrvReadGridFill(v, 0, 0, out, nan) : mrvReadGrid(v, 0, 0, out)) != 1) {
            state.SkipWithError("mrvReadGrid failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (ok) mrvCloseFile(v);
    mrvFreeStruct(v);
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

// The floors of a grid write and read: bare loops that move the bytes the
// library's calls move, through a buffer of the same 1 MiB a piece, with
// the same system calls.  A write of modes 1 and 2 reads the grid once
// whole (the extremes), then each piece again into a byte or two a point in
// the buffer, and writes the buffer; a write of mode 4 copies each piece of
// reals into the buffer and writes it.  A read reads each piece into the
// buffer and widens it (or copies it, mode 4) into the caller's grid, which
// is too large for the cache and so written straight to memory.
constexpr size_t PIECE = size_t(1) << 20;

unsigned char *piece_buffer() {
    static std::vector<unsigned char> b(PIECE + 64, 0);
    return reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(b.data()) + 63) &
                                             ~uintptr_t(63));
}

bool pwrite_all(int fd, const unsigned char *p, size_t bytes, off_t at) {
    while (bytes > 0) {
        const ssize_t n = pwrite(fd, p, bytes, at);
        if (n <= 0) return false;
        p += n;
        at += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool pread_all(int fd, unsigned char *p, size_t bytes, off_t at) {
    while (bytes > 0) {
        const ssize_t n = pread(fd, p, bytes, at);
        if (n <= 0) return false;
        p += n;
        at += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool floor_write(int fd, const Field &f, int mode) {
    unsigned char *buf = piece_buffer();
    const float *x = f.data.data();
    const size_t n = f.points();
    if (mode != 4) benchmark::DoNotOptimize(floor_scan(x, n));
    const size_t per_piece = PIECE / static_cast<size_t>(mode);
    const off_t values = 8 * BIG_NL;
    if (!pwrite_all(fd, buf, 8 * BIG_NL, 0)) return false;  // ga and gb
    for (size_t done = 0; done < n; done += per_piece) {
        const size_t count = n - done < per_piece ? n - done : per_piece;
        if (mode == 4)
            floor_copy(x + done, count * 4, buf, false);
        else
            floor_narrow(x + done, count, buf, mode, false);
        if (!pwrite_all(fd, buf, count * static_cast<size_t>(mode),
                        values + static_cast<off_t>(done) * mode))
            return false;
    }
    return true;
}

bool floor_read(int fd, const Field &f, int mode, float *out) {
    unsigned char *buf = piece_buffer();
    const size_t n = f.points();
    const size_t per_piece = PIECE / static_cast<size_t>(mode);
    const off_t values = 8 * BIG_NL;
    if (!pread_all(fd, buf, 8 * BIG_NL, 0)) return false;  // ga and gb
    for (size_t done = 0; done < n; done += per_piece) {
        const size_t count = n - done < per_piece ? n - done : per_piece;
        if (!pread_all(fd, buf, count * static_cast<size_t>(mode),
                       values + static_cast<off_t>(done) * mode))
            return false;
        if (mode == 4)
            floor_copy(buf, count * 4, out + done, true);
        else
            floor_unpack(buf, count, out + done, mode, true);
    }
    return true;
}

void bm_write_floor(benchmark::State &state, int mode) {
    const Field &f = shared_field(BIG_NR, BIG_NC, BIG_NL);
    const std::string path = export_path("grid_floor.raw");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    bool ok = fd >= 0 && floor_write(fd, f, mode);  // grows the file before timing
    for (auto _ : state) {
        if (!ok || !floor_write(fd, f, mode)) {
            state.SkipWithError("floor write failed");
            break;
        }
    }
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

void bm_read_floor(benchmark::State &state, int mode) {
    const Field &f = shared_field(BIG_NR, BIG_NC, BIG_NL);
    const std::string path = export_path("grid_floor_read.raw");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    bool ok = fd >= 0 && floor_write(fd, f, mode);
    float *out = read_target();
    for (auto _ : state) {
        if (!ok || !floor_read(fd, f, mode, out)) {
            state.SkipWithError("floor read failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes()));
}

#ifdef MRV_BENCH_PLUGIN
// The same export as the host hands it to writemrv: four arguments on X
// (360 points), Y (180), Z (10) and T (12 daily steps with date texts), X
// varying fastest and Y running south to north, so that the plug-in's copy
// into the library's order rebuilds exactly the grids above.  The time
// includes what the stand-in host does around the call; its argument
// checking stays off, as in nc2mrv, so the plug-in reads the data in place.
void bm_plugin(benchmark::State &state) {
    const std::vector<Field> &grids = export_grids();
    const std::string path = export_path("export_plugin.mrv");
    std::string error;
    mrvhost::Plugin *plugin = mrvhost::load_plugin(MRV_BENCH_PLUGIN, "writemrv", &error);
    if (!plugin) {
        state.SkipWithError(("cannot load the plug-in: " + error).c_str());
        for (auto _ : state) {}
        return;
    }
    auto args = std::make_unique<std::array<mrvhost::Argument, mrvhost::kMaxArgs>>();
    std::vector<std::string> dates;
    std::vector<double> days;
    for (int t = 0; t < NSTEPS; ++t) {
        char text[32];
        std::snprintf(text, sizeof text, "%02d-JAN-1999 12:00:00", t + 1);
        dates.push_back(text);
        days.push_back(t + 1.0);
    }
    for (int v = 0; v < NVARS; ++v) {
        mrvhost::Argument &a = (*args)[v];
        a.present = true;
        a.axes[mrvhost::X] = mrvhost::regular_axis(1, NC, 0.5, 1.0, "LON", "degrees_east");
        a.axes[mrvhost::Y] = mrvhost::regular_axis(1, NR, -89.5, 1.0, "LAT", "degrees_north");
        a.axes[mrvhost::Z] = mrvhost::regular_axis(1, NL, 0.0, 1.0, "HEIGHT", "km");
        a.axes[mrvhost::T] = mrvhost::regular_axis(1, NSTEPS, 1.0, 1.0, "TIME", "days");
        a.axes[mrvhost::T].dates = dates;
        a.name = var_names[v];
        a.units = "units";
        a.allocate();
        float *d = a.data.data();
        for (int t = 0; t < NSTEPS; ++t) {
            const float *g = grids[t * NVARS + v].data.data();
            for (size_t k = 0; k < NL; ++k)
                for (size_t j = 0; j < NR; ++j)
                    for (size_t i = 0; i < NC; ++i) {
                        const float x = g[(NR - 1 - j) + NR * (i + NC * k)];
                        d[i + NC * (j + NR * (k + NL * static_cast<size_t>(t)))] =
                            x < MRV_MISSING_MARK ? x : a.bad_flag;
                    }
        }
    }
    mrvhost::Argument &name = (*args)[8];
    name.present = true;
    name.text = path;
    for (auto _ : state) {
        const mrvhost::Result r = mrvhost::evaluate(plugin, *args);
        if (r.bailed_out) {
            state.SkipWithError(("plug-in export failed: " + r.trimmed()).c_str());
            break;
        }
        mrvhost::clear_call_log(plugin);
        remove_file(state, path);
    }
    state.SetBytesProcessed(state.iterations() * EXPORT_BYTES);
    mrvhost::unload_plugin(plugin);
}
#endif

}  // namespace

void register_export() {
    // Variables x steps x rows x columns x levels.
    const std::string shape =
        std::to_string(NVARS) + "x" + std::to_string(NSTEPS) + "x" + shape_name(NR, NC, NL);
    const std::string netcdf = "export/netcdf_classic/" + shape;
#if MRV_BENCH_NETCDF
    benchmark::RegisterBenchmark(netcdf.c_str(), bm_netcdf)
        ->UseRealTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMillisecond);
#endif
    const std::string raw = "export/raw_write/" + shape;
    benchmark::RegisterBenchmark(raw.c_str(), bm_raw)
        ->UseRealTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMillisecond);
    compare(raw, netcdf, "netcdf");
    for (int mode : {1, 2, 4}) {
        const std::string name = "export/mrvWrite_mode" + std::to_string(mode) + "/" + shape;
        benchmark::RegisterBenchmark(name.c_str(), bm_mrv, mode)
            ->UseRealTime()
            ->MinTime(1.0)
            ->Unit(benchmark::kMillisecond);
        compare(name, netcdf, "netcdf", mode == 1 ? 1.5 : 0.0);
        compare(name, raw, "raw", mode == 1 ? 1.2 : 0.0);
    }
    const std::string big = shape_name(BIG_NR, BIG_NC, BIG_NL);
    const std::string raw_grid = "write/raw_write/" + big;
    benchmark::RegisterBenchmark(raw_grid.c_str(), bm_write_raw_grid)
        ->UseRealTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMillisecond);
    // Targets: the record written from a buffer of at most 1 MiB, a piece at
    // a time, beside write() of the grid's reals.
    const double write_target[5] = {0.0, 0.75, 0.55, 0.0, 0.7};
    for (int mode : {1, 2, 4}) {
        const std::string floor = "write/floor_mode" + std::to_string(mode) + "/" + big;
        benchmark::RegisterBenchmark(floor.c_str(), bm_write_floor, mode)
            ->UseRealTime()
            ->MinTime(1.0)
            ->Unit(benchmark::kMillisecond);
        compare(floor, raw_grid, "raw");
        const std::string name = "write/mrvWriteGrid_mode" + std::to_string(mode) + "/" + big;
        benchmark::RegisterBenchmark(name.c_str(), bm_write_grid, mode)
            ->UseRealTime()
            ->MinTime(1.0)
            ->Unit(benchmark::kMillisecond);
        compare(name, raw_grid, "raw", write_target[mode]);
        // Target: 0.9 of the bytes-moved floor in every mode.
        compare(name, floor, "floor", 0.9);
    }
    const std::string raw_read = "read/raw_read/" + big;
    benchmark::RegisterBenchmark(raw_read.c_str(), bm_read_raw_grid)
        ->UseRealTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMillisecond);
    for (int mode : {1, 2, 4}) {
        const std::string m = "_mode" + std::to_string(mode) + "/" + big;
        const std::string name = "read/mrvReadGrid" + m, fill = "read/mrvReadGridFill" + m;
        const std::string floor = "read/floor" + m;
        benchmark::RegisterBenchmark(floor.c_str(), bm_read_floor, mode)
            ->UseRealTime()
            ->MinTime(1.0)
            ->Unit(benchmark::kMillisecond);
        compare(floor, raw_read, "raw");
        benchmark::RegisterBenchmark(name.c_str(), bm_read_grid, mode, false)
            ->UseRealTime()
            ->MinTime(1.0)
            ->Unit(benchmark::kMillisecond);
        compare(name, raw_read, "raw", mode == 1 ? 1.0 : 0.0);
        compare(name, floor, "floor", 0.9);
        benchmark::RegisterBenchmark(fill.c_str(), bm_read_grid, mode, true)
            ->UseRealTime()
            ->MinTime(1.0)
            ->Unit(benchmark::kMillisecond);
        compare(fill, name, "mrvReadGrid");
    }
#ifdef MRV_BENCH_PLUGIN
    const std::string plugin = "export/plugin_host/" + shape;
    benchmark::RegisterBenchmark(plugin.c_str(), bm_plugin)
        ->UseRealTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMillisecond);
    compare(plugin, netcdf, "netcdf");
    compare(plugin, "export/mrvWrite_mode1/" + shape, "mrvWrite");
#endif
}

}  // namespace mrvbench
