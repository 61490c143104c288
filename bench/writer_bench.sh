#!/bin/sh
# quorl against its I/O floor, and against an earlier build of quorl.
#
# - The yardstick, quorl-io-floor: reads the same 1,000,000-packet archive
#   as quorl (64 KiB blocks) and writes as many bytes as quorl's product
#   (1,020,000,000) in 64 KiB writes. quorl and the yardstick run
#   interleaved, RUNS times (default 5) each, with -o a file on disk (the
#   work directory) and on /dev/shm; medians of wall time, user + system
#   time and peak resident memory; the ratio quorl / yardstick, target
#   <= 1.5 on both. The machine's load (uptime) is printed before and after.
#   quorl also runs with -o /dev/null in the same rounds: its computation
#   and packing with writes that cost nothing, which bounds the ratio from
#   below.
# - With BASE (a quorl binary of an earlier commit): it runs interleaved
#   with the others, its CPU time is the yardstick of quorl's (target
#   quorl <= 1.25 x BASE), and standard output, standard error, exit status
#   and product bytes of quorl must equal BASE's on the benchmark inputs
#   (both paths), the identity runs of identity_runs.sh, the sample data,
#   three simulated days with -t 0, 1 and 2 (both paths), and the failing
#   command lines of failing_runs.sh. Prints "identical" or fails.
#
# Usage: writer_bench.sh BUILD_DIR [BASE]
set -eu
build=${1:-build}
base=${2:-}
here=$(dirname "$0")
quorl=$build/quorl
floor=$build/bench/quorl-io-floor
generator=$build/bench/quorl-bench-input
sim=$build/quorl-sim
runs=${RUNS:-5}
packets=1000000
for tool in "$quorl" "$floor" "$generator" "$sim" ${base:+"$base"}; do
  if [ ! -x "$tool" ]; then
    echo "writer_bench.sh: $tool is not built" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/quorl-writer.XXXXXX)
