#!/bin/sh
# make bench, the Python polarization analysis: quorl.waves (numpy) against
# quorl-waves (C++) on the same simulated day in the same run, with
# --average 16, on one core (taskset). The day is that of waves_day.sh
# (BUILD_DIR/bench-waves/day1.bin, made once). For each, the best of three
# runs by wall clock, every run a fresh process: its wall and CPU seconds
# and peak resident memory (/usr/bin/time); for quorl.waves also the
# seconds of open_product and of waves() inside the process, and the
# memory of the interpreter with numpy, xarray and quorl imported, which
# the analysis adds to. quorl-waves writes its netCDF file (on /dev/shm
# when there is one); quorl.waves keeps its dataset in memory.
#
# Usage: python_waves.sh BUILD_DIR   (builds quorl, quorl-sim, quorl-waves
# and the package) QUORL_PYTHON names the interpreter (default
# /usr/bin/python3), JOBS the build's parallel jobs (default 4).
set -eu
build=${1:-build}
here=$(dirname "$0")
python=${QUORL_PYTHON:-/usr/bin/python3}
jobs=${JOBS:-4}
site=$build/python-site
cmake --build "$build" -j "$jobs" --target quorl quorl-sim quorl-waves \
  quorl-python >/dev/null
if [ ! -f "$site/quorl.stamp" ]; then
  echo "python_waves.sh: no Python package in $site (make build)" >&2
  exit 1
fi
day=$(sh "$here/waves_day.sh" "$build")
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/quorl-python-waves.XXXXXX)
else
  work=$(mktemp -d /tmp/quorl-python-waves.XXXXXX)
fi
trap 'rm -rf "$work"' EXIT INT TERM
one_core=""
command -v taskset >/dev/null 2>&1 && one_core="taskset -c 0"

# timed FILE COMMAND...: runs the command under /usr/bin/time, its
# standard output to FILE; prints "wall cpu peak_kb".
timed() {
  out=$1
  shift
  # shellcheck disable=SC2086
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" $one_core "$@" >"$out"
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time.txt"
}

cat "$day" >/dev/null
entries=$(($(wc -c <"$day") / 1020))
echo "== quorl.waves against quorl-waves, one simulated day ($entries entries), --average 16"
best_c="" best_p="" best_j=""
for run in 1 2 3; do
  c=$(timed /dev/null "$build/quorl-waves" --average 16 "$day" \
    -o "$work/out.nc")
  rm -f "$work/out.nc"
  p=$(PYTHONPATH=$site timed "$work/run.json" "$python" \
    "$here/python_waves.py" 16 "$day")
  if [ -z "$best_c" ] || [ "$(echo "$c $best_c" | awk '{ print ($1 < $4) }')" = 1 ]; then
    best_c=$c
  fi
  if [ -z "$best_p" ] || [ "$(echo "$p $best_p" | awk '{ print ($1 < $4) }')" = 1 ]; then
    best_p=$p
    best_j=$(cat "$work/run.json")
  fi
  echo "run $run: quorl-waves $c; quorl.waves $p"
done
echo
"$python" - "$best_c" "$best_p" "$best_j" <<'PY'
import json, sys
c, p, j = sys.argv[1].split(), sys.argv[2].split(), json.loads(sys.argv[3])
mb = 1 / 1024
rows = (
    ("wall seconds, whole process", float(c[0]), float(p[0])),
    ("CPU seconds, whole process", float(c[1]), float(p[1])),
    ("peak RSS, MB", int(c[2]) * mb, int(p[2]) * mb),
)
print("%-44s %12s %12s" % ("(best of three by wall clock)", "quorl-waves",
                           "quorl.waves"))
for name, a, b in rows:
    print("%-44s %12.3f %12.3f" % (name, a, b))
print("%-44s %12s %12.3f" % ("  of which open_product, seconds", "",
                             j["open_seconds"]))
print("%-44s %12s %12.3f" % ("  of which waves(), seconds", "",
                             j["waves_seconds"]))
print("%-44s %12s %12.1f" % ("  RSS with numpy, xarray, quorl imported, MB",
                             "", j["imported_rss"] / 2**20))
print("%-44s %12s %12.1f" % ("  peak added by the analysis, MB", "",
                             (j["peak"] - j["imported_peak"]) / 2**20))
print("%-44s %12s %12.1f" % ("  of it pages of the product file, MB", "",
                             (j["end_file"] - j["imported_file"]) / 2**20))
print("%-44s %12.2f" % ("quorl.waves / quorl-waves, wall", float(p[0]) /
                        float(c[0])))
print("bins: %d of %d entries" % (j["bins"], j["entries"]))
PY
