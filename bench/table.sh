#!/bin/sh
# table.sh - every row of the performance table in one run, each job beside
# its peer or floor: the library's grid writes and reads and its packing
# against their bytes-moved floors (mrvbench, five repetitions interleaved
# at random), nc2mrv on a compressed NetCDF-4 file and on a small classic
# file against cdo, grib2mrv on 2,000 messages against cdo, the xarray
# engine against netCDF4's and the library's own read, and mrvview's page
# against base64 of the same bytes.  Each job prints its own runs as it
# goes; the table at the end quotes each job's summary line (its median and
# range over the runs) beside the goal.  ./dev bench runs it.
#
#   bench/table.sh                   (the builds: build/release, build/bench)
#   REPS=3  STEPS=25  CLASSIC_STEPS=3  (runs of each script, NetCDF-4 and
#                                       GRIB steps, classic steps)
#   TABLE_ONLY=1                       (print the table of the last run's logs)
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
reps=${REPS:-3}
steps=${STEPS:-25}
classic_steps=${CLASSIC_STEPS:-3}
release=$here/build/release
bench=$here/build/bench
logs=$bench/table
mkdir -p "$logs"

# run NAME CMD...: CMD's output shown and kept in $logs/NAME.log.
run() {
    name=$1
    shift
    printf '\n==== %s ====\n' "$name"
    "$@" 2>&1 | tee "$logs/$name.log"
}

if [ -z "${TABLE_ONLY:-}" ]; then
run mrvbench "$bench/bench/mrvbench" --benchmark_repetitions=5 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_filter='^((write|read)/|(memcpy|floor/[a-z_0-9]*|pack/mode[124]|unpack/mode[124])/400x800x100/min)'
run nc2mrv_nc4 env KINDS=nc4 NC4_STEPS="$steps" BUILD="$release" sh "$here/bench/nc2mrv_vs_cdo.sh" \
    "$steps" "$reps"
run nc2mrv_classic env KINDS=classic CLASSIC_STEPS="$classic_steps" BUILD="$release" \
    sh "$here/bench/nc2mrv_vs_cdo.sh" "$steps" "$reps"
run grib2mrv env BUILD="$release" sh "$here/bench/grib2mrv_vs_cdo.sh" "$steps" "$reps"
# The Python package as ./dev test installs it, when that was done.
python=$here/build/python/env/bin/python
if [ -x "$python" ]; then
    run xarray "$python" "$here/python/bench/bench_read.py" --only engine --reps 5
else
    printf '\n==== xarray ====\nno build/python/env: run ./dev test (or its python stage) first\n' |
        tee "$logs/xarray.log"
fi
run page env BUILD="$release" BENCH_BUILD="$bench" sh "$here/bench/mrvview_html_vs_base64.sh" "$reps"
fi

# quote LOG PATTERN: the lines of LOG that match PATTERN, joined by "; ".
quote() {
    grep -E "$2" "$logs/$1.log" 2>/dev/null | sed 's/^ *//; s/  */ /g; s/|/\//g' |
        awk 'BEGIN { ORS = "" } { if (NR > 1) print "; "; print } END { if (NR == 0) print "(no figure: see the log)" }'
}

printf '\n==== the table (each figure from this run; logs in %s) ====\n\n' "$logs"
echo "| job | measured against its peer or floor | goal |"
echo "|---|---|---|"
echo "| nc2mrv, NetCDF-4 zlib 4 + shuffle, one step a chunk | $(quote nc2mrv_nc4 '^nc4: speed') | speed >= 2.5x cdo, memory <= 0.15x the data |"
echo "| nc2mrv, small classic file | $(quote nc2mrv_classic '^classic: speed') | speed >= 1.5x cdo; peak <= 64 MB + 0.05x the data |"
echo "| grib2mrv, 2,000 messages | $(quote grib2mrv '^grib2mrv / cdo -f grb copy') | <= 0.33x cdo's time |"
echo "| mrvWriteGrid, modes 1, 2, 4 | $(quote mrvbench '^write/mrvWriteGrid_mode[124]/[^ ]+ +[0-9]+ +write/floor_') | every mode >= 0.9 of its floor |"
echo "| mrvReadGrid, modes 1, 2, 4 | $(quote mrvbench '^read/mrvReadGrid_mode[124]/[^ ]+ +[0-9]+ +read/floor_') | every mode >= 0.9 of its floor |"
echo "| pack, modes 1, 2, 4 | $(quote mrvbench '^pack/mode[124]/400x800x100 +[0-9]+ .*>= 0\.90 (met|MISSED)$') | every mode >= 0.9 of its floor |"
echo "| unpack, modes 1, 2, 4 | $(quote mrvbench '^unpack/mode[124]/400x800x100 +[0-9]+ .*>= 0\.90 (met|MISSED)$') | every mode >= 0.9 of its floor |"
echo "| xarray read of one variable | $(quote xarray 'speed ratio mrv/(netCDF4|C mrvReadGrid|C)') | >= 0.9x C through xr.open_dataset |"
echo "| mrvview --html, 30 variables x 100 steps of 400x800 | $(quote page '^mrvview --html / base64') | <= 1.5x the base64 floor |"
