"""The conventions of xarray's engines, checked against the netCDF4 engine:
the decoding options of open_dataset, what to_mrv accepts, and how files are
recognised and refused."""

import os

import numpy as np
import pytest
import xarray as xr

import mrv


@pytest.fixture
def pair(tmp_path, make):
    """The same data as an mrv file and as a NetCDF file written from what
    the mrv engine gives (so both engines start from equal CF content)."""
    path = tmp_path / "d.mrv"
    mrv.to_mrv(make(), path, compression=4)
    nc = tmp_path / "d.nc"
    xr.open_dataset(path, engine="mrv").to_netcdf(nc, engine="netcdf4")
    return path, nc


OPTIONS = [
    {},
    {"decode_times": True},
    {"decode_times": False},
    {"decode_cf": False},
    {"mask_and_scale": False},
    {"use_cftime": True},
    {"decode_coords": False},
    {"decode_coords": "all"},
    {"decode_timedelta": False},
    {"concat_characters": False},
    {"drop_variables": ["ssh"]},
    {"drop_variables": "ssh"},
]


def _kind(values):
    v = np.asarray(values)
    if v.dtype == object:
        return type(v.flat[0]).__module__.split(".")[0]  # cftime
    return v.dtype.kind


@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: ",".join(f"{k}={v}" for k, v in
                                                                     o.items()) or "defaults")
def test_decoding_options_as_the_netcdf4_engine_honours_them(pair, options):
    path, nc = pair
    a = xr.open_dataset(path, engine="mrv", **options)
    b = xr.open_dataset(nc, engine="netcdf4", **options)
    assert set(a.data_vars) == set(b.data_vars)
    assert set(a.coords) == set(b.coords)
    assert _kind(a.time.values) == _kind(b.time.values)
    for name in a.data_vars:
        x, y = a[name], b[name]
        assert x.dtype == y.dtype, name
        assert ("_FillValue" in x.attrs) == ("_FillValue" in y.attrs), name
        xv, yv = x.values, y.values
        if "_FillValue" in x.attrs:  # undecoded: missing points hold the fill
            assert x.attrs["_FillValue"] == mrv.file.MISSING_VALUE
            np.testing.assert_array_equal(xv == x.attrs["_FillValue"],
                                          yv == y.attrs["_FillValue"])
        np.testing.assert_array_equal(xv, yv)
    if not np.issubdtype(a.time.dtype, np.number):
        np.testing.assert_array_equal(a.time.values, b.time.values)
    else:  # both give numbers with CF units that decode to the same times
        np.testing.assert_array_equal(xr.decode_cf(a).time.values, xr.decode_cf(b).time.values)


def test_keep_missing_gives_the_fill_in_the_encoding(written, tmp_path):
    path, src = written
    ds = xr.open_dataset(path, engine="mrv", keep_missing=True)
    assert ds.temp.encoding["_FillValue"] == np.float32(1.0e35)
    assert "_FillValue" not in ds.temp.attrs
    held = ds.temp.values
    assert np.sum(held == np.float32(1.0e35)) == np.isnan(src.temp.values).sum()
    # to_netcdf marks those points missing, so the NetCDF engine gives NaN.
    ds.to_netcdf(tmp_path / "k.nc")
    back = xr.open_dataset(tmp_path / "k.nc")
    np.testing.assert_array_equal(np.isnan(back.temp.values), held == np.float32(1.0e35))


def test_projected_grid_coordinates_follow_decode_coords(tmp_path, make):
    from test_projection import projected
    path = tmp_path / "p.mrv"
    mrv.to_mrv(projected(make, 3), path, compression=4)
    nc = tmp_path / "p.nc"
    xr.open_dataset(path, engine="mrv").to_netcdf(nc)
    for option in (True, False, "all"):
        a = xr.open_dataset(path, engine="mrv", decode_coords=option)
        b = xr.open_dataset(nc, decode_coords=option)
        assert set(a.coords) == set(b.coords), option
        assert set(a.data_vars) == set(b.data_vars), option


# ---- what to_mrv accepts -----------------------------------------------------

def test_a_dataarray_is_written(tmp_path, make):
    src = make()
    mrv.to_mrv(src.temp, tmp_path / "a.mrv")
    with mrv.open(tmp_path / "a.mrv") as f:
        assert [v.name for v in f.variables] == ["temp"]
    mrv.to_mrv((src.temp * 2).rename(None), tmp_path / "b.mrv")
    assert [v.name for v in mrv.open(tmp_path / "b.mrv").variables] == ["data"]


