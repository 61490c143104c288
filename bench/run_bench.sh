#!/bin/sh
# make bench: the throughput benchmark of quorl, with quorl-reference (the
# straightforward per-band build) as the yardstick of its outputs.
#
# - 1,000,000 mode-0 packets (FFT count 5, varied powers and phases, a
#   non-trivial calibration) as a packet archive and the same packets as
#   housekeeping and science files;
# - packets/s end to end (-o to a file on disk, verbosity 0) on both paths,
#   best of three runs, and the I/O floor measured in the same run: reading
#   the input with cat and writing as many bytes as the product file with
#   dd bs=1M, and the ratio of the two;
# - instructions per packet under callgrind on the archive path, steady
#   state: (Ir(40,000 packets) - Ir(20,000 packets)) / 20,000;
# - peak resident memory for 1,000 and 1,000,000 packets;
# - byte identity of product files, standard output, standard error and
#   exit status with quorl-reference: the 1,000,000-packet runs and the
#   identity runs of identity_runs.sh over 5,000-packet sets. Prints
#   "identical" or fails with status 1.
# The same figures for quorl-reference are shown beside quorl's.
#
# Then writer_bench.sh: quorl against its I/O floor (quorl-io-floor) on
# disk and on /dev/shm, interleaved, and, with BASE, against an earlier
# build of quorl (CPU time and byte identity).
#
# Usage: run_bench.sh BUILD_DIR [BASE]   (quorl, bench/quorl-reference,
#        bench/quorl-bench-input and bench/quorl-io-floor built there,
#        Release; BASE a quorl binary of an earlier commit)
set -eu
build=${1:-build}
base=${2:-}
here=$(dirname "$0")
quorl=$build/quorl
reference=$build/bench/quorl-reference
generator=$build/bench/quorl-bench-input
packets=1000000

for tool in valgrind /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "make bench needs valgrind and GNU time. Run:" >&2
    echo "  sudo apt-get install -y valgrind time" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/quorl-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

# timed_run OUT ARGS...: runs quorl-like binary ARGS (first argument the
# binary), standard output to OUT.txt, and prints "seconds peak_kb".
timed_run() {
  out=$1
  shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$out.txt" 2>"$out.err"
  cat "$work/time.txt"
}

# best_run NAME ARGS...: three timed runs, the product file at
# $work/NAME.bin; prints "best_seconds peak_kb".
best_run() {
  name=$1
  shift
  best=""
  for i in 1 2 3; do
    rm -f "$work/$name.bin"
    t=$(timed_run "$work/$name" "$@" -o "$work/$name.bin")
    best=$(echo "$t $best" | awk '{ if (NF < 4 || $1 < $3) print $1, $2;
                                    else print $3, $4 }')
  done
  echo "$best"
}

# io_floor INPUT... : best of three of (cat of the inputs + dd bs=1M of
# BYTES bytes to a file), BYTES in $floor_bytes; prints seconds.
io_floor() {
  best=""
  for i in 1 2 3; do
    sync
    c=$( { /usr/bin/time -f "%e" cat "$@" >/dev/null; } 2>&1)
    rm -f "$work/floor.bin"
    sync
    d=$( { /usr/bin/time -f "%e" dd if=/dev/zero of="$work/floor.bin" bs=1M \
          count="$floor_bytes" iflag=count_bytes status=none; } 2>&1)
    rm -f "$work/floor.bin"
    best=$(echo "$c $d $best" | awk '{ s = $1 + $2;
             if (NF < 3 || s < $3) print s; else print $3 }')
  done
  echo "$best"
}

# instructions BINARY: steady-state instructions per packet on the archive
# path under callgrind.
instructions() {
  for n in 20000 40000; do
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" \
      -d "$work/p$n.arx" -c "$work/cal" -o "$work/cg.bin" 2>&1 >/dev/null |
      awk '/Collected :/ { print $NF }' >"$work/ir$n.txt"
  done
  awk -v a="$(cat "$work/ir20000.txt")" -v b="$(cat "$work/ir40000.txt")" \
    'BEGIN { printf "%.0f\n", (b - a) / 20000 }'
}

echo "== inputs: $packets mode-0 packets, FFT count 5, non-trivial calibration"
"$generator" --packets $packets --arx "$work/big.arx" --hk "$work/big.hk" \
  --sci "$work/big.sci" --cal "$work/cal"
for n in 1000 20000 40000; do
  "$generator" --packets $n --arx "$work/p$n.arx"
done
cat "$work/big.arx" "$work/big.hk" "$work/big.sci" >/dev/null

echo "== timing (best of three, -o to $work, verbosity 0)"
arx_fast=$(best_run arx_fast "$quorl" -d "$work/big.arx" -c "$work/cal")
hks_fast=$(best_run hks_fast "$quorl" -h "$work/big.hk" -n "$work/big.sci" \
  -c "$work/cal")
arx_bytes=$(wc -c <"$work/arx_fast.bin")
hks_bytes=$(wc -c <"$work/hks_fast.bin")

echo "== quorl-reference on the same inputs (one run each)"
identical=1
rm -f "$work/arx_ref.bin" "$work/hks_ref.bin"
arx_ref=$(timed_run "$work/arx_ref" "$reference" -d "$work/big.arx" \
  -c "$work/cal" -o "$work/arx_ref.bin")
