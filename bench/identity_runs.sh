#!/bin/sh
# Runs one quorl binary over every input set given, on both input paths,
# with and without the spacecraft housekeeping file, with no, a non-trivial,
# a zero-factor and a not-a-number calibration, at the verbosities 0, 2, 4,
# 6, 31 and 127, in every frame request -t -3..4, with not-a-number and
# infinite turns and with the screening windows and limits set, and keeps each run's product file, standard output, standard error
# and exit status under OUT_DIR. Two such directories made by two binaries
# must be identical file by file.
#
# A set is a directory holding some of: arx (packet archive), hk and sci
# (housekeeping and science files), schk (spacecraft housekeeping), cal,
# cal_zero and cal_nan (calibration files).
# Usage: identity_runs.sh QUORL OUT_DIR SET_DIR...
set -eu
quorl=$1
out=$2
shift 2
mkdir -p "$out"

# run NAME ARGS...: one run, its four results kept under NAME.
run() {
  name=$1
  shift
  status=0
  "$quorl" "$@" -o "$out/$name.bin" >"$out/$name.txt" 2>"$out/$name.err" ||
    status=$?
  echo "$status" >"$out/$name.rc"
}

for set in "$@"; do
  s=$(basename "$set")
  for path in arx hks; do
    if [ "$path" = arx ]; then
      [ -f "$set/arx" ] || continue
      input="-d $set/arx"
    else
      [ -f "$set/hk" ] && [ -f "$set/sci" ] || continue
      input="-h $set/hk -n $set/sci"
    fi
    for srp in corr schk; do
      spin=""
      if [ "$srp" = schk ]; then
        [ -f "$set/schk" ] || continue
        spin="-p $set/schk"
      fi
      for cal in unit cal cal_zero cal_nan; do
        calopt=""
        if [ "$cal" != unit ]; then
          [ -f "$set/$cal" ] || continue
          calopt="-c $set/$cal"
        fi
        for v in 0 2 4 6 31 127; do
          # shellcheck disable=SC2086
          run "$s.$path.$srp.$cal.v$v" $input $spin $calopt -v $v
        done
      done
      calopt=""
      [ -f "$set/cal" ] && calopt="-c $set/cal"
      for t in -3 -2 -1 0 1 2 3 4; do
        # shellcheck disable=SC2086
        run "$s.$path.$srp.t$t" $input $spin $calopt -v 6 -t $t
      done
      # shellcheck disable=SC2086
      {
        run "$s.$path.$srp.r0" $input $spin $calopt -v 4 -r 0
        run "$s.$path.$srp.r45" $input $spin $calopt -v 4 -t 2 -r 45.5
        run "$s.$path.$srp.t3r300" $input $spin $calopt -v 4 -t 3 -r -300
        run "$s.$path.$srp.limit" $input $spin $calopt -v 32 -l 0.5
        run "$s.$path.$srp.reset" $input $spin $calopt -v 32 -a 100:2000
        run "$s.$path.$srp.phase" $input $spin $calopt -v 32 -b 4000:100
        run "$s.$path.$srp.window" $input $spin $calopt -v 2 -s 10:05:00 \
          -e 10:10:00
        if [ -f "$set/cal_nan" ]; then
          for r in nan -nan inf; do
            run "$s.$path.$srp.r$r" $input $spin -c "$set/cal_nan" -v 4 -r $r
            run "$s.$path.$srp.t3r$r" $input $spin -c "$set/cal_nan" -v 4 \
              -t 3 -r $r
          done
        fi
      }
    done
  done
done