def test_a_scalar_time_is_one_step(tmp_path, make):
    src = make()
    one = src.isel(time=1)
    assert one.time.ndim == 0
    mrv.to_mrv(one, tmp_path / "s.mrv", compression=4)
    back = xr.open_dataset(tmp_path / "s.mrv", engine="mrv", lat_ascending=True)
    np.testing.assert_array_equal(back.time.values, src.time.values[1:2])
    np.testing.assert_array_equal(back.ssh.values[0], one.ssh.values)


def test_coordinates_without_attributes_are_known_by_name(tmp_path, make):
    src = make(nc=9)
    src = src.assign_coords(lon=src.lon + 360.0)
    shifted = src.assign_coords(lon=(src.lon + 180) % 360 - 180)  # attributes are lost
    assert not shifted.lon.attrs and not shifted.assign_coords(lat=shifted.lat.values).lat.attrs
    bare = shifted.assign_coords(lat=shifted.lat.values)
    mrv.to_mrv(bare, tmp_path / "b.mrv")
    back = xr.open_dataset(tmp_path / "b.mrv", engine="mrv", lat_ascending=True)
    np.testing.assert_allclose(back.lon.values, bare.lon.values)
    np.testing.assert_allclose(back.lat.values, bare.lat.values)


# ---- recognising and refusing files ------------------------------------------

def test_mrv_files_are_recognised_by_their_first_bytes(tmp_path, written):
    path, _ = written
    entry = mrv.backend.MrvBackendEntrypoint()
    plain = tmp_path / "ocean_data"
    plain.write_bytes(path.read_bytes())
    assert entry.guess_can_open(plain)
    assert entry.guess_can_open(str(path)) and entry.guess_can_open(os.fsencode(path))
    ds = xr.open_dataset(plain)  # no engine named: the mrv engine is found
    assert "temp" in ds
    nc = tmp_path / "not_really.mrv"
    ds.to_netcdf(nc)
    assert not entry.guess_can_open(nc)
    assert entry.guess_can_open(tmp_path / "still_to_come.mrv")  # no file yet: its name
    assert not entry.guess_can_open(tmp_path / "still_to_come.nc")
    assert not entry.guess_can_open(object())


def test_missing_unreadable_and_damaged_files(tmp_path, written):
    path, _ = written
    for opener in (mrv.open, lambda p: xr.open_dataset(p, engine="mrv")):
        with pytest.raises(FileNotFoundError):
            opener(tmp_path / "nothing.mrv")
        with pytest.raises(IsADirectoryError):
            opener(tmp_path)
        bad = tmp_path / "bad.mrv"
        bad.write_bytes(b"\x00" * 64)
        with pytest.raises(mrv.MrvError, match="not a readable mrv file"):
            opener(bad)
    # An OSError subclass names the file, as Python's own open does.
    with pytest.raises(OSError) as e:
        mrv.open(tmp_path / "nothing.mrv")
    assert e.value.filename == str(tmp_path / "nothing.mrv")


def test_a_failed_open_leaves_no_file_open(tmp_path, written, monkeypatch):
    """A step of opening that fails after the file was opened closes it."""
    path, _ = written
    from mrv import backend

    def broken(*args, **kwargs):
        raise RuntimeError("decoder failed")

    monkeypatch.setattr(backend.conventions, "decode_cf_variables", broken)
    fd_dir = "/proc/self/fd"
    before = len(os.listdir(fd_dir))
    for _ in range(5):
        with pytest.raises(RuntimeError, match="decoder failed"):
            xr.open_dataset(path, engine="mrv")
    assert len(os.listdir(fd_dir)) == before


def test_a_file_the_system_will_not_open_is_its_oserror(tmp_path, written, monkeypatch):
    """Tests run as root read every file, so the refusal is the system's
    answer to the package's own open, as a user without permission gets."""
    path, _ = written
    real = os.open

    def refuse(p, flags, *a):
        if os.fspath(p) == str(path):
            raise PermissionError(13, os.strerror(13))
        return real(p, flags, *a)

    monkeypatch.setattr(mrv.file.os, "open", refuse)
    for opener in (mrv.open, lambda p: xr.open_dataset(p, engine="mrv")):
        with pytest.raises(PermissionError) as e:
            opener(path)
        assert e.value.filename == str(path)
