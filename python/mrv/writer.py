"""Writing an xarray Dataset as an mrv file (or a numbered series of them)
through libmrv."""

import ctypes
import dataclasses
import os
import string
import warnings

import numpy as np

from . import _lib
from ._lib import COMPRESS_MODES, MAXCOLUMNS, MAXLEVELS, MAXROWS, MAXTIMES, MAXVARS, MrvError

_METRES_TO_KM = _lib.METRES_TO_KM
_DAY_ZERO = _lib.DAY_ZERO  # day 0 of the library's day numbers
_MISSING = _lib.MISSING_VALUE
# Coordinates without attributes (as arithmetic on them leaves them) are
# recognised by these names.
_X_NAMES = {"lon", "longitude", "nav_lon", "glon"}
_Y_NAMES = {"lat", "latitude", "nav_lat", "glat"}
_T_NAMES = {"time", "t"}

_X_UNITS = {"degrees_east", "degree_east", "degrees_e", "degree_e", "degreese", "degreee"}
_Y_UNITS = {"degrees_north", "degree_north", "degrees_n", "degree_n", "degreesn", "degreen"}
_Z_PRESSURE_UNITS = {"pa", "hpa", "kpa", "mb", "mbar", "millibar", "millibars", "bar", "dbar",
                     "decibar"}
_Z_NAMES = {"depth", "height", "altitude", "air_pressure", "sea_water_pressure",
            "model_level_number", "geopotential_height", "depth_below_geoid"}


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
    if u in _Z_PRESSURE_UNITS:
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


def _regular_step(values, what):
    """The increment of an evenly spaced axis, or a refusal saying why not."""
    v = np.asarray(values)
    if len(v) < 2:
        raise MrvError(f"{what}: at least 2 points are needed, it has {len(v)}")
    step = even_step(v)
    if step is None:
        raise MrvError(f"{what}: the points are not evenly spaced")
    return step


def _heights_km(c):
    """Level values as heights in km (pressures stay in hPa), and the
    vertical system: 2 for heights, 3 for pressures, 0 for generic levels."""
    v = np.asarray(c.values, dtype=np.float64)
    u = _attr(c, "units")
    down = _attr(c, "positive") == "down"
    if u in ("mb", "mbar", "millibar", "millibars", "hpa", "pa", "kpa"):
        factor = {"pa": 0.01, "kpa": 10.0}.get(u, 1.0)
        return (v * factor).astype(np.float32), 3
    if u in ("m", "meter", "meters", "metre", "metres"):
        km = np.float32(_METRES_TO_KM) * v.astype(np.float32)
    elif u in ("km", "kilometer", "kilometers", "kilometre", "kilometres"):
        km = v.astype(np.float32)
    elif u in ("", "1", "level"):
        return v.astype(np.float32), 0
    else:
        raise MrvError(f"level coordinate '{c.name}': unit '{u}' is not m, km or hPa")
    return (-km if down else km).astype(np.float32), 2


def _stamps(times, name="time"):
    """YYDDD dates and HHMMSS times of the given times (datetime64 or cftime)."""
    times = np.asarray(times)
    if np.issubdtype(times.dtype, np.number):
        raise MrvError(f"time coordinate '{name}' holds numbers, not dates: decode it first "
                       "(open the dataset with decode_times=True, or use xr.decode_cf)")
    dates, hms = [], []
    for t in times:
        if hasattr(t, "dayofyr"):
            # A date of another calendar keeps its calendar label (year, month,
            # day and time of day), as the NetCDF converter does.
            if getattr(t, "microsecond", 0):
                raise MrvError(f"time {t}: an mrv file keeps whole seconds only")
            try:
                t = np.datetime64(f"{t.year:04d}-{t.month:02d}-{t.day:02d}T{t.hour:02d}:"
                                  f"{t.minute:02d}:{t.second:02d}", "s")
            except ValueError:
                raise MrvError(f"time {t}: no such date in the Gregorian calendar") from None
        t = np.datetime64(t)
        whole = t.astype("datetime64[s]")
        if whole != t:
            raise MrvError(f"time {t}: an mrv file keeps whole seconds only")
        year = whole.astype("datetime64[Y]").astype(int) + 1970
        days, secs = divmod(int((whole - _DAY_ZERO) / np.timedelta64(1, "s")), 86400)
        if not 1950 <= year <= 2049:
            raise MrvError(f"time {t}: an mrv file holds the years 1950 to 2049 only")
        dates.append(_lib.days_to_yyddd(days))
        hms.append(_lib.seconds_to_hhmmss(secs))
    return dates, hms


