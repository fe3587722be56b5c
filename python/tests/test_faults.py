"""Faults a scientist met using the package from the README: packed
integers, replaced files, surface fields, fine grids, names, errors."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
import xarray as xr

import mrv


def _ocean(nt=2, nr=5, nc=7, order=("thetao", "sst"), seed=0):
    """An ocean with a 3-D temperature on depths and a 2-D surface field."""
    rng = np.random.default_rng(seed)
    depth = np.array([0.5, 10.0, 50.0, 200.0], dtype=np.float32)
    thetao = (12 + rng.standard_normal((nt, 4, nr, nc))).astype(np.float32)
    sst = (20 + rng.standard_normal((nt, nr, nc))).astype(np.float32)
    variables = {
        "thetao": (("time", "depth", "lat", "lon"), thetao, {"units": "degC"}),
        "sst": (("time", "lat", "lon"), sst, {"units": "degC"}),
    }
    return xr.Dataset(
        {n: variables[n] for n in order},
        coords={"time": pd.date_range("2010-01-01", periods=nt, freq="D"),
                "depth": ("depth", depth, {"units": "m", "positive": "down"}),
                "lat": ("lat", np.linspace(-10.0, 10.0, nr), {"units": "degrees_north"}),
                "lon": ("lon", np.linspace(0.0, 30.0, nc), {"units": "degrees_east"})})


# ---- packed integers are written as values -----------------------------------

def _packed(kind):
    """A dataset whose temperature is stored as int16 codes with CF coding in
    its attributes, and the values those codes stand for."""
    src = _ocean()[["sst"]]
    values = src.sst.values.astype(np.float64)
    attrs = {"units": "degC", "scale_factor": 0.01, "add_offset": 20.0}
    codes = np.round((values - 20.0) / 0.01)
    want = (codes * 0.01 + 20.0).astype(np.float32)
    if kind == "missing_value":
        codes[0, 0, :3] = -999
        attrs["missing_value"] = np.int16(-999)
        want[0, 0, :3] = np.nan
    elif kind == "_FillValue":
        codes[1, 2, 2] = -32767
        attrs["_FillValue"] = np.int16(-32767)
        want[1, 2, 2] = np.nan
    elif kind == "valid_range":
        attrs["valid_range"] = np.array([-1000, 1000], dtype=np.int16)
        codes[0, 1, 1] = 1500
        want[0, 1, 1] = np.nan
    elif kind == "_Unsigned":
        # Bytes meant as 0..255: -56 as a signed byte is 200.
        codes = np.clip(np.round((values - 20.0) / 0.05), -100, 100) + 150
        attrs.update(scale_factor=0.05, add_offset=12.5, _Unsigned="true")
        want = (codes * 0.05 + 12.5).astype(np.float32)
        codes = codes.astype(np.uint8).view(np.int8)
        return src.assign(sst=(src.sst.dims, codes, attrs)), want
    return src.assign(sst=(src.sst.dims, codes.astype(np.int16), attrs)), want


@pytest.mark.parametrize("kind", ["scale", "missing_value", "_FillValue", "valid_range",
                                  "_Unsigned"])
def test_packed_integers_are_written_as_their_values(tmp_path, kind):
    raw, want = _packed(kind)
    path = tmp_path / "p.mrv"
    mrv.to_mrv(raw, path, compression=4)
    back = xr.open_dataset(path, engine="mrv", lat_ascending=True)
    np.testing.assert_allclose(back.sst.values, want, rtol=1e-6)  # NaN where missing
    assert np.isnan(back.sst.values).sum() == np.isnan(want).sum()


def test_netcdf_opened_without_decoding_writes_the_values(tmp_path):
    """int16 packing in a NetCDF file, opened with mask_and_scale=False: what
    is written equals what the NetCDF engine decodes."""
    src = _ocean()
    src.sst[0, 0, 0] = np.nan
    nc = tmp_path / "packed.nc"
    src.to_netcdf(nc, encoding={"sst": {"dtype": "int16", "scale_factor": 0.01,
                                        "add_offset": 20.0, "_FillValue": -32767}})
    decoded = xr.open_dataset(nc)
    raw = xr.open_dataset(nc, mask_and_scale=False)
    assert raw.sst.dtype == np.int16
    mrv.to_mrv(raw, tmp_path / "a.mrv", compression=4)
    back = xr.open_dataset(tmp_path / "a.mrv", engine="mrv", lat_ascending=True)
    np.testing.assert_array_equal(back.sst.values, decoded.sst.values.astype(np.float32))


# ---- a reopened file is read by name ------------------------------------------

def test_a_replaced_file_is_read_by_variable_name(tmp_path):
    path = tmp_path / "o.mrv"
    mrv.to_mrv(_ocean(order=("thetao", "sst")), path, compression=4)
    ds = xr.open_dataset(path, engine="mrv", lat_ascending=True)
    ds.close()
    other = _ocean(order=("sst", "thetao"), seed=1)
    mrv.to_mrv(other, tmp_path / "new.mrv", compression=4)
    os.replace(tmp_path / "new.mrv", path)  # the file is opened again on the next read
    np.testing.assert_array_equal(ds.sst.values, other.sst.values)
    np.testing.assert_array_equal(ds.thetao.values, other.thetao.values)
    ds.close()
    # A variable gone from the file, or of another shape, is refused by name.
    for change, message in ((lambda d: d[["thetao"]], "no variable named 'sst' any more"),
                            (lambda d: d.rename(sst="x", thetao="sst"),
                             "variable 'sst' is now shaped")):
        ds = xr.open_dataset(path, engine="mrv")
        ds.close()
        mrv.to_mrv(change(other), tmp_path / "new.mrv", compression=4)
        os.replace(tmp_path / "new.mrv", path)
        with pytest.raises(mrv.MrvError, match=message):
            ds.sst.values
        mrv.to_mrv(other, path, compression=4)


# ---- a surface field beside depths lies at the surface, as nc2mrv puts it -----

def _nc2mrv():
    exe = os.path.join(sys.prefix, "bin", "nc2mrv")
    return exe if os.path.exists(exe) else shutil.which("nc2mrv")


@pytest.mark.parametrize("levels", ["depth", "height", "pressure"])
def test_surface_field_lies_where_nc2mrv_puts_it(tmp_path, levels):
    src = _ocean()
    if levels == "height":
        src = src.rename(depth="alt").assign_coords(
            alt=("alt", np.array([0.5, 1.0, 2.0, 4.0], np.float32), {"units": "km",
                                                                    "positive": "up"}))
    elif levels == "pressure":
        src = src.rename(depth="plev").assign_coords(
            plev=("plev", np.array([1000, 850, 500, 250], np.float32), {"units": "hPa"}))
    nc = tmp_path / "o.nc"
    src.to_netcdf(nc)
    exe = _nc2mrv()
    assert exe, "nc2mrv is installed beside the library"
    subprocess.run([exe, str(nc), "-o", str(tmp_path / "nc.mrv")], check=True,
                   capture_output=True)
    mrv.to_mrv(src, tmp_path / "py.mrv")
    with mrv.open(tmp_path / "nc.mrv") as a, mrv.open(tmp_path / "py.mrv") as b:
        np.testing.assert_array_equal(a.levels, b.levels)
        placed = {v.name: (v.low_level, v.nlevels) for v in a.variables}
        assert placed == {v.name: (v.low_level, v.nlevels) for v in b.variables}
        if levels == "pressure":  # the bottom level, which has the highest pressure
            assert placed["sst"][0] == 0 and a.levels[0] == max(a.levels)
        else:
            assert a.levels[placed["sst"][0]] == 0.0  # 0 km, the surface
    if levels != "pressure":
        back = xr.open_dataset(tmp_path / "py.mrv", engine="mrv")
        assert back.sst.attrs["mrv_level"] == 0.0


# ---- a 0.1 degree grid's coordinates come back equal -------------------------

def test_fine_grid_coordinates_align_with_the_source(tmp_path):
    lat = -39.95 + np.arange(400) * 0.1
    lon = -179.95 + np.arange(800) * 0.1
    data = np.zeros((1, 400, 800), np.float32)
    src = xr.Dataset({"sst": (("time", "lat", "lon"), data, {"units": "degC"})},
                     coords={"time": [np.datetime64("2010-01-01")],
                             "lat": ("lat", lat, {"units": "degrees_north"}),
                             "lon": ("lon", lon, {"units": "degrees_east"})})
    path = tmp_path / "fine.mrv"
    mrv.to_mrv(src, path)
    back = xr.open_dataset(path, engine="mrv", lat_ascending=True)
    assert back.lat.dtype == back.lon.dtype == np.float64
    np.testing.assert_array_equal(back.lat.values, lat)
    np.testing.assert_array_equal(back.lon.values, lon)
    a, b = xr.align(src, back, join="inner")
    assert (a.sizes["lat"], a.sizes["lon"]) == (400, 800)
    # What comes back writes the same file again.
    mrv.to_mrv(back, tmp_path / "again.mrv")
    assert (tmp_path / "again.mrv").read_bytes() == path.read_bytes()


# ---- names, errors, texts ------------------------------------------------------

@pytest.mark.parametrize("change,message", [
    (lambda ds: ds.rename(sst="θ"), "variable 'θ': an mrv file holds names in Latin-1"),
    (lambda ds: ds.assign(sst=ds.sst.assign_attrs(units="℃")), "units '℃' are not Latin-1"),
])
def test_names_outside_latin1_are_refused_by_name(tmp_path, change, message):
    path = tmp_path / "n.mrv"
    with pytest.raises(mrv.MrvError, match=message):
        mrv.to_mrv(change(_ocean()), path)
    assert not path.exists()
    mrv.to_mrv(_ocean().rename(sst="températ"), path)  # Latin-1 is kept as it is
    assert [v.name for v in mrv.open(path).variables] == ["thetao", "températ"]


def _undecoded(ds):
    """Times as bare numbers: hours without the CF units that would date them."""
    hours = (ds.time.values - ds.time.values[0]) // np.timedelta64(1, "h")
    return ds.assign_coords(time=("time", hours, {"axis": "T"}))


@pytest.mark.parametrize("path,kwargs,change,message", [
    ("a.mrv", {}, _undecoded, "time coordinate 'time' holds numbers, not dates: decode it"),
    ("a.mrv", {"steps_per_file": 0}, None, "steps_per_file 0: must be a whole number from 1"),
    ("a.mrv", {"steps_per_file": 2.5}, None, "steps_per_file 2.5: must be a whole number"),
    ("{name}.mrv", {}, None, "{name}.mrv': a series path holds one {} placeholder"),
    ("{}_{}.mrv", {}, None, "{}_{}.mrv': a series path holds one {} placeholder"),
    ("{0}_{1}.mrv", {}, None, "a series path holds one {} placeholder"),
    ("{:q}.mrv", {}, None, "a series path holds one {} placeholder"),
    ("a}.mrv", {}, None, "a series path holds one {} placeholder"),
])
def test_misuse_of_to_mrv_says_what_to_do(tmp_path, path, kwargs, change, message):
    ds = _ocean()
    if change:
        ds = change(ds)
    with pytest.raises(mrv.MrvError) as e:
        mrv.to_mrv(ds, tmp_path / path, **kwargs)
    assert message in str(e.value)
    assert not list(tmp_path.iterdir())


def test_braces_in_a_plain_name_and_a_series(tmp_path):
    out = mrv.to_mrv(_ocean(), tmp_path / "run{{1}}.mrv")
    assert [os.path.basename(p) for p in out] == ["run{1}.mrv"]
    out = mrv.to_mrv(_ocean(nt=3), tmp_path / "s_{:02d}.mrv", steps_per_file=2)
    assert [os.path.basename(p) for p in out] == ["s_01.mrv", "s_02.mrv"]


def test_the_systems_reason_is_in_the_error(tmp_path):
    ds = _ocean()
    with pytest.raises(mrv.MrvError) as e:
        mrv.to_mrv(ds, tmp_path / "no" / "such" / "folder.mrv")
    assert str(tmp_path / "no" / "such" / "folder.mrv") in str(e.value)
    assert "No such file or directory" in str(e.value)
    (tmp_path / "dir.mrv").mkdir()
    with pytest.raises(mrv.MrvError, match="Is a directory"):
        mrv.to_mrv(ds, tmp_path / "dir.mrv")


def test_a_file_size_limit_is_named(tmp_path):
    """Under a file-size limit of 64 KiB (SIGXFSZ ignored, as a batch system
    may set it) the write fails with the system's reason."""
    script = f"""
import resource, signal, sys
import numpy as np, pandas as pd, xarray as xr, mrv
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))
ds = xr.Dataset({{"f": (("time", "lat", "lon"), np.ones((3, 100, 200), np.float32))}},
                coords={{"time": pd.date_range("2010-01-01", periods=3),
                        "lat": ("lat", np.arange(100.0) * 0.5, {{"units": "degrees_north"}}),
                        "lon": ("lon", np.arange(200.0) * 0.5, {{"units": "degrees_east"}})}})
try:
    mrv.to_mrv(ds, {str(tmp_path / "big.mrv")!r}, compression=4)
except mrv.MrvError as e:
    print(e)
    sys.exit(3)
"""
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert r.returncode == 3, r.stderr
    assert "write failed" in r.stdout
    assert "File too large" in r.stdout
    assert "disk full" not in r.stdout, "a size limit is not a full disk"
    assert not (tmp_path / "big.mrv").exists()


