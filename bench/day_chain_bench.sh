#!/bin/bash
# A simulated day through the whole chain, each step timed on one core:
# quorl (archive with sun pulses, de-spun frame -t 1), quorl-export,
# quorl-waves --average 16, quorl-plot's spectrogram of the product and its
# polarization view of quorl-waves' file. Then the peak memory of every
# tool on 1 and on 10 days, which must not grow with the days.
#
# The ten days (2001-03-01 .. 10, 86,400 s each, seed N, a right-handed
# wave in bands 8-12) are made once into BUILD_DIR/bench-chain and kept.
# Each step runs three times; the figures are the median wall time and
# the median CPU time (user + system), and the largest resident set.
#
# Usage: day_chain_bench.sh BUILD_DIR   (every program built there)
set -eu
build=${1:-build}
dir=$build/bench-chain
mkdir -p "$dir"
days=10

# make_day N: the telemetry and the product of day N, once.
make_day() {
  local n=$1 day
  day=$(printf '2001-03-%02d' "$n")
  [ -s "$dir/day-$n.prod" ] && return 0
  "$build/quorl-sim" --arx "$dir/day-$n.arx" --schk "$dir/day-$n.schk" \
    --duration 86400 --seed "$n" --start "${day}T00:00:00" \
    --wave 8:12:1e-4:right >/dev/null
  "$build/quorl" -d "$dir/day-$n.arx" -p "$dir/day-$n.schk" -t 1 \
    -o "$dir/day-$n.part" >/dev/null
  mv "$dir/day-$n.part" "$dir/day-$n.prod"
}
missing=0
for n in $(seq 1 $days); do [ -s "$dir/day-$n.prod" ] || missing=1; done
if [ "$missing" = 1 ]; then
  echo "making $days simulated days with sun pulses in $dir (once)..."
  for n in $(seq 1 $days); do
    make_day "$n" &
    [ $((n % 4)) -eq 0 ] && wait
  done
  wait
fi

# measure NAME COMMAND...: runs the command three times on one core and
# prints the median wall and CPU time [s] and the largest peak RSS [MB].
measure() {
  local name=$1
  shift
  local walls=() cpus=() rss=0 out
  for _ in 1 2 3; do
    /usr/bin/time -o "$dir/time.txt" -f '%e %U %S %M' taskset -c 0 "$@" \
      >/dev/null 2>&1
    read -r wall user sys kb <"$dir/time.txt"
    walls+=("$wall")
    cpus+=("$(echo "$user + $sys" | bc)")
    [ "$kb" -gt "$rss" ] && rss=$kb
  done
  local wall cpu
  wall=$(printf '%s\n' "${walls[@]}" | sort -n | sed -n 2p)
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n 2p)
  printf '  %-34s %6.2f s wall %6.2f s CPU %7.1f MB\n' "$name" "$wall" "$cpu" \
    "$(echo "scale=1; $rss / 1024" | bc)"
  echo "$cpu" >>"$dir/cpu.txt"
}

echo "one simulated day (83,845 packets) through the chain, one core:"
: >"$dir/cpu.txt"
d=$dir/day-1
measure "quorl -t 1" "$build/quorl" -d "$d.arx" -p "$d.schk" -t 1 \
  -o "$dir/chain.prod"
measure "quorl-export" "$build/quorl-export" -o "$dir/chain.nc" "$d.prod"
measure "quorl-waves --average 16" "$build/quorl-waves" --average 16 \
  -o "$dir/waves-1.nc" "$d.prod"
measure "quorl-plot (spectrogram)" "$build/quorl-plot" "$d.prod" \
  -o "$dir/spectrogram.png"
measure "quorl-plot --waves (of quorl-waves)" "$build/quorl-plot" --waves \
  "$dir/waves-1.nc" -o "$dir/polarization.png"
measure "quorl-plot --waves (of the product)" "$build/quorl-plot" --waves \
  "$d.prod" -o "$dir/polarization-product.png"
total=$(head -n 5 "$dir/cpu.txt" | paste -sd+ | bc)
printf "  the chain's first five steps: %.2f s CPU in all\n" "$total"

echo "peak memory on 1 and on $days days:"
all=()
for n in $(seq 1 $days); do all+=("$dir/day-$n.prod"); done
"$build/quorl-waves" --average 16 -o "$dir/waves-all.nc" "${all[@]}" \
  2>/dev/null
: >"$dir/cpu.txt"
measure "quorl-export, 1 day" "$build/quorl-export" -o "$dir/all.nc" "$d.prod"
measure "quorl-export, $days days" "$build/quorl-export" -o "$dir/all.nc" \
  "${all[@]}"
measure "quorl-waves, 1 day" "$build/quorl-waves" -o "$dir/w.nc" "$d.prod"
measure "quorl-waves, $days days" "$build/quorl-waves" -o "$dir/w.nc" \
  "${all[@]}"
measure "quorl-plot, 1 day" "$build/quorl-plot" "$d.prod" -o "$dir/p.png"
measure "quorl-plot, $days days" "$build/quorl-plot" "${all[@]}" \
  -o "$dir/p.png"
measure "quorl-plot --waves, 1 day" "$build/quorl-plot" --waves \
  "$dir/waves-1.nc" -o "$dir/p.png"
measure "quorl-plot --waves, $days days" "$build/quorl-plot" --waves \
  "$dir/waves-all.nc" -o "$dir/p.png"
rm -f "$dir/all.nc" "$dir/w.nc" "$dir/p.png" "$dir/chain.prod" \
  "$dir/chain.nc" "$dir/cpu.txt" "$dir/time.txt"