for f in bin txt err; do
  cmp -s "$work/arx_fast.$f" "$work/arx_ref.$f" || identical=0
done
rm -f "$work/arx_fast.bin" "$work/arx_ref.bin"
hks_ref=$(timed_run "$work/hks_ref" "$reference" -h "$work/big.hk" \
  -n "$work/big.sci" -c "$work/cal" -o "$work/hks_ref.bin")
for f in bin txt err; do
  cmp -s "$work/hks_fast.$f" "$work/hks_ref.$f" || identical=0
done
rm -f "$work/hks_fast.bin" "$work/hks_ref.bin"

echo "== I/O floor (cat of the input, dd bs=1M of the product's bytes)"
floor_bytes=$arx_bytes
arx_floor=$(io_floor "$work/big.arx")
floor_bytes=$hks_bytes
hks_floor=$(io_floor "$work/big.hk" "$work/big.sci")

echo "== callgrind, archive path, 20,000 and 40,000 packets"
ir_fast=$(instructions "$quorl")
ir_ref=$(instructions "$reference")

echo "== peak resident memory, archive path"
rss_1k=$(timed_run "$work/rss" "$quorl" -d "$work/p1000.arx" -c "$work/cal" \
  -o "$work/rss.bin" | awk '{ print $2 }')
rss_1m=$(echo "$arx_fast" | awk '{ print $2 }')

echo "== identity runs (5,000-packet sets, every verbosity and frame)"
sh "$here/identity_inputs.sh" "$generator" "$work/sets" 5000
sh "$here/identity_runs.sh" "$quorl" "$work/ids_fast" "$work/sets/varied" \
  "$work/sets/steady"
sh "$here/identity_runs.sh" "$reference" "$work/ids_ref" "$work/sets/varied" \
  "$work/sets/steady"
diff -r "$work/ids_fast" "$work/ids_ref" >"$work/ids.diff" || identical=0
runs=$(ls "$work/ids_fast" | grep -c '\.rc$')

echo
awk -v n=$packets -v af="$arx_fast" -v hf="$hks_fast" -v ar="$arx_ref" \
  -v hr="$hks_ref" -v afl="$arx_floor" -v hfl="$hks_floor" \
  -v irf="$ir_fast" -v irr="$ir_ref" -v r1k="$rss_1k" -v r1m="$rss_1m" '
function rate(t) { return t > 0 ? n / t : 0 }
function verdict(ok) { return ok ? "met" : "NOT MET" }
BEGIN {
  split(af, a); split(hf, h); split(ar, ra); split(hr, rh)
  printf "%-34s %14s %14s   %s\n", "", "quorl", "reference", "target"
  printf "%-34s %14.0f %14.0f   >= 750,000 (%s)\n", "archive path, packets/s",
         rate(a[1]), rate(ra[1]), verdict(rate(a[1]) >= 750000)
  printf "%-34s %14.0f %14.0f   >= 600,000 (%s)\n",
         "housekeeping/science, packets/s", rate(h[1]), rate(rh[1]),
         verdict(rate(h[1]) >= 600000)
  printf "%-34s %14.2f %14.2f\n", "archive path, seconds", a[1], ra[1]
  printf "%-34s %14.2f %14.2f\n", "housekeeping/science, seconds", h[1], rh[1]
  printf "%-34s %14.2f %14s\n", "I/O floor archive, seconds", afl, ""
  printf "%-34s %14.2f %14s\n", "I/O floor hk/sci, seconds", hfl, ""
  printf "%-34s %14.2f %14.2f   <= 4 (%s)\n", "archive path / I/O floor",
         a[1] / afl, ra[1] / afl, verdict(a[1] / afl <= 4)
  printf "%-34s %14.2f %14.2f\n", "hk/sci path / I/O floor", h[1] / hfl,
         rh[1] / hfl
  printf "%-34s %14d %14d   <= 5,000 (%s)\n", "instructions per packet", irf,
         irr, verdict(irf <= 5000)
  printf "%-34s %14d %14s\n", "peak RSS 1,000 packets, KB", r1k, ""
  printf "%-34s %14d %14d   < 8,192, flat within 10%% (%s)\n",
         "peak RSS 1,000,000 packets, KB", r1m, ra[2],
         verdict(r1m < 8192 && r1m <= 1.1 * r1k && r1k <= 1.1 * r1m)
}'
echo
if [ "$identical" = 1 ]; then
  echo "product files, standard output, standard error and status of the"
  echo "1,000,000-packet runs and of $runs identity runs: identical"
else
  echo "quorl and quorl-reference DIFFER:" >&2
  head -20 "$work/ids.diff" >&2
  exit 1
fi

# The writer: quorl against its I/O floor, and against BASE.
sh "$here/writer_bench.sh" "$build" $base

# quorl-export on 1 and 10 simulated days.
sh "$here/export_bench.sh" "$build"

# The polarization analysis (quorl-waves) on whole simulated days.
sh "$here/waves_bench.sh" "$build"

# CDF against netCDF on a simulated day, both tools.
sh "$here/cdf_bench.sh" "$build"
