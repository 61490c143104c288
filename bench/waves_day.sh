#!/bin/sh
# The simulated day of the polarization benchmarks, made once and kept:
# BUILD_DIR/bench-waves/day1.bin, the de-spun (-t 1) product file that
# quorl makes of quorl-sim's housekeeping/science files of 2001-03-01
# (86,400 s, spinning antenna frame, a right-handed wave in bands 8-12 and
# a linear one at 30 degrees in bands 2-5; about 84,000 entries). Making
# it takes most of a minute; remove the file to have it made again.
# Prints the path of the day.
#
# Usage: waves_day.sh BUILD_DIR   (quorl and quorl-sim built there)
set -eu
build=${1:-build}
cache=$build/bench-waves
mkdir -p "$cache"
day=$cache/day1.bin
if [ ! -f "$day" ]; then
  echo "== making one simulated day (kept in $cache)" >&2
  "$build/quorl-sim" --hk "$cache/day.hk" --sci "$cache/day.sci" \
    --start 2001-03-01T00:00:00 --duration 86400 --wave 8:12:1e-4:right \
    --wave 2:5:1e-4:linear:30 >/dev/null
  "$build/quorl" -h "$cache/day.hk" -n "$cache/day.sci" -t 1 \
    -o "$cache/new.bin" >/dev/null
  rm -f "$cache/day.hk" "$cache/day.sci"
  mv "$cache/new.bin" "$day"
fi
echo "$day"
