"""Reading mrv files: the descriptor as Python values, grids as numpy arrays."""

import ctypes
import errno
import mmap
import os
import re
import threading
import warnings
from collections import namedtuple

import numpy as np

from . import _lib
from ._lib import COMPRESS_MODES, MAXCOLUMNS, MAXLEVELS, MAXROWS, MAXTIMES, MAXVARS, MrvError

# The format's numbers, from the library.
MISSING_MARK = _lib.MISSING_MARK  # a value this large or larger is missing
MISSING_VALUE = _lib.MISSING_VALUE  # a missing point of a 1- or 2-byte grid reads as this
# Arguments that carry meaning for each projection; the rest of the record's
# array is unused.
PROJECTION_ARG_COUNT = _lib.PROJECTION_ARG_COUNT
PROJECTION_NAMES = {
    0: "generic linear",
    1: "cylindrical equidistant",
    2: "Lambert conformal",
    3: "stereographic",
    4: "rotated equidistant",
}
VERTICAL_NAMES = {
    0: "generic linear",
    1: "equally spaced km",
    2: "unequally spaced km",
    3: "unequally spaced mb",
}

Variable = namedtuple("Variable", "name units nlevels low_level min max")
Variable.__doc__ = """One variable: its name and units, its number of levels and
the index of its lowest level in the file's vertical coordinate, and the range
of the valid values written (min > max when none was written)."""

Packed = namedtuple("Packed", "codes ga gb")
Packed.__doc__ = """A stored grid: codes shaped (level, row, column), uint8 or
uint16 (or float32 for a 4-byte file), and per level the scale ga and offset
gb, so that value = gb + ga * code."""


fp = ctypes.POINTER(ctypes.c_float)
# The header reader's remark on steps out of order (steps counted from 0).
_LATER = re.compile(r"Timestamp for step (\d+) must be later than step (\d+)")


