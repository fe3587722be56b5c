import os
import warnings

import numpy as np
import pytest

import mrv


def test_descriptor_as_python_values(written):
    path, ds = written
    with mrv.open(path) as f:
        assert (f.format, f.version, f.compress_mode) == ("mrv", "4.3", 1)
        assert [(v.name, v.units, v.nlevels, v.low_level) for v in f.variables] == [
            ("temp", "degC", 4, 0), ("ssh", "m", 1, 4)]
        assert f.times.dtype == np.dtype("datetime64[s]")
        np.testing.assert_array_equal(f.times, ds.time.values.astype("datetime64[s]"))
        # Depths become heights in km, deepest (lowest) first; the surface
        # field lies at 0 km above them.
        assert (f.vertical_system, f.level_units) == (2, "km")
        np.testing.assert_allclose(f.levels, [-0.1, -0.04, -0.015, -0.005, 0.0], rtol=1e-6)
        assert (f.projection, len(f.projection_args)) == (1, 4)
        assert f.projection_args[0] == 35.0  # north boundary
        assert (f.nrows, f.ncols, f.ntimes) == (6, 9, 3)
        lo, hi = np.nanmin(ds.temp.values), np.nanmax(ds.temp.values)
        assert f.variables[0].min <= lo + 0.5 and f.variables[0].max >= hi - 0.5


@pytest.mark.parametrize("compression", [1, 2, 4])
def test_grid_agrees_with_its_packed_form(tmp_path, dataset, compression):
    path = tmp_path / "p.mrv"
    mrv.to_mrv(dataset, path, compression=compression)
    with mrv.open(path) as f:
        grid = f.read(1, "temp")
        kept = f.read(1, "temp", keep_missing=True)
        packed = f.read_packed(1, "temp")
    assert grid.shape == packed.codes.shape == (4, 6, 9) and grid.dtype == np.float32
    # The NaN form is the kept form with its missing points replaced, bit for bit.
    np.testing.assert_array_equal(np.where(kept >= mrv.file.MISSING_MARK, np.nan, kept), grid)
    missing = np.isnan(grid)
    assert missing.sum() == 4 * 2  # the holes of the north row (south-north input flipped)
    assert missing[:, 5, :2].all()
    if compression == 4:
        assert np.all(kept[missing] >= mrv.file.MISSING_MARK)
        np.testing.assert_array_equal(packed.codes[~missing], grid[~missing])
    else:
        assert np.all(kept[missing] == np.float32(1.0e35))
        top = np.iinfo(packed.codes.dtype).max
        assert np.all(packed.codes[missing] == top)
        expect = (packed.gb[:, None, None].astype(np.float64)
                  + packed.ga[:, None, None] * packed.codes.astype(np.float64))
        np.testing.assert_allclose(grid[~missing], expect[~missing], rtol=1e-6, atol=1e-6)


def test_messages_become_the_exception_text_not_output(written, capfd):
    path, _ = written
    with open(path, "r+b") as fh:  # cut the file inside the first grid
        fh.truncate(os.path.getsize(path) - 100)
    with mrv.open(path) as f:
        f.read(0, "temp")
        with pytest.raises(mrv.MrvError, match="read failed, bad file"):
            f.read(2, "ssh")
    assert capfd.readouterr().out == ""


def _damage(path, how):
    data = bytearray(path.read_bytes())
    if how == "empty":
        data = b""
    elif how == "header cut":
        data = data[:300]
    elif how == "junk":
        data = bytes(range(256)) * 8
    elif how == "counts":
        # A text field's bytes are spread over the header: overwrite words
        # after the first item with huge values.
        for k in range(8, 200, 4):
            data[k:k + 4] = b"\x7f\xff\xff\xff"
    path.write_bytes(bytes(data))


@pytest.mark.parametrize("how", ["empty", "header cut", "junk", "counts"])
def test_damaged_file_is_refused_cleanly(written, how, capfd):
    path, _ = written
    _damage(path, how)
    with pytest.raises(mrv.MrvError) as e:
        with mrv.open(path) as f:
            for t in range(f.ntimes):
                for i in range(f.nvars):
                    f.read(t, i)
    assert str(path) in str(e.value)
    assert capfd.readouterr().out == ""


def test_closed_file_and_bad_arguments(written):
    path, _ = written
    f = mrv.open(path)
    with pytest.raises(mrv.MrvError, match="no time step 4 \\(the file has steps 1 to 3"):
        f.read(3, 0)
    with pytest.raises(mrv.MrvError, match="no variable named 'salt'"):
        f.read(0, "salt")
    f.close()
    f.close()
    assert f.closed
    for call in (lambda: f.read(0, 0), lambda: f.read_packed(0, "ssh")):
        with pytest.raises(mrv.MrvError, match="closed"):
            call()
    with pytest.raises(FileNotFoundError):
        mrv.open(path.with_name("nothing.mrv"))


