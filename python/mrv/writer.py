"""Writing an xarray Dataset as an mrv file (or a numbered series of them)
through the converter core (libmrvconvert), which makes the same file nc2mrv
makes of the same data.  This module only finds the variables and describes
them in CF terms (their axes and attributes, grid mapping, times with their
calendar) and hands their values to the core a step at a time: the stored
values with their CF rules where the dataset still has them, floats
otherwise, and the scales of values read from an mrv file so that their
codes are kept."""

import dataclasses
import os
import string
import warnings

import numpy as np

from . import _convert, _lib
from ._lib import MAXCOLUMNS, MAXLEVELS, MAXROWS, MAXTIMES, MAXVARS, MrvError

# Coordinates without attributes (as arithmetic on them leaves them) are
# recognised by these names.
_X_NAMES = {"lon", "longitude", "nav_lon", "glon"}
_Y_NAMES = {"lat", "latitude", "nav_lat", "glat"}

_X_UNITS = {"degrees_east", "degree_east", "degrees_e", "degree_e", "degreese", "degreee"}
_Y_UNITS = {"degrees_north", "degree_north", "degrees_n", "degree_n", "degreesn", "degreen"}
_Z_NAMES = {"depth", "height", "altitude", "air_pressure", "sea_water_pressure",
            "model_level_number", "geopotential_height", "depth_below_geoid"}
# Calendars whose dates an mrv file keeps as they are.
_GREGORIAN = {"", "standard", "gregorian", "proleptic_gregorian"}
# The dimension of the stored scales that travel with a variable read from
# an mrv file: [ga, gb] as stored.
SCALES_DIM = "mrv_scale"
SCALES_ROLE = "scales"


def _attr(c, name):
    value = c.attrs.get(name, c.encoding.get(name, ""))
    return str(value).strip().lower()


def axis_kind(c):
    """'x', 'y', 'z', 't' or None for a coordinate, found from its axis,
    units, standard_name and positive attributes in that order, as the NetCDF
    converter does; decoded times count as a time axis."""
    a = _attr(c, "axis")
    if a in ("x", "y", "z", "t"):
        return a
    if np.issubdtype(c.dtype, np.datetime64) or (c.dtype == object and c.size and
                                                 hasattr(c.values.flat[0], "dayofyr")):
        return "t"
    u = _attr(c, "units")
    if u in _X_UNITS:
        return "x"
    if u in _Y_UNITS:
        return "y"
    if " since " in u:
        return "t"
    if u and _convert.level_units(u) == "pressure":
        return "z"
    s = _attr(c, "standard_name")
    if s in ("longitude", "grid_longitude", "projection_x_coordinate"):
        return "x"
    if s in ("latitude", "grid_latitude", "projection_y_coordinate"):
        return "y"
    if s == "time":
        return "t"
    if s in _Z_NAMES or ((s.startswith("atmosphere_") or s.startswith("ocean_"))
                         and s.endswith("_coordinate")):
        return "z"
    if _attr(c, "positive") in ("up", "down"):
        return "z"
    name = str(c.name).lower()
    if np.issubdtype(c.dtype, np.number):
        if name in _X_NAMES:
            return "x"
        if name in _Y_NAMES:
            return "y"
    return None


def even_step(values):
    """The increment of an evenly spaced axis, (last - first) / (n - 1), or
    None when the values are not evenly spaced within the precision they
    are stored in: the library's one rule."""
    v = np.asarray(values)
    single = v.dtype == np.float32
    even, step = _lib.even_axis(v.astype(np.float64), single)
    return step if even else None


@dataclasses.dataclass
class _Plan:
    """What every file of the series is described by, found once."""

    vars: list  # (name, vertical dimension or None) of each variable written
    tdim: str
    grids: dict  # name: (x dimension, y dimension)
    compression: int
    mappings: dict = dataclasses.field(default_factory=dict)  # (xdim, ydim): mapping
    names: dict = dataclasses.field(default_factory=dict)  # name: name as the core gets it
    forms: dict = dataclasses.field(default_factory=dict)  # name: how its values are handed
    named: bool = False
    calendar: str = ""


# ---- finding the variables ----------------------------------------------------

