"""Many files, many processes: a dask.distributed cluster of two worker
processes reads a series through open_mfdataset and writes one through
to_mrv; the results equal the work done eagerly with numpy."""

import warnings

import numpy as np
import pytest
import xarray as xr

import mrv

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    c = distributed.Client(cluster, timeout=60)
    try:
        yield c
    finally:
        c.close()
        cluster.close()


def test_reduce_and_write_a_series_through_the_cluster(tmp_path, make, client):
    src = make(nt=10, nr=20, nc=30)
    (tmp_path / "in").mkdir()
    inputs = mrv.to_mrv(src, tmp_path / "in" / "run_{:02d}.mrv", steps_per_file=2)
    assert len(inputs) == 5

    ds = xr.open_mfdataset(str(tmp_path / "in" / "run_*.mrv"), engine="mrv", parallel=True)
    # Bounded: a cluster that hangs fails the test instead of the run.
    mean = client.compute(ds.temp.mean("time")).result(timeout=60)
    # The same reduction with numpy over grids read one by one.
    grids = []
    for p in inputs:
        with mrv.open(p) as f:
            grids += [f.read(t, "temp")[::-1] for t in range(f.ntimes)]
    with warnings.catch_warnings():  # points missing at every step have no mean
        warnings.simplefilter("ignore", RuntimeWarning)
        eager = np.nanmean(np.stack(grids), axis=0)
    np.testing.assert_allclose(mean.values, eager, rtol=1e-6)
    assert {w["nthreads"] for w in client.scheduler_info()["workers"].values()} == {1}
    assert len(client.scheduler_info()["workers"]) == 2

    # A series written by the cluster, one task per file, equals the one
    # written eagerly, byte for byte.
    (tmp_path / "out").mkdir()
    (tmp_path / "eager").mkdir()
    lazy = src.chunk({"time": 1})
    with distributed.get_task_stream(client) as stream:
        out = mrv.to_mrv(lazy, tmp_path / "out" / "part_{}.mrv", steps_per_file=3)
    writes = [t for t in stream.data if t["key"].startswith("_write_file")]
    assert len(writes) == 4 and {t["worker"] for t in writes} <= set(
        client.scheduler_info()["workers"])
    eager = mrv.to_mrv(src, tmp_path / "eager" / "part_{}.mrv", steps_per_file=3)
    assert len(out) == 4
    for a, b in zip(out, eager):
        assert open(a, "rb").read() == open(b, "rb").read()
    back = xr.open_mfdataset(str(tmp_path / "out" / "part_*.mrv"), engine="mrv",
                             parallel=True).load()
    np.testing.assert_array_equal(back.time.values, src.time.values)


def test_delayed_writes_one_task_per_file_on_the_cluster(tmp_path, make, client):
    """compute=False gives one delayed write per file; a file's task
    computes only the steps of its file (each block of the source marks the
    step it computes), and every file equals the one written serially."""
    src = make(nt=7, nr=5, nc=6)
    marks = tmp_path / "marks"
    marks.mkdir()

    def mark(block, block_info=None):
        step = block_info[0]["chunk-location"][0]
        (marks / f"step_{step}").touch()
        return block

    lazy = src.chunk({"time": 1})
    lazy["temp"] = lazy.temp.copy(data=lazy.temp.data.map_blocks(mark, dtype=np.float32))
    (tmp_path / "out").mkdir()
    later = mrv.to_mrv(lazy, tmp_path / "out" / "p_{}.mrv", steps_per_file=3, compute=False)
    assert len(later) == 3 and not list((tmp_path / "out").iterdir())
    # The second file's task alone, on a worker process: steps 3 to 5 only.
    assert client.compute(later[1]).result(timeout=60) == str(tmp_path / "out" / "p_2.mrv")
    assert sorted(p.name for p in marks.iterdir()) == ["step_3", "step_4", "step_5"]
    paths = [f.result(timeout=60) for f in client.compute(later)]
    assert sorted(p.name for p in marks.iterdir()) == [f"step_{t}" for t in range(7)]
    (tmp_path / "serial").mkdir()
    serial = mrv.to_mrv(src, tmp_path / "serial" / "p_{}.mrv", steps_per_file=3)
    assert len(paths) == len(serial) == 3
    for a, b in zip(paths, serial):
        assert open(a, "rb").read() == open(b, "rb").read()
