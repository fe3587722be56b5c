#!/bin/sh
# mrvview --html beside its floor on the same file: 30 variables x 100
# steps of one level of 400 x 800 points, one byte a point (made by
# mrvpage_input), against `base64 -w 0` of the same file (the page holds the
# stored bytes in base64, so encoding them and writing the text is the least
# any page of them can cost).  Runs alternate (floor, page, floor, page ...),
# REPS of each, every run's wall time and peak memory from /usr/bin/time -v,
# each page run's time as a ratio of the floor run just before it, and at
# the end the median and range of the ratios.  Each run starts after a sync,
# so that none pays for writing out the one before.  MRVVIEW_BEFORE, when set,
# names a second mrvview that runs beside the first in the same rounds (an
# earlier build, for before and after).  Inputs and outputs are deleted at
# the end.
#
#   bench/mrvview_html_vs_base64.sh [REPS]        (default 3)
#   BUILD=build/release BENCH_BUILD=build/bench  (where mrvview and mrvpage_input are)
#   SCRATCH=/some/folder  MRVVIEW_BEFORE=/path/to/mrvview
set -eu
reps=${1:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build/release}
bench_build=${BENCH_BUILD:-$here/build/bench}
mrvview=$build/tools/mrvview
maker=$bench_build/bench/mrvpage_input
scratch=${SCRATCH:-$bench_build/bench/page_scratch}
for tool in base64 /usr/bin/time "$mrvview" "$maker"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "needs $tool (./dev build release, ./dev build bench)" >&2; exit 1; }
done
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT INT TERM
in=$scratch/in.mrv
"$maker" "$in"
echo "input: $(du -m "$in" | cut -f1) MB ($in)"

# run NAME CMD...: prints NAME, seconds and peak MB; sets last_seconds.
run() {
    name=$1
    shift
    sync  # each run starts with nothing of the one before waiting to be written
    /usr/bin/time -v -o "$scratch/time" "$@" >/dev/null
    last_seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s}' "$scratch/time")
    mb=$(awk -F': ' '/Maximum resident/ {printf "%.0f", $2 / 1024}' "$scratch/time")
    printf '%-14s %7.2f s %6s MB\n' "$name" "$last_seconds" "$mb"
}
ratios=""
before_ratios=""
i=0
while [ "$i" -lt "$reps" ]; do
    i=$((i + 1))
    echo "round $i"
    run "base64 floor" sh -c 'base64 -w 0 "$1" > "$2"' sh "$in" "$scratch/out.b64"
    floor=$last_seconds
    rm -f "$scratch/out.b64"
    rm -rf "$scratch/page"
    run "mrvview --html" "$mrvview" --html "$scratch/page" --max-size 100000 "$in"
    page_mb=$(du -sm "$scratch/page" | cut -f1)
    r=$(awk -v a="$last_seconds" -v b="$floor" 'BEGIN {printf "%.2f", a / b}')
    echo "  page ${page_mb} MB, ratio to the floor ${r}"
    ratios="$ratios $r"
    rm -rf "$scratch/page"
    if [ -n "${MRVVIEW_BEFORE:-}" ]; then
        run "before" "$MRVVIEW_BEFORE" --html "$scratch/page" --max-size 100000 "$in"
        r=$(awk -v a="$last_seconds" -v b="$floor" 'BEGIN {printf "%.2f", a / b}')
        echo "  before: ratio to the floor ${r}"
        before_ratios="$before_ratios $r"
        rm -rf "$scratch/page"
    fi
done
summary() {
    echo "$2" | tr ' ' '\n' | grep . | sort -n | awk -v what="$1" '{ r[NR] = $1 } END {
        printf "%s: median %.2f, range %.2f to %.2f over %d runs\n", what, r[int((NR + 1) / 2)], r[1], r[NR], NR }'
}
summary "mrvview --html / base64" "$ratios"
[ -z "$before_ratios" ] || summary "before / base64" "$before_ratios"