def _projected_grid(ds):
    """(projection, arguments, row dimension, column dimension) of a dataset
    on a projected mrv grid, as the backend gives one: variables whose
    grid_mapping carries mrv_projection 2, 3 or 4 and its arguments."""
    for v in ds.data_vars.values():
        gm = v.attrs.get("grid_mapping")
        if gm in ds.variables and v.ndim >= 2:
            a = ds[gm].attrs
            proj = a.get("mrv_projection")
            if proj is not None and int(proj) in (2, 3, 4) and "mrv_projection_args" in a:
                args = [float(x) for x in np.atleast_1d(a["mrv_projection_args"])]
                return int(proj), args, v.dims[-2], v.dims[-1]
    return None


@dataclasses.dataclass
class _Plan:
    """Everything a file of the series needs, found and checked once."""

    vars: list  # (name, vertical dimension or None) of each variable written
    tdim: str
    xdim: str
    ydim: str
    compression: int
    levels: dict = dataclasses.field(default_factory=dict)  # name: (low, count, order)
    vertical: int = 2
    vert_args: list = dataclasses.field(default_factory=list)
    projection: int = 1
    proj_args: list = dataclasses.field(default_factory=list)
    flip_rows: bool = False
    flip_cols: bool = False
    names: dict = dataclasses.field(default_factory=dict)  # name: name in the file
    units: dict = dataclasses.field(default_factory=dict)

    @property
    def zdims(self):
        return dict(self.vars)


