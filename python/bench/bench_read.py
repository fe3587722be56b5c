"""Reading speed of the mrv package, as ratios against baselines measured in
the same run (every figure is the median of interleaved repetitions):

  1. a 400 x 800 x 100 grid read through mrv.open (with NaN for missing
     points, and keeping stored values) against mrvReadGrid from C, both
     reading into the same kind of memory (MrvFile.buffer: 2 MiB aligned,
     huge pages advised, as the C program's), and the NaN read into a plain
     numpy array besides;
  2. the demo ocean loaded with open_dataset(engine="mrv").load() against the
     same data from its NetCDF file with xarray's default engine;
  3. opening a 4 GiB sparse file: time and bytes read, against the size of its
     header.

and, beside xarray's netCDF4 engine on the same data, uncompressed, in the
same run (section 0, "engine"):

  a. xr.open_dataset(path)[v].values of three 400 x 800 x 100 grids and of
     100 one-level 400 x 800 grids, against the netCDF4 engine and against C
     mrvReadGrid reading the same steps into fresh memory (as a new result
     array is) and into one buffer touched before;
  b. the memory isel(time=0, <level>=0).load() adds to a process, for both
     engines;
  c. opening 400 steps of 30 variables: time and read calls, for both.

Run:  python bench/bench_read.py [--demo build/demo] [--reps 5] [--only engine]
with libmrv found as the package finds it (MRV_LIBRARY or PKG_CONFIG_PATH).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd
import xarray as xr

import mrv

HERE = os.path.dirname(os.path.abspath(__file__))


def build_c(tmp):
    """The C baseline, compiled against the library the package uses."""
    libdir = os.path.dirname(os.path.realpath(mrv.library_path))
    inc = subprocess.run(["pkg-config", "--cflags", "mrv"], capture_output=True,
                         text=True).stdout.split()
    if not inc:  # a build tree: the header sits in the source tree
        inc = ["-I" + os.path.join(HERE, "..", "..", "filelib")]
    exe = os.path.join(tmp, "read_grid")
    subprocess.run(["cc", "-O2", *inc, os.path.join(HERE, "read_grid.c"), "-o", exe,
                    os.path.realpath(mrv.library_path), f"-Wl,-rpath,{libdir}"], check=True)
    return exe


def big_file(tmp, steps=3):
    nr, nc, nl = mrv.MAXROWS, mrv.MAXCOLUMNS, mrv.MAXLEVELS
    rng = np.random.default_rng(1)
    data = rng.standard_normal((steps, nl, nr, nc), dtype=np.float32)
    data[:, :, :10, :10] = np.nan
    ds = xr.Dataset(
        {"f": (("time", "lev", "lat", "lon"), data, {"units": "1"})},
        coords={"time": pd.date_range("2001-01-01", periods=steps, freq="D"),
                "lev": ("lev", np.arange(1.0, nl + 1.0), {"units": "km", "positive": "up"}),
                "lat": ("lat", np.linspace(89.8, -89.8, nr), {"units": "degrees_north"}),
                "lon": ("lon", np.arange(nc) * 0.45, {"units": "degrees_east"})})
    path = os.path.join(tmp, "big.mrv")
    mrv.to_mrv(ds, path)
    return path, steps


def sparse_file(tmp):
    """A header whose grids (400x800x100, one byte per point) fill 4 GiB, and
    nothing behind it: the file is sparse."""
    from mrv import _lib
    p = _lib.new_struct()
    v = p.contents
    grid = mrv.MAXROWS * mrv.MAXCOLUMNS * mrv.MAXLEVELS
    v.NumTimes, v.NumVars, v.Nr, v.Nc = (4 << 30) // grid, 1, mrv.MAXROWS, mrv.MAXCOLUMNS
    v.Nl[0] = mrv.MAXLEVELS
    v.VarName[0].value = b"f"
    for t in range(v.NumTimes):
        v.DateStamp[t], v.TimeStamp[t] = 1001 + t, 0
    v.Projection, v.ProjArgs[2], v.ProjArgs[3] = 1, 1.0, 1.0
    v.VerticalSystem, v.VertArgs[1] = 1, 1.0
    path = os.path.join(tmp, "sparse.mrv")
    ok, msgs = _lib.call("mrvCreateFile", path.encode(), p)
    header = v.FirstGridPos
    ok2, msgs2 = _lib.call("mrvCloseFile", p)
    _lib.free_struct(p)
    if not (ok and ok2):
        raise SystemExit("\n".join(msgs + msgs2))
    os.truncate(path, 4 << 30)
    return path, header


def series_file(tmp, steps=100):
    """Steps of one level of 400 x 800 points, one byte a point."""
    rng = np.random.default_rng(2)
    data = rng.standard_normal((steps, mrv.MAXROWS, mrv.MAXCOLUMNS), dtype=np.float32)
    ds = xr.Dataset(
        {"g": (("time", "lat", "lon"), data, {"units": "1"})},
        coords={"time": pd.date_range("2001-01-01", periods=steps, freq="6H"),
                "lat": ("lat", np.linspace(89.8, -89.8, mrv.MAXROWS), {"units": "degrees_north"}),
                "lon": ("lon", np.arange(mrv.MAXCOLUMNS) * 0.45, {"units": "degrees_east"})})
    path = os.path.join(tmp, "series.mrv")
    mrv.to_mrv(ds, path)
    return path


def as_netcdf(path, name):
    """The variable as the mrv engine reads it, in an uncompressed NetCDF-4
    file (float32, the same missing points)."""
    out = path[:-4] + ".nc"
    with xr.open_dataset(path, engine="mrv") as ds:
        ds[[name]].to_netcdf(out, engine="netcdf4")
    return out


def many_variables(tmp):
    """400 steps of 30 variables (20 x 30 points), as mrv and NetCDF-4."""
    rng = np.random.default_rng(3)
    ds = xr.Dataset(
        {f"v{i}": (("time", "lat", "lon"), rng.standard_normal((400, 20, 30), dtype=np.float32))
         for i in range(30)},
        coords={"time": pd.date_range("2001-01-01", periods=400, freq="6H"),
                "lat": ("lat", np.linspace(-40.0, 40.0, 20), {"units": "degrees_north"}),
                "lon": ("lon", np.arange(30.0), {"units": "degrees_east"})})
    path = os.path.join(tmp, "many.mrv")
    mrv.to_mrv(ds, path)
    nc = os.path.join(tmp, "many.nc")
    ds.to_netcdf(nc, engine="netcdf4")
    return path, nc


def syscr():
    with open("/proc/self/io") as fh:
        for line in fh:
            if line.startswith("syscr:"):
                return int(line.split()[1])
    return 0


def xarray_values(path, engine, name):
    t0 = time.perf_counter()
    with xr.open_dataset(path, engine=engine) as ds:
        ds[name].values
    return time.perf_counter() - t0


def peak_of_one_level(path, engine, name, level):
    """Bytes the process's peak memory grows by for isel(time=0, level=0)
    .load(), measured in a process of its own."""
    script = f"""