def test_opening_reads_only_the_header(tmp_path, make):
    """A file of 4 GiB, sparse on disk: opening it reads its header only."""
    import time
    ds = make(nt=1, nr=400, nc=800, holes=False)
    path = tmp_path / "big.mrv"
    mrv.to_mrv(ds[["ssh"]], path)
    with mrv.open(path) as f:
        first = f._p.contents.FirstGridPos
    size = 4 << 30
    os.truncate(path, size)
    assert os.stat(path).st_blocks * 512 < 64 << 20  # sparse: nothing stored behind
    io = "/proc/self/io"
    before = int(open(io).read().split("rchar: ")[1].split()[0])
    t0 = time.perf_counter()
    with mrv.open(path) as f:
        elapsed = time.perf_counter() - t0
        after = int(open(io).read().split("rchar: ")[1].split()[0])
        assert f.ntimes == 1
    read = after - before
    # The bytes read are the header's (less than the first grid's place) and
    # the two reads of /proc; no grid was touched.
    assert read < first + 4096, (read, first)
    assert elapsed < 0.05


def test_corrupted_headers_read_or_refuse_never_crash(written, capfd):
    """Bytes of the header overwritten at random: every file either reads
    completely or gives MrvError, and nothing reaches standard output."""
    path, _ = written
    good = path.read_bytes()
    header = 2000  # the tagged items of this small file lie in its first 2000 bytes
    rng = np.random.default_rng(7)
    outcomes = set()
    for _ in range(300):
        data = bytearray(good)
        for k in rng.integers(0, header, size=rng.integers(1, 6)):
            data[k] = rng.integers(0, 256)
        path.write_bytes(bytes(data))
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", mrv.MrvWarning)
                with mrv.open(path) as f:
                    for t in range(f.ntimes):
                        for i in range(f.nvars):
                            f.read(t, i)
                            f.read_packed(t, i)
            outcomes.add("read")
        except mrv.MrvError:
            outcomes.add("refused")
    assert outcomes == {"read", "refused"}
    assert capfd.readouterr().out == ""


def test_threads_share_one_file(written):
    import xarray as xr
    path, _ = written
    eager = xr.open_dataset(path, engine="mrv").load()
    lazy = xr.open_dataset(path, engine="mrv", chunks={"time": 1, "depth": 1})
    for _ in range(5):  # steps and levels read by four threads at once
        got = lazy.compute(scheduler="threads", num_workers=4)
        xr.testing.assert_identical(got, eager)


@pytest.mark.parametrize("compression", [1, 2, 4])
def test_read_gives_what_mrvReadGrid_gives(tmp_path, make, compression):
    """The package unpacks through the library's own record reader and
    unpacker; the result is bit for bit that of mrvReadGrid, for small grids
    and for grids too large for the cache."""
    import ctypes
    from mrv import _lib
    for nr, nc in ((6, 9), (400, 800)):  # 4 levels of 400 x 800 exceed the cache bound
        path = tmp_path / f"g{nr}.mrv"
        mrv.to_mrv(make(nt=2, nr=nr, nc=nc), path, compression=compression)
        with mrv.open(path) as f:
            for t, var in ((0, 0), (1, 0), (1, 1)):
                ref = np.empty(f.variables[var].nlevels * nr * nc, np.float32)
                ok, _ = _lib.call("mrvReadGrid", f._p, t, var,
                                  ref.ctypes.data_as(ctypes.POINTER(ctypes.c_float)))
                assert ok
                ref = ref.reshape(-1, nc, nr).transpose(0, 2, 1)
                np.testing.assert_array_equal(f.read(t, var, keep_missing=True), ref)
                np.testing.assert_array_equal(
                    f.read(t, var), np.where(ref >= mrv.file.MISSING_MARK, np.nan, ref))


def test_buffer_for_repeated_reads(written):
    """MrvFile.buffer gives memory read() fills as it fills its own arrays,
    2 MiB aligned (so the system can back it with huge pages)."""
    path, _ = written
    with mrv.open(path) as f:
        buf = f.buffer("temp")
        assert buf.shape == (4, 9, 6) and buf.dtype == np.float32 and buf.flags.c_contiguous
        assert buf.ctypes.data % (2 << 20) == 0
        for t in range(f.ntimes):
            got = f.read(t, "temp", out=buf)
            assert np.shares_memory(got, buf)
            np.testing.assert_array_equal(got, f.read(t, "temp"))
        with pytest.raises(mrv.MrvError, match="out must be"):
            f.read(0, "ssh", out=buf)
