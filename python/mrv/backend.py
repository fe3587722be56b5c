"""The xarray backend: xr.open_dataset(path, engine="mrv").

As xarray's own engines do, opening is three steps: the store gives the
file's variables in their raw CF form (times as seconds since the first step,
missing points as the file's missing value and a _FillValue), the decoders
turn them into what the user asked for (xarray's own CF decoders, with the
options of open_dataset), and the Dataset is built from the result.  A step
that fails closes the file.
"""

import os
import warnings

import numpy as np
import xarray as xr
from xarray import conventions
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.backends.common import AbstractDataStore
from xarray.backends.file_manager import CachingFileManager
from xarray.core import indexing
from xarray.core.utils import close_on_error

from . import _convert, _lib, projection
from ._lib import MrvError
from .file import MrvFile, MrvWarning

# Depths come back through the library's single-precision metres-to-km
# factor, so that they equal the input.
_METRES_TO_KM = _lib.METRES_TO_KM


def _f32(x):
    return np.float32(x)


def shortest_decimal(centre, stored, to_file):
    """The float64 value with the fewest significant digits near `centre`
    that `to_file` turns into `stored`: the value a user wrote, given back
    from what the file keeps of it; `centre` itself when none is found."""
    for digits in range(1, 18):
        candidate = float(f"{centre:.{digits}g}")
        if to_file(candidate) == stored:
            return candidate
    return float(centre)


def shortest_preimage(centre, stored, to_file):
    """As shortest_decimal, in single precision."""
    return _f32(shortest_decimal(centre, stored, lambda x: to_file(_f32(x))))


def _packing_factor(mode):
    """The packing step of a grid whose values span 1, asked of the library:
    a grid's step is its largest level spread times this factor."""
    if mode == 4:
        return 0.0
    data = np.array([0.0, 1.0, 0.0, 1.0], dtype=np.float32).reshape(1, 2, 2)
    return float(_lib.compress_grid(data, mode)[1][0])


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


def _packing_attrs(f, i):
    """The packing mode every grid of variable i was stored with, as an
    attribute (it survives to_netcdf and to_zarr, where unknown encodings do
    not); the scales themselves are the data variable `<name>_mrv_scales`,
    read when it is read."""
    if not _has_scales(f):
        return {}
    return {"mrv_packing_mode": np.int32(f.compress_mode)}


def _has_scales(f):
    return f.file_format == 0 and f.compress_mode in _lib.MISSING_CODE and f.ntimes > 0


# The suffix and role of the data variable that carries a variable's stored
# scales: dims (time, <its level dim if any>, mrv_scale), [ga, gb] on
# mrv_scale, so that they concatenate along time with the data.
SCALES_SUFFIX = "_mrv_scales"
SCALES_DIM = "mrv_scale"
SCALES_ROLE = "scales"


def _outer_picks(key, shape):
    """Each key of an outer index as the array of positions it picks, and
    whether it was a single integer (its axis goes)."""
    picks, scalar = [], []
    for k, n in zip(key, shape):
        idx = np.arange(n)[k]
        scalar.append(np.ndim(idx) == 0)
        picks.append(np.atleast_1d(idx))
    return picks, scalar


class _Lazy(BackendArray):
    """What the lazy arrays of one variable share: the variable is found by
    its name (and, among variables of one name, its place) each time it is
    read, so a file opened again, or replaced, gives the variable of that
    name or a clear refusal."""

    def _index(self, f, shape):
        found = [i for i, v in enumerate(f.variables) if v.name == self.name]
        if len(found) <= self.occurrence:
            raise MrvError(f"{f.path}: no variable named {self.name!r} any more (the file "
                           "was replaced since it was opened)")
        i = found[self.occurrence]
        nl = f.variables[i].nlevels
        want = (f.ntimes, *((nl,) if len(shape) == 4 else ()), f.nrows, f.ncols)
        if want != shape or (len(shape) == 3 and nl != 1):
            raise MrvError(f"{f.path}: variable {self.name!r} is now shaped {want}, not "
                           f"{shape} (the file was replaced since it was opened)")
        return i

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.OUTER, self._raw_indexing_method)