import xarray as xr
def kib(field):
    with open("/proc/self/status") as fh:
        return int(next(x for x in fh if x.startswith(field)).split()[1])
ds = xr.open_dataset({path!r}, engine={engine!r})
ds[{name!r}].dims, ds.time.values
with open("/proc/self/clear_refs", "w") as fh:
    fh.write("5")  # the peak (VmHWM) starts again from the memory in use
before = kib("VmRSS:")
one = ds[{name!r}].isel(time=0, {level}=0).load()
print((kib("VmHWM:") - before) * 1024, one.nbytes)
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True).stdout.split()
    return int(out[0]), int(out[1])


def engine_section(tmp, exe, reps):
    big, steps = big_file(tmp)
    series = series_file(tmp)
    cases = [("3 grids of 400x800x100", big, "f", "height", steps),
             ("100 grids of 400x800x1", series, "g", None, 100)]
    print("0. the engine beside netCDF4 (uncompressed NetCDF-4, same data), median of "
          f"{reps} interleaved runs:")
    for label, path, name, level, nt in cases:
        nc = as_netcdf(path, name)
        c_fresh, c_touched, t_mrv, t_nc = [], [], [], []
        var = 0
        for _ in range(reps):
            out = subprocess.run([exe, path, str(var), "2", "fresh"], capture_output=True,
                                 text=True, check=True)
            c_fresh.append(float(out.stdout.split()[-1]))
            out = subprocess.run([exe, path, str(var), "2"], capture_output=True, text=True,
                                 check=True)
            c_touched.append(float(out.stdout.split()[-1]))
            t_mrv.append(xarray_values(path, "mrv", name))
            t_nc.append(xarray_values(nc, "netcdf4", name))
        m, n = np.median(t_mrv), np.median(t_nc)
        cf, ct = np.median(c_fresh), np.median(c_touched)
        print(f"   a. {label}: xr.open_dataset(...)[{name!r}].values, seconds")
        print(f"      netCDF4 engine {n:.4f}   mrv engine {m:.4f}   speed ratio mrv/netCDF4 "
              f"{n / m:.2f}")
        print(f"      C mrvReadGrid into fresh memory {cf:.4f}   speed ratio mrv/C {cf / m:.2f}")
        print(f"      C mrvReadGrid into one touched buffer {ct:.4f}   speed ratio mrv/C "
              f"{ct / m:.2f}")
        if level:
            grew_m, size = peak_of_one_level(path, "mrv", name, level)
            grew_n, _ = peak_of_one_level(nc, "netcdf4", name, level)
            print(f"   b. isel(time=0, {level}=0).load() of {size / 2**20:.2f} MiB: the peak "
                  f"grows by {grew_m / 2**20:.1f} MiB (mrv), {grew_n / 2**20:.1f} MiB (netCDF4)")
    path, nc = many_variables(tmp)
    opens = {"mrv": [], "netcdf4": []}
    calls = {"mrv": [], "netcdf4": []}
    for engine, p in (("mrv", path), ("netcdf4", nc)):
        xr.open_dataset(p, engine=engine).close()  # imports and plug-ins loaded
    for _ in range(reps * 4):
        for engine, p in (("mrv", path), ("netcdf4", nc)):
            r0 = syscr()
            t0 = time.perf_counter()
            ds = xr.open_dataset(p, engine=engine)
            opens[engine].append(time.perf_counter() - t0)
            calls[engine].append(syscr() - r0)
            ds.close()
    om, on = np.median(opens["mrv"]), np.median(opens["netcdf4"])
    print(f"   c. open of 400 steps x 30 variables, median of {reps * 4}: mrv "
          f"{om * 1e3:.2f} ms, {int(np.median(calls['mrv']))} read calls; netCDF4 "
          f"{on * 1e3:.2f} ms, {int(np.median(calls['netcdf4']))} read calls; time ratio "
          f"mrv/netCDF4 {om / on:.2f}")


