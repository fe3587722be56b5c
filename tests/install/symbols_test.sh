#!/bin/sh
# symbols_test.sh LIBRARY EXPECTED HEADER...
# The shared library exports exactly the public operations: the names listed
# in EXPECTED, which are in turn exactly the functions that the headers
# declare.  Any extra or missing name fails, with the difference shown.
set -eu
lib=$1
expected=$2
shift 2

work=$(mktemp -d "${TMPDIR:-/tmp}/mrv_symbols_XXXXXX")
trap 'rm -rf "$work"' EXIT HUP INT PIPE TERM

grep -v '^#' "$expected" | sort >"$work/expected"
nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sort >"$work/exported"
# Every function the headers declare: comments and preprocessor lines
# and typedefs dropped, then the name in front of the first parenthesis of a declaration.
cat "$@" | sed -e 's://.*$::' | grep -v '^[[:space:]]*#' | tr '\n' ' ' |
    sed -E 's:/\*([^*]|\*+[^*/])*\*+/::g' | tr ';{}' '\n\n\n' | grep '(' |
    grep -v '^[[:space:]]*typedef[[:space:]]' |
    sed -E 's/^([^(]*[^A-Za-z0-9_(])?([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\(.*$/\2/' |
    sort >"$work/declared"

status=0
if ! diff -u "$work/expected" "$work/exported"; then
    echo "symbols_test: $lib exports other names than the public operations (- missing, + extra)"
    status=1
fi
if ! diff -u "$work/expected" "$work/declared"; then
    echo "symbols_test: the headers declare other functions than the list (- missing, + extra)"
    status=1
fi
[ $status -eq 0 ] && echo "symbols_test: $(wc -l <"$work/expected") public operations, all exported, nothing else"
exit $status
