"""The reading engine as xarray users meet it: every index reads only what it
selects, straight into the result; the stored scales travel along time with
the data; undated and damaged steps; errors as Python's; the encoding."""

import os
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import mrv
from mrv import _lib


def _read_all(path, name, lat_ascending=False):
    """Every grid of a variable read one by one with mrv.open, in the
    backend's order (depth levels shallowest first)."""
    with mrv.open(path) as f:
        grids = np.stack([f.read(t, name, keep_missing=False) for t in range(f.ntimes)])
        if f.level_units == "km" and f.levels.max() <= 0:
            grids = grids[:, ::-1]
    if lat_ascending:
        grids = grids[..., ::-1, :]
    return grids


KEYS = [
    {},
    {"time": 1},
    {"time": [2, 0], "depth": 0},
    {"depth": slice(1, 3)},
    {"depth": [3, 0, 1]},
    {"time": 0, "depth": 2, "lat": slice(1, 5), "lon": [0, 8, 3]},
    {"lat": slice(None, None, -2)},
    {"lon": 4, "depth": [2, 3]},
]


@pytest.mark.parametrize("compression", [1, 2, 4])
@pytest.mark.parametrize("lat_ascending", [False, True])
def test_every_index_gives_what_the_grids_hold(tmp_path, make, compression, lat_ascending):
    path = tmp_path / "e.mrv"
    mrv.to_mrv(make(nt=3), path, compression=compression)
    ds = xr.open_dataset(path, engine="mrv", lat_ascending=lat_ascending)
    whole = _read_all(path, "temp", lat_ascending)
    values = ds.temp.values
    assert values.flags.c_contiguous and values.dtype == np.float32
    np.testing.assert_array_equal(values, whole)
    for key in KEYS:
        got = ds.temp.isel(key).values
        want = xr.DataArray(whole, dims=ds.temp.dims).isel(key).values
        np.testing.assert_array_equal(got, want, err_msg=str(key))
    np.testing.assert_array_equal(ds.ssh.values, _read_all(path, "ssh", lat_ascending)[:, 0])
    # keep_missing: the file's missing value where NaN was, the values elsewhere.
    kept = xr.open_dataset(path, engine="mrv", keep_missing=True,
                           lat_ascending=lat_ascending).temp.isel(time=1, lat=[0, 5]).values
    nan = np.isnan(whole[1][:, [0, 5]])
    assert nan.any() and np.all(kept[nan] == _lib.MISSING_VALUE)
    np.testing.assert_array_equal(kept[~nan], whole[1][:, [0, 5]][~nan])


def test_one_level_costs_one_level(tmp_path):
    """isel(time=0, <level>=0).load() of a 400 x 800 x 40 grid: the memory the
    process gains stays near the selection's 1.2 MiB, far below the grid's
    51 MiB."""
    nl = 40
    path = tmp_path / "deep.mrv"
    data = np.random.default_rng(0).standard_normal((1, nl, 400, 800), dtype=np.float32)
    ds = xr.Dataset({"f": (("time", "lev", "lat", "lon"), data)},
                    coords={"time": pd.date_range("2001-01-01", periods=1),
                            "lev": ("lev", np.arange(1.0, nl + 1),
                                    {"units": "km", "positive": "up", "axis": "Z"}),
                            "lat": ("lat", np.linspace(-89.5, 89.5, 400),
                                    {"units": "degrees_north"}),
                            "lon": ("lon", np.arange(800) * 0.45, {"units": "degrees_east"})})
    mrv.to_mrv(ds, path)
    del ds, data
    script = f"""
import numpy as np, xarray as xr, mrv
def kib(field):
    with open("/proc/self/status") as fh:
        return int(next(x for x in fh if x.startswith(field)).split()[1])
ds = xr.open_dataset({str(path)!r}, engine="mrv")
ds.lat.values, ds.time.values  # no grid is read before the selection
with open("/proc/self/clear_refs", "w") as fh:
    fh.write("5")  # the peak (VmHWM) starts again from the memory in use
before = kib("VmRSS:")
one = ds.f.isel(time=0, height=0).load()
grew = (kib("VmHWM:") - before) * 1024
with mrv.open({str(path)!r}) as f:
    assert np.array_equal(one.values, f.read(0, 0)[0])
print(grew, one.nbytes)
"""
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                       check=True)
    grew, nbytes = (int(x) for x in r.stdout.split())
    assert nbytes == 400 * 800 * 4
    assert grew < 4 * nbytes, (grew, nbytes)


