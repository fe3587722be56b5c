"""The xarray backend: xr.open_dataset(path, engine="mrv")."""

import os

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.backends.file_manager import CachingFileManager
from xarray.core import indexing

from . import _lib, projection
from .file import MrvFile

# The factor that metres are turned into km with when levels are written; depths
# come back through the same single-precision factor so that they equal the input.
_METRES_TO_KM = np.float32(0.001)


def _f32(x):
    return np.float32(x)


def shortest_preimage(centre, stored, to_file):
    """The value with the fewest significant digits near `centre` that
    `to_file` turns into `stored`: the value a user wrote, given back from
    what the file keeps of it; `centre` itself when none is found."""
    for digits in range(1, 10):
        candidate = _f32(float(f"{centre:.{digits}g}"))
        if to_file(candidate) == stored:
            return candidate
    return _f32(centre)


def _packing_factor(mode):
    """The packing step of a grid whose values span 1, asked of the library:
    a grid's step is its largest level spread times this factor."""
    if mode == 4:
        return 0.0
    import ctypes
    data = np.array([0.0, 1.0, 0.0, 1.0], dtype=np.float32)
    codes = np.empty(4, dtype=np.uint16)
    ga = np.empty(1, dtype=np.float32)
    gb = np.empty(1, dtype=np.float32)
    lo = ctypes.c_float()
    hi = ctypes.c_float()
    fp = ctypes.POINTER(ctypes.c_float)
    _lib.lib.mrvCompressGrid(2, 2, 1, mode, data.ctypes.data_as(fp),
                             codes.ctypes.data_as(ctypes.c_void_p), ga.ctypes.data_as(fp),
                             gb.ctypes.data_as(fp), ctypes.byref(lo), ctypes.byref(hi))
    return float(ga[0])


_packing_factors = {}


def packing_step(f, i):
    """An upper bound of the packing step of every grid of variable i: the
    variable's value range times the factor of the file's mode."""
    mode = f.compress_mode
    if mode not in _packing_factors:
        _packing_factors[mode] = _packing_factor(mode)
    v = f.variables[i]
    if not v.min <= v.max:
        return 0.0
    return float(np.float64(v.max) - np.float64(v.min)) * _packing_factors[mode]


class MrvBackendArray(BackendArray):
    """One variable, read lazily: an index reads only the grids of the time
    steps it touches."""

    def __init__(self, manager, index, shape, reverse_levels, flip_rows, keep_missing):
        self.manager = manager
        self.index = index
        self.shape = shape
        self.dtype = np.dtype(np.float32)
        self.reverse_levels = reverse_levels
        self.flip_rows = flip_rows
        self.keep_missing = keep_missing

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._raw_indexing_method)

    def _raw_indexing_method(self, key):
        # Every key is an int, a slice or a 1-D integer array (outer indexing).
        picks = []
        scalar = []
        for k, n in zip(key, self.shape):
            picks.append(np.atleast_1d(np.arange(n)[k]))
            scalar.append(np.ndim(np.arange(n)[k]) == 0)
        has_level = len(self.shape) == 4
        if has_level and self.reverse_levels:
            picks[1] = self.shape[1] - 1 - picks[1]
        row_axis = 2 if has_level else 1
        if self.flip_rows:
            picks[row_axis] = self.shape[row_axis] - 1 - picks[row_axis]
        inner = picks[1:] if has_level else [np.zeros(1, dtype=np.intp), *picks[1:]]
        keys = tuple(_as_slice(p) for p in inner)
        out = np.empty([len(p) for p in picks], dtype=np.float32)
        f = self.manager.acquire()
        nl, nr, nc = f_shape(f, self.index)
        # One buffer in the library's order serves every step of this call.
        buf = np.empty((nl, nc, nr), dtype=np.float32)
        for j, t in enumerate(picks[0]):
            grid = f.read(int(t), self.index, keep_missing=self.keep_missing, out=buf)
            part = _outer(grid, keys)
            out[j] = part if has_level else part[0]
        return out.reshape([len(p) for p, s in zip(picks, scalar) if not s])


def _as_slice(p):
    """An index array as a slice when it steps evenly (a view, no copy)."""
    if len(p) == 0:
        return slice(0, 0)
    if len(p) == 1:
        return slice(int(p[0]), int(p[0]) + 1)
    step = int(p[1] - p[0])
    if step != 0 and np.all(np.diff(p) == step):
        stop = int(p[-1]) + step
        return slice(int(p[0]), stop if stop >= 0 else None, step)
    return p


def _outer(grid, keys):
    """Outer indexing of a 3-D grid by slices and index arrays."""
    if all(isinstance(k, slice) for k in keys):
        return grid[keys]
    for axis, k in enumerate(keys):
        grid = grid[(slice(None),) * axis + (k,)]
    return grid


def f_shape(f, index):
    return (f.variables[index].nlevels, f.nrows, f.ncols)


