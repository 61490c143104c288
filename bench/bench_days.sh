#!/bin/sh
# The ten simulated days of make bench, made once and kept for the next
# runs: BUILD_DIR/bench-days/day-N.bin (N = 1 .. 10) is the product file of
# quorl on quorl-sim's day 2001-03-N (86,400 s, seed N), made four at a
# time. Days already there are kept.
#
# Usage: bench_days.sh BUILD_DIR   (quorl and quorl-sim built there)
set -eu
build=${1:-build}
days=10
days_dir=$build/bench-days
mkdir -p "$days_dir"

# make_day N: the product file of simulated day N (2001-03-N), seed N.
make_day() {
  n=$1
  out=$days_dir/day-$n.bin
  [ -s "$out" ] && return 0
  arx=$days_dir/day-$n.arx
  "$build/quorl-sim" --arx "$arx" --duration 86400 --seed "$n" \
    --start "$(printf '2001-03-%02dT00:00:00' "$n")" >/dev/null
  "$build/quorl" -d "$arx" -o "$out.part" >/dev/null
  rm -f "$arx"
  mv "$out.part" "$out"
}

missing=0
for n in $(seq 1 $days); do
  [ -s "$days_dir/day-$n.bin" ] || missing=$((missing + 1))
done
[ "$missing" -eq 0 ] && exit 0
echo "making $missing simulated days in $days_dir (once)..."
running=0
for n in $(seq 1 $days); do
  make_day "$n" &
  running=$((running + 1))
  if [ "$running" -ge 4 ]; then
    wait
    running=0
  fi
done
wait
for n in $(seq 1 $days); do
  [ -s "$days_dir/day-$n.bin" ] || {
    echo "bench_days.sh: simulated day $n was not made" >&2
    exit 1
  }
done