def _file_projection(ds):
    """{(row dim, column dim): mapping} of variables whose grid_mapping holds
    a projection of the format itself (mrv_projection 2, 3 or 4 and its
    arguments), as the backend gives a projected file."""
    found = {}
    for v in ds.data_vars.values():
        gm = v.attrs.get("grid_mapping")
        if gm in ds.variables and v.ndim >= 2:
            a = ds[gm].attrs
            proj = a.get("mrv_projection")
            if proj is not None and int(proj) in (2, 3, 4) and "mrv_projection_args" in a:
                args = [float(x) for x in np.atleast_1d(a["mrv_projection_args"])]
                found[(v.dims[-1], v.dims[-2])] = (
                    "", gm, {"mrv_projection": [int(proj)], "mrv_projection_args": args}, "")
    return found


def _axis_kinds(ds, projected):
    kinds = {}
    for name in ds.coords:
        c = ds.coords[name]
        if c.ndim == 1 and c.dims[0] == name:
            k = axis_kind(c)
            if k:
                kinds[name] = k
    for xdim, ydim in projected:
        # The rows and columns of a projected grid are its horizontal axes.
        kinds[ydim], kinds[xdim] = "y", "x"
    return kinds


def _refuse_unwritable(ds, names):
    """Data the format cannot hold, refused by the variable's name."""
    problems = []
    for n in names:
        kind = ds[n].dtype.kind
        if kind in "mM":
            problems.append(f"variable '{n}' holds {'dates' if kind == 'M' else 'durations'} "
                            f"({ds[n].dtype}): an mrv file holds numbers only; convert it "
                            "to numbers first")
        elif kind in "OSUV":
            problems.append(f"variable '{n}' holds {'texts' if kind in 'SU' else 'objects'} "
                            f"({ds[n].dtype}): an mrv file holds numbers only")
        elif kind == "c":
            problems.append(f"variable '{n}' holds complex values: an mrv file holds real "
                            "numbers only; write its .real and .imag as two variables")
    if problems:
        raise MrvError("\n".join(problems))


def _find_variables(ds, kinds, variables):
    """(name, axes) of each variable to write, or a refusal naming each
    problem."""
    names = list(variables) if variables is not None else [
        n for n, v in ds.data_vars.items()
        if {"x", "y"} <= {kinds.get(d) for d in v.dims}
        and v.attrs.get("mrv_role") != SCALES_ROLE]
    if not names:
        raise MrvError("no variable with a longitude and a latitude axis to write")
    _refuse_unwritable(ds, names)
    found, problems = [], []
    tdim = None
    for n in names:
        v = ds[n]
        axes = {}
        for d in v.dims:
            k = kinds.get(d)
            if k is None:
                if v.sizes[d] != 1:
                    problems.append(f"variable '{n}': dimension '{d}' ({v.sizes[d]} points) is "
                                    "no longitude, latitude, vertical or time axis")
                continue
            if k in axes:
                problems.append(f"variable '{n}' has two {k} axes")
            axes[k] = d
        if "x" not in axes or "y" not in axes:
            problems.append(f"variable '{n}' has no longitude and latitude axes")
            continue
        if "t" in axes:
            if tdim is None:
                tdim = axes["t"]
            elif axes["t"] != tdim:
                problems.append(f"variable '{n}' has another time axis than the others")
        found.append((n, axes))
    if problems:
        raise MrvError("\n".join(problems))
    if tdim is None:
        raise MrvError("no time axis: an mrv file needs at least one dated step")
    return found, tdim


def _check_limits(ds, found, tdim, per, series):
    """The format's limits, one message for each one broken, each saying what
    to do, before the core is asked (its messages name the converters'
    options)."""
    problems = []
    nt = ds.sizes[tdim]
    if nt > per and not series:
        held = (f"an mrv file holds at most {MAXTIMES}" if per == MAXTIMES
                else f"steps_per_file is {per}")
        problems.append(f"{nt} time steps: {held}; give a path with a {{}} placeholder to "
                        "write a numbered series")
    if len(found) > MAXVARS:
        problems.append(f"{len(found)} variables: an mrv file holds at most {MAXVARS}; select "
                        f"variables (to_mrv(ds, path, variables=[...]) or ds[[...]])")
    x, y = found[0][1]["x"], found[0][1]["y"]
    nr, nc = ds.sizes[y], ds.sizes[x]
    if nr > MAXROWS:
        problems.append(f"{nr} latitudes: an mrv file holds at most {MAXROWS} rows; .sel a "
                        f"region (ds.sel({y}=slice(...))) or coarsen the grid")
    if nc > MAXCOLUMNS:
        problems.append(f"{nc} longitudes: an mrv file holds at most {MAXCOLUMNS} columns; .sel "
                        f"a region (ds.sel({x}=slice(...))) or coarsen the grid")
    if nr < 2 or nc < 2:
        problems.append(f"a {nr} x {nc} grid: an mrv file needs at least 2 rows and 2 columns")
    levels = {a["z"]: ds.sizes[a["z"]] for _, a in found if "z" in a}
    for n in levels.values():
        if n > MAXLEVELS:
            problems.append(f"{n} levels: an mrv file holds at most {MAXLEVELS}; .isel "
                            f"levels (ds.isel(<level>=slice(0, {MAXLEVELS})))")
            break
    if problems:
        raise MrvError("\n".join(problems))


