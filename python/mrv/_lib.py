"""The bridge to libmrv: finding the library, the descriptor record, and the
library's messages turned into Python exceptions.

ctypes is used rather than a compiled extension: the library's whole contract
is plain C records and functions, so the package needs no compiler at install
time, and ctypes releases the GIL during every call, so threads reading
different files run in parallel.
"""

import ctypes
import ctypes.util
import errno
import os
import shutil
import subprocess
import sys
import threading

import numpy as np

MAXVARS = 30
MAXTIMES = 400
MAXROWS = 400
MAXCOLUMNS = 800
MAXLEVELS = 100
MAXVERTARGS = 101
MAXPROJARGS = 100
# The sphere on which the projections' km are measured (MRV_EARTH_RADIUS_KM).
EARTH_RADIUS_KM = 6371.0
# The orders of mrvReadLevels (MRV_ROWS_FASTEST, MRV_COLUMNS_FASTEST).
ROWS_FASTEST = 0
COLUMNS_FASTEST = 1
# Bytes per stored point: 1 and 2 pack with a scale and an offset per level.
COMPRESS_MODES = (1, 2, 4)


class MrvError(Exception):
    """A refusal of libmrv (its messages are the text) or of this package."""


class MrvFileError(MrvError, OSError):
    """A file that cannot be read or written as an mrv file: an OSError, as
    Python's own file errors are."""


class MrvFileNotFoundError(MrvFileError, FileNotFoundError):
    """A file or folder that does not exist."""


class MrvIsADirectoryError(MrvFileError, IsADirectoryError):
    """A folder where a file was meant."""


class MrvPermissionError(MrvFileError, PermissionError):
    """A file or folder the process may not use."""


# The system's reasons that have a Python error of their own.
_OS_ERRORS = {errno.ENOENT: MrvFileNotFoundError, errno.EISDIR: MrvIsADirectoryError,
              errno.EACCES: MrvPermissionError, errno.EPERM: MrvPermissionError}


class Mrvstruct(ctypes.Structure):
    """The dataset descriptor, field for field as mrv.h declares it."""

    _fields_ = [
        ("NumTimes", ctypes.c_int32),
        ("NumVars", ctypes.c_int32),
        ("Nr", ctypes.c_int32),
        ("Nc", ctypes.c_int32),
        ("Nl", ctypes.c_int32 * MAXVARS),
        ("LowLev", ctypes.c_int32 * MAXVARS),
        ("VarName", (ctypes.c_char * 10) * MAXVARS),
        ("Units", (ctypes.c_char * 20) * MAXVARS),
        ("TimeStamp", ctypes.c_int32 * MAXTIMES),
        ("DateStamp", ctypes.c_int32 * MAXTIMES),
        ("MinVal", ctypes.c_float * MAXVARS),
        ("MaxVal", ctypes.c_float * MAXVARS),
        ("QuarnFile", (ctypes.c_int16 * MAXVARS) * MAXTIMES),
        ("QuarnGrid", (ctypes.c_int16 * MAXVARS) * MAXTIMES),
        ("VerticalSystem", ctypes.c_int32),
        ("VertArgs", ctypes.c_float * MAXVERTARGS),
        ("Projection", ctypes.c_int32),
        ("ProjArgs", ctypes.c_float * MAXPROJARGS),
        ("CompressMode", ctypes.c_int32),
        ("FileVersion", ctypes.c_char * 10),
        ("FileFormat", ctypes.c_int32),
        ("FileDesc", ctypes.c_int32),
        ("Mode", ctypes.c_char),
        ("CurPos", ctypes.c_int32),
        ("FirstGridPos", ctypes.c_int32),
        ("GridSize", ctypes.c_int32 * MAXVARS),
        ("SumGridSizes", ctypes.c_int32),
    ]


PMrv = ctypes.POINTER(Mrvstruct)
_float_p = ctypes.POINTER(ctypes.c_float)
_double_p = ctypes.POINTER(ctypes.c_double)


