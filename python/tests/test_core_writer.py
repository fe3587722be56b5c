"""to_mrv writes through the converter core: the same file as nc2mrv's of the
same NetCDF file, values handed a step at a time, data the format cannot
hold refused by name, calendars stored by the core's rule and read back by
its inverse, stored scales kept."""

import os
import subprocess
import warnings

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import mrv
from test_faults import _nc2mrv
from test_lossless import _air, _codes, _same_file_content

NT, NL, NY, NX = 4, 3, 5, 6


def _packed_polar(path, calendar="noleap"):
    """A NetCDF file as a model writes one: an int16 temperature packed with
    scale_factor and add_offset on pressure levels of a polar stereographic
    grid in metres, a float mask without time, times in `calendar`."""
    import netCDF4
    rng = np.random.default_rng(7)
    with netCDF4.Dataset(path, "w") as d:
        d.createDimension("time", None)
        for name, n in (("lev", NL), ("y", NY), ("x", NX)):
            d.createDimension(name, n)
        t = d.createVariable("time", "f8", ("time",))
        t.units, t.calendar, t.standard_name = "days since 2001-01-01 00:00:00", calendar, "time"
        t[:] = [57.5, 58.0, 59.25, 60.0]
        lev = d.createVariable("lev", "f8", ("lev",))
        lev.units, lev.positive, lev.standard_name = "hPa", "down", "air_pressure"
        lev[:] = [1000.0, 850.0, 500.0]
        for name, first, std in (("y", -1000000.0, "projection_y_coordinate"),
                                 ("x", 100000.0, "projection_x_coordinate")):
            c = d.createVariable(name, "f8", (name,))
            c.units, c.standard_name = "m", std
            c[:] = first + 25000.0 * np.arange(len(d.dimensions[name]))
        crs = d.createVariable("crs", "i4", ())
        crs.setncatts({"grid_mapping_name": "polar_stereographic",
                       "straight_vertical_longitude_from_pole": -45.0,
                       "latitude_of_projection_origin": 90.0, "standard_parallel": 70.0,
                       "false_easting": 0.0, "false_northing": 0.0,
                       "earth_radius": 6371000.0})
        ta = d.createVariable("ta", "i2", ("time", "lev", "y", "x"), fill_value=-32767)
        ta.setncatts({"units": "K", "scale_factor": 0.01, "add_offset": 250.0,
                      "grid_mapping": "crs"})
        ta.set_auto_maskandscale(False)
        codes = rng.integers(-3000, 3000, (NT, NL, NY, NX)).astype(np.int16)
        codes[1, 0, 2, 3] = -32767
        ta[:] = codes
        mask = d.createVariable("mask", "f4", ("y", "x"))
        mask.setncatts({"units": "1", "grid_mapping": "crs"})
        mask[:] = (np.add.outer(np.arange(NY), np.arange(NX)) % 2).astype(np.float32)