def _check_names(ds, found):
    """Names and units in Latin-1 (the file's texts); names that the file
    cuts to the same characters refused."""
    width = _convert.name_width()
    taken = set()
    for n, _ in found:
        short = str(n)[:width]
        try:
            short.encode("latin-1")
        except UnicodeEncodeError:
            raise MrvError(f"variable '{n}': an mrv file holds names in Latin-1 only; rename "
                           f"it (ds.rename({{{str(n)!r}: ...}}))") from None
        if short != n:
            warnings.warn(f"variable '{n}' is written as '{short}' ({width} characters at most)")
        if short in taken:
            raise MrvError(f"variable '{n}': its first {width} characters '{short}' name "
                           "another variable too")
        taken.add(short)
        u = str(ds[n].attrs.get("units", ""))
        try:
            u.encode("latin-1")
        except UnicodeEncodeError:
            raise MrvError(f"variable '{n}': its units '{u}' are not Latin-1, which an mrv "
                           "file holds only; give them in Latin-1 (e.g. 'degC' for '℃')") \
                from None


# ---- how each variable's values are handed --------------------------------

_CODING = ("scale_factor", "add_offset", "_FillValue", "missing_value", "valid_range",
           "valid_min", "valid_max", "_Unsigned")


def _value_form(var):
    """'encode': values xarray decoded from stored codes whose coding the
    encoding still holds (the codes are made again, as to_netcdf makes
    them); 'stored': values with CF coding in their attributes (opened
    undecoded, or made so); 'floats': values as they are."""
    e = var.encoding
    if var.dtype.kind == "f" and ({"scale_factor", "add_offset"} & set(e) or
                                 np.dtype(e.get("dtype", var.dtype)).kind in "iu"):
        return "encode"
    if var.dtype.kind in "iub" or set(_CODING) & set(var.attrs):
        return "stored"
    return "floats"


def _default_fill(dtype):
    """netCDF's default fill value of a type (which CF takes as missing when
    a variable gives no _FillValue), as netCDF4-python gives it; None
    without that module."""
    try:
        from netCDF4 import default_fillvals
    except ImportError:
        return None
    return default_fillvals.get(np.dtype(dtype).str[1:])


def _rules(attrs, dtype):
    """The CF value rules of stored values with these attributes."""
    first = attrs.get("_FillValue")
    marks = [first if first is not None else _default_fill(dtype)]
    marks += list(np.atleast_1d(attrs.get("missing_value", [])))
    marks = [float(m) for m in marks if m is not None]
    lo, hi = -np.inf, np.inf
    if "valid_range" in attrs:
        lo, hi = (float(x) for x in np.atleast_1d(attrs["valid_range"])[:2])
    lo = float(attrs.get("valid_min", lo))
    hi = float(attrs.get("valid_max", hi))
    return dict(is_unsigned=str(attrs.get("_Unsigned", "")).lower() == "true", marks=marks,
                valid_min=lo, valid_max=hi, scale=float(attrs.get("scale_factor", 1.0)),
                offset=float(attrs.get("add_offset", 0.0)))


def _encoded(var):
    """The stored values and attributes of decoded packed values, made by
    xarray's own encoder."""
    from xarray import conventions
    enc = conventions.encode_cf_variable(var)
    return enc.data, enc.attrs


def _stored_type(var, form):
    if form == "encode":
        return np.dtype(var.encoding.get("dtype", "int16"))
    if var.dtype.kind == "b":
        return np.dtype(np.uint8)
    if var.dtype == np.float16:
        return np.dtype(np.float32)
    return var.dtype


