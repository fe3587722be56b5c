"""Projected grids: a grid_mapping variable, 2-D latitudes and longitudes,
and the same grid written back."""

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
    assert ds.temp.dims[-2:] == ("row", "column")
    assert ds.temp.attrs["grid_mapping"] == "crs"
    assert ds.crs.attrs["grid_mapping_name"] == GRIDS[proj][1]
    assert ds.lat.dims == ("row", "column") and ds.lat.attrs["units"] == "degrees_north"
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
