import numpy as np
import pandas as pd
import pytest
import xarray as xr

LEVELS = {
    # kind: (coordinate name, values, attributes)
    "depth": ("depth", [5.0, 15.0, 40.0, 100.0], {"units": "m", "positive": "down", "axis": "Z"}),
    "height": ("alt", [0.5, 1.0, 2.5, 6.0], {"units": "km", "standard_name": "height"}),
    "pressure": ("lev", [1000.0, 850.0, 500.0, 250.0], {"units": "hPa"}),
}


def make_dataset(nt=3, nr=6, nc=9, kind="depth", start="2001-03-01T06:00", freq="6H",
                 seed=0, holes=True):
    """A small CF dataset: a 3-D and a 2-D variable on a regular grid,
    latitudes south to north as most files have them, some points missing."""
    rng = np.random.default_rng(seed)
    zname, zvals, zattrs = LEVELS[kind]
    lat = np.linspace(-40.0, 35.0, nr)
    lon = np.linspace(-20.0, -20.0 + 2.5 * (nc - 1), nc)
    time = pd.date_range(start, periods=nt, freq=freq)
    temp = (10 + 5 * rng.standard_normal((nt, len(zvals), nr, nc))).astype(np.float32)
    ssh = rng.uniform(-1, 1, (nt, nr, nc)).astype(np.float32)
    if holes:
        temp[:, :, 0, :2] = np.nan
        ssh[0, -1, -1] = np.nan
    return xr.Dataset(
        {"temp": (("time", zname, "lat", "lon"), temp, {"units": "degC"}),
         "ssh": (("time", "lat", "lon"), ssh, {"units": "m"})},
        coords={
            "time": ("time", time),
            zname: (zname, np.array(zvals, dtype=np.float32), zattrs),
            "lat": ("lat", lat, {"units": "degrees_north"}),
            "lon": ("lon", lon, {"units": "degrees_east"}),
        },
    )


@pytest.fixture
def dataset():
    return make_dataset()


@pytest.fixture
def written(tmp_path, dataset):
    import mrv
    path = tmp_path / "small.mrv"
    mrv.to_mrv(dataset, path)
    return path, dataset


@pytest.fixture
def make():
    return make_dataset