class MrvBackendArray(_Lazy):
    """One variable, read lazily: an index reads only the grids of the time
    steps and the levels it touches, straight into the result's memory in
    its final order.  Missing points come as NaN (`nan`) or as the file's
    missing value."""

    def __init__(self, manager, name, occurrence, shape, reverse_levels, flip_rows, nan):
        self.manager = manager
        self.name = name
        self.occurrence = occurrence
        self.shape = shape
        self.dtype = np.dtype(np.float32)
        self.reverse_levels = reverse_levels
        self.flip_rows = flip_rows
        self.nan = nan

    def _raw_indexing_method(self, key):
        # Every key is an int, a slice or a 1-D integer array (outer indexing).
        picks, scalar = _outer_picks(key, self.shape)
        has_level = len(self.shape) == 4
        nr, nc = self.shape[-2:]
        levels = picks[1] if has_level else np.zeros(1, dtype=np.intp)
        if has_level and self.reverse_levels:
            levels = self.shape[1] - 1 - levels
        rows, cols = picks[-2], picks[-1]
        if self.flip_rows:
            rows = nr - 1 - rows
        whole = (len(rows) == nr and len(cols) == nc and np.array_equal(rows, np.arange(nr))
                 and np.array_equal(cols, np.arange(nc)))
        plane = (slice(None), _as_slice(rows), _as_slice(cols))
        out = np.empty((len(picks[0]), len(levels), len(rows), len(cols)), dtype=np.float32)
        fill = np.float32(np.nan) if self.nan else _lib.MISSING_VALUE
        f = self.manager.acquire()
        index = self._index(f, self.shape)
        runs = _level_runs(levels)
        for j, t in enumerate(picks[0]):
            for at, first, count in runs:
                if whole:  # the levels go straight to their place in the result
                    f.read_levels(int(t), index, first, count, fill, out=out[j, at:at + count])
                else:  # only the levels asked for, then the rows and columns
                    out[j, at:at + count] = _outer(
                        f.read_levels(int(t), index, first, count, fill), plane)
        return out.reshape([len(p) for p, s in zip(picks, scalar) if not s])


def _level_runs(levels):
    """The file's levels to read as runs of ascending neighbours: (place in
    the result, first level, count) each."""
    runs = []
    for at, level in enumerate(int(x) for x in levels):
        if runs and runs[-1][0] + runs[-1][2] == at and runs[-1][1] + runs[-1][2] == level:
            runs[-1][2] += 1
        else:
            runs.append([at, level, 1])
    return [tuple(r) for r in runs]


class MrvScalesArray(_Lazy):
    """The stored scales of one variable, [ga, gb] per step (and level, in
    the order of the variable's level dimension), float64 of the stored
    float32: read without the grids' codes, only for the steps asked for."""

    def __init__(self, manager, name, occurrence, data_shape, reverse_levels):
        self.manager = manager
        self.name = name
        self.occurrence = occurrence
        self.data_shape = data_shape
        self.shape = (*data_shape[:-2], 2)
        self.dtype = np.dtype(np.float64)
        self.reverse_levels = reverse_levels

    def _raw_indexing_method(self, key):
        picks, scalar = _outer_picks(key, self.shape)
        f = self.manager.acquire()
        index = self._index(f, self.data_shape)
        out = np.empty([len(p) for p in picks], dtype=np.float64)
        for j, t in enumerate(picks[0]):
            ga, gb = f.read_step_scales(int(t), index)
            both = np.stack([ga, gb], axis=-1).astype(np.float64)
            if self.reverse_levels:
                both = both[::-1]
            if len(self.shape) == 3:
                out[j] = both[picks[1]][:, picks[2]]
            else:
                out[j] = both[0, picks[1]]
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
                                  lambda p: _lib.pressure_to_height(p))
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
    # mrv longitudes grow westward; CF's grow eastward.  The origins of x
    # and y are those of _projection_axes, as mrv2nc gives them.
    false_northing = 0.0
    if f.projection == 2:
        one = pa[0] == pa[1]
        attrs.update(grid_mapping_name="lambert_conformal_conic",
                     standard_parallel=np.array(pa[0:1] if one else pa[0:2], dtype=np.float64),
                     longitude_of_central_meridian=_east(-pa[4]),
                     latitude_of_projection_origin=(pa[0] if one else
                                                    90.0 if pa[0] + pa[1] > 0 else -90.0))
        if one:  # PROJ's one-parallel cone has its origin on the parallel
            row, _ = _lib.grid_place(2, pa, pa[0], _east(-pa[4]))
            false_northing = (pa[2] - row) * pa[5] * 1000.0
    elif f.projection == 3:
        polar = abs(pa[0]) == 90.0
        attrs["grid_mapping_name"] = "polar_stereographic" if polar else "stereographic"
        attrs["straight_vertical_longitude_from_pole" if polar
              else "longitude_of_projection_origin"] = _east(-pa[1])
        attrs.update(latitude_of_projection_origin=pa[0], scale_factor_at_projection_origin=1.0)
    else:
        attrs["grid_mapping_name"] = "rotated_latitude_longitude"
        if pa[6] == 0.0:  # CF's pole form holds a rotation about the centre of 0 only
            lat, lon = projection.rotated_to_geographic(90.0, 0.0, pa[4], -pa[5], 0.0)
            attrs.update(grid_north_pole_latitude=float(lat), grid_north_pole_longitude=float(lon))
    if f.projection in (2, 3):
        attrs.update(false_easting=0.0, false_northing=false_northing)
    return attrs