def library_candidates(name, env, beside=None):
    """Where the shared library lib<name>.so is looked for, in order: $<env>
    (a path to the library file); the lib folder of the Python environment's
    prefix (installed into the virtual environment itself); the libdir of
    pkg-config's <name>.pc (PKG_CONFIG_PATH, /usr/local); the folder of
    `beside`, a library already loaded; then the system's loader path
    (LD_LIBRARY_PATH, ldconfig)."""
    file = f"lib{name}.so"
    path = os.environ.get(env)
    if path:
        yield path
        return
    for lib in ("lib", "lib64"):
        path = os.path.join(sys.prefix, lib, file)
        if os.path.exists(path):
            yield path
    if shutil.which("pkg-config"):
        try:
            libdir = subprocess.run(
                ["pkg-config", "--variable=libdir", name],
                capture_output=True, text=True, check=False, timeout=10,
            ).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            libdir = ""
        if libdir:
            yield os.path.join(libdir, file)
    if beside:
        path = os.path.join(os.path.dirname(os.path.abspath(beside)), file)
        if os.path.exists(path):
            yield path
    found = ctypes.util.find_library(name)
    if found:
        yield found
    yield file


def _candidates():
    return library_candidates("mrv", "MRV_LIBRARY")


def _load():
    tried = []
    for path in _candidates():
        try:
            return ctypes.CDLL(path, use_errno=True), path
        except OSError as e:
            tried.append(f"{path}: {e}")
    raise ImportError(
        "libmrv was not found; set MRV_LIBRARY to the path of libmrv.so or put "
        "the prefix it was installed into on PKG_CONFIG_PATH (tried: "
        + "; ".join(tried) + ")"
    )


lib, library_path = _load()


_signatures = {
    "mrvNewStruct": (PMrv, []),
    "mrvFreeStruct": (None, [PMrv]),
    "mrvInitStruct": (None, [PMrv]),
    "mrvVerifyStruct": (ctypes.c_int, [PMrv]),
    "mrvSizeofGrid": (ctypes.c_int, [PMrv, ctypes.c_int, ctypes.c_int]),
    "mrvOpenFile": (PMrv, [ctypes.c_char_p, PMrv]),
    "mrvCreateFile": (ctypes.c_int, [ctypes.c_char_p, PMrv]),
    "mrvCloseFile": (ctypes.c_int, [PMrv]),
    "mrvReadGrid": (ctypes.c_int, [PMrv, ctypes.c_int, ctypes.c_int, _float_p]),
    "mrvWriteGrid": (ctypes.c_int, [PMrv, ctypes.c_int, ctypes.c_int, _float_p]),
    "mrvReadCompressedGrid": (
        ctypes.c_int, [PMrv, ctypes.c_int, ctypes.c_int, _float_p, _float_p, ctypes.c_void_p]),
    "mrvWriteCompressedGrid": (
        ctypes.c_int, [PMrv, ctypes.c_int, ctypes.c_int, _float_p, _float_p, ctypes.c_void_p]),
    "mrvCompressGrid": (None, [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, _float_p,
                               ctypes.c_void_p, _float_p, _float_p, _float_p, _float_p]),
    "mrvDecompressGrid": (None, [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_void_p, _float_p, _float_p, _float_p]),
    "mrvYYDDDtoDays": (ctypes.c_int, [ctypes.c_int]),
    "mrvDaysToYYDDD": (ctypes.c_int, [ctypes.c_int]),
    "mrvHHMMSStoSeconds": (ctypes.c_int, [ctypes.c_int]),
    "mrvSecondsToHHMMSS": (ctypes.c_int, [ctypes.c_int]),
    "pressure_to_height": (ctypes.c_float, [ctypes.c_float]),
    "height_to_pressure": (ctypes.c_float, [ctypes.c_float]),
    "mrvGridLatLon": (ctypes.c_int, [ctypes.c_int, _float_p, ctypes.c_double, ctypes.c_double,
                                     _double_p, _double_p]),
    "mrvLatLonToGrid": (ctypes.c_int, [ctypes.c_int, _float_p, ctypes.c_double, ctypes.c_double,
                                       _double_p, _double_p]),
    "mrvGridLatLonArray": (ctypes.c_int, [ctypes.c_int, _float_p, ctypes.c_int, ctypes.c_int,
                                          _double_p, _double_p]),
    "mrvVersionString": (ctypes.c_char_p, []),
    "mrvMissingMark": (ctypes.c_float, []),
    "mrvMissingValue": (ctypes.c_float, []),
    "mrvMissingCode": (ctypes.c_int, [ctypes.c_int]),
    "mrvProjectionArgCount": (ctypes.c_int, [ctypes.c_int]),
    "mrvMetresToKm": (ctypes.c_float, []),
    "mrvFileKind": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int]),
    "mrvEvenAxis": (ctypes.c_int, [_double_p, ctypes.c_int, ctypes.c_int, _double_p]),
    "mrvReadGridScales": (ctypes.c_int, [PMrv, ctypes.c_int, ctypes.c_int, _float_p, _float_p]),
    "mrvReadGridFill": (ctypes.c_int, [PMrv, ctypes.c_int, ctypes.c_int, _float_p,
                                       ctypes.c_float]),
    "mrvReadLevels": (ctypes.c_int, [PMrv, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_int, ctypes.c_void_p, ctypes.c_float, ctypes.c_int]),
}
for _name, (_res, _args) in _signatures.items():
    try:
        _f = getattr(lib, _name)
    except AttributeError:
        raise ImportError(f"{library_path} has no {_name}: it is older than this package") \
            from None
    _f.restype = _res
    _f.argtypes = _args


