#!/bin/sh
# Regenerates the sample telemetry set of examples/ with quorl-sim: three
# minutes from 2001-03-01T10:00:00 in both input forms, spacecraft sun
# pulses, a calibration file and a right-handed circular wave in bands 8-12.
# Usage: regenerate.sh BUILD_DIR [OUT_DIR]   (OUT_DIR: this directory)
set -eu
build=${1:?usage: regenerate.sh BUILD_DIR [OUT_DIR]}
out=${2:-$(dirname "$0")}
"$build/quorl-sim" \
  --arx "$out/sample.arx" --hk "$out/sample-hk.dat" \
  --sci "$out/sample-sci.dat" --schk "$out/sample-schk.dat" \
  --cal "$out/sample.cal" \
  --start 2001-03-01T10:00:00 --duration 180 --spin-period 4.0 \
  --noise 1e-6 --noise-slope 20 --wave 8:12:1e-4:right --seed 1
