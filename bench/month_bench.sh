#!/bin/bash
# make bench, the month: quorl-batch over a simulated month of telemetry.
#
# - The month: 30 simulated days from 2001-03-01 (about 84,000 FFT packets
#   each, through the simulated calibration), the odd days as packet
#   archives, the even days as housekeeping, science and spacecraft
#   housekeeping files. It is made once under BUILD_DIR/bench-month/ and
#   made again only when it is missing or quorl-sim changed (the SHA-256 of
#   the binary is kept beside it).
# - quorl-sim: seconds for one simulated day with every file written.
# - Rounds (MONTH_ROUNDS, 5 unless set), each running every yardstick just
#   before the batch measured against it, so that the machine's load
#   moves both alike; the figures are the medians of the rounds' ratios,
#   with the load average (1 minute) before and after the rounds:
#   - each day run alone by quorl with quorl-batch's options and its
#     product to a file, the wall times (from just before quorl starts to
#     just after it ends) summed; then quorl-batch -j 1 over the month,
#     whose products, standard output and standard error must be those of
#     the days run alone. The ratio is the batch's wall time over that
#     sum. The batch syncs each day's files to disk before it records the
#     day; the days alone do not.
#   - quorl-batch -j 1 again with fsync and fdatasync made no-ops
#     (bench/no_sync.cc preloaded; a measurement only): the batch's own
#     work without its waits for the disk, against the same days alone.
#   - N quorl processes at once over the month followed by one sync, then
#     quorl-batch -j N, for N = 4 and N = one per core.
# - CPU time (perf stat's task-clock, of every process the run started) of
#   the days run alone one after another and of quorl-batch -j 1, and where
#   the batch's rest goes: the SHA-256 of the inputs and products, the page.
# - quorl-batch --check of ten years: a plan of 3,650 days, each a link to
#   one of the month's archive days (several runs).
#
# Usage: month_bench.sh BUILD_DIR   (quorl, quorl-sim and quorl-batch built
#        there, and bench/libquorl-no-sync.so: make bench-month builds
#        it). MONTH_ROUNDS sets the rounds (default 5).
set -eu
shopt -s inherit_errexit
build=${1:-build}
build=$(cd "$build" && pwd)
sim=$build/quorl-sim
quorl=$build/quorl
batch=$build/quorl-batch
month=$build/bench-month
rounds=${MONTH_ROUNDS:-5}
no_sync=$build/bench/libquorl-no-sync.so
cores=$(nproc)
makers=4  # days simulated at the same time
readonly kDays=30
readonly kRecipe="month 1: 2001-03-01 + 30 days, odd arx, even hk/sci/schk"

if ! command -v hyperfine >/dev/null 2>&1; then
  echo "the month benchmark needs hyperfine. Run:" >&2
  echo "  sudo apt-get install -y hyperfine" >&2
  exit 1
fi
if [ ! -f "$no_sync" ]; then
  echo "the month benchmark needs $no_sync. Run:" >&2
  echo "  cmake --build $build --target quorl-no-sync" >&2
  exit 1
fi
if ! command -v perf >/dev/null 2>&1; then
  echo "the month benchmark needs perf for its CPU times. Run:" >&2
  echo "  sudo apt-get install -y linux-perf" >&2
  exit 1
fi

# now: wall clock [ns].
now() { date +%s%N; }
# seconds A B: B - A [ns] in seconds.
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }

# day_name N: the name of day N (1-30).
day_name() { printf '2001-03-%02d' "$1"; }

# make_day N DIR: simulates day N into DIR, archive on odd days,
# housekeeping and science on even days.
make_day() {
  local name files
  name=$(day_name "$1")
  if [ $(($1 % 2)) = 1 ]; then
    files=(--arx "$2/days/$name.arx")
  else
    files=(--hk "$2/days/$name.hk" --sci "$2/days/$name.sci"
      --schk "$2/days/$name.schk")
  fi
  "$sim" "${files[@]}" --cal "$2/cal/$name.cal" --start "${name}T00:00:00" \
    --duration 86400 --wave 8:12:1e-4:right --seed "$1" >/dev/null
}

