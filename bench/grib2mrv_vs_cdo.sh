#!/bin/sh
# grib2mrv beside CDO on the same GRIB2 input: 4 variables x 20 pressure
# levels x STEPS six-hourly steps on a global grid of 360 latitudes x 720
# longitudes (16 bits per value), made with the ecCodes C API
# (tests/convert/grib/make_grib_bench).  Each run times, one after the other:
#   cdo -f grb copy IN OUT.grb                 (the target to match or beat)
#   cdo -f nc copy IN OUT.nc, then nc2mrv      (the road without grib2mrv)
#   grib2mrv IN -o OUT.mrv
# with wall time and peak resident memory from /usr/bin/time -v.  After REPS
# runs it prints the median of each, each run's ratio and the targets:
# grib2mrv at most 0.33 x the time of cdo -f grb copy, faster than cdo -f nc
# copy + nc2mrv, and a peak
# memory of at most 0.25 x the decoded data as float32.  The input and
# outputs are deleted at the end.
#
#   bench/grib2mrv_vs_cdo.sh [STEPS [REPS]]   (defaults 25 and 3)
#   BUILD=build/release SCRATCH=/some/folder  (where the programs are, where files go)
#   KEEP_INPUT=1                              (keep and reuse the input)
set -eu
steps=${1:-25}
reps=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build/release}
grib2mrv=$build/convert/grib2mrv
nc2mrv=$build/convert/nc2mrv
maker=$build/tests/convert/grib/make_grib_bench
scratch=${SCRATCH:-$build/bench/grib2mrv_scratch}
for tool in cdo /usr/bin/time; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool" >&2; exit 1; }
done
for prog in "$grib2mrv" "$nc2mrv" "$maker"; do
    [ -x "$prog" ] || { echo "no $prog: build first (./dev build release)" >&2; exit 1; }
done
mkdir -p "$scratch"
in=$scratch/in_$steps.grib
if [ -n "${KEEP_INPUT:-}" ]; then
    trap 'rm -f "$scratch"/out.* "$scratch"/time.*' EXIT INT TERM
else
    trap 'rm -f "$in" "$scratch"/out.* "$scratch"/time.*' EXIT INT TERM
fi
[ -n "${KEEP_INPUT:-}" ] && [ -s "$in" ] || "$maker" "$in" "$steps"

size=$(stat -c %s "$in")
decoded=$((4 * 20 * 360 * 720 * steps * 4))
echo "input: $in, $steps steps, $size bytes"
echo "decoded data in float32: $decoded bytes"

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

grb_all="" nc_all="" mrv_all="" kb_all=""
i=1
while [ "$i" -le "$reps" ]; do
    set -- $(timed cdo -s -f grb copy "$in" "$scratch/out.grb")
    grb_s=$1
    rm -f "$scratch/out.grb"
    set -- $(timed cdo -s -f nc copy "$in" "$scratch/out.nc")
    cdo_nc_s=$1
    set -- $(timed "$nc2mrv" "$scratch/out.nc" -o "$scratch/out.nc.mrv")
    nc_s=$(awk -v a="$cdo_nc_s" -v b="$1" 'BEGIN { printf "%.2f", a + b }')
    rm -f "$scratch/out.nc" "$scratch/out.nc.mrv"
    set -- $(timed "$grib2mrv" "$in" -o "$scratch/out.mrv")
    mrv_s=$1 mrv_kb=$2
    rm -f "$scratch/out.mrv"
    echo "run $i: cdo -f grb copy ${grb_s} s; cdo -f nc copy + nc2mrv ${nc_s} s;" \
        "grib2mrv ${mrv_s} s, ${mrv_kb} KiB;" \
        "grib2mrv / cdo -f grb copy $(awk -v a="$mrv_s" -v b="$grb_s" 'BEGIN { printf "%.2f", a / b }')"
    grb_all="$grb_all $grb_s" nc_all="$nc_all $nc_s" mrv_all="$mrv_all $mrv_s"
    kb_all="$kb_all $mrv_kb"
    i=$((i + 1))
done

median() { echo "$@" | tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ a[NR] = $1 }
    END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
grb=$(median $grb_all) nc=$(median $nc_all) mrv=$(median $mrv_all) kb=$(median $kb_all)
awk -v grb="$grb" -v nc="$nc" -v mrv="$mrv" -v kb="$kb" -v dec="$decoded" 'BEGIN {
    mem = kb * 1024 / dec
    printf "median of %s runs: cdo -f grb copy %.2f s, cdo -f nc copy + nc2mrv %.2f s, ", '"$reps"', grb, nc
    printf "grib2mrv %.2f s, %d KiB\n", mrv, kb
    printf "grib2mrv / cdo -f grb copy: %.2f (target <= 0.33): %s\n", mrv / grb, mrv <= 0.33 * grb ? "met" : "MISSED"
    printf "grib2mrv / (cdo -f nc copy + nc2mrv): %.2f (target < 1): %s\n", mrv / nc, mrv < nc ? "met" : "MISSED"
    printf "grib2mrv peak memory / decoded float32 data: %.3f (target <= 0.25): %s\n", mem, mem <= 0.25 ? "met" : "MISSED"
}'