def _run_nc2mrv(nc, out, *args):
    exe = _nc2mrv()
    assert exe, "nc2mrv is installed beside the library"
    r = subprocess.run([exe, str(nc), "-o", str(out), *args], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stderr


def _open(nc, **kw):
    with warnings.catch_warnings():  # xarray's notes on other calendars
        warnings.simplefilter("ignore")
        return xr.open_dataset(nc, **kw)


@pytest.mark.parametrize("compression", [1, 2, 4])
@pytest.mark.parametrize("opened", ["decoded", "undecoded", "dask"])
def test_the_same_dataset_gives_nc2mrvs_file(tmp_path, compression, opened):
    nc = tmp_path / "ta.nc"
    _packed_polar(nc)
    _run_nc2mrv(nc, tmp_path / "nc.mrv", "--bytes", str(compression))
    kw = {"decoded": {}, "undecoded": {"mask_and_scale": False},
          "dask": {"chunks": {"time": 1}}}[opened]
    ds = _open(nc, **kw)
    with pytest.warns(UserWarning, match="noleap calendar") as said:
        mrv.to_mrv(ds, tmp_path / "py.mrv", compression=compression)
    assert len([w for w in said if "calendar" in str(w.message)]) == 1
    assert (tmp_path / "py.mrv").read_bytes() == (tmp_path / "nc.mrv").read_bytes()
    with mrv.open(tmp_path / "py.mrv") as f:
        assert f.projection == 3  # not a latitude-longitude grid of metres


def test_a_lambert_grid_in_metres_is_projected(tmp_path):
    """A Lambert conformal dataset in metres, as a regional model writes it,
    is written on its projection, as nc2mrv writes it."""
    x = -1200000.0 + 12000.0 * np.arange(10)
    y = -800000.0 + 12000.0 * np.arange(8)
    ds = xr.Dataset(
        {"t": (("time", "y", "x"), np.arange(2 * 8 * 10, dtype=np.float32).reshape(2, 8, 10),
               {"units": "K", "grid_mapping": "crs"}),
         "crs": ((), 0, {"grid_mapping_name": "lambert_conformal_conic",
                         "standard_parallel": [33.0, 45.0],
                         "longitude_of_central_meridian": -97.0,
                         "latitude_of_projection_origin": 40.0, "earth_radius": 6371000.0})},
        coords={"time": pd.date_range("2020-01-01", periods=2, freq="6H"),
                "x": ("x", x, {"units": "m", "standard_name": "projection_x_coordinate"}),
                "y": ("y", y, {"units": "m", "standard_name": "projection_y_coordinate"})})
    mrv.to_mrv(ds, tmp_path / "py.mrv", compression=4)
    ds.to_netcdf(tmp_path / "l.nc")
    _run_nc2mrv(tmp_path / "l.nc", tmp_path / "nc.mrv", "--bytes", "4")
    assert (tmp_path / "py.mrv").read_bytes() == (tmp_path / "nc.mrv").read_bytes()
    with mrv.open(tmp_path / "py.mrv") as f:
        assert f.projection == 2


def test_a_dask_array_is_computed_a_step_at_a_time(tmp_path):
    """Each step is computed once, while the file is being written (never
    the whole array before it)."""
    import dask
    import dask.array as da
    computed = []
    out = tmp_path / "out"
    out.mkdir()

    def step(k):
        computed.append((k, [p for p in os.listdir(out) if p.startswith(".")]))
        return np.full((1, 4, 5), float(k), np.float32)

    steps = [da.from_delayed(dask.delayed(step)(k), (1, 4, 5), np.float32) for k in range(6)]
    ds = xr.Dataset({"v": (("time", "lat", "lon"), da.concatenate(steps), {"units": "1"})},
                    coords={"time": pd.date_range("2020-01-01", periods=6, freq="D"),
                            "lat": ("lat", np.arange(4.0), {"units": "degrees_north"}),
                            "lon": ("lon", np.arange(5.0), {"units": "degrees_east"})})
    mrv.to_mrv(ds, out / "v.mrv", compression=4)
    assert sorted(k for k, _ in computed) == list(range(6))
    assert all(temporary for _, temporary in computed)  # the file was open each time
    back = xr.open_dataset(out / "v.mrv", engine="mrv")
    np.testing.assert_array_equal(back.v.values[:, 0, 0], np.arange(6.0))


@pytest.mark.parametrize("make,message", [
    (lambda n: pd.date_range("2001-01-01", periods=n * 4 * 5, freq="H").values.reshape(n, 4, 5),
     "variable 'bad' holds dates"),
    (lambda n: np.full((n, 4, 5), "a"), "variable 'bad' holds texts"),
    (lambda n: np.ones((n, 4, 5), np.complex64), "variable 'bad' holds complex values"),
])
def test_data_the_format_cannot_hold_is_refused_by_name(tmp_path, make, message):
    ds = _small()
    ds["bad"] = (("time", "lat", "lon"), make(ds.sizes["time"]))
    with pytest.raises(mrv.MrvError, match=message):
        mrv.to_mrv(ds, tmp_path / "x.mrv")
    assert not list(tmp_path.iterdir())


def _small(nt=2):
    return xr.Dataset(
        {"v": (("time", "lat", "lon"), np.arange(nt * 20, dtype=np.float32).reshape(nt, 4, 5),
               {"units": "1"})},
        coords={"time": pd.date_range("2020-01-01", periods=nt, freq="D"),
                "lat": ("lat", np.arange(4.0), {"units": "degrees_north"}),
                "lon": ("lon", np.arange(5.0), {"units": "degrees_east"})})


def test_values_of_1e30_or_more_are_said(tmp_path):
    ds = _small()
    ds.v[0, 0, 0] = 1e31
    ds.v[1, 2, 3] = 5e30
    ds.v[1, 2, 4] = np.nan  # missing already: not counted
    with pytest.warns(UserWarning, match="'v': 2 values of 1e30 or more are stored as missing, "
                                         "the format's mark"):
        mrv.to_mrv(ds, tmp_path / "h.mrv", compression=4)
    back = xr.open_dataset(tmp_path / "h.mrv", engine="mrv", lat_ascending=True)
    assert int(np.isnan(back.v.values).sum()) == 3


@pytest.mark.parametrize("calendar,days,stamps,first", [
    ("noleap", [58.0, 59.5, 364.0], ["2001-02-28", "2001-03-01T12", "2001-12-31"], "2001-02-28"),
    ("360_day", [58.0, 59.5, 359.0], ["2001-02-28", "2001-03-01T12", "2001-12-31"],
     "2001-02-29"),
    ("all_leap", [58.0, 59.5, 60.0], ["2001-02-28", "2001-02-28T18", "2001-03-01"],
     "2001-02-28"),
    ("julian", [58.0, 59.5, 60.0], ["2001-02-28", "2001-03-01T12", "2001-03-02"], "2001-02-28"),
])
def test_other_calendars_are_stored_by_the_core_and_read_back(tmp_path, calendar, days, stamps,
                                                              first):
    ds = _small(3).assign_coords(time=xr.Variable(
        "time", days, {"units": "days since 2001-01-01", "calendar": calendar}))
    ds = xr.decode_cf(ds) if calendar != "julian" else ds  # numbers or dates alike
    with pytest.warns(UserWarning, match=f"{calendar} calendar") as said:
        mrv.to_mrv(ds, tmp_path / "c.mrv")
    assert len(said) == 1
    assert "open_dataset(..., calendar=" in str(said[0].message)
    with mrv.open(tmp_path / "c.mrv") as f:
        np.testing.assert_array_equal(f.times, np.array(stamps, dtype="datetime64[s]"))
    back = xr.open_dataset(tmp_path / "c.mrv", engine="mrv", calendar=calendar,
                           decode_times=False)
    assert back.time.attrs["calendar"] == calendar
    np.testing.assert_array_equal(back.time.values, (np.array(days) - days[0]) * 86400)
    assert back.time.attrs["units"] == f"seconds since {first} 00:00:00"
    dated = xr.open_dataset(tmp_path / "c.mrv", engine="mrv", calendar=calendar)
    assert dated.time.values[0].calendar == calendar  # the dates of that calendar


def _with_carried_scales(path):
    """The dataset of an mrv file with its scales carried as data variables
    (<var>_mrv_scales, [ga, gb] per step and level) made here from the
    library's own reading of them, whatever the backend gives."""
    ds = xr.open_dataset(path, engine="mrv")
    with mrv.open(path) as f:
        for i, v in enumerate(f.variables):
            ga, gb = f.read_scales(i)
            da = ds[v.name]
            dims = tuple(d for d in da.dims if d not in da.dims[-2:]) + ("mrv_scale",)
            scales = np.stack([ga.reshape(f.ntimes, -1), gb.reshape(f.ntimes, -1)], -1)
            if len(dims) == 2:
                scales = scales[:, 0, :]
            ds[f"{v.name}_mrv_scales"] = xr.Variable(dims, scales.astype(np.float64),
                                                     {"mrv_role": "scales"})
            # Only the packing mode stays an attribute: the scales are data.
            for k in [k for k in da.attrs if k.startswith("mrv_packing_") and
                      k != "mrv_packing_mode"]:
                del ds[v.name].attrs[k]
    return ds


@pytest.mark.parametrize("route", ["direct", "netcdf"])
def test_scales_carried_as_variables_keep_every_code(tmp_path, route):
    first = tmp_path / "first.mrv"
    src = _air()
    src["sfc"] = src.air.isel(lev=0, drop=True) + np.float32(1.0)
    mrv.to_mrv(src, first)
    ds = _with_carried_scales(first)
    if route == "netcdf":
        ds.to_netcdf(tmp_path / "copy.nc")
        ds = xr.open_dataset(tmp_path / "copy.nc")
    again = tmp_path / "again.mrv"
    mrv.to_mrv(ds, again)
    _same_file_content(first, again)
    with mrv.open(again) as f:
        assert [v.name for v in f.variables] == ["air", "sfc"]  # the scales are no variables
    # Without them the codes move.
    mrv.to_mrv(ds.drop_vars(["air_mrv_scales", "sfc_mrv_scales"]), tmp_path / "bare.mrv")
    moved = sum(int(np.sum(a.codes != b.codes))
                for a, b in zip(_codes(first), _codes(tmp_path / "bare.mrv")))
    assert moved > 0


def test_names_the_file_cannot_hold_are_said_once(tmp_path):
    ds = _small()
    ds.v.attrs.update(long_name="a value", standard_name="sea_surface_height")
    ds["w"] = ds.v.copy()
    ds.w.attrs = {"long_name": "another"}
    with pytest.warns(UserWarning) as said:
        mrv.to_mrv(ds, tmp_path / "n.mrv")
    named = [str(w.message) for w in said if "long_name" in str(w.message)]
    assert named == ["an mrv file holds no long_name or standard_name; not written: 'v' "
                     "long_name 'a value', 'v' standard_name 'sea_surface_height', 'w' long_name "
                     "'another'"]


def test_a_file_without_levels_is_written_back_without_levels(tmp_path):
    first = tmp_path / "first.mrv"
    mrv.to_mrv(_small(), first)
    again = tmp_path / "again.mrv"
    mrv.to_mrv(xr.open_dataset(first, engine="mrv"), again)
    with mrv.open(first) as a, mrv.open(again) as b:
        assert a.vertical_system == b.vertical_system == 0
        np.testing.assert_array_equal(a.levels, b.levels)
    _same_file_content(first, again)


def test_widths_come_from_the_core():
    from mrv import _convert
    assert (_convert.name_width(), _convert.units_width()) == (9, 19)


@pytest.mark.parametrize("case", ["polar_north", "lambert2", "rotated", "polar_mismatch"])
def test_projected_netcdf_files_and_their_latitudes(tmp_path, case):
    """The converter tests' projected files (made with PROJ's points as 2-D
    latitudes and longitudes): the same file as nc2mrv's, or, where the
    latitudes disagree with the mapping, the same refusal."""
    import sys
    maker = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "convert",
                         "make_projected.py")
    nc = tmp_path / f"{case}.nc"
    subprocess.run([sys.executable, maker, case, str(nc)], check=True)
    exe = _nc2mrv()
    r = subprocess.run([exe, str(nc), "-o", str(tmp_path / "nc.mrv")], capture_output=True,
                       text=True)
    ds = _open(nc)
    if r.returncode:
        with pytest.raises(mrv.MrvError) as e:
            mrv.to_mrv(ds, tmp_path / "py.mrv")
        assert r.stderr == f"nc2mrv: {nc}: {e.value}\n"
        assert not (tmp_path / "py.mrv").exists()
        return
    mrv.to_mrv(ds, tmp_path / "py.mrv")
    assert (tmp_path / "py.mrv").read_bytes() == (tmp_path / "nc.mrv").read_bytes()


