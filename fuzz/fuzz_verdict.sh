# fuzz_verdict.sh - sourced by ./dev (and by its test): the verdict on the
# crash inputs a fuzz target saved while it ran in libFuzzer's fork mode with
# crashes ignored.  Each input is run again alone through the target, and
# the crash's stack read: the first frame outside the sanitizer and fuzzer
# runtimes, the C library and libstdc++ lies either in netCDF-C, HDF5 or
# ecCodes (a library crash: listed once per place, with one input, and no
# failure) or in the project's code (a failure).  Timeouts and out-of-memory
# inputs are judged by the stack libFuzzer reports for them the same way.  An
# input that does not stop the target when run alone is run after the other
# saved inputs in one process (some faults of HDF5 need the state they
# leave) and judged by what stops that run; one that does not stop it then
# either, or a report without a stack, fails.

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
      slow-unit-*)
        echo "$name: FAILED: slow-unit on input $f"
        failed=1
        continue
        ;;
      crash-* | leak-* | timeout-* | oom-*) ;;
      *) continue ;;
    esac
    count=$((count + 1))
    log=$f.log
    # A timeout or an out-of-memory input is run again under the same limits,
    # so that libFuzzer's report gives the stack where it hung or allocated.
    local what="a crash" limits=""
    case $(basename "$f") in
      timeout-*) what="a hang" limits="-timeout=10" ;;
      oom-*) what="an allocation" limits="-rss_limit_mb=2048 -malloc_limit_mb=2048" ;;
    esac
    # shellcheck disable=SC2086 # the limits are meant to be split
    if timeout 120 "$target" $limits "$f" >"$log" 2>&1; then
      # Some faults of HDF5 need the state earlier inputs left in the
      # process: the input is run again after every other saved input, in
      # one process, and judged by the stack of what stops that run.
      local others=()
      for g in "$dir"/*; do
        case $(basename "$g") in
          *.log) ;;
          crash-* | leak-*) [ "$g" = "$f" ] || others+=("$g") ;;
        esac
      done
      # shellcheck disable=SC2086 # the limits are meant to be split
      if [ ${#others[@]} -eq 0 ] ||
        timeout 300 "$target" $limits "${others[@]}" "$f" >"$log" 2>&1; then
        echo "$name: FAILED: $f stopped the run ($what) but not when run again (log: $log)"
        failed=1
        continue
      fi
      what="$what (after other inputs)"
    fi
    origin=$(crash_origin "$log")
    place=${origin#* }
    case $origin in
      library\ *)
        if ! grep -qxF "$what $place" "$listed"; then
          echo "$what $place" >>"$listed"
          seen="$seen
$name: $what inside netCDF-C, HDF5 or ecCodes, not in the project, at $place: input $f"
        fi
        ;;
      *)
        echo "$name: FAILED: $what in the project at $place: input $f (log: $log)"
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