def _east(lon):
    """A longitude in [-180, 180)."""
    return float((lon + 180.0) % 360.0 - 180.0)


def _even_values(first, step, n):
    """first + i * step in float64, as sources compute evenly spaced axes."""
    return first + np.arange(n, dtype=np.float64) * step


def _lat_lon(f):
    """Latitudes (north to south, as stored) and longitudes in float64, from
    the shortest decimals the file's single-precision arguments hold: the
    values a source gave as first + i * step, south to north and west to
    east, come back equal to it."""
    pa = f.projection_args
    north, west, dy, dx = (np.float32(x) for x in pa[:4])
    step_y = np.float64(shortest_decimal(float(dy), dy, _f32))
    step_x = np.float64(shortest_decimal(float(dx), dx, _f32))
    n = f.nrows
    south = np.float64(shortest_decimal(
        float(north) - (n - 1) * step_y, north,
        lambda s: _f32(np.float64(s) + (n - 1) * step_y)))
    lat = _even_values(south, step_y, n)[::-1].copy()
    # Writers store the west boundary as 360 minus the first longitude.
    first = np.float64(shortest_decimal(360.0 - float(west), west,
                                        lambda x: _f32(360.0 - float(x))))
    if first >= 360.0:
        first -= 360.0
    return lat, _even_values(first, step_x, f.ncols)


def _open_file(path, mode="r"):
    # The file manager hands its mode on once it has travelled to another
    # process; files are only ever read here.
    return MrvFile(path)


_TIME_ATTRS = {"standard_name": "time", "long_name": "time", "axis": "T", "calendar": "standard"}


