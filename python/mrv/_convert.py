"""The bridge to libmrvconvert, the converter core's C interface (mrvconvert.h):
finding the library as libmrv is found, and a dataset described to it in CF
terms whose values are handed over a step at a time."""

import ctypes
import os

import numpy as np

from . import _lib
from ._lib import MrvError

# enum mrvconvertType, by numpy's type.
_TYPES = {np.dtype(t): k for k, t in enumerate(
    (np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64,
     np.float32, np.float64))}


def _candidates():
    """Where libmrvconvert is looked for, as libmrv is ($MRV_CONVERT_LIBRARY
    first), and beside the libmrv in use."""
    return _lib.library_candidates("mrvconvert", "MRV_CONVERT_LIBRARY", _lib.library_path)


_state = {}


def library():
    """libmrvconvert, loaded on first use (reading needs only libmrv)."""
    if "lib" in _state:
        return _state["lib"]
    tried = []
    for path in _candidates():
        try:
            lib = ctypes.CDLL(path)
            break
        except OSError as e:
            tried.append(f"{path}: {e}")
    else:
        raise MrvError("libmrvconvert, the converter core that to_mrv writes through, was not "
                       "found; set MRV_CONVERT_LIBRARY to the path of libmrvconvert.so or put "
                       "the prefix it was installed into on PKG_CONFIG_PATH (tried: "
                       + "; ".join(tried) + ")")
    _declare(lib)
    _state["lib"] = lib
    return lib


c_double_p = ctypes.POINTER(ctypes.c_double)
c_float_p = ctypes.POINTER(ctypes.c_float)
c_ll6 = ctypes.c_longlong * 6
MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)
READ_STEP = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_size_t,
                             ctypes.c_void_p)
READ_SCALES = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_size_t,
                               c_float_p, c_float_p)


def _declare(lib):
    p, i, s, d, z = ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_double, ctypes.c_size_t
    pd = ctypes.c_ssize_t
    sig = {
        "mrvconvertNew": (p, [s]),
        "mrvconvertFree": (None, [p]),
        "mrvconvertError": (s, [p]),
        "mrvconvertFail": (None, [p, s]),
        "mrvconvertErrorNumber": (i, [p]),
        "mrvconvertSetMessageHandler": (None, [p, MESSAGE, p]),
        "mrvconvertAddAxis": (i, [p, s, c_double_p, z, i]),
        "mrvconvertSetAxisText": (i, [p, i, s, s]),
        "mrvconvertAddTimeAxis": (i, [p, s, s, s, c_double_p, z]),
        "mrvconvertAddGrid": (i, [p, i, i, s, s]),
        "mrvconvertSetGridParameter": (i, [p, i, s, c_double_p, z]),
        "mrvconvertSetGridLatLon": (i, [p, i, s, c_double_p, s, c_double_p]),
        "mrvconvertSetGridWkt": (i, [p, i, s]),
        "mrvconvertAddVariable": (i, [p, s, s, s, i, i, i, i]),
        "mrvconvertSetValueRules": (i, [p, i, i, c_double_p, z, d, d, d, d]),
        "mrvconvertSetLayout": (i, [p, i, pd, pd, pd, pd, z]),
        "mrvconvertCheck": (i, [p, i, i]),
        "mrvconvertWrite": (i, [p, s, i, i, i, READ_STEP, READ_SCALES, p]),
        "mrvconvertToGregorian": (i, [s, c_ll6, c_ll6]),
        "mrvconvertFromGregorian": (i, [s, c_ll6, c_ll6]),
        "mrvconvertLevelUnits": (i, [s]),
        "mrvconvertCalendarSeconds": (i, [s, c_ll6, ctypes.POINTER(ctypes.c_longlong)]),
        "mrvconvertNameWidth": (i, []),
        "mrvconvertUnitsWidth": (i, []),
    }
    for name, (res, args) in sig.items():
        f = getattr(lib, name)
        f.restype = res
        f.argtypes = args


def _text(s):
    """A text as the file keeps it: Latin-1 (names and units are checked to
    be), else UTF-8 for texts that only reach messages."""
    if s is None:
        return None
    try:
        return str(s).encode("latin-1")
    except UnicodeEncodeError:
        return str(s).encode("utf-8", "surrogateescape")