# The month, made again unless its stamp names this quorl-sim and recipe.
stamp="$(sha256sum <"$sim" | cut -c1-64) $kRecipe"
if [ ! -f "$month/stamp" ] || [ "$(cat "$month/stamp")" != "$stamp" ]; then
  echo "== making the month ($kDays simulated days) in $month"
  t0=$(now)
  rm -rf "$month" "$month.new"
  mkdir -p "$month.new/days" "$month.new/cal"
  pids=()
  for n in $(seq 1 $kDays); do
    make_day "$n" "$month.new" &
    pids+=($!)
    if [ ${#pids[@]} -ge $makers ]; then
      wait "${pids[0]}"
      pids=("${pids[@]:1}")
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  for n in $(seq 2 $kDays); do
    if ! cmp -s "$month.new/cal/$(day_name 1).cal" \
      "$month.new/cal/$(day_name "$n").cal"; then
      echo "month_bench: the calibration of day $n differs from day 1's" >&2
      exit 1
    fi
  done
  mv "$month.new/cal/$(day_name 1).cal" "$month.new/month.cal"
  rm -rf "$month.new/cal"
  echo "$stamp" >"$month.new/stamp"
  mv "$month.new" "$month"
  echo "made in $(seconds "$t0" "$(now)") s, $makers days at a time"
else
  echo "== the month ($kDays simulated days) kept in $month"
fi
input_bytes=$(cat "$month"/days/* | wc -c)

run=$month/run
rm -rf "$run"
mkdir -p "$run"
trap 'rm -rf "$run"' EXIT INT TERM
cat >"$run/month.plan" <<EOF
# the simulated month of the benchmark
output = $run/out
calibration = $month/month.cal
days = $month/days
quorl = $quorl
EOF

echo "== quorl-sim, one simulated day, every file (3 runs)"
mkdir -p "$run/sim"
hyperfine --style none --runs 3 --export-csv "$run/sim.csv" \
  "$sim --arx $run/sim/arx --hk $run/sim/hk --sci $run/sim/sci \
--schk $run/sim/schk --cal $run/sim/cal --duration 86400 \
--wave 8:12:1e-4:right --seed 1" >/dev/null
sim_day=$(awk -F, 'NR == 2 { print $4 }' "$run/sim.csv")  # median [s]
rm -rf "$run/sim"

# singles OUT: runs every day alone as quorl-batch does, products in OUT;
# prints "summed_wall_seconds packets_output".
singles() {
  local n name args t0 t1 total=0 packets=0 p
  mkdir -p "$1"
  for n in $(seq 1 $kDays); do
    name=$(day_name "$n")
    if [ -f "$month/days/$name.arx" ]; then
      args=(-d "$month/days/$name.arx")
    else
      args=(-h "$month/days/$name.hk" -n "$month/days/$name.sci"
        -p "$month/days/$name.schk")
    fi
    # The clock is read by the shell itself, so that the run's time holds
    # no fork of a clock program.
    t0=$EPOCHREALTIME
    "$quorl" "${args[@]}" -c "$month/month.cal" -o "$1/$name.prod" -v 112 \
      >"$1/$name.stdout" 2>"$1/$name.stderr" </dev/null
    t1=$EPOCHREALTIME
    total=$((total + (10#${t1/[.,]/} - 10#${t0/[.,]/}) * 1000))
    p=$(sed -n 's/^Finished processing, \([0-9]*\) packets output.*/\1/p' \
      "$1/$name.stdout")
    packets=$((packets + p))
  done
  echo "$(seconds 0 $total) $packets"
}

# median WORDS...: the median of numbers.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 }
         END { if (NR % 2) print v[(NR + 1) / 2];
               else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# day.sh N OUT: day N run alone by quorl as quorl-batch runs it, its
# product and messages in OUT.
cat >"$run/day.sh" <<EOF
#!/bin/bash
name=\$(printf '2001-03-%02d' "\$1")
if [ -f "$month/days/\$name.arx" ]; then
  args=(-d "$month/days/\$name.arx")
else
  args=(-h "$month/days/\$name.hk" -n "$month/days/\$name.sci"
    -p "$month/days/\$name.schk")
fi
exec "$quorl" "\${args[@]}" -c "$month/month.cal" -o "\$2/\$name.prod" \\
  -v 112 >"\$2/\$name.stdout" 2>"\$2/\$name.stderr" </dev/null
EOF
chmod +x "$run/day.sh"

# cpu_of FILE COMMAND...: runs COMMAND under perf stat; the CPU time [s] of
# it and of every process it started into FILE.
cpu_of() {
  local out=$1
  shift
  perf stat -x, -e task-clock -o "$out.perf" "$@" >/dev/null 2>&1
  awk -F, '$3 == "task-clock" { printf "%.3f", $1 / 1000 }' "$out.perf" >"$out"
}

# at_once N OUT: the month's days run by N quorl processes at once, then
# one sync; prints the wall time [s].
at_once() {
  local t0
  mkdir -p "$2"
  t0=$(now)
  seq 1 $kDays | xargs -P "$1" -I{} "$run/day.sh" {} "$2"
  sync
  seconds "$t0" "$(now)"
}

# load: the load average of the last minute.
load() { cut -d' ' -f1 /proc/loadavg; }

# batch_wall N [PRELOAD]: quorl-batch -j N over the month into a new
# output directory (with the library PRELOAD preloaded); prints the wall
# time [s].
batch_wall() {
  local t0 t1 status=0
  rm -rf "$run/out"
  sync
  t0=$(now)
  LD_PRELOAD=${2:-} "$batch" -j "$1" "$run/month.plan" \
    >"$run/batch-$1.log" 2>&1 || status=$?
  t1=$(now)
  if [ $status != 0 ]; then
    echo "month_bench: quorl-batch -j $1 ended with status $status:" >&2
    tail -20 "$run/batch-$1.log" >&2
    exit 1
  fi
  seconds "$t0" "$t1"
}

# ratio A B: B / A to three places.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b / a }'; }

# Every round runs each yardstick just before the batch it measures, so
# that a change of the machine's load between rounds moves both alike:
# the days alone, quorl-batch -j 1 (and again with no-op syncs),
# 4 quorl at once and a sync, quorl-batch -j 4, as many at once as cores
# and a sync, quorl-batch -j with as many. The figures are the medians of
# the rounds' ratios.
echo "== $rounds rounds, each: the days alone, quorl-batch -j 1, then for" \
  "N = 4 and $cores: N quorl at once and one sync, quorl-batch -j N"
for r in $(seq 1 "$rounds"); do
  load0=$(load)
  read -r alone packets <<<"$(singles "$run/alone")"
  # The products of the days alone reach the disk before anything else
  # runs, so that no later run waits for them.
  sync
  wall=$(batch_wall 1)
  # The batch's days are the days run alone, byte for byte.
  for n in $(seq 1 $kDays); do
    for f in prod stdout stderr; do
      if ! cmp -s "$run/alone/$(day_name "$n").$f" \
        "$run/out/$(day_name "$n").$f"; then
        echo "month_bench: $(day_name "$n").$f of quorl-batch differs" \
          "from the day run alone" >&2
        exit 1
      fi
    done
  done
  rm -rf "$run/alone"
  unsynced=$(batch_wall 1 "$no_sync")
  line=$(printf 'round %d: alone %s s, -j 1 %s s (%s), without syncs %s s (%s)' \
    "$r" "$alone" "$wall" "$(ratio "$alone" "$wall")" "$unsynced" \
    "$(ratio "$alone" "$unsynced")")
  ratios="${ratios:-} $(ratio "$alone" "$wall")"
  unsynced_ratios="${unsynced_ratios:-} $(ratio "$alone" "$unsynced")"
  walls1="${walls1:-} $wall"
  alones="${alones:-} $alone"
  for n in 4 "$cores"; do
    rm -rf "$run/par" "$run/out"
    sync
    par=$(at_once "$n" "$run/par")
    rm -rf "$run/par"
    wall=$(batch_wall "$n")
    line="$line, $n at once + sync $par s, -j $n $wall s ($(ratio "$par" "$wall"))"
    eval "par_ratios_$n=\"\${par_ratios_$n:-} $(ratio "$par" "$wall")\""
  done
  load1=$(load)
  loads0="${loads0:-} $load0"
  loads1="${loads1:-} $load1"
  echo "$line; load $load0 before, $load1 after"
done
# shellcheck disable=SC2086
ratio=$(median $ratios)
# shellcheck disable=SC2086
unsynced_ratio=$(median $unsynced_ratios)
# shellcheck disable=SC2086
wall1=$(median $walls1)
# shellcheck disable=SC2086
alone=$(median $alones)
par_report=""
for n in 4 "$cores"; do
  eval "rs=\$par_ratios_$n"
  # shellcheck disable=SC2086,SC2154
  par_report="$par_report $n $(median $rs)"
done
# range WORDS...: "LOW-HIGH" of numbers.
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 }
  END { print lo "-" hi }'; }
# shellcheck disable=SC2086
load_before=$(range $loads0)
# shellcheck disable=SC2086
load_after=$(range $loads1)

echo "== CPU: the days alone against quorl-batch -j 1, and where the rest goes"
rm -rf "$run/out" "$run/alone"
mkdir -p "$run/alone"
cpu_of "$run/cpu-alone" bash -c "for n in \$(seq 1 $kDays); do
  '$run/day.sh' \$n '$run/alone'; done"
rm -rf "$run/alone"
cpu_of "$run/cpu-batch" "$batch" -j 1 "$run/month.plan"
# What the batch adds, each alone: the SHA-256 of the inputs and the
# products (the same library), and the page.
cpu_of "$run/cpu-sums" openssl dgst -sha256 "$month"/days/* "$run"/out/*.prod
cpu_of "$run/cpu-page" "$build/quorl-batch-page" --plan "$run/month.plan" \
  "$run/out" "$run/out/.quorl-batch/days"
cpu_alone=$(cat "$run/cpu-alone")
cpu_batch=$(cat "$run/cpu-batch")
cpu_sums=$(cat "$run/cpu-sums")
cpu_page=$(cat "$run/cpu-page")

echo "== quorl-batch -j $cores (3 runs)"
hyperfine --style none --runs 3 --prepare "rm -rf $run/out" \
  --export-csv "$run/all.csv" "$batch -j $cores $run/month.plan" >/dev/null
wall_all=$(awk -F, 'NR == 2 { print $4 }' "$run/all.csv")  # median [s]

echo "== restart with every day done (1 warm-up, 5 runs)"
hyperfine --style none --warmup 1 --runs 5 --export-csv "$run/restart.csv" \
  "$batch -j $cores $run/month.plan" >/dev/null
# The median wall time and the mean CPU time [s].
read -r restart restart_cpu <<<"$(awk -F, 'NR == 2 { print $4, $5 + $6 }' \
  "$run/restart.csv")"
"$batch" -j "$cores" "$run/month.plan" >"$run/restart.log" 2>&1
skipped=$(grep -c 'done before, skipped' "$run/restart.log" || true)

echo "== quorl-batch --check of ten years (3,650 days of links; 1 warm-up, 3 runs)"
decade=$run/decade
mkdir -p "$decade/days"
arx=("$month"/days/*.arx)
for y in $(seq 2001 2010); do
  mkdir -p "$decade/days/$y"
  for d in $(seq -w 1 365); do
    ln -s "${arx[$((10#$d % ${#arx[@]}))]}" "$decade/days/$y/$d.arx"
  done
done
printf '%s\n' "# ten years of links to the month's archive days" \
  "output = $decade/out" "calibration = $month/month.cal" \
  "days = $decade/days" "quorl = $quorl" >"$decade/decade.plan"
planned=$("$batch" --check "$decade/decade.plan" | grep -c ': would run' || true)
hyperfine --style none --warmup 1 --runs 3 --export-csv "$run/check.csv" \
  "$batch --check $decade/decade.plan" >/dev/null
check=$(awk -F, 'NR == 2 { print $4 }' "$run/check.csv")  # median [s]

echo
awk -v days=$kDays -v packets="$packets" -v bytes="$input_bytes" \
  -v sim="$sim_day" -v alone="$alone" -v w1="$wall1" -v wa="$wall_all" \
  -v ratio="$ratio" -v rs="$restart" -v rc="$restart_cpu" -v cores="$cores" \
  -v skipped="$skipped" -v check="$check" -v planned="$planned" \
  -v par="$par_report" -v ca="$cpu_alone" -v cb="$cpu_batch" \
  -v cs="$cpu_sums" -v cp="$cpu_page" -v ur="$unsynced_ratio" \
  -v rounds="$rounds" -v l0="$load_before" -v l1="$load_after" '
function verdict(ok) { return ok ? "met" : "NOT MET" }
BEGIN {
  printf "month: %d days (15 archive, 15 housekeeping/science), %d packets, %.0f MB\n",
         days, packets, bytes / 1e6
  printf "%-44s %10.2f   < 3 (%s)\n", "quorl-sim, seconds per simulated day",
         sim, verdict(sim < 3)
  printf "%-44s %10.2f\n", "days run alone, summed wall time [s]", alone
  printf "%-44s %10.2f\n", "quorl-batch -j 1, wall time [s]", w1
  printf "medians of %d rounds; load average %s before, %s after\n",
         rounds, l0, l1
  printf "%-44s %10.3f   <= 1.10 (%s)\n",
         "overhead ratio (-j 1 / days alone, median)", ratio,
         verdict(ratio <= 1.10)
  printf "%-44s %10.3f   (the batch without its waits for the disk)\n",
         "-j 1 with no-op syncs / days alone", ur
  n = split(par, f, " ")
  for (i = 1; i < n; i += 2)
    printf "%-44s %10.3f   <= 1.15 (%s)\n",
           "-j " f[i] " / " f[i] " quorl at once + sync", f[i + 1],
           verdict(f[i + 1] <= 1.15)
  printf "%-44s %10.0f\n", "aggregate packets/s, 1 job", packets / w1
  printf "%-44s %10.0f\n", "aggregate packets/s, " cores " jobs", packets / wa
  printf "%-44s %10.2f\n", "quorl-batch -j " cores ", wall time [s]", wa
  printf "%-44s %10.3f   < 0.2 (%s)\n", "restart, every day done, wall [s]", rs,
         verdict(rs < 0.2)
  printf "%-44s %10.3f\n", "restart, every day done, CPU [s]", rc
  printf "%-44s %10d   of %d\n", "restart, days skipped as done", skipped,
         days
  printf "%-44s %10.3f   < 2 (%s)\n", "--check of 3,650 days, wall [s]", check,
         verdict(check < 2)
  printf "%-44s %10d   of 3650\n", "--check, days that would run", planned
  printf "%-44s %10.2f\n", "CPU of the days alone [s]", ca
  printf "%-44s %10.2f   (%.3f of the days alone)\n",
         "CPU of quorl-batch -j 1 [s]", cb, cb / ca
  printf "%-44s %10.2f\n", "  SHA-256 of inputs and products, alone", cs
  printf "%-44s %10.2f\n", "  the page, alone", cp
  printf "%-44s %10.2f\n", "  the rest (pipe copy, counts, syncs, forks)",
         cb - ca - cs - cp
}'