def _plan(ds, compression, variables, per, series):
    if compression not in COMPRESS_MODES:
        raise MrvError(f"compression {compression}: must be 1, 2 or 4 bytes per point")
    kinds = {}
    projected = _projected_grid(ds)
    for name in ds.coords:
        c = ds.coords[name]
        if c.ndim == 1 and c.dims[0] == name:
            k = axis_kind(c)
            if k:
                kinds[name] = k
    if projected:
        # The rows and columns of a projected grid are its horizontal axes.
        kinds = {d: k for d, k in kinds.items() if k not in ("x", "y")}
        kinds[projected[2]], kinds[projected[3]] = "y", "x"
    names = list(variables) if variables is not None else [
        n for n, v in ds.data_vars.items()
        if {"x", "y"} <= {kinds.get(d) for d in v.dims}]
    if not names:
        raise MrvError("no variable with a longitude and a latitude axis to write")
    found = []
    problems = []
    xdim = ydim = tdim = None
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
        if xdim is None:
            xdim, ydim = axes["x"], axes["y"]
        elif (axes["x"], axes["y"]) != (xdim, ydim):
            problems.append(f"variable '{n}' is on another horizontal grid than '{names[0]}'")
        if "t" in axes:
            if tdim is None:
                tdim = axes["t"]
            elif axes["t"] != tdim:
                problems.append(f"variable '{n}' has another time axis than the others")
        found.append((n, axes.get("z")))
    if problems:
        raise MrvError("\n".join(problems))
    if tdim is None:
        raise MrvError("no time axis: an mrv file needs at least one dated step")
    p = _Plan(vars=found, tdim=tdim, xdim=xdim, ydim=ydim, compression=compression)

    # The format's limits, one message for each one broken.
    nt, nr, nc = ds.sizes[tdim], ds.sizes[ydim], ds.sizes[xdim]
    if nt > per and not series:
        held = (f"an mrv file holds at most {MAXTIMES}" if per == MAXTIMES
                else f"steps_per_file is {per}")
        problems.append(f"{nt} time steps: {held}; give a path with a {{}} placeholder to "
                        "write a numbered series")
    if len(p.vars) > MAXVARS:
        problems.append(f"{len(p.vars)} variables: an mrv file holds at most {MAXVARS}; select "
                        f"variables (to_mrv(ds, path, variables=[...]) or ds[[...]])")
    if nr > MAXROWS:
        problems.append(f"{nr} latitudes: an mrv file holds at most {MAXROWS} rows; .sel a "
                        f"region (ds.sel({ydim}=slice(...))) or coarsen the grid")
    if nc > MAXCOLUMNS:
        problems.append(f"{nc} longitudes: an mrv file holds at most {MAXCOLUMNS} columns; .sel "
                        f"a region (ds.sel({xdim}=slice(...))) or coarsen the grid")
    if nr < 2 or nc < 2:
        problems.append(f"a {nr} x {nc} grid: an mrv file needs at least 2 rows and 2 columns")

    # One vertical coordinate for all variables: the union of their levels,
    # lowest first; each variable takes a run of it.
    systems = set()
    per_var = {}
    for n, z in p.vars:
        if z is None:
            continue
        h, system = _heights_km(ds.coords[z])
        systems.add(system)
        per_var[n] = h
    if len(systems) > 1:
        problems.append("the variables' levels are of different kinds (heights, pressures, "
                        "generic levels)")
    system = systems.pop() if systems else 2
    # A variable without levels keeps the level it had in an mrv file (the
    # backend's mrv_level, in the file's km or hPa), which joins the union;
    # otherwise, beside heights or depths, it lies at 0 km, the surface, as
    # the plug-in (and so nc2mrv) places it.
    single = {}
    for n, z in p.vars:
        level = ds[n].attrs.get("mrv_level")
        if z is None and level is not None and np.isfinite(level):
            single[n] = np.float32(level)
        elif z is None and system == 2 and per_var:
            single[n] = np.float32(0.0)
    values = list(per_var.values()) + [np.array(list(single.values()), np.float32)]
    union = np.unique(np.concatenate(values)) if per_var or single else np.zeros(1, np.float32)
    if system == 3:
        union = union[::-1]  # the lowest level has the highest pressure
    if len(union) > MAXLEVELS:
        problems.append(f"{len(union)} levels: an mrv file holds at most {MAXLEVELS}; .isel "
                        f"levels (ds.isel(<level>=slice(0, {MAXLEVELS})))")
    if problems:
        raise MrvError("\n".join(problems))
    p.levels = {}
    for n, z in p.vars:
        if z is None:
            # Otherwise (pressures, generic levels) it sits on the lowest one.
            low = int(np.nonzero(union == single[n])[0][0]) if n in single else 0
            p.levels[n] = (low, 1, None)
            continue
        h = per_var[n]
        pos = np.array([int(np.nonzero(union == x)[0][0]) for x in h])
        order = np.argsort(pos)
        low = int(pos[order[0]])
        if not np.array_equal(pos[order], np.arange(low, low + len(h))):
            raise MrvError(f"variable '{n}': its levels are not a run of the common levels")
        p.levels[n] = (low, len(h), order)
    if system == 0:
        step = _regular_step(union, "generic levels") if len(union) > 1 else 1.0
        p.vertical, p.vert_args = 0, [float(union[0]), float(step)]
    elif system == 3:
        p.vertical, p.vert_args = 3, [float(x) for x in union]
    else:
        p.vertical, p.vert_args = 2, [float(x) for x in union]

    if projected:
        p.projection, p.proj_args = projected[0], projected[1]
        rows = np.asarray(ds[ydim].values) if ydim in ds.coords else np.arange(nr)
        # Projection y (or rotated latitude) grows northward, row numbers southward.
        northward = ydim in ds.coords and ds[ydim].attrs.get("standard_name") in (
            "projection_y_coordinate", "grid_latitude")
        p.flip_rows = nr > 1 and (rows[1] > rows[0] if northward else rows[1] < rows[0])
        p.flip_cols = False
    else:
        lat = np.asarray(ds[ydim].values)
        lon = np.asarray(ds[xdim].values)
        dy = _regular_step(lat, f"latitude '{ydim}'")
        dx = _regular_step(lon, f"longitude '{xdim}'")
        lat, lon = lat.astype(np.float64), lon.astype(np.float64)
        p.flip_rows = dy > 0  # the file's rows run north to south
        p.flip_cols = dx < 0  # and its columns west to east
        # The west boundary as the plug-in writes it: 360 minus the first longitude.
        p.projection = 1
        p.proj_args = [float(np.float32(lat.max())), float(np.float32(360.0 - lon.min())),
                       float(np.float32(abs(dy))), float(np.float32(abs(dx)))]
    taken = set()
    for n, _ in p.vars:
        short = str(n)[:9]
        try:
            short.encode("latin-1")
        except UnicodeEncodeError:
            raise MrvError(f"variable '{n}': an mrv file holds names in Latin-1 only; rename "
                           f"it (ds.rename({{{str(n)!r}: ...}}))") from None
        if short != n:
            warnings.warn(f"variable '{n}' is written as '{short}' (9 characters at most)")
        if short in taken:
            raise MrvError(f"variable '{n}': its first 9 characters '{short}' name another "
                           "variable too")
        taken.add(short)
        p.names[n] = short
        u = str(ds[n].attrs.get("units", ""))
        if len(u) > 19:
            warnings.warn(f"units of '{n}' are written as '{u[:19]}' (19 characters at most)")
        try:
            u.encode("latin-1")
        except UnicodeEncodeError:
            raise MrvError(f"variable '{n}': its units '{u}' are not Latin-1, which an mrv "
                           "file holds only; give them in Latin-1 (e.g. 'degC' for '℃')") \
                from None
        p.units[n] = u[:19]
    return p


