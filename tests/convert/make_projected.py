"""make_projected.py CASE OUT.nc - a NetCDF file on a projected grid, with
its CF grid mapping and the 2-D latitudes and longitudes PROJ (pyproj)
computes from that mapping, as the NetCDF tests of nc2mrv need them.

One variable `t` (time, y, x) holds 1000 j + i at column i, row j of the
file's order; `mask` (y, x) is a second variable on the same grid.  The
cases are named on the command line; `curvilinear` writes index dimensions
without coordinates and 2-D latitudes and longitudes, `plain` 2-D latitudes
and longitudes beside index coordinates without any grid mapping,
`gaussian` a grid of uneven latitudes, `mercator` a mapping an mrv file
cannot describe, `polar_mismatch` a mapping that disagrees with its
latitudes and longitudes.
"""
import sys

import numpy as np
import netCDF4
import pyproj

CASES = {
    # name: (mapping attributes, x values, y values, x/y units)
    "rotated": ({"grid_mapping_name": "rotated_latitude_longitude",
                 "grid_north_pole_latitude": 39.25, "grid_north_pole_longitude": -162.0,
                 "earth_radius": 6371000.0},
                -10.0 + 0.44 * np.arange(46), -8.0 + 0.44 * np.arange(37), "degrees"),
    "rotated_turned": ({"grid_mapping_name": "rotated_latitude_longitude",
                        "grid_north_pole_latitude": 32.5, "grid_north_pole_longitude": 170.0,
                        "north_pole_grid_longitude": 30.0},
                       -15.0 + 0.5 * np.arange(50), 10.0 - 0.5 * np.arange(40), "degrees"),
    "polar_north": ({"grid_mapping_name": "polar_stereographic",
                     "straight_vertical_longitude_from_pole": -45.0,
                     "latitude_of_projection_origin": 90.0, "standard_parallel": 70.0,
                     "false_easting": 0.0, "false_northing": 0.0, "earth_radius": 6371000.0},
                    -3850000.0 + 25000.0 * np.arange(60), 5850000.0 - 25000.0 * np.arange(45),
                    "m"),
    "polar_mismatch": ({"grid_mapping_name": "polar_stereographic",
                        "straight_vertical_longitude_from_pole": -45.0,
                        "latitude_of_projection_origin": 90.0, "standard_parallel": 70.0,
                        "earth_radius": 6371000.0},
                       -3850000.0 + 25000.0 * np.arange(60), 5850000.0 - 25000.0 * np.arange(45),
                       "m"),
    "polar_south": ({"grid_mapping_name": "polar_stereographic",
                     "straight_vertical_longitude_from_pole": 0.0,
                     "latitude_of_projection_origin": -90.0,
                     "scale_factor_at_projection_origin": 1.0, "earth_radius": 6371000.0},
                    -2000.0 + 50.0 * np.arange(70), -2000.0 + 50.0 * np.arange(60), "km"),
    "stereographic": ({"grid_mapping_name": "stereographic",
                       "longitude_of_projection_origin": 10.0,
                       "latitude_of_projection_origin": 50.0,
                       "scale_factor_at_projection_origin": 1.0,
                       "false_easting": 500000.0, "false_northing": 200000.0,
                       "earth_radius": 6371000.0},
                      20000.0 * np.arange(50), -300000.0 + 20000.0 * np.arange(40), "m"),
    "lambert2": ({"grid_mapping_name": "lambert_conformal_conic",
                  "standard_parallel": [33.0, 45.0], "longitude_of_central_meridian": -97.0,
                  "latitude_of_projection_origin": 40.0, "false_easting": 0.0,
                  "false_northing": 0.0, "earth_radius": 6371000.0},
                 -1200.0 + 12.0 * np.arange(80), -800.0 + 12.0 * np.arange(60), "km"),
    "lambert1": ({"grid_mapping_name": "lambert_conformal_conic",
                  "standard_parallel": 25.0, "longitude_of_central_meridian": -95.0,
                  "latitude_of_projection_origin": 25.0, "false_easting": 1000000.0,
                  "false_northing": 0.0, "earth_radius": 6371229.0},
                 40000.0 * np.arange(55), -400000.0 + 40000.0 * np.arange(35), "m"),
    "lambert_south": ({"grid_mapping_name": "lambert_conformal_conic",
                       "standard_parallel": [-30.0, -60.0], "longitude_of_central_meridian": 140.0,
                       "latitude_of_projection_origin": -45.0, "earth_radius": 6371000.0},
                      -1000000.0 + 50000.0 * np.arange(40), 800000.0 - 50000.0 * np.arange(30),
                      "m"),
    "lambert_wgs84": ({"grid_mapping_name": "lambert_conformal_conic",
                       "standard_parallel": [49.0, 44.0], "longitude_of_central_meridian": 3.0,
                       "latitude_of_projection_origin": 46.5, "false_easting": 700000.0,
                       "false_northing": 6600000.0, "semi_major_axis": 6378137.0,
                       "inverse_flattening": 298.257222101},
                      100000.0 + 20000.0 * np.arange(50), 6000000.0 + 20000.0 * np.arange(55),
                      "m"),
    "mercator": ({"grid_mapping_name": "mercator", "longitude_of_projection_origin": 0.0,
                  "standard_parallel": 0.0, "earth_radius": 6371000.0},
                 100000.0 * np.arange(10), 100000.0 * np.arange(8), "m"),
}


