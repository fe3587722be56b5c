"""mrv: read and write mrv gridded files (Morvane) from Python, through libmrv.

    import mrv, xarray as xr
    with mrv.open("ocean.mrv") as f:        # the descriptor as Python values
        grid = f.read(0, "temp")            # float32 (level, row, column), NaN missing
    ds = xr.open_dataset("ocean.mrv", engine="mrv")
    mrv.to_mrv(ds, "copy.mrv", compression=1)
"""

from ._lib import MAXCOLUMNS, MAXLEVELS, MAXROWS, MAXTIMES, MAXVARS, MrvError, library_path
from .file import MrvFile, MrvWarning, Packed, Variable, open
from .writer import to_mrv

__all__ = ["MrvError", "MrvFile", "MrvWarning", "Packed", "Variable", "open", "to_mrv",
           "library_path", "MAXVARS", "MAXTIMES", "MAXROWS", "MAXCOLUMNS", "MAXLEVELS"]

def _version():
    """The installed package's version, which its build took from the
    library's MRV_VERSION_STRING; the library's own when the package runs
    from its source tree."""
    from importlib import metadata
    try:
        return metadata.version("mrv")
    except metadata.PackageNotFoundError:
        from ._lib import VERSION
        return VERSION


__version__ = _version()