def _grid(p, data, n, fill):
    """One step of variable n, in the library's order (rows fastest, then
    columns, then levels), missing points as the missing value."""
    low, nl, order = p.levels[n]
    g = np.asarray(data, dtype=np.float32)
    if order is not None:
        g = g[order]
    else:
        g = g[np.newaxis]
    if p.flip_rows:
        g = g[:, ::-1, :]
    if p.flip_cols:
        g = g[:, :, ::-1]
    out = np.ascontiguousarray(g.transpose(0, 2, 1), dtype=np.float32)
    bad = ~np.isfinite(out)
    if fill is not None:
        bad |= out == np.float32(fill)
    out[bad] = _MISSING
    return out


def _packing_of(var, mode):
    """The scales a variable was read with (the backend's mrv_packing_*
    attributes), by step in seconds since day 0, when it was packed in
    `mode`; else None."""
    a = var.attrs
    try:
        if int(a.get("mrv_packing_mode", 0)) != mode:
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
    return {float(s): (ga[k * nl:(k + 1) * nl], gb[k * nl:(k + 1) * nl])
            for k, s in enumerate(seconds)}


def _scales_as_packing(ds, p, names):
    """The stored scales the backend gives as data variables
    (`<name>_mrv_scales`, role "scales": [ga, gb] per step and level, in the
    order of the variable's level dimension) as the mrv_packing_* attributes
    that _packing_of reads, levels in the file's order."""
    found = {n: ds[n + "_mrv_scales"] for n in names
             if n + "_mrv_scales" in ds.variables
             and ds[n + "_mrv_scales"].attrs.get("mrv_role") == "scales"}
    if not found or not np.issubdtype(ds[p.tdim].dtype, np.datetime64):
        return ds
    dates, hms = _stamps(ds[p.tdim].values, p.tdim)
    seconds = np.array([float(_lib.yyddd_to_days(d) * 86400 + _lib.hhmmss_to_seconds(h))
                        for d, h in zip(dates, hms)])
    ds = ds.copy(deep=False)
    for n, sc in found.items():
        _low, _nl, order = p.levels[n]
        zdim = p.zdims[n]
        dims = (p.tdim, zdim, "mrv_scale") if zdim else (p.tdim, "mrv_scale")
        if set(sc.dims) != set(dims):
            continue
        values = np.asarray(sc.transpose(*dims).values, dtype=np.float32)
        if not zdim:
            values = values[:, np.newaxis]
        elif order is not None:
            values = values[:, order]
        ds[n].attrs.update(mrv_packing_ga=values[..., 0].ravel(),
                           mrv_packing_gb=values[..., 1].ravel(), mrv_packing_seconds=seconds)
    return ds


