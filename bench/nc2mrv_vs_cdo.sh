#!/bin/sh
# nc2mrv beside `cdo -f grb -b 8 copy` on the same NetCDF input: 4 variables
# x 20 pressure levels x STEPS six-hourly steps of a 720 x 360 grid (float32,
# netCDF classic with 64-bit offsets and an unlimited time, as CDO writes).
# Runs alternate (cdo, nc2mrv, cdo, nc2mrv ...), REPS of each; every run
# reports its wall time and peak resident memory from /usr/bin/time -v, and
# each pair the ratio nc2mrv / cdo.  The input and outputs are deleted at
# the end.
#
#   bench/nc2mrv_vs_cdo.sh [STEPS [REPS]]     (defaults 25 and 3)
#   BUILD=build/release SCRATCH=/some/folder  (where nc2mrv is, where files go)
#   KEEP_INPUT=1                              (keep and reuse the input)
set -eu
steps=${1:-25}
reps=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build/release}
nc2mrv=$build/ncbridge/nc2mrv
plugin=$build/plugin/writemrv.so
scratch=${SCRATCH:-$build/bench/nc2mrv_scratch}
# The Debian python3, which has numpy and netCDF4.
python=${PYTHON:-/usr/bin/python3}
for tool in cdo "$python" /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 1; }
done
[ -x "$nc2mrv" ] || { echo "no $nc2mrv: build first (./dev build release)" >&2; exit 1; }
mkdir -p "$scratch"
in=$scratch/in_$steps.nc
if [ -n "${KEEP_INPUT:-}" ]; then
    trap 'rm -f "$scratch"/out.* "$scratch"/time.*' EXIT INT TERM
else
    trap 'rm -f "$in" "$scratch"/out.* "$scratch"/time.*' EXIT INT TERM
fi

[ -n "${KEEP_INPUT:-}" ] && [ -s "$in" ] || $python - "$in" "$steps" <<'PY'
import sys
import numpy as np
import netCDF4
path, steps = sys.argv[1], int(sys.argv[2])
nx, ny, nz = 720, 360, 20
f = netCDF4.Dataset(path, "w", format="NETCDF3_64BIT_OFFSET")
f.createDimension("time", None)
f.createDimension("plev", nz)
f.createDimension("lat", ny)
f.createDimension("lon", nx)
t = f.createVariable("time", "f8", ("time",))
t.units = "hours since 2020-01-01 00:00:00"
t.calendar = "standard"
t.axis = "T"
p = f.createVariable("plev", "f8", ("plev",))
p.units = "Pa"
p.axis = "Z"
p.positive = "down"
p[:] = np.linspace(100000.0, 5000.0, nz)
la = f.createVariable("lat", "f8", ("lat",))
la.units = "degrees_north"
la[:] = -89.75 + 0.5 * np.arange(ny)
lo = f.createVariable("lon", "f8", ("lon",))
lo.units = "degrees_east"
lo[:] = 0.25 + 0.5 * np.arange(nx)
rng = np.random.default_rng(1)
x = np.radians(lo[:])[None, None, :]
y = np.radians(la[:])[None, :, None]
z = np.arange(nz, dtype=np.float64)[:, None, None]
names = {"ta": ("K", 250.0, 30.0), "ua": ("m s-1", 0.0, 20.0),
         "va": ("m s-1", 0.0, 10.0), "hus": ("kg kg-1", 0.005, 0.004)}
vs = {}
for n, (u, base, amp) in names.items():
    v = f.createVariable(n, "f4", ("time", "plev", "lat", "lon"))
    v.units = u
    vs[n] = (v, base, amp)
for s in range(steps):
    t[s] = 6.0 * s
    for k, (n, (v, base, amp)) in enumerate(vs.items()):
        phase = 0.1 * s + k
        field = base + amp * np.cos(y) * np.sin(2 * x + phase) * (1 - z / (2 * nz))
        field = field + 0.01 * amp * rng.standard_normal(field.shape)
        v[s] = field.astype(np.float32)
f.close()
PY

size=$(stat -c %s "$in")
echo "input: $in, $steps steps, $size bytes"
echo "selected data in float32: $((4 * 20 * 720 * 360 * steps * 4)) bytes"

# One timed run: prints "seconds peak_kib".
timed() {
    /usr/bin/time -v -o "$scratch/time.txt" "$@" >/dev/null 2>"$scratch/time.err" || {
        cat "$scratch/time.err" >&2
        echo "failed: $*" >&2
        return 1
    }
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, a, ":"); s = 0;
                                           for (i = 1; i <= n; i++) s = s * 60 + a[i] }
                /Maximum resident set size/ { kb = $2 }
                END { printf "%.2f %d\n", s, kb }' "$scratch/time.txt"
}

i=1
while [ "$i" -le "$reps" ]; do
    set -- $(timed cdo -s -f grb -b 8 copy "$in" "$scratch/out.grb")
    cdo_s=$1 cdo_kb=$2
    rm -f "$scratch/out.grb"
    set -- $(timed "$nc2mrv" "$in" -o "$scratch/out.mrv" --plugin "$plugin")
    mrv_s=$1 mrv_kb=$2
    rm -f "$scratch/out.mrv"
    echo "run $i: cdo ${cdo_s} s ${cdo_kb} KiB; nc2mrv ${mrv_s} s ${mrv_kb} KiB;" \
        "time ratio nc2mrv/cdo $(awk -v a="$mrv_s" -v b="$cdo_s" 'BEGIN { printf "%.2f", a / b }')"
    i=$((i + 1))
done