class MrvDataStore(AbstractDataStore):
    """An mrv file as raw CF variables: what xarray's decoders start from.

    Data variables are float32 with the file's missing value for
    missing points and a _FillValue saying so; times are whole seconds since
    the first step."""

    def __init__(self, manager, lat_ascending=False):
        self._manager = manager
        self.lat_ascending = bool(lat_ascending)
        # The lazily read array of each data variable of the latest load.
        self.arrays = {}

    @classmethod
    def open(cls, path, lat_ascending=False):
        manager = CachingFileManager(_open_file, os.fspath(path), mode="r")
        store = cls(manager, lat_ascending)
        with close_on_error(store):
            store.file  # opened now, so that a bad file is refused by open_dataset
        return store

    @property
    def file(self):
        return self._manager.acquire()

    def close(self, **kwargs):
        self._manager.close(**kwargs)

    def get_attrs(self):
        f = self.file
        return {
            "Conventions": "CF-1.8",
            "source": (f"mrv file, format version {f.version}" if f.file_format == 0
                       else f"compmrv file, format {f.file_format}"),
            "mrv_projection": np.int32(f.projection),
            "mrv_projection_args": f.projection_args,
            "mrv_vertical_system": np.int32(f.vertical_system),
            "mrv_compress_mode": np.int32(f.compress_mode),
        }

    def get_dimensions(self):
        return dict(self._layout()[1])

    def get_encoding(self):
        return {}

    def get_variables(self):
        return self._layout()[0]

    def _layout(self):
        f = self.file
        n = _names(f)
        out = {}
        out[n.time] = _time_variable(f, n.time)
        for (low, count), dim in n.groups.items():
            out[dim] = xr.Variable(dim, _level_values(f, n.kind, low, count, f.vertical_args),
                                   dict(_LEVEL_ATTRS[n.kind]))
        coordinates = _horizontal(f, n, self.lat_ascending, out)
        mapping = _grid_mapping(f)
        if mapping is not None:
            out[n.crs] = xr.Variable((), np.int32(0), mapping)
        self._data_variables(n, mapping, coordinates, out)
        dims = {d: k for var in out.values() for d, k in zip(var.dims, var.shape)}
        return out, dims

    def _data_variables(self, n, mapping, coordinates, out):
        """Each variable of the file, lazily read, with its stored scales."""
        f = self.file
        flip = self.lat_ascending
        source = os.path.abspath(f.path)
        scales = _has_scales(f)
        seen = {}
        for i, v in enumerate(f.variables):
            occurrence = seen.get(v.name, 0)
            seen[v.name] = occurrence + 1
            dims = [n.time]
            shape = [f.ntimes]
            level_dim = n.groups.get((v.low_level, v.nlevels)) if v.nlevels > 1 else None
            if level_dim:
                dims.append(level_dim)
                shape.append(v.nlevels)
            dims += [n.y, n.x]
            shape += [f.nrows, f.ncols]
            shape = tuple(shape)
            arr = MrvBackendArray(self._manager, v.name, occurrence, shape,
                                  reverse_levels=n.kind == "depth", flip_rows=flip, nan=False)
            attrs = {"_FillValue": _lib.MISSING_VALUE}
            if v.units:
                attrs["units"] = v.units
            if n.names[i] != v.name:
                attrs["long_name"] = v.name
            attrs["mrv_packing_step"] = np.float32(packing_step(f, i))
            if v.nlevels == 1 and len(f.levels) > v.low_level:
                attrs["mrv_level"] = f.levels[v.low_level]
            attrs.update(_packing_attrs(f, i))
            if mapping is not None:
                attrs["grid_mapping"] = n.crs
            if coordinates:
                attrs["coordinates"] = coordinates
            name = n.names[i]
            out[name] = xr.Variable(dims, indexing.LazilyIndexedArray(arr), attrs,
                                    encoding={"dtype": np.dtype(np.float32),
                                              "source": source, "original_shape": shape})
            self.arrays[name] = arr
            if scales:
                sname = _unique(name + SCALES_SUFFIX, n.taken)
                sarr = MrvScalesArray(self._manager, v.name, occurrence, shape,
                                      reverse_levels=n.kind == "depth")
                out[sname] = xr.Variable(
                    (*dims[:-2], SCALES_DIM), indexing.LazilyIndexedArray(sarr),
                    {"mrv_role": SCALES_ROLE, "mrv_variable": name,
                     "long_name": f"stored scales of {name}: [ga, gb] per step and level, "
                                  "value = gb + ga * code"},
                    encoding={"dtype": np.dtype(np.float64), "source": source,
                              "original_shape": sarr.shape})


class _Names:
    """The names a file's dataset uses: variables, dimensions, coordinates."""


def _names(f):
    n = _Names()
    n.geographic = f.projection in (0, 1)
    n.mapped = f.projection if f.projection in projection.GRID_POINTS else 0
    # A rotated grid turned about its centre has no CF mapping (as in
    # mrv2nc): its rows and columns keep their numbers.
    n.turned = n.mapped == 4 and float(f.projection_args[6]) != 0.0
    n.kind = _level_kind(f)
    n.taken = set()
    n.names = [_unique(v.name or f"var{i + 1}", n.taken) for i, v in enumerate(f.variables)]
    n.groups = {}
    for v in f.variables:
        if v.nlevels > 1 and (v.low_level, v.nlevels) not in n.groups:
            n.groups[(v.low_level, v.nlevels)] = None
    for key in n.groups:
        n.groups[key] = _unique(_LEVEL_DIM[n.kind], n.taken)
    # As mrv2nc names them: lat/lon, projection x/y (rlat/rlon for a
    # rotated grid) or row/column numbers for a generic grid.
    ybase, xbase = (("lat", "lon") if n.geographic else ("row", "column") if n.turned
                    else ("rlat", "rlon") if n.mapped == 4 else ("y", "x") if n.mapped
                    else ("row", "column"))
    n.y = _unique(ybase, n.taken)
    n.x = _unique(xbase, n.taken)
    n.lat = _unique("lat", n.taken) if n.mapped else None
    n.lon = _unique("lon", n.taken) if n.mapped else None
    n.crs = _unique("crs", n.taken) if n.mapped else None
    n.time = _unique("time", n.taken)
    return n