def main():
    case, path = sys.argv[1], sys.argv[2]
    f = netCDF4.Dataset(path, "w", format="NETCDF4_CLASSIC")
    f.createDimension("time", 2)
    t = f.createVariable("time", "f8", ("time",))
    t.units = "hours since 2001-01-01"
    t[:] = [0.0, 6.0]
    if case == "curvilinear":
        # Index dimensions without coordinate variables, as ocean models
        # write them, with 2-D latitudes and longitudes.
        ny, nx = 20, 30
        f.createDimension("j", ny)
        f.createDimension("i", nx)
        jj, ii = np.meshgrid(np.arange(ny), np.arange(nx), indexing="ij")
        lat2, lon2 = 30.0 + 0.5 * jj + 0.1 * ii, -20.0 + 0.5 * ii + 0.05 * jj
        dims = ("j", "i")
        mapping = None
    elif case in ("plain", "gaussian"):
        ny, nx = 20, 30
        f.createDimension("y", ny)
        f.createDimension("x", nx)
        if case == "plain":
            # A curvilinear grid: index coordinates, 2-D lat/lon, no mapping.
            xv = f.createVariable("x", "f8", ("x",))
            xv.axis = "X"
            xv[:] = np.arange(nx)
            yv = f.createVariable("y", "f8", ("y",))
            yv.axis = "Y"
            yv[:] = np.arange(ny)
            jj, ii = np.meshgrid(np.arange(ny), np.arange(nx), indexing="ij")
            lat2, lon2 = 30.0 + 0.5 * jj + 0.1 * ii, -20.0 + 0.5 * ii + 0.05 * jj
        else:
            xv = f.createVariable("x", "f8", ("x",))
            xv.units = "degrees_east"
            xv[:] = 3.0 * np.arange(nx)
            yv = f.createVariable("y", "f8", ("y",))
            yv.units = "degrees_north"
            # Gauss-Legendre latitudes are uneven.
            yv[:] = np.degrees(np.arcsin(np.polynomial.legendre.leggauss(ny)[0]))
            lat2 = lon2 = None
        dims = ("y", "x")
        mapping = None
    else:
        attrs, x, y, units = CASES[case]
        rotated = attrs["grid_mapping_name"] == "rotated_latitude_longitude"
        xd, yd = ("rlon", "rlat") if rotated else ("x", "y")
        f.createDimension(yd, len(y))
        f.createDimension(xd, len(x))
        xv = f.createVariable(xd, "f8", (xd,))
        yv = f.createVariable(yd, "f8", (yd,))
        xv.standard_name = "grid_longitude" if rotated else "projection_x_coordinate"
        yv.standard_name = "grid_latitude" if rotated else "projection_y_coordinate"
        xv.units = yv.units = units
        xv[:] = x
        yv[:] = y
        crs = f.createVariable("crs", "i4", ())
        for k, v in attrs.items():
            setattr(crs, k, v)
        # PROJ places the points from the CF mapping itself.
        cf = pyproj.CRS.from_cf(attrs)
        # The earth's latitudes and longitudes: a rotated grid's base CRS.
        earth = cf.source_crs if rotated else cf.geodetic_crs
        tr = pyproj.Transformer.from_crs(cf, earth, always_xy=True)
        scale = 1000.0 if units == "km" else 1.0
        xx, yy = np.meshgrid(np.asarray(x) * scale, np.asarray(y) * scale)
        lon2, lat2 = tr.transform(xx, yy)
        dims = (yd, xd)
        mapping = "crs"
    if case == "polar_mismatch":
        # The mapping says otherwise than the latitudes and longitudes.
        crs.straight_vertical_longitude_from_pole = -44.5
    if lat2 is not None:
        la = f.createVariable("lat", "f8", dims)
        la.units = "degrees_north"
        la.standard_name = "latitude"
        la[:] = lat2
        lo = f.createVariable("lon", "f8", dims)
        lo.units = "degrees_east"
        lo.standard_name = "longitude"
        lo[:] = lon2
    ny, nx = len(f.dimensions[dims[0]]), len(f.dimensions[dims[1]])
    for name, tdim in (("t", True), ("mask", False)):
        v = f.createVariable(name, "f4", (("time",) if tdim else ()) + dims)
        if mapping:
            v.grid_mapping = mapping
        if lat2 is not None:
            v.coordinates = "lat lon"
        jj, ii = np.meshgrid(np.arange(ny), np.arange(nx), indexing="ij")
        field = (1000.0 * jj + ii).astype(np.float32)
        v[:] = np.stack([field, field + 0.5]) if tdim else field
    f.close()


main()
