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
__version__ = "1.0.0"
