"""A file read through the backend and written back in its own mode keeps
its codes: directly, and through a NetCDF or zarr copy on the way."""

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import mrv


def _air(nt=3):
    """An air-temperature-like grid: 5 levels of 100 x 200, a few points
    missing, values spread over some 60 K with level-to-level offsets."""
    rng = np.random.default_rng(3)
    lev = np.array([1000.0, 850.0, 700.0, 500.0, 300.0], np.float32)
    lat = np.linspace(-49.5, 49.5, 100)
    lon = np.arange(200) * 1.8
    base = 290 - 40 * np.abs(np.sin(np.radians(lat)))[None, None, :, None]
    air = (base - 6.5 * np.arange(5)[None, :, None, None]
           + 3 * rng.standard_normal((nt, 5, 100, 200))).astype(np.float32)
    air[:, :, :2, :5] = np.nan
    return xr.Dataset({"air": (("time", "lev", "lat", "lon"), air, {"units": "K"})},
                      coords={"time": pd.date_range("2001-01-01", periods=nt, freq="6H"),
                              "lev": ("lev", lev, {"units": "hPa"}),
                              "lat": ("lat", lat, {"units": "degrees_north"}),
                              "lon": ("lon", lon, {"units": "degrees_east"})})


def _codes(path):
    with mrv.open(path) as f:
        return [f.read_packed(t, i) for t in range(f.ntimes) for i in range(f.nvars)]


def _moved(a, b):
    return sum(int(np.sum(x.codes != y.codes)) for x, y in zip(_codes(a), _codes(b)))


def _same_file_content(a, b):
    for x, y in zip(_codes(a), _codes(b)):
        np.testing.assert_array_equal(x.codes, y.codes)
        np.testing.assert_array_equal(x.ga, y.ga)
        np.testing.assert_array_equal(x.gb, y.gb)


@pytest.mark.parametrize("mode", [1, 2])
@pytest.mark.parametrize("route", ["direct", "netcdf", "zarr"])
def test_rewriting_keeps_every_code(tmp_path, mode, route):
    first = tmp_path / "first.mrv"
    mrv.to_mrv(_air(), first, compression=mode)
    ds = xr.open_dataset(first, engine="mrv")
    if route == "netcdf":
        ds.to_netcdf(tmp_path / "copy.nc")
        ds = xr.open_dataset(tmp_path / "copy.nc")
    elif route == "zarr":
        ds.to_zarr(tmp_path / "copy.zarr")
        ds = xr.open_zarr(tmp_path / "copy.zarr")
    again = tmp_path / "again.mrv"
    mrv.to_mrv(ds, again, compression=mode)
    _same_file_content(first, again)
    back = xr.open_dataset(again, engine="mrv")
    xr.testing.assert_equal(back.air, xr.open_dataset(first, engine="mrv").air)


def test_without_the_packing_codes_move_and_a_subset_keeps_its_codes(tmp_path):
    first = tmp_path / "first.mrv"
    mrv.to_mrv(_air(), first)
    ds = xr.open_dataset(first, engine="mrv")
    bare = ds.copy()
    for k in [k for k in bare.air.attrs if k.startswith("mrv_packing_")]:
        del bare.air.attrs[k]
    mrv.to_mrv(bare, tmp_path / "bare.mrv")
    assert _moved(first, tmp_path / "bare.mrv") > 0  # repacking decoded values moves codes
    # A later part of the run keeps its codes: scales are found by step.
    mrv.to_mrv(ds.isel(time=slice(1, 3)), tmp_path / "part.mrv")
    with mrv.open(first) as a, mrv.open(tmp_path / "part.mrv") as b:
        for t in (1, 2):
            np.testing.assert_array_equal(a.read_packed(t, 0).codes,
                                          b.read_packed(t - 1, 0).codes)
    # Values off the lattice are packed afresh, to within a packing step.
    changed = ds.assign(air=ds.air + np.float32(0.3))
    changed.air.attrs.update(ds.air.attrs)
    mrv.to_mrv(changed, tmp_path / "changed.mrv")
    got = xr.open_dataset(tmp_path / "changed.mrv", engine="mrv").air.values
    want = changed.air.values
    step = ds.air.attrs["mrv_packing_step"]
    assert np.array_equal(np.isnan(got), np.isnan(want))
    assert np.nanmax(np.abs(got - want)) <= step * 1.01 + 1e-4
    # Another mode is packed afresh too.
    mrv.to_mrv(ds, tmp_path / "two.mrv", compression=2)
    with mrv.open(tmp_path / "two.mrv") as f:
        assert f.compress_mode == 2