def python_pass(path, keep_missing, memory="huge"):
    with mrv.open(path) as f:
        shape = (f.variables[0].nlevels, f.ncols, f.nrows)
        out = f.buffer(0) if memory == "huge" else np.empty(shape, np.float32)
        for t in range(f.ntimes):
            f.read(t, 0, keep_missing=keep_missing, out=out)
        t0 = time.perf_counter()
        for t in range(f.ntimes):
            f.read(t, 0, keep_missing=keep_missing, out=out)
        return time.perf_counter() - t0


def rchar():
    with open("/proc/self/io") as fh:
        for line in fh:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--demo", default=os.path.join(HERE, "..", "..", "build", "demo"))
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--only", choices=["engine"], help="run only the engine section (0.)")
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="mrvbench-")
    try:
        exe = build_c(tmp)
        engine_section(tmp, exe, a.reps)
        if a.only:
            return
        path, steps = big_file(tmp)
        c_times, py_nan, py_keep, py_plain = [], [], [], []
        for _ in range(a.reps):  # interleaved, so that a busy machine favours no side
            # Both sides time a second pass, over a buffer already touched.
            out = subprocess.run([exe, path, "0", "2"], capture_output=True, text=True, check=True)
            c_times.append(float(out.stdout.split()[-1]))
            py_nan.append(python_pass(path, False))
            py_keep.append(python_pass(path, True))
            py_plain.append(python_pass(path, False, memory="numpy"))
        c, pn, pk = np.median(c_times), np.median(py_nan), np.median(py_keep)
        pp = np.median(py_plain)
        print(f"1. {steps} grids of 400x800x100 (1 byte per point), seconds per grid, "
              f"median of {a.reps}:")
        print(f"   C mrvReadGrid          {c / steps:.4f}")
        print(f"   mrv.open().read        {pn / steps:.4f}   speed ratio Python/C {c / pn:.2f}")
        print(f"   read(keep_missing=True) {pk / steps:.4f}   speed ratio Python/C {c / pk:.2f}")
        print(f"   read into np.empty     {pp / steps:.4f}   speed ratio Python/C {c / pp:.2f}")

        nc_path = os.path.join(a.demo, "ocean.nc")
        mrv_path = os.path.join(a.demo, "ocean.mrv")
        if os.path.exists(nc_path) and os.path.exists(mrv_path):
            t_mrv, t_nc = [], []
            for _ in range(a.reps * 4):
                t0 = time.perf_counter()
                xr.open_dataset(mrv_path, engine="mrv").load().close()
                t_mrv.append(time.perf_counter() - t0)
                t0 = time.perf_counter()
                xr.open_dataset(nc_path).load().close()
                t_nc.append(time.perf_counter() - t0)
            m, n = np.median(t_mrv), np.median(t_nc)
            print(f"2. demo ocean open_dataset().load(), seconds, median of {a.reps * 4}:")
            print(f"   NetCDF, default engine {n:.4f}")
            print(f"   mrv engine             {m:.4f}   speed ratio mrv/NetCDF {n / m:.2f}")
        else:
            print(f"2. skipped: no {nc_path} (make it with ./dev demo)")

        sparse, header = sparse_file(tmp)
        opens, reads = [], []
        for _ in range(a.reps):
            r0 = rchar()
            t0 = time.perf_counter()
            f = mrv.open(sparse)
            opens.append(time.perf_counter() - t0)
            reads.append(rchar() - r0)
            f.close()
        print(f"3. 4 GiB sparse file ({os.stat(sparse).st_blocks * 512 >> 20} MiB on disk): "
              f"open {np.median(opens) * 1e3:.2f} ms (median of {a.reps}), "
              f"{max(reads)} bytes read at most, header {header} bytes")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
