#!/bin/sh
# make bench, CDF output: a simulated day written by quorl-export and by
# quorl-waves as CDF and as netCDF in the same run, so that the figures
# are ratios of one machine at one time.
#
# - the day: the de-spun product file of waves_day.sh (about 84,000
#   entries), kept in BUILD_DIR/bench-waves/;
# - for each tool and format: wall and processor time (user + system) and
#   peak resident memory, best of three by processor time, on one core
#   (taskset, when there is one) with the output on a memory file system
#   when there is one (/dev/shm), so that the figure is the program's, not
#   the disk's; and the size of the file written;
# - the ratios CDF / netCDF of time, memory and size.
#
# Usage: cdf_bench.sh BUILD_DIR   (quorl, quorl-sim, quorl-export and
#        quorl-waves are built there first)
set -eu
build=${1:-build}
cmake --build "$build" --target quorl quorl-sim quorl-export quorl-waves \
  >/dev/null
here=$(dirname "$0")
day=$(sh "$here/waves_day.sh" "$build")

if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/quorl-cdf-bench.XXXXXX)
else
  work=$(mktemp -d /tmp/quorl-cdf-bench.XXXXXX)
fi
trap 'rm -rf "$work"' EXIT INT TERM

# The ISTP facts a CDF file needs, and the bin width of the frequency axis.
cat >"$work/mission.txt" <<'EOF'
bin_width = 7.8125
project = ISTP>International Solar-Terrestrial Physics
mission = Bench Mission
platform = B1>Bench-1
instrument = WAV>Three-component wave instrument
creator_name = A. Scientist
institution = Institut de Test
product_version = 01
Discipline = Space Physics>Magnetospheric Science
Instrument_type = Plasma Waves
EOF

one_core=""
command -v taskset >/dev/null 2>&1 && one_core="taskset -c 0"

# best TOOL OUTPUT ARGS...: three runs of TOOL writing OUTPUT; prints
# "wall cpu peak_kb bytes" of the run with the least processor time.
best() {
  tool=$1
  output=$2
  shift 2
  best=""
  for _ in 1 2 3; do
    rm -f "$output"
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" \
      $one_core "$build/$tool" "$@" -o "$output" 2>"$work/err.txt" || {
      cat "$work/err.txt" >&2
      exit 1
    }
    t=$(awk '{printf "%.2f %.2f %d\n", $1, $2 + $3, $4}' "$work/time.txt")
    if [ -z "$best" ] || [ "$(echo "$t $best" |
      awk '{print ($2 < $5)}')" = 1 ]; then
      best=$t
    fi
  done
  echo "$best $(wc -c <"$output")"
  rm -f "$output"
}

meta="--metadata $work/mission.txt"
# shellcheck disable=SC2086
export_nc=$(best quorl-export "$work/day.nc" $meta "$day")
# shellcheck disable=SC2086
export_cdf=$(best quorl-export "$work/day.cdf" $meta "$day")
# shellcheck disable=SC2086
waves_nc=$(best quorl-waves "$work/waves.nc" $meta "$day")
# shellcheck disable=SC2086
waves_cdf=$(best quorl-waves "$work/waves.cdf" $meta "$day")
entries=$(($(wc -c <"$day") / 1020))

echo
echo "CDF against netCDF, one simulated day of $entries entries" \
  "(best of 3, one core, output on $(dirname "$work")):"
printf '%s\n%s\n%s\n%s\n' "$export_nc" "$export_cdf" "$waves_nc" \
  "$waves_cdf" | awk '
{ wall[NR] = $1; cpu[NR] = $2; peak[NR] = $3; size[NR] = $4 }
END {
  printf "%-26s %8s %8s %10s %14s\n", "", "wall s", "cpu s", "peak KB",
         "bytes"
  name[1] = "quorl-export, netCDF"; name[2] = "quorl-export, CDF"
  name[3] = "quorl-waves, netCDF"; name[4] = "quorl-waves, CDF"
  for (i = 1; i <= 4; i++)
    printf "%-26s %8.2f %8.2f %10d %14d\n", name[i], wall[i], cpu[i],
           peak[i], size[i]
  for (i = 1; i <= 3; i += 2)
    printf "%-26s %8.2f %8.2f %10.2f %14.3f\n",
           (i == 1 ? "export" : "waves") " CDF / netCDF",
           wall[i + 1] / (wall[i] > 0 ? wall[i] : 0.01),
           cpu[i + 1] / (cpu[i] > 0 ? cpu[i] : 0.01), peak[i + 1] / peak[i],
           size[i + 1] / size[i]
}'