def test_opening_reads_no_grid(tmp_path, make):
    """Opening 400 steps of 30 variables reads the header only: no grid's
    scales, values or stamps beyond it."""
    src = make(nt=400, nr=4, nc=5, holes=False, freq="1H")[["ssh"]]
    src = xr.Dataset({f"v{i}": src.ssh for i in range(30)})
    path = tmp_path / "many.mrv"
    mrv.to_mrv(src, path)
    with mrv.open(path) as f:
        first = f._p.contents.FirstGridPos
    xr.open_dataset(path, engine="mrv").close()  # the first open imports what it needs

    def rchar(field="rchar"):
        with open("/proc/self/io") as fh:
            return int(fh.read().split(f"{field}: ")[1].split()[0])

    before, calls = rchar(), rchar("syscr")
    ds = xr.open_dataset(path, engine="mrv")
    read, calls = rchar() - before, rchar("syscr") - calls
    assert read < first + 8192, (read, first)
    assert calls < 50, calls  # the header's 2,000 items come in a few reads
    # The scales are read when they are read, and only those asked for.
    before = rchar()
    one = ds.v7_mrv_scales.isel(time=[3, 399]).values
    assert rchar() - before < 4096
    with mrv.open(path) as f:
        for j, t in enumerate((3, 399)):
            ga, gb = f.read_step_scales(t, 7)
            np.testing.assert_array_equal(one[j], np.float64([ga[0], gb[0]]))
    ds.close()


def test_scales_travel_along_time_and_a_series_keeps_its_codes(tmp_path, make):
    """A series opened with open_mfdataset carries the scales of every step
    of every file, and written back keeps every code."""
    src = make(nt=6, seed=4)
    (tmp_path / "in").mkdir()
    paths = mrv.to_mrv(src, tmp_path / "in" / "run_{}.mrv", steps_per_file=2)
    ds = xr.open_mfdataset(str(tmp_path / "in" / "run_*.mrv"), engine="mrv")
    sc = ds.temp_mrv_scales
    assert sc.dims == ("time", "depth", "mrv_scale") and sc.dtype == np.float64
    assert sc.attrs["mrv_role"] == "scales" and "mrv_scale" not in ds.coords
    assert ds.ssh_mrv_scales.dims == ("time", "mrv_scale")
    want_t, want_s = [], []
    for p in paths:
        with mrv.open(p) as f:
            for t in range(f.ntimes):
                ga, gb = f.read_step_scales(t, "temp")
                want_s.append(np.stack([ga, gb], axis=-1)[::-1])  # depths shallowest first
                want_t.append(f.times[t])
    np.testing.assert_array_equal(sc.values, np.stack(want_s).astype(np.float64))
    np.testing.assert_array_equal(ds.time.values, np.array(want_t, dtype="datetime64[ns]"))
    np.testing.assert_array_equal(
        ds.temp.values, np.concatenate([_read_all(p, "temp") for p in paths]))
    # The steps of February of a series are not packed afresh on re-writing.
    (tmp_path / "out").mkdir()
    again = mrv.to_mrv(ds, tmp_path / "out" / "run_{}.mrv", steps_per_file=2)
    for a, b in zip(paths, again):
        with mrv.open(a) as fa, mrv.open(b) as fb:
            for t in range(fa.ntimes):
                for i in range(fa.nvars):
                    x, y = fa.read_packed(t, i), fb.read_packed(t, i)
                    np.testing.assert_array_equal(x.codes, y.codes)
                    np.testing.assert_array_equal(x.ga, y.ga)
    # A variable dropped at open takes its scales along.
    kept = xr.open_dataset(paths[0], engine="mrv", drop_variables=["temp"])
    assert set(kept.data_vars) == {"ssh", "ssh_mrv_scales"}
    # The scales are not written as a variable of their own.
    with mrv.open(again[0]) as f:
        assert [v.name for v in f.variables] == ["temp", "ssh"]


def _stamped_file(path, stamps):
    """A 2 x 3 file of one variable whose steps carry the given (date, time)
    stamps: written with dated steps, then its header's stamp items set (the
    library writes no undated or damaged stamps itself)."""
    n = len(stamps)
    ds = xr.Dataset({"f": (("time", "lat", "lon"), np.ones((n, 2, 3), np.float32))},
                    coords={"time": pd.date_range("1996-01-01", periods=n),
                            "lat": ("lat", [49.0, 50.0], {"units": "degrees_north"}),
                            "lon": ("lon", [10.0, 11.0, 12.0], {"units": "degrees_east"})})
    mrv.to_mrv(ds, path)
    data = bytearray(path.read_bytes())
    for tag, k in ((1011, 0), (1010, 1)):  # the date and time stamp items
        for t, stamp in enumerate(stamps):
            item = np.array([tag, 8, t], ">i4").tobytes()
            at = data.index(item) + len(item)
            data[at:at + 4] = np.array([stamp[k]], ">i4").tobytes()
    path.write_bytes(bytes(data))