# ---- times -------------------------------------------------------------------

def _time_values(c, name):
    """(values, units, calendar) of a time coordinate as the core takes
    them: whole seconds of decoded dates, or the numbers and units of an
    undecoded axis (xarray leaves other calendars undecoded without cftime)."""
    values = np.asarray(c.values)
    if np.issubdtype(values.dtype, np.number):
        units = str(c.attrs.get("units", c.encoding.get("units", "")))
        if " since " not in units:
            raise MrvError(f"time coordinate '{name}' holds numbers, not dates: decode it first "
                           "(open the dataset with decode_times=True, or use xr.decode_cf), or "
                           "give its CF units ('days since 2000-01-01')")
        cal = str(c.attrs.get("calendar", c.encoding.get("calendar", "")))
        return values.astype(np.float64), units, cal
    if values.dtype == object and values.size and hasattr(values.flat[0], "calendar"):
        cal = values.flat[0].calendar
        for t in values:
            if getattr(t, "microsecond", 0):
                raise MrvError(f"time {t}: an mrv file keeps whole seconds only")
        import cftime
        units = "seconds since 1970-01-01 00:00:00"
        return np.asarray(cftime.date2num(list(values), units, cal), np.float64), units, cal
    t = values.astype("datetime64[ns]")
    whole = t.astype("datetime64[s]")
    bad = np.nonzero(whole != t)[0]
    if len(bad):
        raise MrvError(f"time {t[bad[0]]}: an mrv file keeps whole seconds only")
    seconds = (whole - np.datetime64("1970-01-01T00:00:00", "s")) // np.timedelta64(1, "s")
    return seconds.astype(np.float64), "seconds since 1970-01-01 00:00:00", "proleptic_gregorian"


def _gregorian_seconds(c, name):
    """Each step's stamp as seconds since the library's day 0 (the key of
    the scales a backend's attributes give by step), or None."""
    values, units, cal = _time_values(c, name)
    if cal.lower() not in _GREGORIAN:
        return None
    try:
        import pandas as pd
        origin = pd.Timestamp(units.split(" since ", 1)[1])
        factor = {"s": 1, "m": 60, "h": 3600, "d": 86400}[units.split()[0][0].lower()]
    except (ValueError, KeyError, IndexError):
        return None
    day0 = pd.Timestamp(str(_lib.DAY_ZERO))
    return [float((origin - day0).total_seconds() + v * factor) for v in values]


# ---- the description ------------------------------------------------------

def _plan(ds, compression, variables, per, series):
    """The variables, their grids and how their values are handed, found and
    checked once for every file of the series."""
    if compression not in _lib.COMPRESS_MODES:
        raise MrvError(f"compression {compression}: must be 1, 2 or 4 bytes per point")
    projected = _file_projection(ds)
    kinds = _axis_kinds(ds, projected)
    found, tdim = _find_variables(ds, kinds, variables)
    _check_limits(ds, found, tdim, per, series)
    _check_names(ds, found)
    p = _Plan(vars=[(n, a.get("z")) for n, a in found], tdim=tdim,
              grids={n: (a["x"], a["y"]) for n, a in found}, compression=compression,
              named=variables is not None)
    for n, (x, y) in p.grids.items():
        if (x, y) in p.mappings:
            continue
        if (x, y) in projected:
            p.mappings[(x, y)] = projected[(x, y)]
            continue
        gm = ds[n].attrs.get("grid_mapping", ds[n].encoding.get("grid_mapping"))
        if gm in ds.variables:
            a = ds[gm].attrs
            params = {k: np.atleast_1d(v).astype(np.float64) for k, v in a.items()
                      if np.asarray(v).dtype.kind in "iuf" and not k.startswith("mrv_")}
            wkt = str(a.get("crs_wkt", a.get("spatial_ref", "")))
            p.mappings[(x, y)] = (str(a.get("grid_mapping_name", "")), str(gm), params, wkt)
        else:
            p.mappings[(x, y)] = ("", "", {}, "")
    for n, _ in p.vars:
        p.forms[n] = _value_form(ds[n].variable)
    _values, _units, cal = _time_values(ds[tdim], tdim)
    p.calendar = cal
    _say_dropped_names(ds, p)
    return p


