#!/bin/sh
# install_test.sh BUILD_DIR CC CMAKE HERE
# Installs the build into a fresh prefix, then builds HERE/prog.c against it
# twice, as users do: with the flags of pkg-config, and as a CMake project
# that uses find_package(mrv) and the target mrv::mrv.  Runs both programs.
set -eu
build=$1
cc=$2
cmake=$3
here=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/mrv_install_XXXXXX")
trap 'rm -rf "$work"' EXIT HUP INT PIPE TERM
prefix=$work/prefix

step() {
    log=$work/log
    if ! "$@" >"$log" 2>&1; then
        cat "$log"
        echo "install_test: failed: $*"
        exit 1
    fi
}

step "$cmake" --install "$build" --prefix "$prefix"

for header in mrv.h mrv_export.h binio.h mrvhost/host.h mrvhost/ef.h; do
    [ -f "$prefix/include/$header" ] || { echo "install_test: $header not installed"; exit 1; }
done
# Man pages (when help2man was found) and bash completion.
if command -v help2man >/dev/null 2>&1; then
    for page in mrvinfo mrvdump mrvcompare mrvview; do
        [ -s "$prefix/share/man/man1/$page.1" ] || { echo "install_test: no man page $page.1"; exit 1; }
    done
fi
[ -f "$prefix/share/bash-completion/completions/mrv" ] &&
    [ -L "$prefix/share/bash-completion/completions/mrvdump" ] ||
    { echo "install_test: the bash completion is not installed"; exit 1; }
# The host's headers live in a folder of their own, not at the top.
[ ! -e "$prefix/include/ef.h" ] || { echo "install_test: a bare ef.h at the top of include/"; exit 1; }
# The plug-in and the stand-in host are installed with the library, whatever
# optional parts the build has.
for lib in mrv/writemrv.so libmrvhost.so; do
    find "$prefix" -path "*/$lib" | grep -q . || { echo "install_test: $lib not installed"; exit 1; }
done
if find "$prefix" -name internal.h -o -name tool_access.h -o -name plugin_hooks.h | grep -q .; then
    echo "install_test: a header of the library's own was installed"
    exit 1
fi

pc=$(find "$prefix" -name mrv.pc | head -n 1)
[ -n "$pc" ] || { echo "install_test: no mrv.pc under $prefix"; exit 1; }
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
# mrv.pc takes its prefix from where it lies, so plain pkg-config finds the
# install wherever it went.
cflags=$(pkg-config --cflags mrv)
libs=$(pkg-config --libs mrv)
incdir=$(pkg-config --variable=includedir mrv)
libdir=$(pkg-config --variable=libdir mrv)
[ -f "$incdir/mrv.h" ] || { echo "install_test: pkg-config includedir $incdir has no mrv.h"; exit 1; }
[ -e "$libdir/libmrv.so" ] || { echo "install_test: pkg-config libdir $libdir has no libmrv.so"; exit 1; }

# shellcheck disable=SC2086 # the flags are meant to be split
step "$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$here/prog.c" $cflags $libs -o "$work/prog"
out=$(LD_LIBRARY_PATH=$libdir "$work/prog")
expected="Too few rows: 1 (2 is minimum)
prog: ok"
if [ "$out" != "$expected" ]; then
    printf 'install_test: the pkg-config program printed:\n%s\n' "$out"
    exit 1
fi

step "$cmake" -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DMRV_PROG="$here/prog.c" -DCMAKE_BUILD_TYPE=Release
step "$cmake" --build "$work/consumer"
out=$(LD_LIBRARY_PATH=$libdir "$work/consumer/consumer")
if [ "$out" != "$expected" ]; then
    printf 'install_test: the find_package program printed:\n%s\n' "$out"
    exit 1
fi