# The format's numbers, as the library states them.
VERSION = lib.mrvVersionString().decode("ascii")
MISSING_MARK = np.float32(lib.mrvMissingMark())  # a value this large or larger is missing
MISSING_VALUE = np.float32(lib.mrvMissingValue())  # how 1- and 2-byte grids give missing points
MISSING_CODE = {m: lib.mrvMissingCode(m) for m in COMPRESS_MODES if lib.mrvMissingCode(m) >= 0}
PROJECTION_ARG_COUNT = {p: lib.mrvProjectionArgCount(p) for p in range(MAXPROJARGS)
                        if lib.mrvProjectionArgCount(p) >= 0}
METRES_TO_KM = np.float32(lib.mrvMetresToKm())
# Day 0 of the library's day numbers: 1 January 1950 less its day number.
DAY_ZERO = (np.datetime64("1950-01-01", "s")
            - np.timedelta64(lib.mrvYYDDDtoDays(50001), "D").astype("timedelta64[s]"))


# Messages of the library arrive here, in the thread that made the call, and
# are kept per thread until the call that caused them has returned.  The
# system's error number is taken with the first message, before anything the
# handler does can change it.
_pending = threading.local()


@ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p, use_errno=True)
def _on_message(text, _user):
    msgs = getattr(_pending, "messages", None)
    if msgs is None:
        msgs = _pending.messages = []
    if not msgs:
        _pending.errno = ctypes.get_errno()
    msgs.append(text.decode("utf-8", "replace"))


lib.mrvSetMessageHandler.restype = None
lib.mrvSetMessageHandler.argtypes = [type(_on_message), ctypes.c_void_p]
lib.mrvSetMessageHandler(_on_message, None)


def call(name, *args):
    """Call libmrv's `name`; returns (result, messages the call produced)."""
    _pending.messages = []
    _pending.errno = 0
    ctypes.set_errno(0)
    result = getattr(lib, name)(*args)
    msgs, _pending.messages = _pending.messages, []
    if not _pending.errno:
        _pending.errno = ctypes.get_errno()
    return result, msgs


def os_reason():
    """The system's reason for the failure of the latest call made through
    `call` in this thread (taken when its first message came), or nothing."""
    e = getattr(_pending, "errno", 0)
    return [os.strerror(e)] if e else []