def test_a_variable_on_another_grid_is_skipped_or_refused_as_by_nc2mrv(tmp_path):
    ds = _small()
    ds["b"] = (("time", "lat2", "lon2"), np.ones((2, 3, 3), np.float32))
    ds = ds.assign_coords(lat2=("lat2", np.arange(3.0), {"units": "degrees_north"}),
                          lon2=("lon2", np.arange(3.0), {"units": "degrees_east"}))
    with pytest.warns(UserWarning, match=r"skipped: 'b' lies on another grid \(3 x 3 points\) "
                                         r"than 'v' \(5 x 4\)"):
        mrv.to_mrv(ds, tmp_path / "g.mrv")
    with mrv.open(tmp_path / "g.mrv") as f:
        assert [v.name for v in f.variables] == ["v"]
    with pytest.raises(mrv.MrvError, match="an mrv file holds one grid: export them into "
                                           "separate files"):
        mrv.to_mrv(ds, tmp_path / "h.mrv", variables=["v", "b"])
    assert not (tmp_path / "h.mrv").exists()


def test_a_lazily_opened_file_is_written_back_a_step_at_a_time(tmp_path):
    """A file opened without dask is read a step at a time while it is
    written back: the memory taken stays near one step's, not the whole
    variable's (15 MiB here)."""
    import tracemalloc
    first = tmp_path / "first.mrv"
    mrv.to_mrv(_air(nt=40), first)
    ds = xr.open_dataset(first, engine="mrv")
    whole = ds.air.nbytes
    tracemalloc.start()
    try:
        mrv.to_mrv(ds, tmp_path / "again.mrv")
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < whole / 4, (peak, whole)
    _same_file_content(first, tmp_path / "again.mrv")