def _unique(base, taken):
    name = base
    i = 2
    while name in taken:
        name = f"{base}_{i}"
        i += 1
    taken.add(name)
    return name


def _level_kind(f):
    """generic, height, depth or pressure, from the file's level unit and
    values; levels all at or below 0 km are depths (an ocean written with
    positive down)."""
    if f.level_units == "km" and len(f.levels):
        if f.levels.max() <= 0 and f.levels.min() < 0:
            return "depth"
        return "height"
    if f.level_units == "hPa":
        return "pressure"
    return "generic"


_LEVEL_DIM = {"generic": "level", "height": "height", "depth": "depth", "pressure": "plev"}
_LEVEL_ATTRS = {
    "generic": {"long_name": "level", "positive": "up", "axis": "Z"},
    "height": {"standard_name": "height", "long_name": "height", "units": "km",
               "positive": "up", "axis": "Z"},
    "depth": {"standard_name": "depth", "long_name": "depth", "units": "m",
              "positive": "down", "axis": "Z"},
    "pressure": {"standard_name": "air_pressure", "long_name": "air_pressure", "units": "hPa",
                 "positive": "down", "axis": "Z"},
}


def _level_values(f, kind, low, count, va):
    values = []
    for k in range(low, low + count):
        h = f.levels[k]
        if kind == "depth":
            x = shortest_preimage(-float(h) / float(_METRES_TO_KM), h,
                                  lambda m: -_f32(float(_METRES_TO_KM) * float(m)))
        elif kind == "pressure":
            x = shortest_preimage(float(h), va[k],
                                  lambda p: _f32(_lib.lib.pressure_to_height(float(p))))
        else:
            x = h
        values.append(_f32(0.0) if x == 0 else x)  # no negative zero
    values = np.array(values, dtype=np.float32)
    return values[::-1].copy() if kind == "depth" else values


def _grid_mapping(f):
    """The CF grid mapping of a projected file, or None for a latitude-longitude
    grid.  The mrv arguments travel as they are, beside the CF names."""
    if f.projection not in projection.GRID_POINTS:
        return None
    pa = [float(x) for x in f.projection_args]
    attrs = {"mrv_projection": np.int32(f.projection), "mrv_projection_name": f.projection_name,
             "mrv_projection_args": np.array(pa, dtype=np.float32),
             "earth_radius": projection.EARTH_RADIUS_KM * 1000.0}
    # mrv longitudes grow westward; CF's grow eastward.
    if f.projection == 2:
        attrs.update(grid_mapping_name="lambert_conformal_conic",
                     standard_parallel=np.array(pa[0:2], dtype=np.float64),
                     longitude_of_central_meridian=-pa[4],
                     latitude_of_projection_origin=90.0 if pa[0] + pa[1] >= 0 else -90.0)
    elif f.projection == 3:
        attrs.update(grid_mapping_name="stereographic", latitude_of_projection_origin=pa[0],
                     longitude_of_projection_origin=-pa[1],
                     scale_factor_at_projection_origin=1.0)
    else:
        attrs["grid_mapping_name"] = "rotated_latitude_longitude"
        if pa[6] == 0.0:  # CF's pole form holds a rotation about the centre of 0 only
            lat, lon = projection.rotated_to_geographic(90.0, 0.0, pa[4], -pa[5], 0.0)
            attrs.update(grid_north_pole_latitude=float(lat), grid_north_pole_longitude=float(lon))
    return attrs


def _lat_lon(f):
    pa = f.projection_args.astype(np.float64)
    north, west, dy, dx = pa[0], pa[1], pa[2], pa[3]
    lat = (north - np.arange(f.nrows) * dy).astype(np.float32)
    # Writers store the west boundary as 360 minus the first longitude.
    first = shortest_preimage(360.0 - west, f.projection_args[1],
                              lambda x: _f32(360.0 - float(x)))
    first = np.float64(first)
    if first >= 360.0:
        first -= 360.0
    lon = (first + np.arange(f.ncols) * dx).astype(np.float32)
    return lat, lon


def _open_file(path, mode="r"):
    # The file manager hands its mode on once it has travelled to another
    # process; files are only ever read here.
    return MrvFile(path)