def _say_dropped_names(ds, p):
    """long_name and standard_name the file cannot hold, in one warning."""
    dropped = []
    for n, _ in p.vars:
        a = ds[n].attrs
        for key in ("long_name", "standard_name"):
            if a.get(key) and str(a[key]) != str(n):
                dropped.append(f"'{n}' {key} '{a[key]}'")
    if dropped:
        warnings.warn("an mrv file holds no long_name or standard_name; not written: "
                      + ", ".join(dropped))


def _axis_texts(c):
    return {k: str(c.attrs.get(k, c.encoding.get(k, ""))) for k in
            ("units", "standard_name", "long_name", "positive")}


# Coordinates that grow northward: a grid's rows, numbered from the north,
# run against them.
_NORTHWARD = {"projection_y_coordinate", "grid_latitude", "latitude"}


def _numbered_axis(desc, ds, dim, kind):
    """The rows (numbered from 1 at the north edge) or columns (from 1 at
    the west edge) of a grid in the file's own projection, in the order the
    dataset gives them: from its coordinate (projection x/y, rotated
    longitudes and latitudes, or row and column numbers), or as they are
    without one."""
    n = ds.sizes[dim]
    numbers = np.arange(1, n + 1, dtype=np.float64)
    if dim in ds.coords and n > 1:
        c = ds.coords[dim]
        v = np.asarray(c.values, dtype=np.float64)
        rising = v[-1] > v[0]
        against = kind == "y" and _attr(c, "standard_name") in _NORTHWARD
        if rising == against:
            numbers = numbers[::-1].copy()
    return desc.axis(dim, numbers)


def _coordinate_axis(desc, ds, dim, kind):
    if dim in ds.coords:
        c = ds.coords[dim]
        texts = _axis_texts(c)
        if kind in ("x", "y") and not texts["units"] and str(dim).lower() in (
                _X_NAMES if kind == "x" else _Y_NAMES):
            # Known by name only: degrees, as the name says.
            texts["units"] = "degrees_east" if kind == "x" else "degrees_north"
        values = np.asarray(c.values)
        return desc.axis(dim, values, values.dtype == np.float32, **texts)
    # A dimension without coordinates: its points numbered from 1.
    return desc.axis(dim, np.arange(1, ds.sizes[dim] + 1, dtype=np.float64))


def _lat_lon_2d(ds, x, y):
    """((name, values), (name, values)) of 2-D latitudes and longitudes on the
    grid's dimensions (y, x), found by standard_name or units; the core
    checks the projection's points against them."""
    found = {}
    for name, c in ds.coords.items():
        if set(c.dims) != {x, y} or c.ndim != 2:
            continue
        s, u = _attr(c, "standard_name"), _attr(c, "units")
        kind = ("lat" if s == "latitude" or u in _Y_UNITS else
                "lon" if s == "longitude" or u in _X_UNITS else None)
        if kind and kind not in found:
            found[kind] = (name, np.asarray(c.transpose(y, x).values, np.float64).ravel())
    return (found["lat"], found["lon"]) if len(found) == 2 else None


def _describe(ds, p):
    """A Description of ds (one file's steps) by the plan, and the form of
    each variable's values as handed (dtype, rules)."""
    desc = _convert.Description("")
    try:
        axes = {}

        def axis(dim, kind, numbered=False):
            if dim not in axes:
                axes[dim] = (_numbered_axis if numbered else _coordinate_axis)(desc, ds, dim,
                                                                               kind)
            return axes[dim]

        tvalues, tunits, tcal = _time_values(ds[p.tdim], p.tdim)
        t = desc.time_axis(p.tdim, tunits, tcal, tvalues)
        grids = {}
        for n, z in p.vars:
            x, y = p.grids[n]
            if (x, y) not in grids:
                name, variable, params, wkt = p.mappings[(x, y)]
                numbered = "mrv_projection" in params
                grids[(x, y)] = desc.grid(axis(x, "x", numbered), axis(y, "y", numbered), name,
                                          variable, params, wkt)
                latlon = _lat_lon_2d(ds, x, y)
                if latlon and "mrv_projection" not in params:
                    (la, lat), (lo, lon) = latlon
                    desc.grid_lat_lon(grids[(x, y)], la, lat, lo, lon)
            var = ds[n].variable
            form = p.forms[n]
            dtype = _stored_type(var, form)
            k = desc.variable(n, str(var.attrs.get("units", "")), str(var.attrs.get(
                "long_name", "")), grids[(x, y)], None if z is None else axis(z, "z"),
                t if p.tdim in var.dims else None, dtype)
            if form == "encode":
                _, attrs = _encoded(var[{p.tdim: slice(0, 1)}] if p.tdim in var.dims else var)
                desc.rules(k, **_rules(attrs, dtype))
            elif form == "stored":
                desc.rules(k, **_rules(var.attrs, dtype))
            elif "_FillValue" in var.encoding or "missing_value" in var.encoding:
                # Values still holding the fill xarray would mark (keep_missing).
                marks = [var.encoding.get("_FillValue")]
                marks += list(np.atleast_1d(var.encoding.get("missing_value", [])))
                desc.rules(k, marks=[float(m) for m in marks if m is not None])
            # A step's values in the variable's own order of dimensions.
            dims = _step_dims(var, p, n)
            shape = [ds.sizes[d] for d in dims]
            strides = {d: int(np.prod(shape[i + 1:], dtype=np.int64)) for i, d in enumerate(dims)}
            desc.layout(k, 0, strides[x], strides[y], strides.get(z, 0),
                        int(np.prod(shape, dtype=np.int64)))
        return desc
    except BaseException:
        desc.close()
        raise


