#!/bin/sh
# Writes the input sets of the identity runs (identity_runs.sh): "varied",
# packets of every mode, FFT count, gain, frame flag and UDEF case, and
# "steady", bench packets (mode 0, FFT count 5); each with a packet archive,
# housekeeping and science files, spacecraft housekeeping and three
# calibration files.
# Usage: identity_inputs.sh GENERATOR DIR [PACKETS]
set -eu
gen=$1
dir=$2
packets=${3:-20000}
for kind in varied steady; do
  d="$dir/$kind"
  mkdir -p "$d"
  flag=""
  seed=3
  if [ "$kind" = varied ]; then
    flag="--varied"
    seed=7
  fi
  # shellcheck disable=SC2086
  "$gen" --packets "$packets" $flag --seed $seed --arx "$d/arx" --hk "$d/hk" \
    --sci "$d/sci" --schk "$d/schk" --cal "$d/cal" --cal-zero "$d/cal_zero" \
    --cal-nan "$d/cal_nan"
done
