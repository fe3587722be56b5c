"""Projected grids: a grid_mapping variable, 2-D latitudes and longitudes,
and the same grid written back."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import mrv
from mrv.projection import EARTH_RADIUS_KM

# projection: (arguments as the file keeps them, CF grid_mapping_name)
GRIDS = {
    2: ([30.0, 60.0, -40.0, 4.0, 100.0, 50.0], "lambert_conformal_conic"),
    3: ([60.0, 20.0, 3.0, 4.0, 80.0], "stereographic"),
    4: ([5.0, 10.0, 0.5, 0.5, 45.0, -30.0, 25.0], "rotated_latitude_longitude"),
}


# The projection coordinates of each projection, as mrv2nc names them; a
# rotated grid turned about its centre (as GRIDS[4] is) keeps its numbers.
AXES = {2: ("y", "x"), 3: ("y", "x"), 4: ("row", "column")}


def projected(make, proj):
    ds = make(nr=7, nc=9).drop_vars(["lat", "lon"]).rename(lat="row", lon="column")
    ds["crs"] = xr.Variable((), 0, {"mrv_projection": proj,
                                    "mrv_projection_args": np.array(GRIDS[proj][0])})
    for name in ("temp", "ssh"):
        ds[name].attrs["grid_mapping"] = "crs"
    return ds


def distance_km(lat1, lon1, lat2, lon2):
    p1, p2 = np.radians(lat1), np.radians(lat2)
    d = (np.sin((p2 - p1) / 2) ** 2
         + np.cos(p1) * np.cos(p2) * np.sin(np.radians(lon2 - lon1) / 2) ** 2)
    return 2 * EARTH_RADIUS_KM * np.arcsin(np.sqrt(d))


@pytest.mark.parametrize("proj", sorted(GRIDS))
def test_projected_grid_round_trip(tmp_path, make, proj):
    src = projected(make, proj)
    path = tmp_path / f"p{proj}.mrv"
    mrv.to_mrv(src, path, compression=4)
    with mrv.open(path) as f:
        assert f.projection == proj
        np.testing.assert_array_equal(f.projection_args, np.float32(GRIDS[proj][0]))
    ds = xr.open_dataset(path, engine="mrv")
    axes = AXES[proj]
    assert ds.temp.dims[-2:] == axes
    assert ds.temp.attrs["grid_mapping"] == "crs"
    assert ds.crs.attrs["grid_mapping_name"] == GRIDS[proj][1]
    assert ds.lat.dims == axes and ds.lat.attrs["units"] == "degrees_north"
    assert ds.lon.attrs["units"] == "degrees_east"
    assert np.all(np.abs(ds.lat.values) <= 90) and np.all(np.abs(ds.lon.values) <= 180)
    np.testing.assert_array_equal(ds.temp.values, src.temp.values)
    again = tmp_path / "again.mrv"
    mrv.to_mrv(ds, again, compression=4)  # what the backend gives writes back the same
    assert again.read_bytes() == path.read_bytes()
    up = xr.open_dataset(path, engine="mrv", lat_ascending=True)  # rows south to north
    np.testing.assert_array_equal(up.lat.values, ds.lat.values[::-1])
    mrv.to_mrv(up, again, compression=4)
    assert again.read_bytes() == path.read_bytes()


def _mrv2nc():
    exe = os.path.join(sys.prefix, "bin", "mrv2nc")
    return exe if os.path.exists(exe) else shutil.which("mrv2nc")


# A one-parallel Lambert grid and a polar stereographic one besides.
MORE = {"lcc1": (2, [45.0, 45.0, -30.0, 4.0, 20.0, 60.0]),
        "polar": (3, [90.0, 45.0, 3.0, 4.0, 100.0]),
        "rotated": (4, [5.0, 10.0, 0.5, 0.5, 45.0, -30.0, 0.0])}


@pytest.mark.skipif(not _mrv2nc(), reason="mrv2nc not installed")
@pytest.mark.parametrize("grid", [2, 3, 4, "lcc1", "polar", "rotated"])
def test_projection_coordinates_are_those_mrv2nc_writes_and_place_every_point(
        tmp_path, make, grid):
    """x/y in metres (rlat/rlon in degrees) beside the grid mapping and the
    2-D latitudes and longitudes, as mrv2nc writes them, rows north to south
    (south to north with lat_ascending, as mrv2nc's file); the grid mapping
    and the coordinates place every point where the library does (PROJ
    through pyproj, as rioxarray and cartopy would)."""
    pyproj = pytest.importorskip("pyproj")
    proj, args = (grid, GRIDS[grid][0]) if grid in GRIDS else MORE[grid]
    src = projected(make, proj)
    src["crs"].attrs["mrv_projection_args"] = np.array(args)
    path = tmp_path / "p.mrv"
    mrv.to_mrv(src, path, compression=4)
    nc = tmp_path / "p.nc"
    subprocess.run([_mrv2nc(), str(path), "-o", str(nc)], check=True, capture_output=True)
    theirs = xr.open_dataset(nc, decode_coords=False)
    ds = xr.open_dataset(path, engine="mrv", lat_ascending=True)
    ydim, xdim = theirs.temp.dims[-2:]
    assert ds.temp.dims == theirs.temp.dims
    assert (ydim, xdim) == {"rotated": ("rlat", "rlon")}.get(grid, AXES[proj])
    if "crs" not in theirs:  # no CF mapping: rows and columns by number
        assert "lat" in ds.coords and ds.lat.dims == (ydim, xdim)
        return
    for name in (ydim, xdim):
        np.testing.assert_allclose(ds[name].values, theirs[name].values, rtol=0, atol=1e-6)
        for att in ("standard_name", "units", "axis"):
            assert ds[name].attrs.get(att) == theirs[name].attrs.get(att), (name, att)
    np.testing.assert_allclose(ds.lat.values, theirs.lat.values, atol=1e-5)
    np.testing.assert_allclose(ds.lon.values, theirs.lon.values, atol=1e-5)
    for att, value in theirs.crs.attrs.items():
        got = ds.crs.attrs.get(att)
        if isinstance(value, str):
            assert got == value, att
        else:
            np.testing.assert_allclose(np.atleast_1d(got), np.atleast_1d(value), atol=1e-9,
                                       err_msg=att)
    north = xr.open_dataset(path, engine="mrv")  # rows north to south, as stored
    np.testing.assert_array_equal(north[ydim].values, ds[ydim].values[::-1])
    # Every point, from the grid mapping and x/y alone, where the library puts it.
    crs = pyproj.CRS.from_cf(dict(north.crs.attrs))
    sphere = pyproj.CRS.from_proj4(f"+proj=longlat +R={EARTH_RADIUS_KM * 1000.0} +no_defs")
    to_geo = pyproj.Transformer.from_crs(crs, sphere, always_xy=True)
    xx, yy = np.meshgrid(north[xdim].values, north[ydim].values)
    lon, lat = to_geo.transform(xx, yy)
    np.testing.assert_allclose(lat, north.lat.values, atol=2e-4)
    dlon = (lon - north.lon.values + 180.0) % 360.0 - 180.0
    np.testing.assert_allclose(dlon, 0.0, atol=2e-4)


def _grid(proj, nr=7, nc=9):
    from mrv.projection import grid_lat_lon
    return grid_lat_lon(proj, GRIDS[proj][0], nr, nc)


def test_lambert_conformal_points_project_back_onto_the_grid():
    lat1, lat2, prow, pcol, central, inc = GRIDS[2][0]
    lat, lon = (a.astype(np.float64) for a in _grid(2))
    # The forward map, written apart from the inverse the package uses.
    p1, p2 = np.radians(lat1), np.radians(lat2)
    n = (np.log(np.cos(p1) / np.cos(p2))
         / np.log(np.tan(np.pi / 4 + p2 / 2) / np.tan(np.pi / 4 + p1 / 2)))
    f = np.cos(p1) * np.tan(np.pi / 4 + p1 / 2) ** n / n
    rho = EARTH_RADIUS_KM * f / np.tan(np.pi / 4 + np.radians(lat) / 2) ** n
    ang = n * np.radians(lon - (-central))
    col = pcol + rho * np.sin(ang) / inc
    row = prow + rho * np.cos(ang) / inc
    rr, cc = np.meshgrid(np.arange(7), np.arange(9), indexing="ij")
    np.testing.assert_allclose(row, rr, atol=1e-3)
    np.testing.assert_allclose(col, cc, atol=1e-3)
    np.testing.assert_allclose(lon[:, 4], -central)  # the pole's column is the central meridian


def test_stereographic_centre_and_spacing():
    clat, clon, crow, ccol, spacing = GRIDS[3][0]
    lat, lon = (a.astype(np.float64) for a in _grid(3))
    assert lat[3, 4] == pytest.approx(clat, abs=1e-5)
    assert lon[3, 4] == pytest.approx(-clon, abs=1e-5)
    # True scale at the centre, and a conformal map: square cells stay square.
    east = distance_km(lat[3, 4], lon[3, 4], lat[3, 5], lon[3, 5])
    south = distance_km(lat[3, 4], lon[3, 4], lat[4, 4], lon[4, 4])
    assert east == pytest.approx(spacing, rel=1e-3) and south == pytest.approx(spacing, rel=1e-3)


def test_rotated_grid_keeps_distances_of_the_rotated_sphere():
    lat0, lon0, dlat, dlon, clat, clon, rot = GRIDS[4][0]
    lat, lon = (a.astype(np.float64) for a in _grid(4, nr=30, nc=40))
    rlat = lat0 - np.arange(30) * dlat
    rlon = -lon0 + np.arange(40) * dlon
    rr, cc = np.meshgrid(rlat, rlon, indexing="ij")
    want = distance_km(rr[:, :-1], cc[:, :-1], rr[:, 1:], cc[:, 1:])
    got = distance_km(lat[:, :-1], lon[:, :-1], lat[:, 1:], lon[:, 1:])
    np.testing.assert_allclose(got, want, rtol=1e-3)
    # Rotated point (0, 0), 10 columns east of grid point (0, 0), 10 rows south: the centre.
    assert (rr[10, 20], cc[10, 20]) == (0.0, 0.0)
    assert lat[10, 20] == pytest.approx(clat, abs=1e-4)
    assert lon[10, 20] == pytest.approx(-clon, abs=1e-4)