def system_says(reason):
    return f"(the system says: {reason})"


def error(summary, messages=(), reason=False, file_error=False):
    """An MrvError whose text is the summary followed by the library's own
    messages, one a line; with reason, then the system's reason of the
    latest call (a missing folder, a full disk, a file-size limit).  With
    reason, a missing file or folder, a folder and a refused permission give
    the matching OSError subclass; with file_error, any failure is an
    OSError (MrvFileError)."""
    lines = [summary, *messages]
    code = getattr(_pending, "errno", 0) if reason else 0
    if reason:
        why = os_reason()
        if why and system_says(why[0]) not in lines:
            lines.append(system_says(why[0]))
    cls = _OS_ERRORS.get(code) or (MrvFileError if file_error else MrvError)
    e = cls("\n".join(lines))
    if issubclass(cls, OSError) and code:
        e.errno = code  # the text stays the whole message (a strerror would replace it)
    return e


def _fp(a):
    return a.ctypes.data_as(_float_p)


# ---- Typed wrappers: every other module calls the library through these ----

def new_struct() -> "ctypes._Pointer":
    """A fresh, initialised descriptor; release it with free_struct."""
    p = lib.mrvNewStruct()
    if not p:
        raise MrvError("out of memory")
    return p


def free_struct(p) -> None:
    lib.mrvFreeStruct(p)


def pressure_to_height(mb: float) -> np.float32:
    """Height in km of a pressure in hPa, as the library converts it."""
    return np.float32(lib.pressure_to_height(float(mb)))


def height_to_pressure(km: float) -> np.float32:
    """Pressure in hPa of a height in km, as the library converts it."""
    return np.float32(lib.height_to_pressure(float(km)))


def yyddd_to_days(yyddd: int) -> int:
    return int(lib.mrvYYDDDtoDays(int(yyddd)))


def days_to_yyddd(days: int) -> int:
    return int(lib.mrvDaysToYYDDD(int(days)))


def hhmmss_to_seconds(hhmmss: int) -> int:
    return int(lib.mrvHHMMSStoSeconds(int(hhmmss)))


def seconds_to_hhmmss(seconds: int) -> int:
    return int(lib.mrvSecondsToHHMMSS(int(seconds)))


def compress_grid(grid: np.ndarray, mode: int):
    """Pack a float32 grid shaped (level, column, row), the library's order:
    (codes, ga, gb, smallest, largest) as mrvCompressGrid gives them."""
    nl, nc, nr = grid.shape
    grid = np.ascontiguousarray(grid, dtype=np.float32)
    codes = np.empty(grid.shape, dtype={1: np.uint8, 2: np.uint16}.get(mode, np.float32))
    ga = np.empty(MAXLEVELS, dtype=np.float32)
    gb = np.empty(MAXLEVELS, dtype=np.float32)
    lo, hi = ctypes.c_float(), ctypes.c_float()
    lib.mrvCompressGrid(nr, nc, nl, mode, _fp(grid), codes.ctypes.data, _fp(ga), _fp(gb),
                        ctypes.byref(lo), ctypes.byref(hi))
    return codes, ga[:nl].copy(), gb[:nl].copy(), np.float32(lo.value), np.float32(hi.value)


def decompress_grid(codes: np.ndarray, ga: np.ndarray, gb: np.ndarray, mode: int,
                    out: np.ndarray) -> np.ndarray:
    """Unpack codes shaped (level, column, row) into the float32 array out
    (same shape, C-contiguous) with mrvDecompressGrid; returns out."""
    nl, nc, nr = codes.shape
    ga = np.ascontiguousarray(ga, dtype=np.float32)
    gb = np.ascontiguousarray(gb, dtype=np.float32)
    lib.mrvDecompressGrid(nr, nc, nl, mode, codes.ctypes.data, _fp(ga), _fp(gb), _fp(out))
    return out


