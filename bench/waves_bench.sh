#!/bin/sh
# make bench, polarization analysis: the speed and memory of quorl-waves on
# whole simulated days.
#
# - one day: the de-spun product file of waves_day.sh (about 84,000
#   entries), kept in BUILD_DIR/bench-waves/;
# - ten days: the same day under the dates of the nine days after it (the
#   day-of-month word of every entry moved on), as ten files in time order;
# - seconds (best of three, wall clock and CPU) for one day with
#   --average 16, and band matrices per second with --average 0, on one
#   core (taskset) with the output on a memory file system when there is
#   one (/dev/shm), so that the figure is the program's, not the disk's;
# - peak resident memory for one and ten days, --average 16 and 0.
#
# Usage: waves_bench.sh BUILD_DIR   (quorl, quorl-sim and quorl-waves are
#        built there first)
set -eu
build=${1:-build}
cmake --build "$build" --target quorl quorl-sim quorl-waves >/dev/null
day=$(sh "$(dirname "$0")/waves_day.sh" "$build")

if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/quorl-waves-bench.XXXXXX)
else
  work=$(mktemp -d /tmp/quorl-waves-bench.XXXXXX)
fi
days=$(mktemp -d /tmp/quorl-waves-days.XXXXXX)
trap 'rm -rf "$work" "$days"' EXIT INT TERM

# Ten days: word 9 (day of the month, bytes 18-19 of every 1020-byte
# entry) moved on by 1 to 9; the simulated day is 2001-03-01.
python3 - "$day" "$days" <<'EOF'
import sys
day, out = sys.argv[1], sys.argv[2]
data = bytearray(open(day, "rb").read())
for k in range(1, 10):
    copy = bytearray(data)
    for at in range(18, len(copy), 1020):
        copy[at] += k
    open("%s/day%02d.bin" % (out, k + 1), "wb").write(copy)
EOF
ten="$day"
for k in 02 03 04 05 06 07 08 09 10; do ten="$ten $days/day$k.bin"; done

one_core=""
command -v taskset >/dev/null 2>&1 && one_core="taskset -c 0"
# run ARGS...: one run of quorl-waves, output to $work; prints "wall cpu
# peak_kb".
run() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" $one_core \
    "$build/quorl-waves" "$@" -o "$work/out.nc" 2>"$work/err.txt"
  rm -f "$work/out.nc"
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time.txt"
}
# best ARGS...: the best of three runs by wall clock.
best() {
  b=""
  for i in 1 2 3; do
    t=$(run "$@")
    b=$(echo "$t $b" | awk '{ if (NF < 6 || $1 < $4) print $1, $2, $3;
                              else print $4, $5, $6 }')
  done
  echo "$b"
}

entries=$(($(wc -c <"$day") / 1020))
cat "$day" >/dev/null
echo "== quorl-waves on one day ($entries entries) and on ten"
avg16=$(best --average 16 "$day")
avg0=$(best --average 0 "$day")
# shellcheck disable=SC2086
ten16=$(run --average 16 $ten)
# shellcheck disable=SC2086
ten0=$(run --average 0 $ten)
# Ten days in time order leave nothing out: any note is shown.
if [ -s "$work/err.txt" ]; then cat "$work/err.txt"; fi

echo
awk -v n="$entries" -v a="$avg16" -v z="$avg0" -v t="$ten16" -v u="$ten0" '
function verdict(ok) { return ok ? "met" : "NOT MET" }
BEGIN {
  split(a, A); split(z, Z); split(t, T); split(u, U)
  rate = n * 27 / Z[1]
  printf "%-44s %12s   %s\n", "quorl-waves", "", "target"
  printf "%-44s %12.3f   < 0.5 (%s)\n", "one day, --average 16, seconds (wall)",
         A[1], verdict(A[1] < 0.5)
  printf "%-44s %12.3f\n", "one day, --average 16, seconds (CPU)", A[2]
  printf "%-44s %12.3f\n", "one day, --average 0, seconds (wall)", Z[1]
  printf "%-44s %12.0f   >= 500,000 (%s)\n", "--average 0, band matrices/s",
         rate, verdict(rate >= 500000)
  printf "%-44s %12d\n", "peak RSS one day, --average 16, KB", A[3]
  printf "%-44s %12d\n", "peak RSS one day, --average 0, KB", Z[3]
  printf "%-44s %12d   < 65,536 (%s)\n", "peak RSS ten days, --average 16, KB",
         T[3], verdict(T[3] < 65536)
  printf "%-44s %12d   < 65,536 (%s)\n", "peak RSS ten days, --average 0, KB",
         U[3], verdict(U[3] < 65536 && A[3] < 65536 && Z[3] < 65536)
}'
