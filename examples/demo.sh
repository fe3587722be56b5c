#!/usr/bin/env bash
# demo.sh OUTDIR - the main job from end to end: a small synthetic ocean is
# written as a CF NetCDF file, exported into an mrv file through the writemrv
# plug-in (nc2mrv), described (mrvinfo), drawn (mrvview) and written back to
# NetCDF (mrv2nc).  Everything goes into OUTDIR.
#
# The programs come from the build folder: $MRV_BUILD_DIR, by default
# build/release of this work tree (./dev build makes it).
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: examples/demo.sh OUTDIR" >&2
    exit 2
fi
out=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MRV_BUILD_DIR:-$root/build/release}
plugin=$build/plugin/writemrv.so

# Where each program of the main job is built.
for prog in convert/make_ocean convert/nc2mrv convert/mrv2nc tools/mrvinfo tools/mrvview; do
    if [ ! -x "$build/$prog" ]; then
        echo "demo: $build/$prog is missing; build first (./dev build)" >&2
        exit 1
    fi
done
if [ ! -f "$plugin" ]; then
    echo "demo: $plugin is missing; build first (./dev build)" >&2
    exit 1
fi

mkdir -p "$out"
echo "== 1. A synthetic ocean: $out/ocean.nc"
"$build/convert/make_ocean" "$out/ocean.nc"
echo "   temperature, salinity, currents u and v on 8 depths (positive down),"
echo "   sea-surface height, land as missing points, 12 months of a 365-day year"

echo "== 2. Export through the writemrv plug-in: $out/ocean.mrv"
"$build/convert/nc2mrv" "$out/ocean.nc" -o "$out/ocean.mrv" --via-plugin --plugin "$plugin"

echo "== 3. What the mrv file holds"
"$build/tools/mrvinfo" --verify --check "$out/ocean.mrv"

echo "== 4. Pictures"
# Level 8 of temp is its top level (5 m); step 8 is August.
"$build/tools/mrvview" "$out/ocean.mrv" -v temp -t 8 -l 8 -o "$out/temp_surface_august.png"
"$build/tools/mrvview" "$out/ocean.mrv" -v temp -t 2 -l 1 -o "$out/temp_1000m_february.png"
"$build/tools/mrvview" "$out/ocean.mrv" -v ssh -t 1 -o "$out/ssh_january.png"
echo "   $out/temp_surface_august.png, $out/temp_1000m_february.png, $out/ssh_january.png"
"$build/tools/mrvview" --html "$out/ocean_page" "$out/ocean.mrv" | sed 's|^|   the page for a web browser: |'

echo "== 5. Back to NetCDF: $out/ocean_back.nc"
"$build/convert/mrv2nc" "$out/ocean.mrv" -o "$out/ocean_back.nc"
echo "demo: done"