def write_compressed_grid(p, time: int, var: int, ga: np.ndarray, gb: np.ndarray,
                          codes: np.ndarray):
    """Store a grid's codes and scales as they are: (ok, messages)."""
    ga = np.ascontiguousarray(ga, dtype=np.float32)
    gb = np.ascontiguousarray(gb, dtype=np.float32)
    codes = np.ascontiguousarray(codes)
    return call("mrvWriteCompressedGrid", p, int(time), int(var), _fp(ga), _fp(gb),
                codes.ctypes.data)


def read_grid_scales(p, time: int, var: int, nl: int):
    """(ok, messages, ga, gb) of a stored grid, its codes left unread."""
    ga = np.empty(nl, dtype=np.float32)
    gb = np.empty(nl, dtype=np.float32)
    ok, msgs = call("mrvReadGridScales", p, int(time), int(var), _fp(ga), _fp(gb))
    return ok, msgs, ga, gb


def file_kind(start: bytes) -> int:
    """1 when the bytes start an mrv file, 2 a compmrv file, else 0."""
    return int(lib.mrvFileKind(start, len(start)))


def even_axis(values, single_precision: bool):
    """(whether the values are evenly spaced within the precision they were
    stored in, the increment (last - first) / (n - 1)) by the library's one
    rule."""
    v = np.ascontiguousarray(values, dtype=np.float64)
    step = ctypes.c_double()
    ok = lib.mrvEvenAxis(v.ctypes.data_as(_double_p), len(v), 1 if single_precision else 0,
                         ctypes.byref(step))
    return bool(ok), float(step.value)


def _check_layout():
    # The record is mirrored by hand: make sure the fields that follow the
    # big arrays sit where the library puts them.
    p = new_struct()
    try:
        v = p.contents
        ok = (v.FileDesc == -1 and v.CompressMode == 1 and v.Projection == -1
              and v.VerticalSystem == -1 and v.FileVersion == b"4.3"
              and v.MinVal[MAXVARS - 1] == MISSING_VALUE and v.MaxVal[0] == -MISSING_VALUE)
    finally:
        free_struct(p)
    if not ok:
        raise ImportError(f"{library_path} does not match this package's mrvstruct")


_check_layout()


# ---- Grid points: where the points of a grid lie (docs/format.md,
# "Projections and grid points").

def projection_args(args):
    """The MAXPROJARGS reals the grid-point routines read, from the first
    entries given (the rest zero)."""
    values = [float(a) for a in args]
    if len(values) > MAXPROJARGS:
        raise MrvError(f"at most {MAXPROJARGS} projection arguments, not {len(values)}")
    return (ctypes.c_float * MAXPROJARGS)(*values)


def _no_point(projection):
    return MrvError(f"projection {projection}: its arguments place no grid point here")


def grid_point(projection, args, row, column):
    """(latitude, longitude east) of the point at (row, column), counted from
    0 at the north-west corner."""
    lat, lon = ctypes.c_double(), ctypes.c_double()
    if not lib.mrvGridLatLon(int(projection), projection_args(args), float(row), float(column),
                             ctypes.byref(lat), ctypes.byref(lon)):
        raise _no_point(projection)
    return lat.value, lon.value


def grid_place(projection, args, lat, lon):
    """(row, column), fractional, of the point at lat / lon (degrees east)."""
    row, column = ctypes.c_double(), ctypes.c_double()
    if not lib.mrvLatLonToGrid(int(projection), projection_args(args), float(lat), float(lon),
                               ctypes.byref(row), ctypes.byref(column)):
        raise MrvError(f"projection {projection}: latitude {lat}, longitude {lon} has no place "
                       "on the grid's plane")
    return row.value, column.value


def grid_points(projection, args, nr, nc, lat, lon):
    """Every point of an nr x nc grid into lat and lon (buffers of nr * nc
    doubles, row fastest)."""
    if not lib.mrvGridLatLonArray(int(projection), projection_args(args), int(nr), int(nc),
                                  ctypes.cast(lat, _double_p), ctypes.cast(lon, _double_p)):
        raise _no_point(projection)