def _on_lattice(g, ga, gb, mode):
    """The codes that give back exactly the grid g (library order, missing
    points as the missing value) with scales ga and gb, or None when g does
    not lie on that lattice: the unpacking of those codes is compared with g
    point for point."""
    nl = g.shape[0]
    if len(ga) != nl:
        return None
    missing = g >= _lib.MISSING_MARK
    miss_code = _lib.MISSING_CODE[mode]
    with np.errstate(all="ignore"):
        k = np.rint((g.astype(np.float64) - gb[:, None, None].astype(np.float64))
                    / ga[:, None, None].astype(np.float64))
    k[missing] = miss_code
    if not np.all(np.isfinite(k)) or np.any((k < 0) | (k > miss_code)) or \
            np.any(k[~missing] == miss_code):
        return None
    codes = k.astype(np.uint8 if mode == 1 else np.uint16)
    back = _lib.decompress_grid(codes, ga, gb, mode, np.empty(g.shape, dtype=np.float32))
    return codes if np.array_equal(back, g) else None


def _note_extremes(v, i, g):
    """The smallest and largest valid value of a grid stored by its codes
    join the descriptor's range, as mrvWriteGrid keeps it."""
    valid = g[g < _lib.MISSING_MARK]
    if valid.size:
        v.MinVal[i] = min(v.MinVal[i], float(valid.min()))
        v.MaxVal[i] = max(v.MaxVal[i], float(valid.max()))


def _short_write_reason(fd):
    """The system's reason for a write the library found short: a short
    write sets no error number, but one more byte at the end of the file
    fails with the reason (a full disk, a file-size limit).  The file is
    removed after a failure, so the byte tried here does no harm."""
    if _lib.os_reason():
        return []
    try:
        os.pwrite(fd, b"\0", os.fstat(fd).st_size)  # where the short write stopped
    except OSError as e:
        return [_lib.system_says(e.strerror)]
    return []


