#!/bin/bash
# quorl-serve under load (make bench; never part of the tests).
#
# 1. A simulated day (86,400 s) of a batch output
#    directory, all its spectral parameters in binary, against quorl-export
#    of the same product (the yardstick: reading the product file and
#    converting it), best of three; the time to the first byte; CSV and
#    JSON against binary.
# 2. 64 clients at once over loopback asking for random day ranges (one to
#    three days of the output's four) in all three formats: no error, every
#    response the same bytes as the one client alone got, the server's
#    peak memory, and whether its memory stays flat from one round to the
#    next; p99 latency and throughput (bench/serve_load.py).
#
# The four days and their batch output are made once into
# BUILD_DIR/bench-serve and kept (remove it to make them again).
#
# Usage: serve_bench.sh BUILD_DIR   (quorl, quorl-sim, quorl-batch,
#        quorl-export and quorl-serve built there)
set -eu
build=${1:-build}
dir=$build/bench-serve
mkdir -p "$dir/archive/sc1"
for tool in quorl quorl-sim quorl-batch quorl-export quorl-serve; do
  [ -x "$build/$tool" ] || { echo "serve_bench: $build/$tool not built" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "serve_bench: needs curl" >&2; exit 1; }

if [ ! -s "$dir/out/manifest.csv" ]; then
  echo "making 4 simulated days and their batch output in $dir (once)..."
  for n in 1 2 3 4; do
    day=$(printf '2001-03-%02d' "$n")
    "$build/quorl-sim" --arx "$dir/archive/sc1/$day.arx" --cal "$dir/cal.txt" \
      --duration 86400 --seed "$n" --start "${day}T00:00:00" \
      --wave 8:12:1e-4:right >/dev/null &
  done
  wait
  cat >"$dir/plan" <<EOF
output = $PWD/$dir/out
calibration = $PWD/$dir/cal.txt
options = -t 2
days = $PWD/$dir/archive
quorl = $PWD/$build/quorl
bin-width = 7.8125
power-units = nT^2/Hz
EOF
  "$build/quorl-batch" -j 4 "$dir/plan" >/dev/null
fi

port_file=$dir/serve.out
rm -f "$port_file"
"$build/quorl-serve" --listen 127.0.0.1:0 --max-span 0 --threads 4 \
  --log "$dir/serve.log" "$dir/out" >"$port_file" 2>"$dir/serve.err" &
server_pid=$!
trap 'kill -TERM "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q port "$port_file" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/.* port \([0-9]*\)$/\1/p' "$port_file")
[ -n "$port" ] || { echo "serve_bench: quorl-serve did not start" >&2; cat "$dir/serve.err" >&2; exit 1; }
base=http://127.0.0.1:$port/hapi
day='dataset=out/sc1/spectra&start=2001-03-02T00:00:00Z&stop=2001-03-03T00:00:00Z'

# best NAME COMMAND...: the best wall time of three runs [s].
best() {
  local best_s=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    local s
    s=$(echo "$t1 - $t0" | bc)
    if [ -z "$best_s" ] || [ "$(echo "$s < $best_s" | bc)" = 1 ]; then best_s=$s; fi
  done
  echo "$best_s"
}

product=$dir/out/sc1/2001-03-02.prod
entries=$(($(stat -c %s "$product") / 1020))
echo "quorl-serve: one simulated day, $entries entries, every spectral parameter"
export_s=$(best "$build/quorl-export" -o "$dir/day.nc" "$product")
binary_s=$(best curl -sf -o /dev/null "$base/data?$day&format=binary")
csv_s=$(best curl -sf -o /dev/null "$base/data?$day&format=csv")
json_s=$(best curl -sf -o /dev/null "$base/data?$day&format=json")
first=$(curl -sf -o /dev/null -w '%{time_starttransfer}' "$base/data?$day&format=binary")
bytes=$(curl -sf "$base/data?$day&format=binary" | wc -c)
printf '  quorl-export (yardstick)  %7.3f s\n' "$export_s"
printf '  binary                    %7.3f s  %6.1f MB/s  speed %.2f x quorl-export (target >= 0.5)\n' \
  "$binary_s" "$(echo "$bytes / $binary_s / 1000000" | bc -l)" \
  "$(echo "$export_s / $binary_s" | bc -l)"
printf '  first byte (binary)       %7.1f ms (target < 50)\n' "$(echo "$first * 1000" | bc -l)"
printf '  csv                       %7.3f s  %.2f x binary (target <= 3)\n' \
  "$csv_s" "$(echo "$csv_s / $binary_s" | bc -l)"
printf '  json                      %7.3f s  %.2f x binary\n' \
  "$json_s" "$(echo "$json_s / $binary_s" | bc -l)"

echo "quorl-serve: 64 clients at once, random day ranges in every format"
python3 "$(dirname "$0")/serve_load.py" "$base" "$server_pid"
printf '  peak memory of the server %7.1f MB (target < 64)\n' \
  "$(echo "$(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status") / 1024" | bc -l)"
kill -TERM "$server_pid"
trap - EXIT
wait "$server_pid"
