#!/bin/sh
# Runs quorl on the sample telemetry set shipped in examples/, on both input
# paths (packet archive; housekeeping/science files with sun pulses from the
# spacecraft housekeeping file or from correlator packets) and in two frames
# (de-spun antenna, SR2), and says what it made; then the product tools:
# a spectrogram, a netCDF export and, of the de-spun housekeeping/science
# run, the polarization analysis and its picture.
# Usage: demo.sh [BUILD_DIR [OUT_DIR]]: the programs of the build
# directory BUILD_DIR, or, with BUILD_DIR empty or not given, those on PATH
# (an installed quorl). OUT_DIR defaults to out/demo.
set -eu
build=${1:-}
out=${2:-out/demo}
here=$(dirname "$0")

# The path of one of the programs, or its bare name when it is not there.
program() {
  if [ -n "$build" ]; then
    printf '%s/%s' "$build" "$1"
  else
    command -v "$1" || printf '%s' "$1"
  fi
}
quorl=$(program quorl)
plot=$(program quorl-plot)
export=$(program quorl-export)
waves=$(program quorl-waves)
if ! [ -x "$quorl" ]; then
  where="on PATH"
  [ -z "$build" ] || where="in $build"
  echo "demo.sh: no quorl $where" >&2
  exit 1
fi
mkdir -p "$out"

arx="$here/sample.arx"
hk="$here/sample-hk.dat"
sci="$here/sample-sci.dat"
schk="$here/sample-schk.dat"
cal="$here/sample.cal"
made=""

# Shows the command line, runs quorl with its whole standard output kept in
# $out/last.log, and shows the summary line. The last argument is the
# product file.
run() {
  echo "\$ quorl $*"
  "$quorl" "$@" > "$out/last.log"
  tail -n 1 "$out/last.log"
  for last in "$@"; do :; done
  made="$made $last"
}

echo "== packet archive, sun pulses from spacecraft housekeeping (-p),"
echo "   de-spun antenna frame (-t 1)"
run -d "$arx" -p "$schk" -c "$cal" -t 1 -o "$out/arx-despun.bin"
echo "== packet archive, -p, SR2 (-t 2)"
run -d "$arx" -p "$schk" -c "$cal" -t 2 -o "$out/arx-sr2.bin"
echo "== housekeeping/science files, -p, de-spun antenna frame (-t 1)"
run -h "$hk" -n "$sci" -p "$schk" -c "$cal" -t 1 -o "$out/hksci-despun.bin"
echo "== housekeeping/science files, sun pulses from correlator packets"
echo "   (no -p), de-spun antenna frame (-t 1)"
run -h "$hk" -n "$sci" -c "$cal" -t 1 -o "$out/hksci-corr-despun.bin"
echo "== housekeeping/science files, correlator pulses, SR2 (-t 2)"
run -h "$hk" -n "$sci" -c "$cal" -t 2 -o "$out/hksci-corr-sr2.bin"
echo "== housekeeping/science files, correlator pulses, default frame"
echo "   (-t -2: SR2 only for packets de-spun on board; these come in the"
echo "   spinning antenna frame and stay there, frame code 0)"
run -h "$hk" -n "$sci" -c "$cal" -o "$out/hksci-corr-default.bin"
echo
for f in $made; do
  size=$(wc -c < "$f")
  # Word 19 of the first entry, little-endian: its low byte is byte 38.
  frame=$(od -An -tu1 -j38 -N1 "$f" | tr -d ' ')
  echo "product file $f: $size bytes, $((size / 1020)) entries, frame code $frame"
done
echo
echo "== product tools on the SR2 archive run: spectrogram and netCDF file"
if [ -x "$plot" ] && [ -x "$export" ]; then
  echo "\$ quorl-plot $out/arx-sr2.bin -o $out/spectrogram.png"
  "$plot" "$out/arx-sr2.bin" -o "$out/spectrogram.png"
  echo "\$ quorl-export $out/arx-sr2.bin -o $out/arx-sr2.nc"
  "$export" "$out/arx-sr2.bin" -o "$out/arx-sr2.nc"
  echo "picture $out/spectrogram.png, netCDF file $out/arx-sr2.nc"
else
  echo "quorl-plot or quorl-export not built (libcairo2-dev, libnetcdf-dev)"
fi
echo
echo "== polarization analysis of the de-spun housekeeping/science run (-t 1):"
echo "   16-s averages as netCDF, and the polarization view"
if [ -x "$waves" ] && [ -x "$plot" ]; then
  echo "\$ quorl-waves $out/hksci-despun.bin -o $out/hksci-despun-waves.nc"
  "$waves" "$out/hksci-despun.bin" -o "$out/hksci-despun-waves.nc"
  echo "\$ quorl-plot --waves $out/hksci-despun.bin -o $out/polarization.png"
  "$plot" --waves "$out/hksci-despun.bin" \
    -o "$out/polarization.png"
  echo "picture $out/polarization.png, netCDF file $out/hksci-despun-waves.nc"
else
  echo "quorl-waves or quorl-plot not built (libnetcdf-dev, libcairo2-dev)"
fi
