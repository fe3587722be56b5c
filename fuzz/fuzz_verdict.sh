# fuzz_verdict.sh - sourced by ./dev (and by its test): the verdict on the
# crash inputs a fuzz target saved while it ran in libFuzzer's fork mode with
# crashes ignored.  Each input is run again alone through the target, and
# the crash's stack read: the first frame outside the sanitizer and fuzzer
# runtimes, the C library and libstdc++ lies either in netCDF-C, HDF5 or
# ecCodes (a library crash: listed once per place, with one input, and no
# failure) or in the project's code (a failure).  A timeout or an
# out-of-memory input, or a crash input that does not crash again, fails too.

# crash_origin LOG: "library PLACE" or "project PLACE" for the first stack
# of a sanitizer or libFuzzer report in LOG.
crash_origin() {
  awk '
    /^ *#[0-9]+ 0x/ {
      fn = ($3 == "in") ? $4 : "?"
      sub(/\(.*/, "", fn)
      if (fn ~ /^(__asan|__interceptor|__sanitizer|__lsan|__ubsan|__msan|fuzzer::|__pthread_kill|pthread_kill|raise|abort|gsignal|__libc_|__GI_|malloc|calloc|realloc|free|operator)/) next
      if ($0 ~ /\/(libc|libm|libpthread|libstdc\+\+|libgcc_s|ld-linux[^\/ ]*)\.so|libclang_rt|\/compiler-rt\//) next
      where = $NF
      if (match($0, /\(\/[^()]*\)/)) {
        where = substr($0, RSTART + 1, RLENGTH - 2)
        sub(/\+0x[0-9a-f]*$/, "", where)
        n = split(where, parts, "/"); where = parts[n]
      }
      kind = ($0 ~ /\/lib(hdf5|netcdf|eccodes)[^\/ ]*\.so/) ? "library" : "project"
      print kind, fn, "(" where ")"
      found = 1
      exit
    }
    END { if (!found) print "project", "no stack in the report" }' "$1"
}

# fuzz_verdict NAME TARGET DIR: runs each input TARGET saved in DIR again
# alone (LSAN_OPTIONS as the run had them), lists the library crashes once
# each and the project's crashes; status 1 when the project is at fault.
fuzz_verdict() {
  local name=$1 target=$2 dir=$3 f log origin place failed=0 seen="" count=0
  local listed=$dir/.listed
  : >"$listed"
  for f in "$dir"/*; do
    [ -f "$f" ] || continue
    case $(basename "$f") in
      *.log) continue ;;
      timeout-* | oom-* | slow-unit-*)
        echo "$name: FAILED: $(basename "$f" | sed 's/-.*//') on input $f"
        failed=1
        continue
        ;;
      crash-* | leak-*) ;;
      *) continue ;;
    esac
    count=$((count + 1))
    log=$f.log
    if timeout 120 "$target" "$f" >"$log" 2>&1; then
      echo "$name: FAILED: $f crashed the run but not when run alone (log: $log)"
      failed=1
      continue
    fi
    origin=$(crash_origin "$log")
    place=${origin#* }
    case $origin in
      library\ *)
        if ! grep -qxF "$place" "$listed"; then
          echo "$place" >>"$listed"
          seen="$seen
$name: a crash inside netCDF-C, HDF5 or ecCodes, not in the project, at $place: input $f"
        fi
        ;;
      *)
        echo "$name: FAILED: a crash in the project at $place: input $f (log: $log)"
        grep -E 'ERROR|runtime error|mrvfuzz:|SUMMARY' "$log" | head -n 5 || true
        failed=1
        ;;
    esac
  done
  rm -f "$listed"
  [ -z "$seen" ] || printf '%s\n' "${seen#?}"
  [ "$failed" = 1 ] || echo "$name: $count crash inputs, none in the project"
  return $failed
}
