import os
import pathlib

import numpy as np
import pytest
import xarray as xr

import mrv
from conftest import LEVELS

# kind: (dimension the backend gives, units, standard_name, positive)
CF_LEVELS = {
    "depth": ("depth", "m", "depth", "down"),
    "height": ("height", "km", "height", "up"),
    "pressure": ("plev", "hPa", "air_pressure", "down"),
}


@pytest.mark.parametrize("kind", sorted(CF_LEVELS))
def test_cf_dimensions_coordinates_and_attributes(tmp_path, make, kind):
    src = make(kind=kind)
    path = tmp_path / f"{kind}.mrv"
    mrv.to_mrv(src, path, compression=2)
    ds = xr.open_dataset(path, engine="mrv")
    dim, units, standard, positive = CF_LEVELS[kind]
    assert ds.temp.dims == ("time", dim, "lat", "lon")
    assert ds.ssh.dims == ("time", "lat", "lon")
    z = ds[dim]
    assert (z.attrs["units"], z.attrs["standard_name"], z.attrs["positive"]) == (
        units, standard, positive)
    # Levels come back with the values the user gave.
    np.testing.assert_allclose(np.sort(z.values), np.sort(LEVELS[kind][1]), rtol=1e-6)
    assert ds.lat.attrs["units"] == "degrees_north" and ds.lat.attrs["standard_name"] == "latitude"
    assert ds.lon.attrs["units"] == "degrees_east" and ds.lon.attrs["standard_name"] == "longitude"
    assert ds.time.dtype == np.dtype("datetime64[ns]") and ds.time.attrs["axis"] == "T"
    assert ds.lat.values[0] > ds.lat.values[-1]  # rows north to south as stored
    assert ds.temp.attrs["units"] == "degC"
    assert 0 < ds.temp.attrs["mrv_packing_step"] < 1e-3  # 2 bytes per point
    up = xr.open_dataset(path, engine="mrv", lat_ascending=True)
    np.testing.assert_array_equal(up.lat.values, ds.lat.values[::-1])
    np.testing.assert_array_equal(up.temp.values, ds.temp.values[:, :, ::-1, :])


def test_reading_touches_only_the_grids_indexed(tmp_path, make, monkeypatch):
    path = tmp_path / "lazy.mrv"
    mrv.to_mrv(make(nt=5), path)
    calls = []
    real = mrv.MrvFile.read_levels

    def counting(self, time, var, first=0, count=None, *args, **kw):
        calls.append((time, var, first, count))
        return real(self, time, var, first, count, *args, **kw)

    monkeypatch.setattr(mrv.MrvFile, "read_levels", counting)
    ds = xr.open_dataset(path, engine="mrv")
    assert calls == []
    # The file keeps levels from the lowest (the deepest) up: depth 1 of 4,
    # 15 m, is its level 2, and only that level is read.
    one = ds.temp.isel(time=3, depth=1, lat=slice(1, 4)).values
    assert calls == [(3, 0, 2, 1)] and one.shape == (3, 9)
    np.testing.assert_array_equal(one, ds.temp.values[3, 1, 1:4])
    calls.clear()
    ds.ssh.isel(time=[0, 4]).values
    assert calls == [(0, 1, 0, 1), (4, 1, 0, 1)]


def test_indexing_agrees_with_whole_grids(tmp_path, make):
    path = tmp_path / "idx.mrv"
    mrv.to_mrv(make(nt=4), path)
    ds = xr.open_dataset(path, engine="mrv")
    whole = ds.temp.values
    with mrv.open(path) as f:
        for t in range(4):  # depths shallowest first: the file's levels reversed
            np.testing.assert_array_equal(whole[t], f.read(t, "temp")[::-1])
    cases = [dict(time=1), dict(time=slice(1, 3), depth=[3, 0], lon=slice(None, None, 2)),
             dict(lat=-1, lon=[8, 2, 2]), dict(depth=2, time=[3, 1]), dict(lat=slice(3, 3)),
             dict(time=slice(2, 2)), dict(depth=slice(None, None, -1), lat=slice(-1, 0, -2))]
    for case in cases:
        np.testing.assert_array_equal(ds.temp.isel(**case).values,
                                      ds.temp.load().isel(**case).values)