# The stand-in host as docs/host.md shows it: its example, taken from the
# page (the plug-in's path made the installed one), built with the flags of
# pkg-config mrvhost and as a CMake project linking mrv::mrvhost, then run.
plugin=$(find "$prefix" -path '*/mrv/writemrv.so' | head -n 1)
{
    echo '#include <cstdio>'
    sed -n '/^## Loading a plug-in/,/^## /p' "$here/../../docs/host.md" |
        sed -n '/^```cpp$/,/^```$/p' | grep '^#include'
    echo 'int main() {'
    sed -n '/^## Loading a plug-in/,/^## /p' "$here/../../docs/host.md" |
        sed -n '/^```cpp$/,/^```$/p' | grep -v '^#include' | grep -v '^```' |
        sed "s|\"build/release/plugin/writemrv.so\"|\"$plugin\"|"
    echo '    return r.bailed_out ? 1 : 0;'
    echo '}'
} >"$work/host_prog.cpp"
grep -q "$plugin" "$work/host_prog.cpp" || { echo "install_test: docs/host.md's example names no plug-in"; exit 1; }
hcflags=$(pkg-config --cflags mrvhost)
hlibs=$(pkg-config --libs mrvhost)
cxx=$(dirname "$cc")/c++
command -v "$cxx" >/dev/null 2>&1 || cxx=c++
# shellcheck disable=SC2086 # the flags are meant to be split
step "$cxx" -std=c++17 -Wall -Wextra -Werror "$work/host_prog.cpp" $hcflags $hlibs -o "$work/host_prog"
(cd "$work" && LD_LIBRARY_PATH=$libdir ./host_prog) >"$work/host_out" 2>&1 ||
    { cat "$work/host_out"; echo "install_test: docs/host.md's example failed"; exit 1; }
[ -s "$work/out.mrv" ] || { echo "install_test: docs/host.md's example wrote no out.mrv"; exit 1; }
rm -f "$work/out.mrv"
step "$cmake" -S "$here/host_consumer" -B "$work/host_consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DMRV_PROG="$work/host_prog.cpp" -DCMAKE_BUILD_TYPE=Release
step "$cmake" --build "$work/host_consumer"
(cd "$work" && LD_LIBRARY_PATH=$libdir "$work/host_consumer/host_consumer") >"$work/host_out" 2>&1 ||
    { cat "$work/host_out"; echo "install_test: the find_package host program failed"; exit 1; }
[ -s "$work/out.mrv" ] || { echo "install_test: the find_package host program wrote no out.mrv"; exit 1; }
# The converter core's C library, installed beside libmrv when the
# converters were built: a C program through pkg-config mrvconvert.
if [ -e "$build/convert/libmrvconvert.so" ]; then
    [ -f "$incdir/mrvconvert.h" ] || { echo "install_test: mrvconvert.h not installed"; exit 1; }
    [ -e "$libdir/libmrvconvert.so" ] || { echo "install_test: libmrvconvert.so not beside libmrv"; exit 1; }
    ccflags=$(pkg-config --cflags mrvconvert)
    clibs=$(pkg-config --libs mrvconvert)
    # shellcheck disable=SC2086 # the flags are meant to be split
    step "$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$here/convert_prog.c" $ccflags $clibs \
        -o "$work/convert_prog"
    out=$(LD_LIBRARY_PATH=$libdir "$work/convert_prog" "$work/core.mrv")
    [ "$out" = "2001-03-01" ] || { printf 'install_test: convert_prog printed:\n%s\n' "$out"; exit 1; }
    [ -s "$work/core.mrv" ] || { echo "install_test: convert_prog wrote no file"; exit 1; }
    # Only the C interface is exported: the core and its copy of libmrv stay inside.
    if nm -D --defined-only "$libdir/libmrvconvert.so" | awk '{print $3}' | grep -v '^mrvconvert' | grep -q .; then
        echo "install_test: libmrvconvert exports more than mrvconvert*"
        exit 1
    fi
fi
echo "install_test: installed, built with pkg-config and with find_package, ran both; the host's example and the converter core's C library too"