def test_units_come_back_without_their_padding(tmp_path):
    src = _ocean()
    src.sst.attrs["units"] = "degC" + " " * 15
    path = tmp_path / "u.mrv"
    mrv.to_mrv(src, path)
    with mrv.open(path) as f:
        assert [v.units for v in f.variables] == ["degC", "degC"]
        assert bytes(f._p.contents.Units[1]).rstrip(b"\0") == b"degC" + b" " * 15
    assert xr.open_dataset(path, engine="mrv").sst.attrs["units"] == "degC"


def test_read_errors_count_steps_from_1(tmp_path):
    path = tmp_path / "c.mrv"
    mrv.to_mrv(_ocean(nt=3), path)
    with open(path, "r+b") as fh:  # the last step's grids are cut off
        fh.truncate(os.path.getsize(path) - 10)
    with mrv.open(path) as f:
        with pytest.raises(mrv.MrvError, match="step 3, variable sst: grid not read"):
            f.read(2, "sst")
        with pytest.raises(mrv.MrvError, match="no time step 4 .the file has steps 1 to 3"):
            f.read(3, "sst")


# ---- one evenness rule ---------------------------------------------------------

def _axis_cases():
    """The table of evenly and unevenly spaced axes the library is tested
    against too, its values made as the table says."""
    table = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "fixtures",
                         "even_axes.txt")
    cases = []
    for line in open(table):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        name, even, precision, kind, *args = words
        moved = None
        if "moved" in args:
            k = args.index("moved")
            moved = (int(args[k + 1]), float(args[k + 2]))
            args = args[:k]
        if kind == "linspace":
            first, last, n = float(args[0]), float(args[1]), int(args[2])
            v = np.linspace(first, last, n)
            step = (last - first) / (n - 1)
        elif kind == "accumulate":
            first, step, n = float(args[0]), float(args[1]), int(args[2])
            v = np.empty(n)
            v[0] = first
            for i in range(1, n):
                v[i] = v[i - 1] + step
        else:
            v = np.array([float(a) for a in args])
            step = None
        if moved:
            v[moved[0]] += moved[1] * step
        if precision == "float32":
            v = v.astype(np.float32)
        cases.append(pytest.param(v, even == "1", id=name))
    return cases