def _doubles(values):
    a = np.ascontiguousarray(np.asarray(values, dtype=np.float64).ravel())
    return a, a.ctypes.data_as(c_double_p), a.size


def name_width():
    """The most characters of a name the file keeps (the core's figure)."""
    return library().mrvconvertNameWidth()


def units_width():
    return library().mrvconvertUnitsWidth()


def level_units(units):
    """'length', 'pressure' or None: what the core reads a level unit as."""
    k = library().mrvconvertLevelUnits(_text(units or ""))
    return {1: "length", 2: "pressure"}.get(k)


def to_gregorian(calendar, fields):
    """The Gregorian (year, month, day, hour, minute, second) that stands
    for a date of `calendar` in the file's stamps, or None."""
    out = c_ll6()
    ok = library().mrvconvertToGregorian(_text(calendar), c_ll6(*fields), out)
    return tuple(out) if ok else None


def from_gregorian(calendar, fields):
    """The inverse of to_gregorian: the date of `calendar` a stamp stands for."""
    out = c_ll6()
    ok = library().mrvconvertFromGregorian(_text(calendar), c_ll6(*fields), out)
    return tuple(out) if ok else None


def calendar_seconds(calendar, fields):
    """Seconds of a date of `calendar` from that calendar's origin, or None."""
    out = ctypes.c_longlong()
    ok = library().mrvconvertCalendarSeconds(_text(calendar), c_ll6(*fields), ctypes.byref(out))
    return out.value if ok else None