shm=$(mktemp -d /dev/shm/quorl-writer.XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT INT TERM

echo "== writer: $packets packets, $runs interleaved runs of each"
"$generator" --packets $packets --arx "$work/big.arx" --hk "$work/big.hk" \
  --sci "$work/big.sci" --cal "$work/cal" >/dev/null
bytes=$((packets * 1020))
echo "load before: $(uptime)"

# one NAME OUT ARGS...: one timed run writing OUT (a regular file there
# is removed before and after), "wall user+sys peak_kb" appended to
# $work/NAME.times.
one() {
  name=$1
  out=$2
  shift 2
  if [ -f "$out" ]; then rm -f "$out"; fi
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/t.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/t.txt" \
    >>"$work/$name.times"
  if [ -f "$out" ]; then rm -f "$out"; fi
}

for i in $(seq "$runs"); do
  for where in disk shm; do
    dir=$work
    [ "$where" = shm ] && dir=$shm
    one "floor_$where" "$dir/floor.bin" "$floor" "$dir/floor.bin" "$bytes" \
      "$work/big.arx"
    one "quorl_$where" "$dir/quorl.bin" "$quorl" -d "$work/big.arx" \
      -c "$work/cal" -o "$dir/quorl.bin"
    if [ -n "$base" ]; then
      one "base_$where" "$dir/base.bin" "$base" -d "$work/big.arx" \
        -c "$work/cal" -o "$dir/base.bin"
    fi
  done
  one quorl_null /dev/null "$quorl" -d "$work/big.arx" -c "$work/cal" \
    -o /dev/null
done
echo "load after:  $(uptime)"

# median NAME COLUMN: the median of one column of NAME's runs.
median() {
  sort -n -k "$2" "$work/$1.times" | awk -v c="$2" '{ v[NR] = $c }
    END { if (NR % 2) print v[(NR + 1) / 2]
          else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
printf '%-22s %10s %12s %10s\n' "median of $runs" "wall s" "user+sys s" "peak KB"
for name in floor_disk quorl_disk base_disk floor_shm quorl_shm base_shm \
  quorl_null; do
  [ -f "$work/$name.times" ] || continue
  printf '%-22s %10s %12s %10s\n' "$name" "$(median $name 1)" \
    "$(median $name 2)" "$(median $name 3)"
done
verdict() { if [ "$1" = 1 ]; then echo met; else echo "NOT MET"; fi; }
for where in disk shm; do
  r=$(awk -v q="$(median quorl_$where 1)" -v f="$(median floor_$where 1)" \
    'BEGIN { printf "%.2f", q / f }')
  ok=$(awk -v r="$r" 'BEGIN { print (r <= 1.5) ? 1 : 0 }')
  echo "quorl / yardstick, $where: $r   <= 1.5 ($(verdict "$ok"))"
done
r=$(awk -v q="$(median quorl_null 1)" -v f="$(median floor_disk 1)" \
  'BEGIN { printf "%.2f", q / f }')
echo "quorl -o /dev/null / yardstick on disk: $r (computation and packing alone)"
peak=$(median quorl_disk 3)
echo "quorl peak resident memory: $peak KB   < 8,192 ($(verdict \
  "$(awk -v p="$peak" 'BEGIN { print (p < 8192) ? 1 : 0 }')"))"
if [ -z "$base" ]; then
  echo "(no BASE given: no CPU time ratio and no identity with an earlier build)"
  exit 0
fi
for where in disk shm; do
  r=$(awk -v q="$(median quorl_$where 2)" -v b="$(median base_$where 2)" \
    'BEGIN { printf "%.2f", q / b }')
  ok=$(awk -v r="$r" 'BEGIN { print (r <= 1.25) ? 1 : 0 }')
  echo "CPU time quorl / BASE, $where: $r   <= 1.25 ($(verdict "$ok"))"
done

echo
echo "== identity with BASE"
identical=1
# same NAME ARGS...: quorl and BASE with ARGS (-o at the end added), their
# four results compared.
same() {
  name=$1
  shift
  for b in new base; do
    bin=$quorl
    [ "$b" = base ] && bin=$base
    status=0
    "$bin" "$@" -o "$shm/$b.bin" >"$work/$b.txt" 2>"$work/$b.err" || status=$?
    echo "$status" >"$work/$b.rc"
  done
  for f in txt err rc; do
    cmp -s "$work/new.$f" "$work/base.$f" || {
      echo "DIFFERS: $name ($f)" >&2
      identical=0
    }
  done
  cmp -s "$shm/new.bin" "$shm/base.bin" || {
    echo "DIFFERS: $name (product)" >&2
    identical=0
  }
  rm -f "$shm/new.bin" "$shm/base.bin"
  count=$((count + 1))
}
count=0
same "bench archive" -d "$work/big.arx" -c "$work/cal"
same "bench hk/sci" -h "$work/big.hk" -n "$work/big.sci" -c "$work/cal"
rm -f "$work/big.arx" "$work/big.hk" "$work/big.sci"
ex=$here/../examples
same "sample archive" -d "$ex/sample.arx" -c "$ex/sample.cal" -p \
  "$ex/sample-schk.dat" -v 127
same "sample hk/sci" -h "$ex/sample-hk.dat" -n "$ex/sample-sci.dat" \
  -c "$ex/sample.cal" -p "$ex/sample-schk.dat" -v 127
for seed in 1 2 3; do
  d=$work/day$seed
  mkdir -p "$d"
  "$sim" --arx "$d/arx" --hk "$d/hk" --sci "$d/sci" --schk "$d/schk" \
    --cal "$d/cal" --start "2001-03-0${seed}T00:00:00" --duration 86400 \
    --seed "$seed" --wave 8:12:1e-4:right >/dev/null
  for t in 0 1 2; do
    same "day $seed archive -t $t" -d "$d/arx" -c "$d/cal" -t "$t"
    same "day $seed hk/sci -t $t" -h "$d/hk" -n "$d/sci" -p "$d/schk" \
      -c "$d/cal" -t "$t"
  done
  rm -rf "$d"
done
sh "$here/identity_inputs.sh" "$generator" "$work/sets" 5000
sh "$here/identity_runs.sh" "$quorl" "$work/ids_new" "$work/sets/varied" \
  "$work/sets/steady"
sh "$here/identity_runs.sh" "$base" "$work/ids_base" "$work/sets/varied" \
  "$work/sets/steady"
if ! diff -r "$work/ids_new" "$work/ids_base" >"$work/ids.diff"; then
  echo "DIFFERS: identity runs" >&2
  head -5 "$work/ids.diff" >&2
  identical=0
fi
id_runs=$(ls "$work/ids_new" | grep -c '\.rc$')
sh "$here/failing_runs.sh" "$quorl" "$work/fail_new" "$work/sets/steady"
sh "$here/failing_runs.sh" "$base" "$work/fail_base" "$work/sets/steady"
if ! diff -r "$work/fail_new" "$work/fail_base" >"$work/fail.diff"; then
  echo "DIFFERS: failing command lines" >&2
  head -5 "$work/fail.diff" >&2
  identical=0
fi
fail_runs=$(ls "$work/fail_new" | grep -c '\.rc$')
if [ "$identical" = 1 ]; then
  echo "product files, standard output, standard error and status of $count"
  echo "runs, $id_runs identity runs and $fail_runs failing command lines:"
  echo "identical to BASE"
else
  echo "quorl and BASE DIFFER" >&2
  exit 1
fi