def huge_page_array(shape, dtype=np.float32):
    """A zeroed array of its own private anonymous mapping, 2 MiB aligned,
    with huge pages advised (a shared mapping would get none)."""
    nbytes = int(np.prod(shape)) * np.dtype(dtype).itemsize
    huge = 2 << 20
    m = mmap.mmap(-1, max(nbytes, 1) + huge, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    base = ctypes.addressof(ctypes.c_char.from_buffer(m))
    off = (-base) % huge
    if hasattr(mmap, "MADV_HUGEPAGE") and nbytes:
        m.madvise(mmap.MADV_HUGEPAGE, off, nbytes)
    return np.frombuffer(m, dtype, count=int(np.prod(shape)), offset=off).reshape(shape)


class MrvWarning(UserWarning):
    """The library's remarks on a file that can still be read."""


def _text(field):
    """A text field of the descriptor up to its NUL, without the blanks that
    pad it (the file keeps what it holds)."""
    raw = bytes(field)
    return raw.split(b"\0", 1)[0].decode("latin-1").rstrip(" ")


def stamp_to_datetime64(datestamp, timestamp):
    """A YYDDD date and HHMMSS time as numpy.datetime64 (seconds)."""
    days = _lib.yyddd_to_days(datestamp)
    secs = _lib.hhmmss_to_seconds(timestamp)
    return _lib.DAY_ZERO + np.timedelta64(days * 86400 + secs, "s")


def undated_stamp(datestamp):
    """Day 0 of a year is no date: the step was written without one."""
    return int(datestamp) % 1000 == 0


def damaged_stamp(datestamp, timestamp):
    """Whether a step's stamps hold no date and time the format can write: a
    year outside 0..99 or a day of the year above 366 (day 0 is an undated
    step), a negative time, or minutes or seconds of 60 or more."""
    d, t = int(datestamp), int(timestamp)
    if not 0 <= d <= 99366 or d % 1000 > 366:
        return True
    return t < 0 or t % 100 >= 60 or t // 100 % 100 >= 60


def _unsafe_layout(v):
    """Why a descriptor read from a file cannot be used to fetch grids, or
    None.  The header reader accepts counts the record has no room for."""
    if not 0 <= v.NumVars <= MAXVARS:
        return f"{v.NumVars} variables"
    if not 0 <= v.NumTimes <= MAXTIMES:
        return f"{v.NumTimes} time steps"
    if not 1 <= v.Nr <= MAXROWS:
        return f"{v.Nr} rows"
    if not 1 <= v.Nc <= MAXCOLUMNS:
        return f"{v.Nc} columns"
    if v.CompressMode not in COMPRESS_MODES:
        return f"{v.CompressMode} bytes per grid point"
    for i in range(v.NumVars):
        if v.Nl[i] < 1 or v.LowLev[i] < 0 or v.LowLev[i] + v.Nl[i] > MAXLEVELS:
            return (f"variable {_text(v.VarName[i])} has levels {v.LowLev[i] + 1} to "
                    f"{v.LowLev[i] + v.Nl[i]}")
    if v.FileFormat == 0 and (v.FirstGridPos <= 0 or v.SumGridSizes < 0):
        return "no grid area"
    return None


class MrvFile:
    """An mrv (or older compmrv) file open for reading.

    The descriptor is read once, when the file is opened; grids are read only
    when asked for.  One file may be read from several threads: its reads
    take turns, since they share one file position.
    """

    def __init__(self, path):
        self.path = os.fspath(path)
        self._p = None
        self._lock = threading.Lock()
        # What the system refuses is an OSError of its kind (no such file,
        # no permission, a directory); what the library refuses, MrvError.
        try:
            os.close(os.open(self.path, os.O_RDONLY))
        except OSError as e:
            raise OSError(e.errno, e.strerror, self.path) from None
        if os.path.isdir(self.path):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), self.path)
        p, msgs = _lib.call("mrvOpenFile", os.fsencode(self.path), None)
        if not p:
            raise _lib.error(f"{self.path}: not a readable mrv file", msgs, reason=True,
                             file_error=True)
        self._p = p
        v = p.contents
        why = _unsafe_layout(v)
        if why:
            self.close()
            raise _lib.error(f"{self.path}: damaged header ({why})", msgs, file_error=True)
        self._read_descriptor(v)
        # Remarks of the header reader on a file that is still usable; the
        # order of steps without a date is no fault (they have no time).
        msgs = [m for m in msgs if not self._undated_order(m)]
        self.messages = tuple(msgs)
        if msgs:
            warnings.warn(MrvWarning("\n".join([self.path, *msgs])), stacklevel=3)

    def _undated_order(self, message):
        found = _LATER.fullmatch(message)
        return bool(found) and any(0 <= int(k) < self.ntimes and self.undated[int(k)]
                                   for k in found.groups())

    def _read_descriptor(self, v):
        self.file_format = int(v.FileFormat)
        self.format = "mrv" if v.FileFormat == 0 else "compmrv"
        self.version = _text(v.FileVersion)
        self.compress_mode = int(v.CompressMode)
        self.nrows = int(v.Nr)
        self.ncols = int(v.Nc)
        self.variables = tuple(
            Variable(_text(v.VarName[i]), _text(v.Units[i]), int(v.Nl[i]), int(v.LowLev[i]),
                     float(v.MinVal[i]), float(v.MaxVal[i]))
            for i in range(v.NumVars)
        )
        self.datestamps = np.array(v.DateStamp[: v.NumTimes], dtype=np.int32)
        self.timestamps = np.array(v.TimeStamp[: v.NumTimes], dtype=np.int32)
        # Steps written without a date, and steps whose stamps are damaged,
        # have no time (NaT); see `undated` and `damaged_steps`.
        self.undated = np.array([undated_stamp(d) for d in self.datestamps], dtype=bool)
        self.damaged_steps = tuple(k for k, (d, t) in enumerate(zip(self.datestamps,
                                                                    self.timestamps))
                                   if damaged_stamp(d, t))
        bad = self.undated.copy()
        bad[list(self.damaged_steps)] = True
        self.times = np.array(
            [np.datetime64("NaT", "s") if b else stamp_to_datetime64(d, t)
             for d, t, b in zip(self.datestamps, self.timestamps, bad)],
            dtype="datetime64[s]",
        )
        self.vertical_system = int(v.VerticalSystem)
        self.vertical_name = VERTICAL_NAMES.get(self.vertical_system, "unknown")
        self.vertical_args = np.array(v.VertArgs[:], dtype=np.float32)
        self.projection = int(v.Projection)
        self.projection_name = PROJECTION_NAMES.get(self.projection, "unknown")
        n = PROJECTION_ARG_COUNT.get(self.projection, 0)
        self.projection_args = np.array(v.ProjArgs[:n], dtype=np.float32)
        top = max((var.low_level + var.nlevels for var in self.variables), default=0)
        self.levels, self.level_units = self._level_values(top)

    def _level_values(self, count):
        """The value of each level index in use, and its unit ("km", "hPa" or
        "" for a generic coordinate)."""
        a = self.vertical_args
        k = np.arange(count)
        if self.vertical_system in (0, 1):
            values = (np.float64(a[0]) + k * np.float64(a[1])).astype(np.float32)
            return values, ("" if self.vertical_system == 0 else "km")
        if self.vertical_system == 2:
            return a[:count].copy(), "km"
        if self.vertical_system == 3:
            return np.array([_lib.height_to_pressure(h) for h in a[:count]],
                            dtype=np.float32), "hPa"
        return k.astype(np.float32), ""

    # ---- access ----------------------------------------------------------

    @property
    def closed(self):
        return self._p is None

    @property
    def ntimes(self):
        return len(self.times)

    @property
    def nvars(self):
        return len(self.variables)

    def variable_index(self, var):
        """The 0-based index of a variable given by name or index."""
        if isinstance(var, str):
            for i, v in enumerate(self.variables):
                if v.name == var:
                    return i
            raise MrvError(f"{self.path}: no variable named {var!r}")
        i = int(var)
        if not 0 <= i < self.nvars:
            raise MrvError(f"{self.path}: no variable {i} (the file has {self.nvars})")
        return i

    def _check(self, time, var):
        if self._p is None:
            raise MrvError(f"{self.path}: the file is closed")
        i = self.variable_index(var)
        t = int(time)
        if not 0 <= t < self.ntimes:
            # The package's messages count steps from 1, as the library's do.
            raise MrvError(f"{self.path}: no time step {t + 1} (the file has steps 1 to "
                           f"{self.ntimes}; read takes them from 0)")
        return t, i

    def _out(self, i, out):
        shape = (self.variables[i].nlevels, self.ncols, self.nrows)
        if out is None:
            return np.empty(shape, dtype=np.float32)
        if out.shape != shape or out.dtype != np.float32 or not out.flags.c_contiguous:
            raise MrvError(f"out must be a C-contiguous float32 array of shape {shape}")
        return out

    def buffer(self, var):
        """A float32 array for read's `out=`, shaped (level, column, row) for
        `var`, in memory like a C program's large buffer: 2 MiB aligned with
        huge pages advised where the system has them (numpy's own arrays are
        not aligned so, and a grid read into one is slower by the extra TLB
        misses)."""
        shape = (self.variables[self.variable_index(var)].nlevels, self.ncols, self.nrows)
        return huge_page_array(shape)

    def read(self, time, var, keep_missing=False, out=None):
        """The grid of step `time` (0-based) and variable `var` (name or
        0-based index) as float32 shaped (level, row, column), rows north to
        south.  Missing points are NaN, or with keep_missing the value the
        file gives for them (MISSING_VALUE for 1- and 2-byte files).

        `out`, if given, is a C-contiguous float32 array of shape
        (level, column, row), the library's own order, that receives the grid;
        the result is then a view of it."""
        t, i = self._check(time, var)
        out = self._out(i, out)
        if keep_missing:
            self._read_whole(t, i, out)
        else:
            self._read_filled(t, i, out, np.float32(np.nan))
        return out.transpose(0, 2, 1)

    def read_filled(self, time, var, fill, out=None):
        """As read, with the value `fill` at every missing point (for 4-byte
        files too, whatever value at or above the missing mark they hold)."""
        t, i = self._check(time, var)
        out = self._out(i, out)
        self._read_filled(t, i, out, np.float32(fill))
        return out.transpose(0, 2, 1)

    def read_levels(self, time, var, first=0, count=None, fill=np.nan, out=None):
        """Levels first .. first + count - 1 (0-based from the variable's
        lowest; all from first by default) of the grid of step `time` and
        variable `var`, as float32 shaped (level, row, column), C-contiguous,
        rows north to south, `fill` at missing points.  Only those levels are
        read, straight into `out` when given (a C-contiguous float32 array of
        that shape) or into a new array."""
        t, i = self._check(time, var)
        nl = self.variables[i].nlevels
        first = int(first)
        count = nl - first if count is None else int(count)
        if not (0 <= first < nl and 1 <= count <= nl - first):
            raise MrvError(f"{self.path}: levels {first} to {first + count - 1} asked for; "
                           f"variable {self.variables[i].name} has levels 0 to {nl - 1}")
        shape = (count, self.nrows, self.ncols)
        if out is None:
            out = np.empty(shape, dtype=np.float32)
        elif out.shape != shape or out.dtype != np.float32 or not out.flags.c_contiguous \
                or not out.flags.writeable:
            raise MrvError(f"out must be a writeable C-contiguous float32 array of shape {shape}")
        with self._lock:
            if self._p is None:
                raise MrvError(f"{self.path}: the file is closed")
            ok, msgs = _lib.call("mrvReadLevels", self._p, t, i, first, count, out.ctypes.data,
                                 float(fill), _lib.COLUMNS_FASTEST)
        if not ok:
            raise self._fail(t, i, msgs)
        return out

    def read_step_scales(self, time, var):
        """The scales ga and gb (float32, one per level from the lowest) of
        the stored grid of step `time` and variable `var`, of a mode 1 or 2
        file of the current format, without reading its codes."""
        t, i = self._check(time, var)
        with self._lock:
            if self._p is None:
                raise MrvError(f"{self.path}: the file is closed")
            ok, msgs, ga, gb = _lib.read_grid_scales(self._p, t, i, self.variables[i].nlevels)
        if not ok:
            raise self._fail(t, i, msgs)
        return ga, gb

    def _fail(self, t, i, msgs):
        return _lib.error(f"{self.path}: step {t + 1}, variable {self.variables[i].name}: "
                          "grid not read", msgs, reason=True, file_error=True)

    def _read_whole(self, t, i, out):
        with self._lock:
            if self._p is None:
                raise MrvError(f"{self.path}: the file is closed")
            ok, msgs = _lib.call("mrvReadGrid", self._p, t, i,
                                 out.ctypes.data_as(ctypes.POINTER(ctypes.c_float)))
        if not ok:
            raise self._fail(t, i, msgs)

    def _read_filled(self, t, i, out, fill):
        """The grid with `fill` at its missing points, unpacked and filled by
        the library in one pass (mrvReadGridFill), as fast as mrvReadGrid."""
        with self._lock:
            if self._p is None:
                raise MrvError(f"{self.path}: the file is closed")
            ok, msgs = _lib.call("mrvReadGridFill", self._p, t, i, out.ctypes.data_as(fp),
                                 float(fill))
        if not ok:
            raise self._fail(t, i, msgs)

    def read_packed(self, time, var):
        """The stored form of one grid (see Packed), rows north to south."""
        t, i = self._check(time, var)
        nl = self.variables[i].nlevels
        dtype = {1: np.uint8, 2: np.uint16, 4: np.float32}[self.compress_mode]
        codes = np.empty((nl, self.ncols, self.nrows), dtype=dtype)
        ga = np.empty(nl, dtype=np.float32)
        gb = np.empty(nl, dtype=np.float32)
        with self._lock:
            if self._p is None:
                raise MrvError(f"{self.path}: the file is closed")
            ok, msgs = _lib.call("mrvReadCompressedGrid", self._p, t, i, ga.ctypes.data_as(fp),
                                 gb.ctypes.data_as(fp), codes.ctypes.data_as(ctypes.c_void_p))
        if not ok:
            raise self._fail(t, i, msgs)
        return Packed(codes.transpose(0, 2, 1), ga, gb)

    def read_scales(self, var):
        """The packing of every stored grid of `var` (mode 1 or 2 files of
        the current format): scales ga and gb shaped (step, level), levels
        from the lowest, read without the grids' codes."""
        i = self.variable_index(var)
        nl = self.variables[i].nlevels
        ga = np.empty((self.ntimes, nl), dtype=np.float32)
        gb = np.empty((self.ntimes, nl), dtype=np.float32)
        with self._lock:
            if self._p is None:
                raise MrvError(f"{self.path}: the file is closed")
            for t in range(self.ntimes):
                ok, msgs, ga[t], gb[t] = _lib.read_grid_scales(self._p, t, i, nl)
                if not ok:
                    raise self._fail(t, i, msgs)
        return ga, gb

    def close(self):
        """Close the file; closing twice is harmless."""
        with self._lock:
            p, self._p = self._p, None
        if p is not None:
            _lib.call("mrvCloseFile", p)
            _lib.free_struct(p)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_p", None) is not None:
            self.close()

    def __repr__(self):
        state = "closed" if self.closed else f"{self.ntimes} steps, {self.nrows}x{self.ncols}"
        names = ", ".join(v.name for v in self.variables)
        return f"<mrv.MrvFile {self.path!r} ({self.format} {self.version}; {state}; {names})>"


def open(path):  # noqa: A001 - the package's entry point, like gzip.open
    """Open an mrv file for reading; see MrvFile."""
    return MrvFile(path)