def _write_file(ds, path, p):
    """Write the steps of ds (numpy-backed) as one file; returns the path."""
    nt = ds.sizes[p.tdim]
    dates, hms = _stamps(ds[p.tdim].values, p.tdim)
    seconds = [float(_lib.yyddd_to_days(d) * 86400 + _lib.hhmmss_to_seconds(h))
               for d, h in zip(dates, hms)]
    p_struct = _lib.new_struct()
    v = p_struct.contents
    v.NumTimes, v.NumVars = nt, len(p.vars)
    v.Nr, v.Nc = ds.sizes[p.ydim], ds.sizes[p.xdim]
    for i, (n, _) in enumerate(p.vars):
        low, nl, _o = p.levels[n]
        v.Nl[i], v.LowLev[i] = nl, low
        v.VarName[i].value = p.names[n].encode("latin-1")
        v.Units[i].value = p.units[n].encode("latin-1")
    for t in range(nt):
        v.DateStamp[t], v.TimeStamp[t] = dates[t], hms[t]
    v.CompressMode = p.compression
    v.Projection = p.projection
    for k, a in enumerate(p.proj_args):
        v.ProjArgs[k] = a
    v.VerticalSystem = p.vertical
    for k, a in enumerate(p.vert_args):
        v.VertArgs[k] = a if p.vertical != 3 else _lib.pressure_to_height(a)
    name = os.fsencode(path)
    created = done = False
    try:
        ok, msgs = _lib.call("mrvCreateFile", name, p_struct)
        created = v.FileDesc >= 0  # a file that could not be opened was not touched
        if not ok:
            raise _lib.error(f"{path}: not created", msgs, reason=True)
        fp = ctypes.POINTER(ctypes.c_float)
        for i, (n, _) in enumerate(p.vars):
            var = ds[n]
            # A fill in the encoding of packed data is a code, not a value.
            packed = {"scale_factor", "add_offset"} & set(var.encoding)
            fill = None if packed else var.encoding.get("_FillValue")
            keep = [d for d in (p.zdims[n], p.ydim, p.xdim) if d]
            var = var.isel({d: 0 for d in var.dims if d not in keep and d != p.tdim})
            static = p.tdim not in var.dims  # the same grid at every step, as nc2mrv does
            g = _grid(p, var.transpose(*keep).values, n, fill) if static else None
            lattice = _packing_of(ds[n], p.compression)
            for t in range(nt):
                if not static:
                    g = _grid(p, var.isel({p.tdim: t}).transpose(*keep).values, n, fill)
                scales = lattice.get(seconds[t]) if lattice else None
                codes = _on_lattice(g, *scales, p.compression) if scales else None
                if codes is not None:
                    _note_extremes(v, i, g)
                    ok, msgs = _lib.write_compressed_grid(p_struct, t, i, scales[0], scales[1],
                                                          codes)
                else:
                    ok, msgs = _lib.call("mrvWriteGrid", p_struct, t, i, g.ctypes.data_as(fp))
                if not ok:
                    raise _lib.error(f"{path}: step {t + 1} of '{n}' not written",
                                     msgs + _short_write_reason(v.FileDesc), reason=True)
        ok, msgs = _lib.call("mrvCloseFile", p_struct)
        if not ok:
            raise _lib.error(f"{path}: header not completed", msgs, reason=True)
        done = True
    finally:
        if v.Mode:
            _lib.call("mrvCloseFile", p_struct)
        _lib.free_struct(p_struct)
        if created and not done and os.path.isfile(path):  # never a device or pipe
            os.unlink(path)  # no half-written file is left behind
    return path


_CF_CODING = ("scale_factor", "add_offset", "_FillValue", "missing_value", "valid_range",
              "valid_min", "valid_max", "_Unsigned")


def _valid_range_mask(var):
    """Points outside the variable's valid range, compared in the type the
    range is given in (the stored type when it matches the data's kind, as CF
    says for packed data), or None when it has no range."""
    a = var.attrs
    lo = hi = None
    if "valid_range" in a:
        lo, hi = np.atleast_1d(a["valid_range"])[:2]
    lo = a.get("valid_min", lo)
    hi = a.get("valid_max", hi)
    if lo is None and hi is None:
        return None
    data = var.data
    if str(a.get("_Unsigned", "")).lower() == "true" and var.dtype.kind == "i":
        data = data.view(f"u{var.dtype.itemsize}")
    e = var.encoding
    packed_range = np.asarray(lo if lo is not None else hi).dtype.kind in "iu"
    if var.dtype.kind == "f" and packed_range and ({"scale_factor", "add_offset"} & set(e)):
        # Values xarray has decoded, with the range of their codes: the range
        # is decoded the same way.
        scale, offset = float(e.get("scale_factor", 1.0)), float(e.get("add_offset", 0.0))
        lo = None if lo is None else lo * scale + offset
        hi = None if hi is None else hi * scale + offset
        if scale < 0:
            lo, hi = hi, lo
    bad = False
    if lo is not None:
        bad = bad | (data < lo)
    if hi is not None:
        bad = bad | (data > hi)
    return bad


