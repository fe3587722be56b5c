"""The bridge to libmrv: finding the library, the descriptor record, and the
library's messages turned into Python exceptions.

ctypes is used rather than a compiled extension: the library's whole contract
is plain C records and functions, so the package needs no compiler at install
time, and ctypes releases the GIL during every call, so threads reading
different files run in parallel.
"""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import threading

MAXVARS = 30
MAXTIMES = 400
MAXROWS = 400
MAXCOLUMNS = 800
MAXLEVELS = 100
MAXVERTARGS = 101
MAXPROJARGS = 100
# The sphere on which the projections' km are measured (MRV_EARTH_RADIUS_KM).
EARTH_RADIUS_KM = 6371.0
# Bytes per stored point: 1 and 2 pack with a scale and an offset per level.
COMPRESS_MODES = (1, 2, 4)


class MrvError(Exception):
    """A refusal of libmrv (its messages are the text) or of this package."""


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
_int_p = ctypes.POINTER(ctypes.c_int)
_double_p = ctypes.POINTER(ctypes.c_double)


def _candidates():
    """Where libmrv is looked for, in order: $MRV_LIBRARY (a path to the
    library file); the lib folder of the Python environment's prefix (libmrv
    installed into the virtual environment itself); the libdir of
    pkg-config's mrv.pc (PKG_CONFIG_PATH, /usr/local); then the system's
    loader path (LD_LIBRARY_PATH, ldconfig)."""
    env = os.environ.get("MRV_LIBRARY")
    if env:
        yield env
        return
    for lib in ("lib", "lib64"):
        path = os.path.join(sys.prefix, lib, "libmrv.so")
        if os.path.exists(path):
            yield path
    if shutil.which("pkg-config"):
        try:
            libdir = subprocess.run(
                ["pkg-config", "--variable=libdir", "mrv"],
                capture_output=True, text=True, check=False, timeout=10,
            ).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            libdir = ""
        if libdir:
            yield os.path.join(libdir, "libmrv.so")
    found = ctypes.util.find_library("mrv")
    if found:
        yield found
    yield "libmrv.so"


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
}
for _name, (_res, _args) in _signatures.items():
    _f = getattr(lib, _name)
    _f.restype = _res
    _f.argtypes = _args

# Messages of the library arrive here, in the thread that made the call, and
# are kept per thread until the call that caused them has returned.
_pending = threading.local()


@ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)
def _on_message(text, _user):
    msgs = getattr(_pending, "messages", None)
    if msgs is None:
        msgs = _pending.messages = []
    msgs.append(text.decode("utf-8", "replace"))


lib.mrvSetMessageHandler.restype = None
lib.mrvSetMessageHandler.argtypes = [type(_on_message), ctypes.c_void_p]
lib.mrvSetMessageHandler(_on_message, None)


def call(name, *args):
    """Call libmrv's `name`; returns (result, messages the call produced)."""
    _pending.messages = []
    ctypes.set_errno(0)
    result = getattr(lib, name)(*args)
    msgs, _pending.messages = _pending.messages, []
    return result, msgs


def os_reason():
    """The system's reason for the failure of the latest call, for the
    failures the library reports by their result alone."""
    e = ctypes.get_errno()
    return [os.strerror(e)] if e else []


def error(summary, messages=()):
    """An MrvError whose text is the summary followed by the library's own
    messages, one a line."""
    return MrvError("\n".join([summary, *messages]) if messages else summary)


def _f32(x):
    return ctypes.c_float(x).value


def _check_layout():
    # The record is mirrored by hand: make sure the fields that follow the
    # big arrays sit where the library puts them.
    p = lib.mrvNewStruct()
    if not p:
        raise ImportError("libmrv: out of memory")
    try:
        v = p.contents
        ok = (v.FileDesc == -1 and v.CompressMode == 1 and v.Projection == -1
              and v.VerticalSystem == -1 and v.FileVersion == b"4.3"
              and v.MinVal[MAXVARS - 1] == _f32(1.0e35) and v.MaxVal[0] == _f32(-1.0e35))
    finally:
        lib.mrvFreeStruct(p)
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
