#!/usr/bin/env bash
# fuzz_verdict_test.sh VERDICT_SCRIPT - the fuzz stage's verdict on planted
# crash inputs: a stand-in target prints, for each input, the report the
# input holds (taken from real ASan and libFuzzer reports) and fails as a
# crashing target does.  Crashes inside ecCodes, HDF5 or netCDF-C are
# listed once per place and pass; a crash whose first frame outside the
# runtimes and the C and C++ libraries is the project's fails the stage, as
# do a timeout and an input that no longer crashes.
set -u
. "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
target=$work/target
cat >"$target" <<'T'
#!/bin/sh
# The input is the last argument (limits such as -timeout=10 come first).
# An input named "stateful" crashes only after another input in the same
# process, as some faults of HDF5 do.
n=0
for f; do case $f in -*) ;; *) n=$((n + 1)) ;; esac; done
case $f in *stateful*) [ "$n" -gt 1 ] || exit 0 ;; esac
[ -s "$f" ] || exit 0
cat "$f" >&2
exit 1
T
chmod +x "$target"
fail() { echo "FAIL: $*"; exit 1; }

ecc_abort() {
  cat <<'L'
==4101== ERROR: libFuzzer: deadly signal
    #0 0x55d25b29bca1 in __sanitizer_print_stack_trace (/build/fuzz/fuzz_grib+0xe9ca1) (BuildId: 29)
    #1 0x55d25b20e5f8 in fuzzer::PrintStackTrace() (/build/fuzz/fuzz_grib+0x5c5f8) (BuildId: 29)
    #2 0x55d25b1f3ec3 in fuzzer::Fuzzer::CrashCallback() (/build/fuzz/fuzz_grib+0x41ec3) (BuildId: 29)
    #3 0x7fa51245b04f  (/lib/x86_64-linux-gnu/libc.so.6+0x3c04f) (BuildId: f8)
    #4 0x7fa51246060b in __pthread_kill_implementation nptl/./nptl/pthread_kill.c:43:17
    #5 0x7fa51245afb1 in raise signal/../sysdeps/posix/raise.c:26:13
    #6 0x7fa512445471 in abort stdlib/./stdlib/abort.c:79:7
    #7 0x7fa5129e812f in codes_assertion_failed (/lib/x86_64-linux-gnu/libeccodes.so.0+0x5312f) (BuildId: 9d)
    #8 0x7fa5129f0110 in grib_decode_unsigned_long (/lib/x86_64-linux-gnu/libeccodes.so.0+0x5b110) (BuildId: 9d)
    #9 0x55d25b2cf2c0 in ncb::grib::grib_reader::decode(ncb::grib::message const&) /src/convert/grib/grib_source.cpp:640:17
    #10 0x55d25b2cf3c0 in LLVMFuzzerTestOneInput /src/fuzz/fuzz_grib.cpp:50:18
SUMMARY: libFuzzer: deadly signal
L
}
hdf5_segv() {
  cat <<'L'
==5120==ERROR: AddressSanitizer: attempting free on address which was not malloc()-ed: 0x602000000031 in thread T0
    #0 0x55aa01 in __interceptor_free (/build/fuzz/fuzz_netcdf+0x1a3b2d) (BuildId: 77)
    #1 0x7f11aa02 in H5G__link_release_table (/lib/x86_64-linux-gnu/libhdf5_serial.so.103+0x16c0a2) (BuildId: 55)
    #2 0x7f11aa03 in NC4_open (/lib/x86_64-linux-gnu/libnetcdf.so.19+0x9a3f1) (BuildId: 66)
    #3 0x55aa04 in ncb::open_netcdf_source /src/convert/netcdf/nc_source.cpp:88:9
SUMMARY: AddressSanitizer: bad-free (/build/fuzz/fuzz_netcdf+0x1a3b2d) in __interceptor_free
L
}
project_overflow() {
  cat <<'L'
==6001==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x6190000a4f80 at pc 0x55c7 bp 0x7fff sp 0x7ffe
WRITE of size 4 at 0x6190000a4f80 thread T0
    #0 0x55c7cb53a117 in __asan_memcpy (/build/fuzz/fuzz_grib+0x1a0117) (BuildId: 29)
    #1 0x7f32bfa46249 in std::vector<float, std::allocator<float> >::_M_realloc_insert (/lib/x86_64-linux-gnu/libstdc++.so.6+0xd5249) (BuildId: aa)
    #2 0x55c7cb53a3ea in ncb::grib::grib_reader::read_step(unsigned long, unsigned long, void*, std::string*) /src/convert/grib/grib_source.cpp:702:21
    #3 0x7f11aa03 in grib_handle_delete (/lib/x86_64-linux-gnu/libeccodes.so.0+0x1003) (BuildId: 9d)
SUMMARY: AddressSanitizer: heap-buffer-overflow /src/convert/grib/grib_source.cpp:702:21 in ncb::grib::grib_reader::read_step
L
}