@pytest.mark.parametrize("values,even", _axis_cases())
def test_the_writer_asks_the_librarys_evenness_rule(values, even):
    from mrv.writer import even_step
    step = even_step(values)
    assert (step is not None) == even
    if even:
        assert step == (np.float64(values[-1]) - np.float64(values[0])) / (len(values) - 1)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("first,step,n", [(54.0, 0.1, 361), (-180.0, 0.05, 800),
                                          (-180.0, 1 / 12, 800)])
def test_fine_float32_and_linspace_grids_are_written(tmp_path, dtype, first, step, n):
    """Coordinates of 0.1, 0.05 and 1/12 degree grids, float32 or a float64
    np.linspace, are written, as nc2mrv writes them."""
    axis = np.linspace(first, first + (n - 1) * step, n).astype(dtype)
    lat = np.linspace(-10, 10, 5).astype(dtype)
    ds = xr.Dataset({"f": (("time", "lat", "lon"), np.ones((1, 5, n), np.float32))},
                    coords={"time": [np.datetime64("2010-01-01")],
                            "lat": ("lat", lat, {"units": "degrees_north"}),
                            "lon": ("lon", axis, {"units": "degrees_east"})})
    if first == 54.0:  # the fine axis as latitudes
        ds = ds.rename(lat="y", lon="lat").rename(y="lon")
        ds = ds.assign_coords(lat=ds.lat.assign_attrs(units="degrees_north"),
                              lon=ds.lon.assign_attrs(units="degrees_east"))
        ds = ds.transpose("time", "lat", "lon")
    path = tmp_path / "fine.mrv"
    mrv.to_mrv(ds, path)
    with mrv.open(path) as f:
        k = 2 if first == 54.0 else 3
        # A float32 axis holds its ends to float32 precision, and so the step.
        assert f.projection_args[k] == pytest.approx(abs(step), rel=1e-6 if dtype == np.float32
                                                     else 1e-7)


