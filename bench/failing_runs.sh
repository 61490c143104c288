#!/bin/sh
# Runs one quorl binary over the failing command lines that the tests hold
# (bad options, inputs and calibrations that cannot be opened or read, an
# output that cannot be created or is an input, damaged and cut inputs, a
# full device, file size limits around the 64 KiB writes and the end of the
# product, each at verbosity 0 and 2, and in the last 64 KiB steps of the
# product before the input's own end lines), on one input set of
# identity_inputs.sh, and keeps each run's product file, standard output,
# standard error and exit status under OUT_DIR. Two such directories made
# by two binaries must be identical file by file.
#
# Usage: failing_runs.sh QUORL OUT_DIR SET_DIR
set -eu
quorl=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
set=$(cd "$3" && pwd)
mkdir -p "$2"
# The runs name their files relative to OUT_DIR, so that the messages of
# two binaries' runs name the same paths.
cd "$2"
out=.
scratch=scratch
mkdir -p "$scratch"

# run NAME ARGS...: one run with its product at OUT_DIR/NAME.bin (when the
# arguments name it), its four results kept under NAME.
run() {
  name=$1
  shift
  status=0
  "$quorl" "$@" >"$out/$name.txt" 2>"$out/$name.err" || status=$?
  echo "$status" >"$out/$name.rc"
}

# limited NAME BLOCKS ARGS...: run under a file size limit of BLOCKS x 512
# bytes with the signal of an exceeded limit ignored; standard output and
# error, a few hundred bytes, stay below the limit.
limited() {
  name=$1
  blocks=$2
  shift 2
  status=0
  (
    trap '' XFSZ
    ulimit -f "$blocks"
    exec "$quorl" "$@"
  ) >"$out/$name.txt" 2>"$out/$name.err" || status=$?
  echo "$status" >"$out/$name.rc"
}

missing=$scratch/missing
run usage
run bad_option -d "$set/arx" -V 1
run both_paths -d "$set/arx" -h "$set/hk"
run no_sci -h "$set/hk"
run no_input -v 2
run missing_arx -d "$missing"
run missing_hk -h "$missing" -n "$set/sci"
run missing_sci -h "$set/hk" -n "$missing"
run missing_schk -d "$set/arx" -p "$missing"
run missing_cal -d "$set/arx" -c "$missing"
head -c 100 "$set/cal" >"$scratch/cut_cal"
run cut_cal -d "$set/arx" -c "$scratch/cut_cal" -o "$out/cut_cal.bin"
run out_no_dir -d "$set/arx" -o "$scratch/no/such/dir/out.bin"
run out_is_dir -d "$set/arx" -o "$scratch"
run out_empty -d "$set/arx" -o ""
cp "$set/arx" "$scratch/arx"
run out_is_input -d "$scratch/arx" -o "$scratch/arx"
cmp -s "$set/arx" "$scratch/arx" || echo "input changed" >"$out/out_is_input.note"
head -c 100000 "$set/arx" >"$scratch/cut_arx"
run cut_arx -d "$scratch/cut_arx" -o "$out/cut_arx.bin"
head -c 300000 "$set/sci" >"$scratch/cut_sci"
run cut_sci -h "$set/hk" -n "$scratch/cut_sci" -o "$out/cut_sci.bin"
for v in 0 2; do
  run "full_arx_v$v" -d "$set/arx" -v $v -o /dev/full
  run "full_hks_v$v" -h "$set/hk" -n "$set/sci" -v $v -o /dev/full
  for blocks in 1 127 128 129 1000 4097; do
    limited "limit_arx_v${v}_$blocks" "$blocks" -d "$set/arx" -v $v \
      -o "$out/limit_arx_v${v}_$blocks.bin"
    limited "limit_hks_v${v}_$blocks" "$blocks" -h "$set/hk" -n "$set/sci" \
      -v $v -o "$out/limit_hks_v${v}_$blocks.bin"
  done
done
# The whole product less one byte: the failure at the close.
run whole_arx -d "$set/arx" -o "$scratch/whole.bin"
size=$(wc -c <"$scratch/whole.bin")
blocks=$(((size - 1) / 512))
limited limit_arx_end "$blocks" -d "$set/arx" -o "$out/limit_arx_end.bin"
# Limits a block short of each of the last five 64 KiB steps of the
# product, on the housekeeping/science path (its end-of-file line) and on
# an archive cut inside its last record (a fatal error at its end): a run
# whose writes run ahead has not written those steps when its input ends,
# and must still fail before the end's line, as in step.
run whole_hks -h "$set/hk" -n "$set/sci" -o "$scratch/whole_hks.bin"
hks_steps=$((($(wc -c <"$scratch/whole_hks.bin") - 1) / 65536))
arx_bytes=$(wc -c <"$set/arx")
head -c $((arx_bytes - 100)) "$set/arx" >"$scratch/cut_end_arx"
run whole_cut_arx -d "$scratch/cut_end_arx" -o "$scratch/whole_cut.bin"
arx_steps=$((($(wc -c <"$scratch/whole_cut.bin") - 1) / 65536))
for back in 0 1 2 3 4; do
  limited "limit_end_hks_$back" $(((hks_steps - back) * 128 - 1)) \
    -h "$set/hk" -n "$set/sci" -o "$out/limit_end_hks_$back.bin"
  limited "limit_end_arx_$back" $(((arx_steps - back) * 128 - 1)) \
    -d "$scratch/cut_end_arx" -o "$out/limit_end_arx_$back.bin"
done
rm -rf "$scratch"