def _step_dims(var, p, n):
    """The dimensions of one step of variable n, in its own order."""
    x, y = p.grids[n]
    z = dict(p.vars)[n]
    return [d for d in var.dims if d in (x, y, z)]


class _Steps:
    """The values of one file's variables, a step at a time, as the core asks."""

    def __init__(self, ds, p, synchronous):
        self.ds, self.p = ds, p
        self.synchronous = synchronous
        self.scales = {n: self._scales_of(n) for n, _ in p.vars}

    def _compute(self, v):
        if self.synchronous and v.chunks is not None:
            import dask
            with dask.config.set(scheduler="synchronous"):
                return v.values
        return v.values

    def step(self, k, s):
        n, z = self.p.vars[k]
        var = self.ds[n].variable
        form = self.p.forms[n]
        keep = _step_dims(var, self.p, n)
        index = {d: (s if d == self.p.tdim else 0) for d in var.dims if d not in keep}
        # (var.data would load a lazily opened variable whole: its own array is asked.)
        if form != "encode" and isinstance(getattr(var, "_data", None), np.ndarray):
            # Values in memory: the step's part of the array, without xarray.
            a = var.data[tuple(index.get(d, slice(None)) for d in var.dims)]
            return np.ascontiguousarray(a, dtype=_stored_type(var, form))
        var = var[index]
        if form == "encode":
            data, _ = _encoded(var)
            a = self._compute(var.copy(data=data)) if hasattr(data, "chunks") else data
        else:
            a = self._compute(var)
        dtype = _stored_type(self.ds[n].variable, form)
        return np.ascontiguousarray(np.asarray(a), dtype=dtype)

    def _scales_of(self, n):
        """A function of the step giving the stored scales of n (ga, gb per
        level in the variable's level order), or None."""
        sv = self.ds.get(f"{n}_mrv_scales")
        # The variable's packing mode says which mode its scales are for: a
        # variable without it (or written in another mode) is packed afresh.
        try:
            mode = int(self.ds[n].attrs.get("mrv_packing_mode", 0))
        except (TypeError, ValueError):
            mode = 0
        if mode != self.p.compression:
            return None
        if sv is not None and sv.attrs.get("mrv_role") == SCALES_ROLE:
            z = dict(self.p.vars)[n]
            levels = self.ds.sizes[z] if z else 1

            def carried(s):
                one = sv.isel({self.p.tdim: s}).variable
                if z in one.dims and SCALES_DIM in one.dims:
                    one = one.transpose(z, SCALES_DIM)
                a = np.asarray(self._compute(one), np.float64)
                if a.size != 2 * levels:  # not this variable's scales: packed afresh
                    return None
                a = a.reshape(-1, 2)
                if not np.all(np.isfinite(a)):
                    return None
                return a[:, 0], a[:, 1]
            return carried
        return _attribute_scales(self.ds, n, self.p)

    def scales_for(self, k, s):
        n, _ = self.p.vars[k]
        if self.p.tdim not in self.ds[n].dims:
            return None
        f = self.scales[n]
        return f(s) if f else None