def test_undated_steps(tmp_path):
    every = tmp_path / "none.mrv"
    _stamped_file(every, [(0, 0)] * 3)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # steps without any date say nothing
        ds = xr.open_dataset(every, engine="mrv")
    np.testing.assert_array_equal(ds.time.values, [1, 2, 3])
    assert ds.time.attrs["axis"] == "T" and "units" not in ds.time.attrs
    assert ds.f.shape == (3, 2, 3)

    some = tmp_path / "some.mrv"
    _stamped_file(some, [(96001, 120000), (0, 0), (96003, 0)])
    with pytest.warns(mrv.MrvWarning) as caught:
        ds = xr.open_dataset(some, engine="mrv")
    caught = [w for w in caught if not issubclass(w.category, DeprecationWarning)]
    assert len(caught) == 1, [str(w.message) for w in caught]
    assert "step(s) 2 have no date" in str(caught[0].message)
    t = ds.time.values
    assert t[0] == np.datetime64("1996-01-01T12:00") and np.isnat(t[1])
    assert t[2] == np.datetime64("1996-01-03T00:00")


@pytest.mark.parametrize("stamp", [(96400, 0), (96001, 126000), (96001, 120075),
                                   (-2128741, 0), (100001, 0)])
def test_a_damaged_stamp_is_refused_by_its_step(tmp_path, stamp):
    path = tmp_path / "bad.mrv"
    _stamped_file(path, [(96001, 0), stamp, (96003, 0)])
    with pytest.raises(mrv.MrvError, match=f"step 2 has a damaged date and time stamp "
                                           f"\\(date {stamp[0]}, time {stamp[1]}\\)"):
        xr.open_dataset(path, engine="mrv")


def test_errors_are_pythons(tmp_path, written):
    path, ds = written
    with pytest.raises(FileNotFoundError) as e:
        mrv.to_mrv(ds, tmp_path / "no" / "such" / "folder.mrv")
    assert isinstance(e.value, mrv.MrvError) and e.value.errno == 2
    assert "No such file or directory" in str(e.value)
    (tmp_path / "dir.mrv").mkdir()
    with pytest.raises(IsADirectoryError):
        mrv.to_mrv(ds, tmp_path / "dir.mrv")
    data = path.read_bytes()
    for name, content in (("empty.mrv", b""), ("garbage.mrv", os.urandom(3000)),
                          ("cut.mrv", data[:40])):
        bad = tmp_path / name
        bad.write_bytes(content)
        with pytest.raises(OSError, match="not a readable mrv file"):
            xr.open_dataset(bad, engine="mrv")
    # A file cut inside its grids opens; the grids it lacks fail as OSErrors.
    cut = tmp_path / "grids_cut.mrv"
    cut.write_bytes(data[:-60])
    opened = xr.open_dataset(cut, engine="mrv")
    with pytest.raises(OSError, match="step 3, variable ssh: grid not read"):
        opened.ssh.values
    opened.close()


def test_encoding_gives_source_and_original_shape_as_netcdf4(tmp_path, written):
    path, src = written
    nc = tmp_path / "same.nc"
    src.to_netcdf(nc)
    with xr.open_dataset(nc, engine="netcdf4") as theirs, \
            xr.open_dataset(path, engine="mrv") as ours:
        for name in ("temp", "ssh"):
            for key in ("source", "original_shape"):
                assert key in theirs[name].encoding
            assert ours[name].encoding["source"] == os.path.abspath(path)
            assert theirs[name].encoding["source"] == os.path.abspath(nc)
            assert ours[name].encoding["original_shape"] == ours[name].shape
            assert theirs[name].encoding["original_shape"] == theirs[name].shape
        assert ours.encoding["source"] == os.path.abspath(path)
        # A subset keeps the shape it came from, as netCDF4's does.
        assert ours.temp.isel(time=0).encoding["original_shape"] == ours.temp.shape


def test_one_version_for_the_library_and_the_package():
    import importlib.metadata
    assert mrv.__version__ == _lib.VERSION
    assert importlib.metadata.version("mrv") == _lib.VERSION
    header = os.path.join(os.path.dirname(__file__), "..", "..", "filelib", "mrv.h")
    if os.path.exists(header):
        with open(header) as fh:
            line = next(x for x in fh if x.startswith("#define MRV_VERSION_STRING"))
        assert line.split('"')[1] == mrv.__version__