def _horizontal(f, n, flip, out):
    """The grid's coordinates into out; the `coordinates` attribute of its
    variables (2-D latitudes and longitudes of a projected grid), or None."""
    if n.geographic:
        lat, lon = _lat_lon(f)
        if flip:
            lat = lat[::-1].copy()
        out[n.y] = xr.Variable(n.y, lat, {"standard_name": "latitude",
                                          "long_name": "latitude",
                                          "units": "degrees_north", "axis": "Y"})
        out[n.x] = xr.Variable(n.x, lon, {"standard_name": "longitude",
                                          "long_name": "longitude",
                                          "units": "degrees_east", "axis": "X"})
    else:
        if n.mapped and not n.turned:
            y, x, yattrs, xattrs = _projection_axes(f)
        else:
            y = np.arange(1, f.nrows + 1, dtype=np.int32)
            x = np.arange(1, f.ncols + 1, dtype=np.int32)
            yattrs = {"long_name": "grid row, 1 at the north edge"}
            xattrs = {"long_name": "grid column, 1 at the west edge"}
        out[n.y] = xr.Variable(n.y, y[::-1].copy() if flip else y, yattrs)
        out[n.x] = xr.Variable(n.x, x, xattrs)
    if not n.mapped:
        return None
    lat2, lon2 = projection.grid_lat_lon(f.projection, f.projection_args, f.nrows, f.ncols)
    if flip:
        lat2, lon2 = lat2[::-1].copy(), lon2[::-1].copy()
    out[n.lat] = xr.Variable((n.y, n.x), lat2,
                             {"standard_name": "latitude", "long_name": "latitude",
                              "units": "degrees_north"})
    out[n.lon] = xr.Variable((n.y, n.x), lon2,
                             {"standard_name": "longitude", "long_name": "longitude",
                              "units": "degrees_east"})
    return f"{n.lat} {n.lon}"

def _time_variable(f, tname):
    """The steps as seconds since the first dated one.  Steps without a date
    are NaT (with one warning), or, when no step has a date, numbered from 1
    as mrv2nc numbers them; damaged stamps are refused by step."""
    if f.damaged_steps:
        k = f.damaged_steps[0]
        raise MrvError(f"{f.path}: step {k + 1} has a damaged date and time stamp (date "
                       f"{f.datestamps[k]}, time {f.timestamps[k]}): not a date the format "
                       "can hold")
    if len(f.times) and f.undated.all():
        return xr.Variable(tname, np.arange(1, f.ntimes + 1, dtype=np.int32),
                           {"long_name": "time step (the mrv file gives no date)", "axis": "T"})
    if f.undated.any():
        steps = ", ".join(str(k + 1) for k in np.flatnonzero(f.undated))
        warnings.warn(MrvWarning(f"{f.path}: step(s) {steps} have no date; their time is NaT"),
                      stacklevel=2)
    times = f.times
    dated = times[~np.isnat(times)]
    origin = dated[0] if len(dated) else _lib.DAY_ZERO
    seconds = (times - origin) / np.timedelta64(1, "s")
    if not f.undated.any():
        seconds = seconds.astype(np.int64)
    return xr.Variable(
        tname, seconds,
        {"units": f"seconds since {str(origin).replace('T', ' ')}", **_TIME_ATTRS},
        encoding={})


def _projection_axes(f):
    """The projection coordinates of a projected grid, rows from the north,
    as mrv2nc writes them: x and y in metres (0 at the pole of a Lambert
    grid's cone, at the centre of a stereographic one) for projections 2 and
    3, rotated longitudes and latitudes in degrees for projection 4."""
    a = [float(x) for x in f.projection_args]
    row = np.arange(f.nrows, dtype=np.float64)
    col = np.arange(f.ncols, dtype=np.float64)
    if f.projection == 4:
        y = a[0] - row * a[2]
        x = -a[1] + col * a[3]
        return (y, x,
                {"standard_name": "grid_latitude", "long_name": "latitude in rotated pole grid",
                 "units": "degrees", "axis": "Y"},
                {"standard_name": "grid_longitude",
                 "long_name": "longitude in rotated pole grid", "units": "degrees", "axis": "X"})
    metres = 1000.0 * (a[5] if f.projection == 2 else a[4])
    y = (a[2] - row) * metres
    x = (col - a[3]) * metres
    return (y, x,
            {"standard_name": "projection_y_coordinate", "long_name": "y coordinate of projection",
             "units": "m", "axis": "Y"},
            {"standard_name": "projection_x_coordinate", "long_name": "x coordinate of projection",
             "units": "m", "axis": "X"})


