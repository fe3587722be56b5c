"""Latitudes and longitudes of the grid points of the projected grids
(Lambert conformal, stereographic, rotated equidistant), from the file's
projection arguments.

mrv longitudes grow westward, as the west boundary of the latitude-longitude
grids does; the results here are the usual eastward degrees. The sphere has
the mean radius of the earth.
"""

import numpy as np

EARTH_RADIUS_KM = 6371.0


def _east(lon_west_deg):
    return -np.asarray(lon_west_deg, dtype=np.float64)


def _wrap(lon_deg):
    return (lon_deg + 180.0) % 360.0 - 180.0


def lambert_conformal(args, nr, nc):
    """Args: standard latitudes 1 and 2, row and column of the pole, central
    longitude, column increment in km."""
    lat1, lat2, pole_row, pole_col, central, inc = (float(a) for a in args[:6])
    p1, p2 = np.radians(lat1), np.radians(lat2)
    if abs(lat1 - lat2) < 1e-9:
        n = np.sin(p1)
    else:
        n = (np.log(np.cos(p1) / np.cos(p2))
             / np.log(np.tan(np.pi / 4 + p2 / 2) / np.tan(np.pi / 4 + p1 / 2)))
    big_f = np.cos(p1) * np.tan(np.pi / 4 + p1 / 2) ** n / n
    row, col = np.meshgrid(np.arange(nr, dtype=np.float64), np.arange(nc, dtype=np.float64),
                           indexing="ij")
    x = (col - pole_col) * inc
    y = (pole_row - row) * inc  # north is up, rows grow southward
    s = np.sign(n)
    rho = s * np.hypot(x, y)
    theta = np.arctan2(s * x, -s * y)
    with np.errstate(divide="ignore"):
        lat = 2 * np.arctan((EARTH_RADIUS_KM * big_f / rho) ** (1 / n)) - np.pi / 2
    lat = np.where(rho == 0, s * np.pi / 2, lat)
    lon = _east(central) + np.degrees(theta / n)
    return np.degrees(lat), _wrap(lon)


def stereographic(args, nr, nc):
    """Args: latitude and longitude of the centre, its row and column, the
    column spacing in km (true at the centre)."""
    clat, clon, crow, ccol, spacing = (float(a) for a in args[:5])
    p1 = np.radians(clat)
    row, col = np.meshgrid(np.arange(nr, dtype=np.float64), np.arange(nc, dtype=np.float64),
                           indexing="ij")
    x = (col - ccol) * spacing
    y = (crow - row) * spacing
    rho = np.hypot(x, y)
    c = 2 * np.arctan(rho / (2 * EARTH_RADIUS_KM))
    with np.errstate(invalid="ignore", divide="ignore"):
        lat = np.arcsin(np.cos(c) * np.sin(p1) + np.where(rho == 0, 0.0, y * np.sin(c)
                                                           * np.cos(p1) / rho))
    lon = np.arctan2(x * np.sin(c), rho * np.cos(p1) * np.cos(c) - y * np.sin(p1) * np.sin(c))
    lat = np.where(rho == 0, p1, lat)
    lon = np.where(rho == 0, 0.0, lon)
    return np.degrees(lat), _wrap(_east(clon) + np.degrees(lon))


def rotated_to_geographic(rlat, rlon_east, clat, clon_east, rotation):
    """Points of the rotated sphere whose origin (0, 0) lies at the centre and
    which is turned by `rotation` degrees (counter-clockwise) about it."""
    a, b = np.radians(rlat), np.radians(rlon_east)
    x, y, z = np.cos(a) * np.cos(b), np.cos(a) * np.sin(b), np.sin(a)
    r = np.radians(rotation)
    y, z = y * np.cos(r) - z * np.sin(r), y * np.sin(r) + z * np.cos(r)
    p = np.radians(clat)
    x, z = x * np.cos(p) - z * np.sin(p), x * np.sin(p) + z * np.cos(p)
    lat = np.degrees(np.arcsin(np.clip(z, -1.0, 1.0)))
    lon = np.degrees(np.arctan2(y, x)) + clon_east
    return lat, _wrap(lon)


def rotated_equidistant(args, nr, nc):
    """Args: latitude and longitude of grid point (0, 0) on the rotated
    sphere, row and column increments in degrees, latitude and longitude of
    the centre, rotation in degrees."""
    lat0, lon0, dlat, dlon, clat, clon, rotation = (float(a) for a in args[:7])
    rlat = lat0 - np.arange(nr) * dlat
    rlon = _east(lon0) + np.arange(nc) * dlon
    rr, cc = np.meshgrid(rlat, rlon, indexing="ij")
    return rotated_to_geographic(rr, cc, clat, float(_east(clon)), rotation)


GRID_POINTS = {2: lambert_conformal, 3: stereographic, 4: rotated_equidistant}


def grid_lat_lon(projection, args, nr, nc):
    """2-D latitudes and longitudes (rows north to south) of a projected grid."""
    lat, lon = GRID_POINTS[projection](np.asarray(args, dtype=np.float64), nr, nc)
    return lat.astype(np.float32), lon.astype(np.float32)
