import os

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import mrv


@pytest.mark.parametrize("compression", [1, 2, 4])
@pytest.mark.parametrize("kind", ["depth", "height", "pressure"])
def test_round_trip_within_one_packing_step(tmp_path, make, kind, compression):
    src = make(kind=kind, nt=4)
    path = tmp_path / "rt.mrv"
    assert mrv.to_mrv(src, path, compression=compression) == [str(path)]
    back = xr.open_dataset(path, engine="mrv", lat_ascending=True).load()
    np.testing.assert_array_equal(back.time.values, src.time.values)
    np.testing.assert_allclose(back.lat.values, src.lat.values, rtol=1e-6)
    np.testing.assert_allclose(back.lon.values, src.lon.values, rtol=1e-6)
    zdim = [d for d in back.temp.dims if d not in ("time", "lat", "lon")][0]
    zsrc = [d for d in src.temp.dims if d not in ("time", "lat", "lon")][0]
    np.testing.assert_allclose(back[zdim].values, src[zsrc].values, rtol=1e-6)
    for name in ("temp", "ssh"):
        a, b = back[name].values, src[name].values
        assert np.array_equal(np.isnan(a), np.isnan(b))
        step = back[name].attrs["mrv_packing_step"]
        err = np.abs(a.astype(np.float64) - b)
        # Packing truncates to the step after moving every value up by an
        # absolute 0.0001, so a value comes back at most that far above and
        # one step below (float32 rounding aside).
        ulp = np.spacing(np.float32(np.nanmax(np.abs(b))))
        shift = 0.0 if compression == 4 else 1e-4
        assert np.nanmax(err) <= max(step, shift) + 2 * ulp, (np.nanmax(err), step)
        assert (step == 0) == (compression == 4)
        assert back[name].attrs["units"] == src[name].attrs["units"]


def test_fill_value_and_longitudes_east_to_west(tmp_path, make):
    src = make(holes=False).isel(lon=slice(None, None, -1))
    raw = src.temp.values.copy()
    raw[0, 0, 0, 0] = -999.0
    src["temp"] = (src.temp.dims, raw, {"units": "degC", "_FillValue": -999.0})
    mrv.to_mrv(src, tmp_path / "f.mrv", compression=4)
    back = xr.open_dataset(tmp_path / "f.mrv", engine="mrv", lat_ascending=True)
    assert back.lon.values[0] < back.lon.values[-1]
    got = back.temp.sortby("lon").values
    want = src.temp.sortby("lon").values
    assert np.isnan(got).sum() == 1
    np.testing.assert_array_equal(got[~np.isnan(got)], want[want != -999.0])


def _sized(make, axis, n):
    """A dataset with n entries along one axis and as little as possible elsewhere."""
    if axis == "levels":
        ds = make(nt=1, nr=2, nc=2, holes=False).isel(depth=[0])[["temp"]]
        return ds.reindex(depth=np.arange(1.0, n + 1.0).astype(np.float32)).fillna(1.0) \
            .assign_coords(depth=("depth", np.arange(1.0, n + 1, dtype=np.float32),
                                  {"units": "m", "positive": "down"}))
    if axis == "variables":
        ds = make(nt=1, nr=2, nc=2, holes=False)[["ssh"]]
        return xr.Dataset({f"v{i}": ds.ssh for i in range(n)})
    if axis == "steps":
        return make(nt=n, nr=2, nc=2, freq="1H", holes=False)[["ssh"]]
    if axis == "rows":
        return make(nt=1, nr=n, nc=2, holes=False)[["ssh"]]
    return make(nt=1, nr=2, nc=n, holes=False)[["ssh"]]


# Each refusal says what to do.
LIMITS = [
    ("variables", 30, "31 variables: an mrv file holds at most 30; select variables "
                      "(to_mrv(ds, path, variables=[...]) or ds[[...]])"),
    ("steps", 400, "401 time steps: an mrv file holds at most 400; give a path with a {} "
                   "placeholder"),
    ("rows", 400, "401 latitudes: an mrv file holds at most 400 rows; .sel a region "
                  "(ds.sel(lat=slice(...)))"),
    ("columns", 800, "801 longitudes: an mrv file holds at most 800 columns; .sel a region "
                     "(ds.sel(lon=slice(...)))"),
    ("levels", 100, "101 levels: an mrv file holds at most 100; .isel levels"),
]


@pytest.mark.parametrize("axis,limit,message", LIMITS)
def test_limits_checked_before_the_file_is_created(tmp_path, make, axis, limit, message):
    ok = tmp_path / "ok.mrv"
    mrv.to_mrv(_sized(make, axis, limit), ok)
    assert ok.exists()
    bad = tmp_path / "bad.mrv"
    with pytest.raises(mrv.MrvError) as e:
        mrv.to_mrv(_sized(make, axis, limit + 1), bad)
    assert message in str(e.value)
    assert str(e.value).count("\n") == 0  # one message for the one limit broken
    assert not bad.exists()