def open_mrv_dataset(path, lat_ascending=False, keep_missing=False, drop_variables=None):
    manager = CachingFileManager(_open_file, os.fspath(path), mode="r")
    f = manager.acquire()
    drop = set(drop_variables or ())
    geographic = f.projection in (0, 1)
    kind = _level_kind(f)
    taken = set()
    names = [_unique(v.name or f"var{i + 1}", taken) for i, v in enumerate(f.variables)]
    tname = _unique("time", taken)
    groups = {}
    for v in f.variables:
        if v.nlevels > 1 and (v.low_level, v.nlevels) not in groups:
            groups[(v.low_level, v.nlevels)] = None
    for key in groups:
        groups[key] = _unique(_LEVEL_DIM[kind], taken)
    yname = _unique("lat" if geographic else "row", taken)
    xname = _unique("lon" if geographic else "column", taken)

    coords = {}
    coords[tname] = xr.Variable(tname, f.times.astype("datetime64[ns]"),
                                {"standard_name": "time", "long_name": "time", "axis": "T"})
    for (low, count), dim in groups.items():
        coords[dim] = xr.Variable(dim, _level_values(f, kind, low, count, f.vertical_args),
                                  dict(_LEVEL_ATTRS[kind]))
    flip = bool(lat_ascending)
    if geographic:
        lat, lon = _lat_lon(f)
        if flip:
            lat = lat[::-1].copy()
        coords[yname] = xr.Variable(yname, lat, {"standard_name": "latitude",
                                                 "long_name": "latitude",
                                                 "units": "degrees_north", "axis": "Y"})
        coords[xname] = xr.Variable(xname, lon, {"standard_name": "longitude",
                                                 "long_name": "longitude",
                                                 "units": "degrees_east", "axis": "X"})
    else:
        rows = np.arange(1, f.nrows + 1, dtype=np.int32)
        coords[yname] = xr.Variable(yname, rows[::-1].copy() if flip else rows,
                                    {"long_name": "grid row, 1 at the north edge"})
        coords[xname] = xr.Variable(xname, np.arange(1, f.ncols + 1, dtype=np.int32),
                                    {"long_name": "grid column, 1 at the west edge"})
        if f.projection in projection.GRID_POINTS:
            lat2, lon2 = projection.grid_lat_lon(f.projection, f.projection_args, f.nrows,
                                                 f.ncols)
            if flip:
                lat2, lon2 = lat2[::-1].copy(), lon2[::-1].copy()
            coords[_unique("lat", taken)] = xr.Variable(
                (yname, xname), lat2, {"standard_name": "latitude", "long_name": "latitude",
                                       "units": "degrees_north"})
            coords[_unique("lon", taken)] = xr.Variable(
                (yname, xname), lon2, {"standard_name": "longitude", "long_name": "longitude",
                                       "units": "degrees_east"})

    data_vars = {}
    mapping = _grid_mapping(f)
    if mapping is not None:
        crs = _unique("crs", taken)
        data_vars[crs] = xr.Variable((), np.int32(0), mapping)
    for i, v in enumerate(f.variables):
        if names[i] in drop or v.name in drop:
            continue
        dims = [tname]
        shape = [f.ntimes]
        level_dim = groups.get((v.low_level, v.nlevels)) if v.nlevels > 1 else None
        if level_dim:
            dims.append(level_dim)
            shape.append(v.nlevels)
        dims += [yname, xname]
        shape += [f.nrows, f.ncols]
        arr = MrvBackendArray(manager, i, tuple(shape), reverse_levels=kind == "depth",
                              flip_rows=flip, keep_missing=keep_missing)
        attrs = {}
        if v.units.strip():
            attrs["units"] = v.units.rstrip()
        if names[i] != v.name:
            attrs["long_name"] = v.name
        attrs["mrv_packing_step"] = np.float32(packing_step(f, i))
        if v.nlevels == 1 and len(f.levels) > v.low_level:
            attrs["mrv_level"] = f.levels[v.low_level]
        if mapping is not None:
            attrs["grid_mapping"] = crs
        data_vars[names[i]] = xr.Variable(dims, indexing.LazilyIndexedArray(arr), attrs,
                                          encoding={"dtype": np.dtype(np.float32)})

    attrs = {
        "Conventions": "CF-1.8",
        "source": (f"mrv file, format version {f.version}" if f.file_format == 0
                   else f"compmrv file, format {f.file_format}"),
        "mrv_projection": np.int32(f.projection),
        "mrv_projection_args": f.projection_args,
        "mrv_vertical_system": np.int32(f.vertical_system),
        "mrv_compress_mode": np.int32(f.compress_mode),
    }
    ds = xr.Dataset(data_vars, coords=coords, attrs=attrs)
    ds.set_close(manager.close)
    return ds


class MrvBackendEntrypoint(BackendEntrypoint):
    """Reads mrv files (and older compmrv files) through libmrv.

    Options of open_dataset: lat_ascending=True gives rows south to north
    (stored north to south); keep_missing=True keeps the stored value of
    missing points (1.0e35) instead of NaN."""

    description = "mrv gridded files of the Morvane system, read through libmrv"
    url = "docs/python.md"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "lat_ascending",
                               "keep_missing")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, lat_ascending=False,
                     keep_missing=False):
        return open_mrv_dataset(filename_or_obj, lat_ascending=lat_ascending,
                                keep_missing=keep_missing, drop_variables=drop_variables)

    def guess_can_open(self, filename_or_obj):
        try:
            return os.fspath(filename_or_obj).endswith(".mrv")
        except TypeError:
            return False