# Library crashes only: the stage passes, each place listed once.
dir=$work/a
mkdir -p "$dir"
ecc_abort >"$dir/crash-1"
ecc_abort >"$dir/crash-2"
hdf5_segv >"$dir/crash-3"
out=$(fuzz_verdict fuzz_x "$target" "$dir") || fail "library crashes failed the stage: $out"
[ "$(printf '%s\n' "$out" | grep -c 'inside netCDF-C, HDF5 or ecCodes')" = 2 ] ||
  fail "each library crash is not listed once: $out"
printf '%s\n' "$out" | grep -q "at codes_assertion_failed (libeccodes.so.0): input $dir/crash-1" ||
  fail "the ecCodes crash is not named with its input: $out"
printf '%s\n' "$out" | grep -q "at H5G__link_release_table (libhdf5_serial.so.103)" ||
  fail "the HDF5 crash is not named: $out"

# One crash in the project's code among them: the stage fails and names it.
project_overflow >"$dir/crash-4"
if out=$(fuzz_verdict fuzz_x "$target" "$dir"); then fail "a project crash passed: $out"; fi
printf '%s\n' "$out" | grep -q "FAILED: a crash in the project at ncb::grib::grib_reader::read_step" ||
  fail "the project crash is not named: $out"

# A hang inside HDF5 (the stack libFuzzer reports at its timeout) is listed
# as the library's; a hang in the project's code fails.
hdf5_hang() {
  cat <<'L'
==7001== ERROR: libFuzzer: timeout after 10 seconds
    #0 0x55d25b29bca1 in __sanitizer_print_stack_trace (/build/fuzz/fuzz_netcdf+0xe9ca1) (BuildId: 29)
    #1 0x55d25b20e5f8 in fuzzer::PrintStackTrace() (/build/fuzz/fuzz_netcdf+0x5c5f8) (BuildId: 29)
    #2 0x55d25b1f3ec3 in fuzzer::Fuzzer::AlarmCallback() (/build/fuzz/fuzz_netcdf+0x41ec3) (BuildId: 29)
    #3 0x7f1588d69969  (/lib/x86_64-linux-gnu/libhdf5_serial.so.103+0x169969) (BuildId: 55)
    #4 0x7f1588c8d9fd in H5C_protect (/lib/x86_64-linux-gnu/libhdf5_serial.so.103+0x8d9fd) (BuildId: 55)
    #5 0x7f15891941cd in nc4_get_var_meta (/lib/x86_64-linux-gnu/libnetcdf.so.19+0x941cd) (BuildId: 66)
    #6 0x55aa04 in ncb::open_netcdf_source /src/convert/netcdf/nc_source.cpp:88:9
SUMMARY: libFuzzer: timeout
L
}
dir=$work/hang
mkdir -p "$dir"
hdf5_hang >"$dir/timeout-1"
out=$(fuzz_verdict fuzz_x "$target" "$dir") || fail "a hang inside HDF5 failed the stage: $out"
printf '%s\n' "$out" | grep -q "a hang inside netCDF-C, HDF5 or ecCodes" ||
  fail "the HDF5 hang is not listed: $out"
hdf5_hang | sed 's/libhdf5_serial.so.103+0x169969/fuzz_netcdf+0x169969/' >"$dir/timeout-2"
if out=$(fuzz_verdict fuzz_x "$target" "$dir"); then fail "a hang in the project passed: $out"; fi

# A crash inside HDF5 that needs the state of earlier inputs is found by
# running the input after the others, and listed.
dir=$work/stateful
mkdir -p "$dir"
ecc_abort >"$dir/crash-1"
hdf5_segv >"$dir/crash-stateful"
out=$(fuzz_verdict fuzz_x "$target" "$dir") || fail "a crash needing earlier inputs failed: $out"
printf '%s\n' "$out" | grep -q "a crash (after other inputs) inside netCDF-C, HDF5 or ecCodes" ||
  fail "the crash needing earlier inputs is not listed: $out"

# A timeout without a stack, and an input that no longer crashes, fail too.
for planted in timeout-9 crash-quiet; do
  dir=$work/$planted
  mkdir -p "$dir"
  ecc_abort >"$dir/crash-1"
  : >"$dir/$planted"
  [ "$planted" = crash-quiet ] || echo x >"$dir/$planted"
  if out=$(fuzz_verdict fuzz_x "$target" "$dir"); then fail "$planted passed: $out"; fi
done

# A report without any stack is not taken for a library's.
printf '==1== ERROR: libFuzzer: out-of-memory (malloc(3000000000))\n' >"$work/nostack.log"
[ "$(crash_origin "$work/nostack.log")" = "project no stack in the report" ] ||
  fail "a report without a stack: $(crash_origin "$work/nostack.log")"
echo "fuzz_verdict: every planted case judged as it should be"