def _decode_missing(variables, arrays, mask_and_scale, keep_missing):
    """The file's missing points: NaN read in the same pass as the grid (what
    xarray's mask decoder would give, without a second pass over the data),
    or, with keep_missing, the file's missing value with a _FillValue in the
    encoding that says so.  `arrays` are the data variables' lazy arrays."""
    out = {}
    for name, var in variables.items():
        arr = arrays.get(name)
        if arr is not None and (mask_and_scale or keep_missing):
            attrs = dict(var.attrs)
            fill = attrs.pop("_FillValue")
            encoding = dict(var.encoding, _FillValue=fill)
            if not keep_missing:
                arr.nan = True
            var = var.copy(deep=False)
            var.attrs, var.encoding = attrs, encoding
        out[name] = var
    return out


def open_mrv_dataset(path, lat_ascending=False, keep_missing=False, drop_variables=None,
                     mask_and_scale=True, decode_times=True, concat_characters=True,
                     decode_coords=True, use_cftime=None, decode_timedelta=None, calendar=None):
    """Open the store, decode its variables, build the Dataset; the file is
    closed again if any step fails."""
    store = MrvDataStore.open(path, lat_ascending=lat_ascending)
    with close_on_error(store):
        variables, attrs = store.load()
        if calendar is not None:  # the stamps read back as dates of that calendar
            variables = _convert.calendar_time(variables, store.file.times, calendar)
        drop = set([drop_variables] if isinstance(drop_variables, str)
                   else drop_variables or ())
        # A variable may be dropped by the name the file gives it, too.
        drop |= {n for n in store.arrays if variables[n].attrs.get("long_name") in drop}
        # A variable dropped takes its stored scales along.
        drop |= {n for n, v in variables.items() if v.attrs.get("mrv_role") == SCALES_ROLE
                 and v.attrs.get("mrv_variable") in drop}
        variables = {n: v for n, v in variables.items() if n not in drop}
        variables = _decode_missing(variables, store.arrays, mask_and_scale, keep_missing)
        with warnings.catch_warnings():
            # Steps without a date are NaN seconds, which decode to NaT (the
            # one warning about them is the store's).
            warnings.filterwarnings("ignore", "invalid value encountered in cast",
                                    RuntimeWarning)
            variables, attrs, coord_names = conventions.decode_cf_variables(
                variables, attrs, mask_and_scale=mask_and_scale, decode_times=decode_times,
                concat_characters=concat_characters, decode_coords=decode_coords,
                use_cftime=use_cftime, decode_timedelta=decode_timedelta)
            ds = xr.Dataset(variables, attrs=attrs)
        ds = ds.set_coords(coord_names.intersection(variables))
        ds.set_close(store.close)
        ds.encoding = {"source": os.path.abspath(os.fspath(path))}
    return ds


class MrvBackendEntrypoint(BackendEntrypoint):
    """Reads mrv files (and older compmrv files) through libmrv.

    Besides xarray's decoding options: lat_ascending=True gives rows south to
    north (stored north to south); keep_missing=True keeps the file's missing
    value of missing points instead of NaN, with a _FillValue in the
    encoding; calendar="noleap" (or another CF calendar) reads the stamps
    back as dates of that calendar, by the inverse of the rule to_mrv and
    nc2mrv store them by."""

    description = "mrv gridded files of the Morvane system, read through libmrv"
    url = "docs/python.md"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "mask_and_scale",
                               "decode_times", "concat_characters", "decode_coords",
                               "use_cftime", "decode_timedelta", "lat_ascending", "keep_missing",
                               "calendar")

    def open_dataset(self, filename_or_obj, *, mask_and_scale=True, decode_times=True,
                     concat_characters=True, decode_coords=True, drop_variables=None,
                     use_cftime=None, decode_timedelta=None, lat_ascending=False,
                     keep_missing=False, calendar=None):
        return open_mrv_dataset(filename_or_obj, lat_ascending=lat_ascending, calendar=calendar,
                                keep_missing=keep_missing, drop_variables=drop_variables,
                                mask_and_scale=mask_and_scale, decode_times=decode_times,
                                concat_characters=concat_characters,
                                decode_coords=decode_coords, use_cftime=use_cftime,
                                decode_timedelta=decode_timedelta)

    def guess_can_open(self, filename_or_obj):
        """An mrv (or compmrv) file by its first bytes; a path that cannot be
        read yet by its .mrv suffix."""
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        try:
            with open(path, "rb") as fh:
                start = fh.read(8)
        except OSError:
            return path.endswith(".mrv")
        return _lib.file_kind(start) != 0
