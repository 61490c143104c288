#!/bin/sh
# Runs every fuzz target of the fuzz build for a bounded time and reports,
# per target, the executions, the time and the findings.
#   fuzz/run_fuzz.sh BUILD_DIR SECONDS
# The targets run side by side, each for SECONDS, so the whole takes about
# SECONDS. Each grows its corpus in BUILD_DIR/corpus/<target>, starting
# from the seeds; a finding is kept in BUILD_DIR/findings/<target>/ and
# makes the script fail. Leaks of the system's libraries that are no fault
# of quorl's are suppressed by name (fuzz/lsan.supp). Exit status 0 only
# when no target found anything.
set -u
build=${1:?build directory}
seconds=${2:?seconds}
here=$(dirname "$0")
targets="fuzz_archive_reader fuzz_ground_record fuzz_hk_sci_merge
         fuzz_calibration fuzz_srp_texts fuzz_quorl_run fuzz_product_reader
         fuzz_metadata_file fuzz_batch_plan fuzz_batch_manifest
         fuzz_batch_record fuzz_serve_request fuzz_waves_file"

rm -rf "$build/seeds"
"$build/make_seeds" "$build/seeds" || exit 1
mkdir -p "$build/seeds/fuzz_waves_file"
"$build/waves_seeds" "$build/seeds/fuzz_waves_file" || exit 1
mkdir -p "$build/logs"
for t in $targets; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  dict=""
  [ -f "$here/$t.dict" ] && dict="-dict=$here/$t.dict"
  # -close_fd_mask=1: the program's own standard output is not wanted; the
  # sanitizers' reports and libFuzzer's lines stay on standard error.
  # The netCDF library's HDF5 reader asks for sizes a damaged file gives
  # and takes a failed allocation as an error: for its target a failed
  # malloc returns null, as it does outside the sanitizers (our own
  # allocations go through operator new, whose failure still stops it).
  # Its probe process is given 10 s for a file the library reads without
  # end, so only a unit slower than that is reported as slow.
  asan=detect_leaks=1
  slow=10
  if [ "$t" = fuzz_waves_file ]; then
    asan=$asan:allocator_may_return_null=1
    slow=15
  fi
  ASAN_OPTIONS=$asan UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$here/lsan.supp" \
    "$build/$t" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
      -report_slow_units="$slow" \
      -close_fd_mask=1 $dict -artifact_prefix="$build/findings/$t/" \
      "$build/corpus/$t" "$build/seeds/$t" >"$build/logs/$t.log" 2>&1 &
done
wait

status=0
printf '%-22s %12s %8s %9s\n' target executions seconds findings
for t in $targets; do
  log="$build/logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  time=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  found=$(find "$build/findings/$t" -type f | wc -l)
  if ! grep -q '^Done [0-9]* runs' "$log"; then
    [ "$found" -eq 0 ] && found=1
  fi
  printf '%-22s %12s %8s %9s\n' "$t" "${runs:-?}" "${time:-?}" "$found"
  if [ "$found" -ne 0 ]; then
    status=1
    echo "  see $log and $build/findings/$t/" >&2
  fi
done
exit $status
