#!/bin/sh
# nc2mrv beside `cdo -f grb -b 8 copy` on the same NetCDF inputs: 4
# variables x 20 pressure levels x STEPS six-hourly steps of a 720 x 360
# grid (netCDF classic with 64-bit offsets and an unlimited time, as CDO
# writes), once as float32 and once as int16 packed with scale_factor,
# add_offset and a _FillValue (INT16_STEPS steps); the float32 data also
# as NetCDF-4 with zlib level 4 and shuffle, chunked one step per chunk
# (1 x levels x rows x columns, as CMIP files are; NC4_STEPS steps), and as
# a small classic file (CLASSIC_STEPS steps, 0.25 GB by default).  Runs
# alternate (cdo,
# nc2mrv, cdo, nc2mrv ...), REPS of each; every run reports its wall time
# and peak resident memory from /usr/bin/time -v, the ratio of the two
# times (cdo / nc2mrv: above 1 when nc2mrv is faster), nc2mrv's peak memory
# as a fraction of the selected data counted as float32, and nc2mrv's own
# split of its time (--timing: reading, unpacking, packing, writing, summed
# over the threads of each stage).  Each input ends with the median and
# range of the speed ratios and memory fractions.  Inputs and outputs are
# deleted at the end.
#
#   bench/nc2mrv_vs_cdo.sh [STEPS [REPS [INT16_STEPS]]]   (defaults 25, 3, 50)
#   BUILD=build/release SCRATCH=/some/folder  (where nc2mrv is, where files go)
#   KEEP_INPUT=1                              (keep and reuse the inputs)
#   KINDS="float int16 nc4 classic"           (which inputs to run)
#   NC4_STEPS=25 CLASSIC_STEPS=3              (their steps)
set -eu
steps=${1:-25}
reps=${2:-3}
int16_steps=${3:-50}
kinds=${KINDS:-float int16 nc4 classic}
nc4_steps=${NC4_STEPS:-25}
classic_steps=${CLASSIC_STEPS:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build/release}
nc2mrv=$build/convert/nc2mrv
scratch=${SCRATCH:-$build/bench/nc2mrv_scratch}
# The Debian python3, which has numpy and netCDF4.
python=${PYTHON:-/usr/bin/python3}
for tool in cdo "$python" /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 1; }
done
[ -x "$nc2mrv" ] || { echo "no $nc2mrv: build first (./dev build release)" >&2; exit 1; }
mkdir -p "$scratch"
if [ -n "${KEEP_INPUT:-}" ]; then
    trap 'rm -f "$scratch"/out.* "$scratch"/time.* "$scratch"/runs.*' EXIT INT TERM
else
    trap 'rm -f "$scratch"/in_*.nc "$scratch"/out.* "$scratch"/time.* "$scratch"/runs.*' EXIT INT TERM
fi

# make_input PATH STEPS KIND
make_input() {
    $python - "$1" "$2" "$3" <<'PY'
import sys
import numpy as np
import netCDF4
path, steps, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
nx, ny, nz = 720, 360, 20
f = netCDF4.Dataset(path, "w", format={"nc4": "NETCDF4", "classic": "NETCDF3_CLASSIC"}.get(kind, "NETCDF3_64BIT_OFFSET"))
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
    if kind == "int16":
        v = f.createVariable(n, "i2", ("time", "plev", "lat", "lon"), fill_value=-32767)
        # Packed as CF says: stored = (value - add_offset) / scale_factor.
        v.scale_factor = 1.2 * amp / 32000.0
        v.add_offset = base
    elif kind == "nc4":
        v = f.createVariable(n, "f4", ("time", "plev", "lat", "lon"), zlib=True, complevel=4,
                             shuffle=True, chunksizes=(1, nz, ny, nx))
    else:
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
}

# One timed run: prints "seconds peak_kib"; the program's standard error
# stays in time.err.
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

# median_range FILE COLUMN: "median (min to max)" of a column.
median_range() {
    sort -g -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
              printf "%.2f (%.2f to %.2f)", m, v[1], v[NR] }'
}

for kind in $kinds; do
    n=$steps
    [ "$kind" = int16 ] && n=$int16_steps
    [ "$kind" = nc4 ] && n=$nc4_steps
    [ "$kind" = classic ] && n=$classic_steps
    in=$scratch/in_${kind}_$n.nc
    [ -n "${KEEP_INPUT:-}" ] && [ -s "$in" ] || make_input "$in" "$n" "$kind"
    size=$(stat -c %s "$in")
    data=$((4 * 20 * 720 * 360 * n * 4))
    echo "$kind input: $in, $n steps, $size bytes; selected data in float32: $data bytes"
    : >"$scratch/runs.txt"
    i=1
    while [ "$i" -le "$reps" ]; do
        set -- $(timed cdo -s -f grb -b 8 copy "$in" "$scratch/out.grb")
        cdo_s=$1 cdo_kb=$2
        rm -f "$scratch/out.grb"
        set -- $(timed "$nc2mrv" "$in" -o "$scratch/out.mrv" --timing)
        mrv_s=$1 mrv_kb=$2
        split=$(sed -n 's/^nc2mrv: time: //p' "$scratch/time.err")
        rm -f "$scratch/out.mrv"
        speed=$(awk -v a="$cdo_s" -v b="$mrv_s" 'BEGIN { printf "%.2f", a / b }')
        memory=$(awk -v k="$mrv_kb" -v d="$data" 'BEGIN { printf "%.3f", k * 1024 / d }')
        echo "$speed $memory" >>"$scratch/runs.txt"
        echo "run $i: cdo ${cdo_s} s ${cdo_kb} KiB; nc2mrv ${mrv_s} s ${mrv_kb} KiB;" \
            "speed cdo/nc2mrv $speed; nc2mrv memory / data $memory; $split"
        i=$((i + 1))
    done
    echo "$kind: speed cdo/nc2mrv median $(median_range "$scratch/runs.txt" 1);" \
        "memory / data median $(median_range "$scratch/runs.txt" 2)"
done