def test_values_kept_at_the_files_missing_value_stay_missing(tmp_path):
    """keep_missing=True gives the file's missing value with a _FillValue in
    the encoding: written back, those points are missing again, without a
    word about values of 1e30 or more."""
    first = tmp_path / "first.mrv"
    mrv.to_mrv(_air(), first)
    ds = xr.open_dataset(first, engine="mrv", keep_missing=True)
    assert np.sum(ds.air.values == np.float32(1e35)) > 0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        mrv.to_mrv(ds, tmp_path / "again.mrv")
    _same_file_content(first, tmp_path / "again.mrv")


def test_a_mapping_given_only_as_crs_wkt_is_read_as_nc2mrv_reads_it(tmp_path):
    """A Lambert grid as GDAL writes it (x/y in metres, the mapping a crs_wkt
    alone): projected by the core through PROJ, the same file as nc2mrv's."""
    cdl = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "convert",
                       "gdal_lambert.cdl")
    nc = tmp_path / "gdal.nc"
    subprocess.run(["ncgen", "-o", str(nc), cdl], check=True)
    # A dated step, as to_mrv needs one.
    ds = _open(nc).expand_dims(time=[np.datetime64("2020-01-01")])
    nc2 = tmp_path / "dated.nc"
    ds.to_netcdf(nc2)
    _run_nc2mrv(nc2, tmp_path / "nc2.mrv")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the ellipsoid taken as the sphere, said by the core
        mrv.to_mrv(_open(nc2), tmp_path / "py.mrv")
    assert (tmp_path / "py.mrv").read_bytes() == (tmp_path / "nc2.mrv").read_bytes()
    with mrv.open(tmp_path / "py.mrv") as f:
        assert f.projection == 2