def calendar_times(times, calendar):
    """The stamps' times (datetime64) read back as dates of `calendar` by the
    inverse of the rule they were stored by: (values, units) in seconds
    since the first date, for xarray's decoder (cftime) to make dates of."""
    fields = []
    for t in np.asarray(times, dtype="datetime64[s]"):
        day = t.astype("datetime64[D]")
        secs = int((t - day) / np.timedelta64(1, "s"))
        y, m, d = (int(x) for x in str(day).split("-")[-3:]) if str(day)[0] != "-" else (0, 1, 1)
        back = from_gregorian(calendar, (y, m, d, secs // 3600, secs // 60 % 60, secs % 60))
        if back is None:
            raise MrvError(f"calendar {calendar!r}: the stamp {t} stands for no date of it")
        fields.append(back)
    if not fields:
        return np.zeros(0, np.int64), "seconds since 1950-01-01 00:00:00"
    origin = fields[0]
    base = calendar_seconds(calendar, origin)
    values = np.array([calendar_seconds(calendar, f) - base for f in fields], np.int64)
    units = ("seconds since %04d-%02d-%02d %02d:%02d:%02d" % origin)
    return values, units


def calendar_time(variables, times, calendar):
    """A store's raw variables with the time variable (the one whose
    standard_name is time) holding the stamps' times read back as dates of
    `calendar`, with that calendar in its attributes."""
    out = dict(variables)
    for name, v in out.items():
        if v.ndim == 1 and v.attrs.get("standard_name") == "time" and v.dims == (name,):
            values, units = calendar_times(times, calendar)
            attrs = dict(v.attrs, units=units, calendar=str(calendar))
            out[name] = type(v)(v.dims, values, attrs, v.encoding)
            break
    return out


class Description:
    """One dataset described to the core; released with close()."""

    def __init__(self, source=""):
        self._lib = library()
        self._c = self._lib.mrvconvertNew(_text(source))
        if not self._c:
            raise MemoryError("out of memory for the dataset's description")
        self._keep = []  # arrays the core reads during a call only; kept for clarity
        self.messages = []
        self._handler = MESSAGE(self._message)
        self._lib.mrvconvertSetMessageHandler(self._c, self._handler, None)

    def _message(self, text, _user):
        self.messages.append(text.decode("utf-8", "replace"))

    def close(self):
        if self._c:
            self._lib.mrvconvertFree(self._c)
            self._c = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def error(self):
        return self._lib.mrvconvertError(self._c).decode("utf-8", "replace")

    def failure(self, text=None):
        """The last failure as an MrvError, one that is also the matching
        OSError (FileNotFoundError, IsADirectoryError, PermissionError) when
        the system's error number says so."""
        code = self._lib.mrvconvertErrorNumber(self._c)
        cls = _lib._OS_ERRORS.get(code, MrvError)
        e = cls(self.error() if text is None else text)
        if code and issubclass(cls, OSError):
            e.errno = code  # the text stays the whole message
        return e

    def _index(self, k):
        if k < 0:
            raise MrvError(self.error())
        return k

    def _ok(self, ok):
        if not ok:
            raise MrvError(self.error())

    def axis(self, name, values, single_precision=False, **texts):
        a, ptr, n = _doubles(values)
        k = self._index(self._lib.mrvconvertAddAxis(self._c, _text(name), ptr, n,
                                                    int(bool(single_precision))))
        for key, value in texts.items():
            if value:
                self._ok(self._lib.mrvconvertSetAxisText(self._c, k, _text(key), _text(value)))
        return k

    def time_axis(self, name, units, calendar, values):
        a, ptr, n = _doubles(values)
        return self._index(self._lib.mrvconvertAddTimeAxis(self._c, _text(name), _text(units),
                                                           _text(calendar), ptr, n))

    def grid(self, x, y, mapping_name="", mapping_variable="", parameters=None, wkt=""):
        g = self._index(self._lib.mrvconvertAddGrid(self._c, x, y, _text(mapping_name),
                                                    _text(mapping_variable)))
        if wkt:
            self._ok(self._lib.mrvconvertSetGridWkt(self._c, g, str(wkt).encode("utf-8")))
        for key, value in (parameters or {}).items():
            a, ptr, n = _doubles(value)
            self._ok(self._lib.mrvconvertSetGridParameter(self._c, g, _text(key), ptr, n))
        return g

    def grid_lat_lon(self, g, lat_name, lat, lon_name, lon):
        la, plat, _ = _doubles(lat)
        lo, plon, _ = _doubles(lon)
        self._ok(self._lib.mrvconvertSetGridLatLon(self._c, g, _text(lat_name), plat,
                                                   _text(lon_name), plon))

    def variable(self, name, units, long_name, grid, z, t, dtype):
        return self._index(self._lib.mrvconvertAddVariable(
            self._c, _text(name), _text(units), _text(long_name), grid,
            -1 if z is None else z, -1 if t is None else t, _TYPES[np.dtype(dtype)]))

    def rules(self, var, is_unsigned=False, marks=(), valid_min=-np.inf, valid_max=np.inf,
              scale=1.0, offset=0.0):
        a, ptr, n = _doubles(list(marks))
        self._ok(self._lib.mrvconvertSetValueRules(self._c, var, int(bool(is_unsigned)), ptr, n,
                                                   float(valid_min), float(valid_max),
                                                   float(scale), float(offset)))

    def layout(self, var, offset, x_stride, y_stride, z_stride, elements):
        self._ok(self._lib.mrvconvertSetLayout(self._c, var, offset, x_stride, y_stride,
                                               z_stride, elements))

    def check(self, bytes_per_point, named):
        self._ok(self._lib.mrvconvertCheck(self._c, bytes_per_point, int(bool(named))))

    def write(self, path, bytes_per_point, threads, named, read_step, read_scales=None):
        """Writes path; read_step(var, step) gives a C-contiguous array of
        the variable's type (z, y, x order), read_scales(var, step) None or
        (ga, gb).  An exception of either is raised again here."""
        raised = []

        def step(_user, var, s, into):
            try:
                a = read_step(var, s)
                ctypes.memmove(into, a.ctypes.data, a.nbytes)
                return 1
            except BaseException as e:  # handed back after the core has cleaned up
                raised.append(e)
                self._lib.mrvconvertFail(self._c, _text(str(e)))
                return 0

        def scales(_user, var, s, ga, gb):
            try:
                found = read_scales(var, s) if read_scales else None
                if found is None:
                    return 0
                a, b = (np.ascontiguousarray(x, dtype=np.float32) for x in found)
                if a.size != b.size or a.size > _lib.MAXLEVELS:  # the core's room: one per level
                    return 0
                ctypes.memmove(ga, a.ctypes.data, a.nbytes)
                ctypes.memmove(gb, b.ctypes.data, b.nbytes)
                return 1
            except BaseException as e:
                raised.append(e)
                return 0

        cb_step, cb_scales = READ_STEP(step), READ_SCALES(scales)
        ok = self._lib.mrvconvertWrite(self._c, os.fsencode(path), bytes_per_point, threads,
                                       int(bool(named)), cb_step, cb_scales, None)
        if raised:
            raise raised[0]
        if not ok:
            raise self.failure()