def test_a_decoded_variable_keeps_values_inside_its_coded_range(tmp_path):
    """A NetCDF variable decoded by xarray keeps its valid range in codes
    (xarray leaves it among the attributes): values inside it are written,
    those outside become missing."""
    src = _ocean()[["sst"]]
    src.sst[0, 0, 0] = -5.0  # decodes from a negative code, inside the range
    src.sst[0, 0, 1] = 40.0  # outside the range of codes
    nc = tmp_path / "r.nc"
    src.to_netcdf(nc, encoding={"sst": {"dtype": "int16", "scale_factor": 0.01,
                                        "add_offset": 20.0, "_FillValue": -32767}})
    import netCDF4
    with netCDF4.Dataset(nc, "a") as d:
        d["sst"].valid_range = np.array([-3000, 1500], np.int16)
    ds = xr.open_dataset(nc)
    assert ds.sst.values[0, 0, 1] == pytest.approx(40.0)  # xarray applies no range
    mrv.to_mrv(ds, tmp_path / "r.mrv", compression=4)
    back = xr.open_dataset(tmp_path / "r.mrv", engine="mrv", lat_ascending=True).sst.values
    assert back[0, 0, 0] == pytest.approx(-5.0)
    assert np.isnan(back[0, 0, 1])
    assert np.isnan(back).sum() == 1