@pytest.mark.parametrize("change,message", [
    (lambda ds: ds.assign_coords(lat=ds.lat.copy(data=np.r_[ds.lat.values[:-1], 80.0])),
     "not evenly spaced"),
    (lambda ds: ds.assign_coords(time=pd.date_range("1949-12-31", periods=3, freq="D")),
     "1950 to 2049"),
    (lambda ds: ds.assign_coords(time=ds.time.values[[0, 2, 1]]), "not later than"),
    (lambda ds: ds.assign_coords(time=ds.time.values + np.timedelta64(500, "ms")),
     "whole seconds"),
    (lambda ds: ds.rename(temp="temperature", ssh="temperatur"), "name another variable"),
    (lambda ds: ds.drop_vars("time").isel(time=0), "no time axis"),
])
def test_unwritable_datasets_are_refused_with_a_clear_message(tmp_path, dataset, change, message):
    path = tmp_path / "x.mrv"
    with pytest.raises(mrv.MrvError, match=message):
        with pytest.warns(UserWarning) if "name another" in message else _nothing():
            mrv.to_mrv(change(dataset), path)
    assert not path.exists()


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def test_limits_broken_together_give_one_message_each(tmp_path, make):
    ds = _sized(make, "steps", 401).isel(lon=[0, 1] * 401)
    ds = ds.assign_coords(lon=ds.lon.copy(data=np.arange(802.0) * 0.1))
    with pytest.raises(mrv.MrvError) as e:
        mrv.to_mrv(ds, tmp_path / "x.mrv")
    assert str(e.value).splitlines() == [
        "401 time steps: an mrv file holds at most 400; give a path with a {} placeholder to "
        "write a numbered series",
        "802 longitudes: an mrv file holds at most 800 columns; .sel a region "
        "(ds.sel(lon=slice(...))) or coarsen the grid"]


def test_variable_without_time_is_written_at_every_step(tmp_path, make):
    src = make(nt=3)
    src["bottom"] = src.ssh.isel(time=0, drop=True) * 100
    src.bottom.attrs["units"] = "m"
    mrv.to_mrv(src, tmp_path / "s.mrv", compression=4)
    back = xr.open_dataset(tmp_path / "s.mrv", engine="mrv", lat_ascending=True)
    for t in range(3):
        np.testing.assert_array_equal(back.bottom.isel(time=t).values, src.bottom.values)
    with pytest.raises(mrv.MrvError, match="no variable 'salt'"):
        mrv.to_mrv(src, tmp_path / "t.mrv", variables=["temp", "salt"])


def test_long_run_needs_a_numbered_series(tmp_path, make):
    src = make(nt=9, nr=3, nc=3)
    with pytest.raises(mrv.MrvError, match="9 time steps: steps_per_file is 4; .* numbered series"):
        mrv.to_mrv(src, tmp_path / "one.mrv", steps_per_file=4)
    paths = mrv.to_mrv(src.chunk({"time": 2}), tmp_path / "s{}.mrv", steps_per_file=4)
    assert [mrv.open(p).ntimes for p in paths] == [4, 4, 1]
    later = mrv.to_mrv(src.chunk({"time": 3}), tmp_path / "d{}.mrv", steps_per_file=4,
                       compute=False)
    assert not list(tmp_path.glob("d*.mrv"))  # nothing written before compute
    # One delayed write per file, as xr.save_mfdataset gives them.
    import dask
    from dask.delayed import Delayed
    assert len(later) == 3 and all(isinstance(d, Delayed) for d in later)
    assert os.path.basename(later[1].compute()) == "d2.mrv"
    assert [os.path.basename(p) for p in tmp_path.glob("d*.mrv")] == ["d2.mrv"]
    assert [os.path.basename(p) for p in dask.compute(*later)] == ["d1.mrv", "d2.mrv", "d3.mrv"]
    eager = mrv.to_mrv(src, tmp_path / "e{}.mrv", steps_per_file=4)
    for a, b in zip(paths, eager):  # one dask task per file writes the same bytes
        assert open(a, "rb").read() == open(b, "rb").read()


def test_failed_creation_and_a_device_say_why(tmp_path, dataset):
    with pytest.raises(mrv.MrvError, match="folder.mrv': No such file or directory"):
        mrv.to_mrv(dataset, tmp_path / "no" / "such" / "folder.mrv")
    if os.path.exists("/dev/full"):  # a device cannot hold grids placed by seeking
        with pytest.raises(mrv.MrvError, match="cannot write '/dev/full': not a regular file"):
            mrv.to_mrv(dataset, "/dev/full")
        assert os.path.exists("/dev/full") and not os.path.isfile("/dev/full")
