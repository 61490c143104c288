#!/bin/sh
# make bench, the Python part: time and memory of opening ten simulated
# days with the Python package quorl, installed by the build into
# BUILD_DIR/python-site. The days are those of the export benchmark,
# BUILD_DIR/bench-days/day-1.bin .. day-10.bin, made by bench_days.sh when
# they are not there yet.
#
# Usage: python_open.sh BUILD_DIR   (builds quorl, quorl-sim and the package)
# QUORL_PYTHON names the interpreter (default /usr/bin/python3), JOBS the
# build's parallel jobs (default 4).
set -eu
build=${1:-build}
here=$(dirname "$0")
python=${QUORL_PYTHON:-/usr/bin/python3}
jobs=${JOBS:-4}
site=$build/python-site
cmake --build "$build" -j "$jobs" --target quorl quorl-sim quorl-python \
  >/dev/null
if [ ! -f "$site/quorl.stamp" ]; then
  echo "python_open.sh: no Python package in $site (make build)" >&2
  exit 1
fi
sh "$here/bench_days.sh" "$build"
days=""
for n in $(seq 1 10); do
  days="$days $build/bench-days/day-$n.bin"
done
echo "Python: opening ten simulated days ..."
# shellcheck disable=SC2086
PYTHONPATH=$site "$python" "$here/python_open.py" $days