def test_a_file_cut_short_opens_and_reads_what_it_holds(tmp_path):
    path = tmp_path / "cut.mrv"
    src = _ocean(nt=3)
    mrv.to_mrv(src, path, compression=1)
    whole = xr.open_dataset(path, engine="mrv", lat_ascending=True).load()
    assert whole.sst_mrv_scales.shape == (3, 2)
    with open(path, "r+b") as fh:  # the last grid is cut inside its scales
        fh.truncate(os.path.getsize(path) - 5 * 7 - 4)
    ds = xr.open_dataset(path, engine="mrv", lat_ascending=True)
    # The scales of the grids still whole read; those of the cut grid fail
    # when they are read, as its values do: an OSError, as netCDF4's are.
    np.testing.assert_array_equal(ds.sst_mrv_scales.isel(time=[0, 1]).values,
                                  whole.sst_mrv_scales.isel(time=[0, 1]).values)
    np.testing.assert_array_equal(ds.thetao_mrv_scales.values, whole.thetao_mrv_scales.values)
    with pytest.raises(OSError, match="step 3, variable sst: grid not read"):
        ds.sst_mrv_scales.isel(time=2).values
    np.testing.assert_array_equal(ds.sst.isel(time=0).values, whole.sst.isel(time=0).values)
    with pytest.raises(mrv.MrvError, match="step 3, variable sst: grid not read"):
        ds.sst.isel(time=2).values
