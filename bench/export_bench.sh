#!/bin/sh
# Speed and memory of quorl-export on simulated days (part of make bench):
#
# - ten simulated days of 83,845 entries each, made once by quorl-sim and
#   quorl (four at a time, bench_days.sh) and kept in BUILD_DIR/bench-days/
#   for the next runs;
# - the export of one day and of all ten: wall time (with the flush of
#   the file to disk), processor time (user + system) and peak resident
#   memory, best of three; the same for ten days with --sort;
# - the targets: under 0.5 s of processor time for a day, under 64 MiB
#   peak for ten days (with and without --sort). Fails when one is missed.
#
# Usage: export_bench.sh BUILD_DIR   (quorl, quorl-sim and quorl-export
#        are built there if they are not yet)
set -eu
build=${1:-build}
days=10
cmake --build "$build" --target quorl quorl-sim quorl-export >/dev/null
days_dir=$build/bench-days
sh "$(dirname "$0")/bench_days.sh" "$build"

work=$(mktemp -d /tmp/quorl-export-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# best_export NAME ARGS...: three exports of ARGS to $work/NAME.nc; prints
# "wall cpu peak_kb" of the run with the least processor time.
best_export() {
  name=$1
  shift
  best=""
  for i in 1 2 3; do
    rm -f "$work/$name.nc"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
      "$build/quorl-export" "$@" -o "$work/$name.nc" 2>"$work/$name.err"
    t=$(awk '{printf "%.2f %.2f %d\n", $1, $2 + $3, $4}' "$work/time.txt")
    if [ -z "$best" ] || [ "$(echo "$t $best" |
      awk '{print ($2 < $5)}')" = 1 ]; then
      best=$t
    fi
  done
  rm -f "$work/$name.nc"
  echo "$best"
}

all=""
for n in $(seq 1 $days); do all="$all $days_dir/day-$n.bin"; done
one=$(best_export one "$days_dir/day-1.bin")
# shellcheck disable=SC2086
ten=$(best_export ten $all)
# shellcheck disable=SC2086
ten_sorted=$(best_export ten-sorted --sort $all)
entries=$(($(wc -c <"$days_dir/day-1.bin") / 1020))

echo
echo "quorl-export, simulated days of $entries entries (deflate 0):"
echo "$one $ten $ten_sorted" | awk -v days=$days '
function verdict(ok) { return ok ? "met" : "MISSED" }
{
  printf "%-30s %8s %8s %10s   %s\n", "", "wall s", "cpu s", "peak KB",
         "target"
  printf "%-30s %8.2f %8.2f %10d   cpu < 0.5 s (%s)\n", "1 day", $1, $2, $3,
         verdict($2 < 0.5)
  printf "%-30s %8.2f %8.2f %10d   peak < 65,536 KB (%s)\n", days " days",
         $4, $5, $6, verdict($6 < 65536)
  printf "%-30s %8.2f %8.2f %10d   peak < 65,536 KB (%s)\n",
         days " days, --sort", $7, $8, $9, verdict($9 < 65536)
  printf "%-30s %8.2f %8.2f\n", "per day of the 10", $4 / days, $5 / days
  if ($2 >= 0.5 || $6 >= 65536 || $9 >= 65536) exit 1
}'