def _attribute_scales(ds, n, p):
    """The scales a variable was read with as the backend's mrv_packing_*
    attributes give them (by step, as seconds since day 0; levels lowest
    first), when they were packed in the mode written; else None."""
    a = ds[n].attrs
    try:
        if int(a.get("mrv_packing_mode", 0)) != p.compression:
            return None
        ga = np.asarray(a["mrv_packing_ga"], dtype=np.float32).ravel()
        gb = np.asarray(a["mrv_packing_gb"], dtype=np.float32).ravel()
        seconds = np.asarray(a["mrv_packing_seconds"], dtype=np.float64).ravel()
    except (KeyError, TypeError, ValueError):
        return None
    nt = len(seconds)
    if not nt or len(ga) != len(gb) or len(ga) % nt:
        return None
    nl = len(ga) // nt
    by_step = {float(s): (ga[k * nl:(k + 1) * nl], gb[k * nl:(k + 1) * nl])
               for k, s in enumerate(seconds)}
    steps = _gregorian_seconds(ds[p.tdim], p.tdim)
    if steps is None:
        return None
    z = dict(p.vars)[n]
    # The backend gives depths from the surface down, the file lowest first.
    turned = (z in ds.coords and _attr(ds.coords[z], "positive") == "down"
              and _convert.level_units(_attr(ds.coords[z], "units")) == "length")

    def by_time(s):
        found = by_step.get(steps[s])
        if found is None:
            return None
        return (found[0][::-1], found[1][::-1]) if turned else found
    return by_time


def _say(messages, p, said):
    """The core's notes and warnings as Python warnings, each once in a
    series (`said` holds those given); a calendar the file does not store is
    said once, with how to read the dates back."""
    cal = p.calendar
    told = False
    for m in messages:
        if "calendar: stored as Gregorian dates" in m:
            m += (f"; an mrv file does not store the calendar: read the dates back with "
                  f"open_dataset(..., calendar={cal!r})")
            told = True
        if m not in said:
            said.add(m)
            warnings.warn(m)
    if cal.lower() not in _GREGORIAN and not told and "calendar" not in said:
        said.add("calendar")
        warnings.warn(f"time axis '{p.tdim}' is in the {cal} calendar: stored as Gregorian "
                      "dates (kept as written); an mrv file does not store the calendar: read "
                      f"the dates back with open_dataset(..., calendar={cal!r})")


def _check_file(ds, p):
    """The core's refusal of one file's description, before any is written."""
    with _describe(ds, p) as desc:
        desc.check(p.compression, p.named)


class _Part:
    """One file's part of the dataset, held so that dask hands it to the task
    as it is (a Dataset argument would be computed whole first)."""

    def __init__(self, ds):
        self.ds = ds

    def __dask_tokenize__(self):
        # A name of its own, rather than dask hashing the data to make one.
        return ("mrv-part", id(self))


def _write_file(part, path, p, synchronous=False, said=None):
    """Write one file's steps through the core; returns the path."""
    ds = part.ds if isinstance(part, _Part) else part
    steps = _Steps(ds, p, synchronous)
    with _describe(ds, p) as desc:
        try:
            desc.write(path, p.compression, 4, p.named, steps.step, steps.scales_for)
        except MrvError as e:
            said = str(e) if str(path) in str(e) else f"{path}: {e}"
            raise desc.failure("\n".join(desc.messages + [said])) from None
        _say(desc.messages, p, set() if said is None else said)
    return path


def _as_dataset(obj):
    """A Dataset of what to_mrv is given: a Dataset, or a DataArray (named, or
    'data'); a scalar time coordinate becomes a time axis of one step."""
    import xarray as xr
    if isinstance(obj, xr.DataArray):
        obj = obj.to_dataset(name=obj.name if obj.name is not None else "data")
    if not isinstance(obj, xr.Dataset):
        raise MrvError(f"to_mrv writes an xarray Dataset or DataArray, not {type(obj).__name__}")
    timed = [n for n, c in obj.coords.items() if c.ndim == 1 and c.dims[0] == n
             and axis_kind(c) == "t"]
    if not timed:
        scalar = [n for n, c in obj.coords.items() if c.ndim == 0 and axis_kind(c) == "t"]
        if scalar:
            obj = obj.expand_dims(scalar[0])
    return obj


