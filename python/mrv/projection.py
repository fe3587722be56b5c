"""Latitudes and longitudes of the grid points of a file, from its projection
and arguments: libmrv computes them (mrvGridLatLonArray), so every part of
the system places the points the same way.

mrv longitudes among the arguments grow westward, as the west boundary of the
latitude-longitude grids does; the results here are the usual eastward
degrees. Rows count from 0 at the north edge. See docs/format.md,
"Projections and grid points".
"""

import numpy as np

from . import _lib

EARTH_RADIUS_KM = _lib.EARTH_RADIUS_KM

# The projections whose grid points are not one latitude per row and one
# longitude per column.
GRID_POINTS = (2, 3, 4)


def rotated_to_geographic(rlat, rlon_east, clat, clon_east, rotation):
    """(latitude, longitude east) of the point (rlat, rlon_east) of the
    rotated sphere whose point (0, 0) lies at the centre and which is turned
    by `rotation` degrees (counter-clockwise) about it."""
    # Grid point (0, 0) of a rotated grid that starts at the point.
    args = [rlat, -rlon_east, 1.0, 1.0, clat, -clon_east, rotation]
    return _lib.grid_point(4, args, 0.0, 0.0)


def grid_lat_lon(projection, args, nr, nc):
    """2-D latitudes and longitudes (rows north to south) of a grid, float32
    arrays of shape (nr, nc)."""
    # The library's order is row fastest: a (nc, nr) C array, transposed.
    lat = np.empty((int(nc), int(nr)), dtype=np.float64)
    lon = np.empty_like(lat)
    _lib.grid_points(projection, np.asarray(args, dtype=np.float64).ravel(), nr, nc,
                     lat.ctypes.data, lon.ctypes.data)
    return (np.ascontiguousarray(lat.T, dtype=np.float32),
            np.ascontiguousarray(lon.T, dtype=np.float32))
