"""Writing speed of to_mrv against to_netcdf of the same data, measured in
the same run: three float32 variables (one on 5 pressure levels) of 100
steps on a 100 x 200 grid, written by to_mrv (through the converter core,
1 and 2 bytes a point) and by to_netcdf (the netCDF4 engine, uncompressed).
Each figure is the median of interleaved repetitions; the ratio is to_mrv's
time over to_netcdf's (below 1: to_mrv is faster).

Run:  python bench/bench_write.py [--reps 5]
"""

import argparse
import os
import random
import tempfile
import time
import warnings

import numpy as np
import pandas as pd
import xarray as xr

import mrv


def dataset(nt=100, nl=5, nr=100, nc=200, seed=0):
    rng = np.random.default_rng(seed)
    lat = np.linspace(-49.5, 49.5, nr)
    lon = np.arange(nc) * 1.8
    air = (280 + 10 * rng.standard_normal((nt, nl, nr, nc))).astype(np.float32)
    sst = (15 + 5 * rng.standard_normal((nt, nr, nc))).astype(np.float32)
    ssh = rng.uniform(-1, 1, (nt, nr, nc)).astype(np.float32)
    return xr.Dataset(
        {"air": (("time", "lev", "lat", "lon"), air, {"units": "K"}),
         "sst": (("time", "lat", "lon"), sst, {"units": "degC"}),
         "ssh": (("time", "lat", "lon"), ssh, {"units": "m"})},
        coords={"time": pd.date_range("2001-01-01", periods=nt, freq="6H"),
                "lev": ("lev", np.linspace(1000.0, 200.0, nl, dtype=np.float32),
                        {"units": "hPa"}),
                "lat": ("lat", lat, {"units": "degrees_north"}),
                "lon": ("lon", lon, {"units": "degrees_east"})})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    ds = dataset()
    ds.load()
    with tempfile.TemporaryDirectory() as tmp:
        runs = {
            "to_mrv 1 byte": lambda: mrv.to_mrv(ds, os.path.join(tmp, "a.mrv"), compression=1),
            "to_mrv 2 bytes": lambda: mrv.to_mrv(ds, os.path.join(tmp, "b.mrv"), compression=2),
            "to_netcdf": lambda: ds.to_netcdf(os.path.join(tmp, "a.nc"), engine="netcdf4"),
        }
        times = {k: [] for k in runs}
        order = [k for k in runs for _ in range(args.reps)]
        random.Random(1).shuffle(order)
        for k in list(runs) + order:  # one warm-up each, then the measured runs
            t0 = time.perf_counter()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                runs[k]()
            times[k].append(time.perf_counter() - t0)
        med = {k: float(np.median(v[1:])) for k, v in times.items()}
        base = med["to_netcdf"]
        mb = sum(v.nbytes for v in ds.data_vars.values()) / 2**20
        print(f"data: {mb:.1f} MiB of float32 in {ds.sizes['time']} steps")
        for k, m in med.items():
            print(f"{k:16s} {m * 1000:8.1f} ms  ratio to to_netcdf {m / base:.2f}")


if __name__ == "__main__":
    main()