def _decode_cf(ds):
    """Variables that carry CF coding in their attributes (packed integers
    with scale_factor and add_offset, _FillValue, missing_value, a valid
    range, _Unsigned) are decoded as xarray's decoder does, so that values,
    not codes, are written."""
    from xarray import conventions
    out = {}
    for n, da in ds.data_vars.items():
        var = da.variable
        if not set(_CF_CODING) & set(var.attrs):
            continue
        bad = _valid_range_mask(var)
        attrs = {k: v for k, v in var.attrs.items()
                 if k not in ("valid_range", "valid_min", "valid_max")}
        dec = conventions.decode_cf_variable(
            n, type(var)(var.dims, var.data, attrs, var.encoding),
            mask_and_scale=True, decode_times=False, decode_timedelta=False,
            stack_char_dim=False)
        data = dec.data
        if not np.issubdtype(dec.dtype, np.floating):
            data = data.astype(np.float32)
        if bad is not None:
            data = np.where(bad, np.float32(np.nan), data)
        out[n] = type(var)(dec.dims, data, dec.attrs, dec.encoding)
    return ds.assign(out) if out else ds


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
    """One dask task per file, each computing only its own steps: with
    compute, the files written (on whatever scheduler is in use); without,
    the list of dask.delayed objects, one per file, as xr.save_mfdataset
    gives its writes, for the caller to compute where it likes."""
    import dask
    tasks = [dask.delayed(_write_file, pure=False)(part, out, p)
             for part, out in zip(parts, paths)]
    if not compute:
        return tasks
    return list(dask.compute(*tasks))


def to_mrv(ds, path, compression=1, steps_per_file=None, variables=None, compute=True):
    """Write ds (a Dataset or a DataArray) as an mrv file through libmrv.

    Axes are found the CF way (axis, units, standard_name, positive), or by
    their names (lat, lon) when they carry no attributes; every variable
    with a longitude and a latitude axis is written (or those named in
    `variables`).  Latitudes and longitudes must be evenly spaced; levels are
    in m, km (positive down for depths) or hPa; NaN, _FillValue and
    missing_value become missing points, and packed integers are decoded
    (scale_factor, add_offset, valid range, _Unsigned) as xarray decodes
    them.  `compression` is 1, 2 or 4 bytes per point.

    A dataset with more steps than one file holds (400, or `steps_per_file`)
    is written as a numbered series: `path` holds a `{}` placeholder that
    receives the file's number from 1 (e.g. "run_{:03d}.mrv").  With
    dask-backed data each file is one dask task that computes only its own
    steps; compute=False returns those tasks instead of writing, a list of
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
    ds = _decode_cf(ds)
    p = _plan(ds, compression, variables, per, series)
    nt = ds.sizes[p.tdim]
    chunks = [(k, slice(s, min(s + per, nt))) for k, s in enumerate(range(0, nt, per), start=1)]
    paths = [path.format(k) if pattern else path for k, _ in chunks]
    if len(set(paths)) != len(paths):
        raise MrvError(f"the path '{path}' gives the same name to two files of the series")
    # Times a file cannot hold are refused before any file is made.
    dates, hms = _stamps(ds[p.tdim].values, p.tdim)
    stamps = [(_lib.yyddd_to_days(d), _lib.hhmmss_to_seconds(t)) for d, t in zip(dates, hms)]
    for k in range(1, nt):
        if stamps[k] <= stamps[k - 1]:
            raise MrvError(f"time step {k + 1} is not later than step {k}")
    keep = [n for n, _ in p.vars]
    ds = _scales_as_packing(ds, p, keep)
    parts = [ds[keep].isel({p.tdim: sl}) for _, sl in chunks]
    lazy = any(ds[n].chunks is not None for n in keep)
    if lazy or not compute:
        return _write_delayed(parts, paths, p, compute)
    return [_write_file(part.load(), out, p) for part, out in zip(parts, paths)]
