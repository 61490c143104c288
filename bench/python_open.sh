#!/bin/sh
# make bench, the Python part: time and memory of opening ten simulated
# days (quorl-sim, 86,400 s each, then quorl -t 2) with the Python package
# quorl, installed by the build into BUILD_DIR/python-site.
#
# Usage: python_open.sh BUILD_DIR   (builds quorl, quorl-sim and the package)
# QUORL_PYTHON names the interpreter (default /usr/bin/python3), JOBS the
# number of days simulated at once (default 4).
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

work=$(mktemp -d /tmp/quorl-pybench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# One day: simulate 2001-03-DD and process it.
cat >"$work/day.sh" <<'DAY'
set -eu
build=$1 work=$2 day=$3
"$build/quorl-sim" --start "2001-03-${day}T00:00:00" --duration 86400 \
  --seed "$day" --wave 8:12:1e-4:right --arx "$work/$day.arx" \
  --schk "$work/$day.schk" >/dev/null
"$build/quorl" -d "$work/$day.arx" -p "$work/$day.schk" -t 2 \
  -o "$work/day$day.bin" >/dev/null
rm -f "$work/$day.arx" "$work/$day.schk"
DAY
echo "Python: simulating ten days ($jobs at a time) ..."
printf '%s\n' 01 02 03 04 05 06 07 08 09 10 |
  xargs -P "$jobs" -I DAY sh "$work/day.sh" "$build" "$work" DAY
PYTHONPATH=$site "$python" "$here/python_open.py" "$work"/day*.bin