def _series_path(path):
    """Whether the path is a pattern for a numbered series, checked: it
    holds one placeholder that takes the file's number, or none (a name
    whose braces are written doubled)."""
    hint = ("a series path holds one {} placeholder for the file's number, such as "
            "'run_{:03d}.mrv' (write {{ and }} for braces in the name)")
    try:
        fields = [f for _, f, _, _ in string.Formatter().parse(path) if f is not None]
        if len(fields) > 1 or (fields and fields[0] not in ("", "0")):
            raise MrvError(f"path '{path}': {hint}")
        path.format(1)
    except (ValueError, IndexError, KeyError) as e:
        raise MrvError(f"path '{path}': {hint} ({type(e).__name__}: {e})") from None
    return bool(fields)


def _write_delayed(parts, paths, p, compute):
    """One dask task per file, each computing only its own steps, a step at a
    time: with compute, the files written (on whatever scheduler is in use);
    without, the list of dask.delayed objects, one per file, as
    xr.save_mfdataset gives its writes, for the caller to compute where it
    likes."""
    import dask
    tasks = [dask.delayed(_write_file, pure=False)(_Part(part), out, p, True)
             for part, out in zip(parts, paths)]
    if not compute:
        return tasks
    return list(dask.compute(*tasks))


def to_mrv(ds, path, compression=1, steps_per_file=None, variables=None, compute=True):
    """Write ds (a Dataset or a DataArray) as an mrv file through the
    converter core, which makes the file nc2mrv makes of the same data.

    Axes are found the CF way (axis, units, standard_name, positive), or by
    their names (lat, lon) when they carry no attributes; every variable
    with a longitude and a latitude axis is written (or those named in
    `variables`).  The core reads the rest as nc2mrv does: grid mappings,
    levels and their units, times and calendars (other calendars' dates are
    stored by its one rule, with a warning: read them back with
    open_dataset(..., calendar=...)), and the CF coding of stored values
    (scale_factor, add_offset, _FillValue, missing_value, valid range,
    _Unsigned).  Values decoded from packed codes are handed as those codes
    again; values read from an mrv file keep their codes where their scales
    come with them.  `compression` is 1, 2 or 4 bytes per point.

    A dataset with more steps than one file holds (400, or `steps_per_file`)
    is written as a numbered series: `path` holds a `{}` placeholder that
    receives the file's number from 1 (e.g. "run_{:03d}.mrv").  With
    dask-backed data each file is one dask task that computes one step at a
    time; compute=False returns those tasks instead of writing, a list of
    dask.delayed objects, one per file, each giving its path when computed.
    Returns the list of paths.
    """
    path = os.fspath(path)
    if steps_per_file is None:
        per = MAXTIMES
    else:
        try:
            per = int(steps_per_file)
        except (TypeError, ValueError):
            per = None
        if per is None or per != steps_per_file or not 1 <= per <= MAXTIMES:
            raise MrvError(f"steps_per_file {steps_per_file!r}: must be a whole number from 1 "
                           f"to {MAXTIMES} (or None for up to {MAXTIMES} steps in one file)")
    pattern = "{" in path or "}" in path
    series = _series_path(path) if pattern else False
    ds = _as_dataset(ds)
    if variables is not None:
        missing = [n for n in variables if n not in ds.data_vars]
        if missing:
            raise MrvError(f"no variable {', '.join(map(repr, missing))} in the dataset")
    p = _plan(ds, compression, variables, per, series)
    nt = ds.sizes[p.tdim]
    chunks = [(k, slice(s, min(s + per, nt))) for k, s in enumerate(range(0, nt, per), start=1)]
    paths = [path.format(k) if pattern else path for k, _ in chunks]
    if len(set(paths)) != len(paths):
        raise MrvError(f"the path '{path}' gives the same name to two files of the series")
    keep = [n for n, _ in p.vars]
    keep += [f"{n}_mrv_scales" for n in keep if f"{n}_mrv_scales" in ds.data_vars]
    parts = [ds[keep].isel({p.tdim: sl}) for _, sl in chunks]
    # Times and grids a file cannot hold are refused before any file is made.
    for part in parts:
        _check_file(part, p)
    lazy = any(ds[n].chunks is not None for n in keep)
    if lazy or not compute:
        return _write_delayed(parts, paths, p, compute)
    said = set()
    return [_write_file(part, out, p, said=said) for part, out in zip(parts, paths)]
