#!/bin/sh
# Runs one quorl-sim binary over a fixed list of option sets (both input
# forms, with and without --cal, every wave sense, de-spun packets, every
# housekeeping mode, every fault alone and all together, every instrument
# mode, several seeds, spin periods and FFT counts, refused values) and
# prints the SHA-256 of every file written, of standard output and
# standard error, and the exit status of each run, one line each. Two
# binaries that print the same lines write the same bytes.
#
# With --day the list also holds full days (86,400 s, about 84,000
# packets each).
# Usage: sim_identity.sh [--day] QUORL_SIM WORK_DIR
set -eu
day=0
if [ "${1:-}" = --day ]; then
  day=1
  shift
fi
sim=${1:?usage: sim_identity.sh [--day] QUORL_SIM WORK_DIR}
work=${2:?usage: sim_identity.sh [--day] QUORL_SIM WORK_DIR}
mkdir -p "$work"

# run NAME ARGS...: one run writing every file, its results summed.
# run_cal NAME ARGS...: the same with --cal.
run() {
  name=$1
  shift
  d="$work/$name"
  rm -rf "$d"
  mkdir -p "$d"
  status=0
  "$sim" --arx "$d/arx" --hk "$d/hk" --sci "$d/sci" --schk "$d/schk" "$@" \
    >"$d/stdout" 2>"$d/stderr" || status=$?
  sum_results
  # The file names printed on standard output differ between work
  # directories: they are taken out before the sum.
}

run_cal() {
  name=$1
  shift
  d="$work/$name"
  rm -rf "$d"
  mkdir -p "$d"
  status=0
  "$sim" --arx "$d/arx" --hk "$d/hk" --sci "$d/sci" --schk "$d/schk" \
    --cal "$d/cal" "$@" >"$d/stdout" 2>"$d/stderr" || status=$?
  sum_results
}

# sum_results: the sums of the run in $d named $name, status $status.
sum_results() {
  sed "s|$d/||g" "$d/stdout" >"$d/stdout.named"
  mv "$d/stdout.named" "$d/stdout"
  for file in arx hk sci schk cal stdout stderr; do
    [ -f "$d/$file" ] || continue
    printf '%s %s %s\n' "$name" "$file" \
      "$(sha256sum <"$d/$file" | cut -c1-64)"
  done
  printf '%s status %d\n' "$name" "$status"
  rm -rf "$d"
}

faults="sun-spike reset-spike mixed-gain power-spike lost-block fill truncate"
all_faults=""
for f in $faults; do all_faults="$all_faults --fault $f"; done

run default
run_cal cal
run_cal examples --start 2001-03-01T10:00:00 --duration 180 --spin-period 4.0 \
  --noise 1e-6 --noise-slope 20 --wave 8:12:1e-4:right --seed 1
run right --duration 600 --wave 8:12:1e-4:right --seed 2
run_cal right_cal --duration 600 --wave 8:12:1e-4:right --seed 2
run_cal despun_cal --duration 600 --despun --wave 0:26:1e-5:linear:45 --seed 2
run left --duration 600 --wave 3:20:1e-5:left --seed 3
run linear --duration 600 --wave 0:26:1e-6:linear:30 --seed 4
run linear0 --duration 300 --wave 5:5:1e-3:linear --seed 4
run waves --duration 600 --wave 0:5:1e-4:right --wave 6:12:1e-5:left \
  --wave 13:26:1e-6:linear:-60 --seed 5
run despun --duration 600 --despun --seed 6
run despun_wave --duration 600 --despun --wave 8:12:1e-4:left --seed 6
for m in 1 2 3; do
  run "hk_mode$m" --duration 600 --hk-mode $m --seed 7
done
for m in 1 2 3 4 5 6; do
  run "mode$m" --duration 400 --mode $m --seed 8
  run "mode${m}_despun" --duration 400 --mode $m --despun --seed 8
done
for f in $faults; do
  run "fault_$f" --duration 600 --fault "$f" --seed 9
  run "fault_${f}_despun" --duration 600 --fault "$f" --despun --seed 9
  run_cal "fault_${f}_cal" --duration 600 --fault "$f" --seed 19
done
# shellcheck disable=SC2086
run_cal all_faults --duration 900 $all_faults --wave 8:12:1e-4:right --seed 10
# shellcheck disable=SC2086
run all_faults_despun --duration 900 $all_faults --despun --hk-mode 2 \
  --seed 11
for seed in 0 12345 18446744073709551615; do
  run "seed$seed" --duration 300 --seed $seed
done
run fft1 --duration 300 --fft-count 1 --seed 12
run fft255 --duration 300 --fft-count 255 --seed 12
run spin_short --duration 600 --spin-period 3.51 --srp-delay 0 --seed 13
run spin_long --duration 600 --spin-period 4.49 --srp-delay 4095 --despun \
  --seed 13
run clamped --duration 300 --noise 1e-2 --noise-slope 80 --seed 14
run quiet --duration 300 --noise 1e-12 --noise-slope 0 --seed 14
run late --start 2037-06-30T23:58:00 --duration 600 --seed 15
run too_short --duration 5 --fault fill
run bad_wave --wave 8:30:1e-4:right
if [ "$day" = 1 ]; then
  run day --duration 86400 --wave 8:12:1e-4:right --seed 16
  run_cal day_cal --duration 86400 --wave 8:12:1e-4:right --seed 17
  # shellcheck disable=SC2086
  run day_faults --duration 86400 --despun --hk-mode 1 $all_faults --seed 18
fi