def test_chunks_give_dask_arrays_and_series_combine_along_time(tmp_path, make):
    src = make(nt=10)
    paths = mrv.to_mrv(src, tmp_path / "run_{:02d}.mrv", steps_per_file=3)
    assert [pathlib.Path(p).name for p in paths] == [
        "run_01.mrv", "run_02.mrv", "run_03.mrv", "run_04.mrv"]
    one = xr.open_dataset(paths[0], engine="mrv", chunks={"time": 1})
    assert one.temp.chunks[0] == (1, 1, 1)
    ds = xr.open_mfdataset(str(tmp_path / "run_*.mrv"), engine="mrv", parallel=True)
    assert ds.temp.chunks is not None and ds.sizes["time"] == 10
    np.testing.assert_array_equal(ds.time.values, src.time.values)
    eager = np.concatenate([xr.open_dataset(p, engine="mrv").temp.values for p in paths])
    np.testing.assert_array_equal(ds.temp.values, eager)


def test_plot_of_a_field_saved_to_png(tmp_path, make):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    path = tmp_path / "plot.mrv"
    mrv.to_mrv(make(nr=20, nc=30), path)
    xr.open_dataset(path, engine="mrv").temp.isel(time=0, depth=0).plot()
    png = tmp_path / "temp.png"
    plt.savefig(png)
    plt.close("all")
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and png.stat().st_size > 5000


demo = os.environ.get("MRV_DEMO_DIR")


@pytest.mark.skipif(not demo, reason="MRV_DEMO_DIR (the output of ./dev demo) not set")
def test_demo_file_reads_as_its_netcdf_conversion():
    """The plug-in's file of the demo ocean gives what mrv2nc writes of it."""
    ds = xr.open_dataset(os.path.join(demo, "ocean.mrv"), engine="mrv", lat_ascending=True)
    nc = xr.open_dataset(os.path.join(demo, "ocean_back.nc"))
    # Beside mrv2nc's variables, the stored scales of each (mrv_scale: [ga, gb]).
    assert dict(ds.sizes) == dict(nc.sizes, mrv_scale=2)
    assert set(ds.data_vars) == set(nc.data_vars) | {f"{n}_mrv_scales" for n in nc.data_vars}
    for name in ("time", "depth", "lat", "lon"):
        np.testing.assert_array_equal(ds[name].values, nc[name].values)
        for att in ("units", "standard_name", "positive", "axis"):
            assert ds[name].attrs.get(att) == nc[name].attrs.get(att), (name, att)
    for name in nc.data_vars:
        np.testing.assert_array_equal(ds[name].values, nc[name].values)
        assert ds[name].attrs.get("units") == nc[name].attrs.get("units")


@pytest.mark.skipif(not demo, reason="MRV_DEMO_DIR (the output of ./dev demo) not set")
def test_demo_file_written_back_keeps_its_layout(tmp_path):
    """What the backend gives of the plug-in's file writes back with the same
    levels, level runs, times and grid, and values within one packing step."""
    src = os.path.join(demo, "ocean.mrv")
    ds = xr.open_dataset(src, engine="mrv")
    out = tmp_path / "again.mrv"
    mrv.to_mrv(ds, out)
    with mrv.open(src) as a, mrv.open(out) as b:
        assert [(v.name, v.nlevels, v.low_level) for v in a.variables] == \
            [(v.name, v.nlevels, v.low_level) for v in b.variables]
        np.testing.assert_array_equal(a.levels, b.levels)
        np.testing.assert_array_equal(a.times, b.times)
        assert (a.nrows, a.ncols) == (b.nrows, b.ncols)
        np.testing.assert_array_equal(a.projection_args, b.projection_args)
        for i in range(a.nvars):
            x, y = a.read(5, i), b.read(5, i)
            assert np.array_equal(np.isnan(x), np.isnan(y))
            step = ds[a.variables[i].name].attrs["mrv_packing_step"]
            assert np.nanmax(np.abs(x - y)) <= max(step, 1e-4) * 1.001


@pytest.mark.skipif(not demo, reason="MRV_DEMO_DIR (the output of ./dev demo) not set")
@pytest.mark.parametrize("page", ["README.md", "docs/python.md"])
def test_the_documented_example_runs_and_draws(tmp_path, monkeypatch, page):
    """The ten-line example of the README and of docs/python.md, run as it
    stands on the demo ocean, leaves its picture and its half-year file in
    build/."""
    import matplotlib
    matplotlib.use("Agg")
    page = pathlib.Path(__file__).resolve().parents[2] / page
    text = page.read_text()
    code = text.split("```python\n", 1)[1].split("```", 1)[0]
    assert len(code.strip().splitlines()) <= 10
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "demo").symlink_to(os.path.abspath(demo))
    monkeypatch.chdir(tmp_path)
    exec(compile(code, str(page), "exec"), {})
    assert sorted(p.name for p in tmp_path.iterdir()) == ["build"]  # nothing at the top
    assert (tmp_path / "build" / "temp.png").read_bytes()[:4] == b"\x89PNG"
    assert xr.open_dataset(tmp_path / "build" / "half_year.mrv",
                           engine="mrv").sizes["time"] == 6
