#!/bin/bash
# make bench, the month through Slurm: the simulated month of
# month_bench.sh (BUILD_DIR/bench-month, made by it when missing) run by
# quorl-batch --slurm --wait on a one-node cluster of its own, against
# quorl-batch -j with as many days at once as the node has CPUs.
#
# - The cluster: the one the tests start (tests/support/slurm_cluster),
#   through quorl-test-cluster, with its files in a temporary directory;
#   stopped by its pids when the benchmark ends.
# - Rounds of: quorl-batch -j CORES over the month, then quorl-batch
#   --slurm --wait -j CORES (at most CORES tasks at once), each into a
#   fresh output directory with the disk synced before; the Slurm run's
#   products, standard output and standard error must be those of the -j
#   run. The figure is the median wall time of each, and their ratio.
# - Slurm's own start delay, measured apart with empty jobs: from sbatch of
#   a one-task array to its task running, and from that task's end to the
#   start of a job waiting for it (afterany), as quorl-batch's merge does.
#
# Usage: month_slurm_bench.sh BUILD_DIR   (quorl, quorl-batch and
#        quorl-test-cluster built there). MONTH_ROUNDS sets the rounds
#        (default 3). Needs root (slurmd runs jobs as their users) and
#        Debian's munge slurmctld slurmd slurm-client; without a cluster
#        it is skipped, saying why, unless QUORL_REQUIRE_SERVICES=1.
set -eu
shopt -s inherit_errexit
build=${1:-build}
build=$(cd "$build" && pwd)
month=$build/bench-month
run=$month/slurm-run
batch=$build/quorl-batch
rounds=${MONTH_ROUNDS:-3}
cores=$(nproc)
readonly kDays=30
readonly kProbes=5  # empty jobs timed for the start delay

# now: wall clock [s], from the shell's own clock.
now() { echo "$EPOCHREALTIME"; }
# seconds A B: B - A in seconds.
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# median WORDS...: the median of numbers.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 }
         END { if (NR % 2) print v[(NR + 1) / 2];
               else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Inside the cluster (run again by quorl-test-cluster, SLURM_CONF set).
if [ "${MONTH_SLURM_INSIDE:-}" = 1 ]; then
  # The start delay: empty jobs, each noting when it ran.
  starts="" deps=""
  probe=$run/probe
  for _ in $(seq 1 $kProbes); do
    rm -rf "$probe"
    mkdir -p "$probe"
    t0=$(now)
    id=$(sbatch --parsable --array=0-0 --output=/dev/null \
      --wrap "date +%s.%N > $probe/task" --job-name=probe \
      2>"$probe/err") || {
      cat "$probe/err" >&2
      exit 1
    }
    sbatch --parsable --dependency="afterany:$id" --output=/dev/null \
      --wrap "date +%s.%N > $probe/after" --job-name=probe-after \
      >/dev/null
    until [ -s "$probe/after" ]; do sleep 0.01; done
    task=$(cat "$probe/task")
    starts="$starts $(seconds "$t0" "$task")"
    deps="$deps $(seconds "$task" "$(cat "$probe/after")")"
  done
  rm -rf "$probe"
  # shellcheck disable=SC2086
  echo "$(median $starts) $(median $deps)" >"$run/delay"

  walls=""
  for r in $(seq 1 "$rounds"); do
    rm -rf "$run/slurm-out"
    sync
    t0=$(now)
    status=0
    "$batch" --slurm --wait -j "$cores" "$run/slurm.plan" \
      >"$run/slurm.log" 2>&1 || status=$?
    t1=$(now)
    if [ $status != 0 ]; then
      echo "month_slurm_bench: quorl-batch --slurm --wait ended with status" \
        "$status:" >&2
      tail -20 "$run/slurm.log" >&2
      exit 1
    fi
    walls="$walls $(seconds "$t0" "$t1")"
    echo "round $r: quorl-batch --slurm --wait -j $cores $(seconds "$t0" "$t1") s"
  done
  echo "$walls" >"$run/slurm-walls"
  exit 0
fi

if [ ! -f "$month/stamp" ]; then
  echo "== no month in $month: month_bench.sh makes it"
  bash "$(dirname "$0")/month_bench.sh" "$build"
fi
for program in "$batch" "$build/quorl-test-cluster"; do
  if [ ! -x "$program" ]; then
    echo "month_slurm_bench: $program is not built" >&2
    exit 1
  fi
done

rm -rf "$run"
mkdir -p "$run"
cluster=$(mktemp -d /tmp/quorl-bench-cluster.XXXXXX)
trap 'rm -rf "$run" "$cluster"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for where in local slurm; do
  cat >"$run/$where.plan" <<EOF
# the simulated month of the benchmark
output = $run/$where-out
calibration = $month/month.cal
days = $month/days
quorl = $build/quorl
EOF
done

echo "== $rounds rounds of quorl-batch -j $cores over the month"
local_walls=""
for r in $(seq 1 "$rounds"); do
  rm -rf "$run/local-out"
  sync
  t0=$(now)
  status=0
  "$batch" -j "$cores" "$run/local.plan" >"$run/local.log" 2>&1 || status=$?
  t1=$(now)
  if [ $status != 0 ]; then
    echo "month_slurm_bench: quorl-batch -j $cores ended with status $status:" >&2
    tail -20 "$run/local.log" >&2
    exit 1
  fi
  local_walls="$local_walls $(seconds "$t0" "$t1")"
  echo "round $r: quorl-batch -j $cores $(seconds "$t0" "$t1") s"
done

echo "== on a one-node Slurm cluster ($cores CPUs): the start delay" \
  "($kProbes empty jobs), then $rounds rounds of --slurm --wait"
status=0
MONTH_SLURM_INSIDE=1 "$build/quorl-test-cluster" "$cluster" bash "$0" \
  "$build" || status=$?
# 3: the cluster did not start (quorl-test-cluster said why): the month
# through Slurm is skipped, unless services are required.
if [ $status = 3 ] && [ "${QUORL_REQUIRE_SERVICES:-}" != 1 ]; then
  echo "month_slurm_bench: skipped, no Slurm cluster on this host"
  exit 0
fi
[ $status = 0 ] || exit 1

# The Slurm run's days are the -j run's, byte for byte.
days=0
for f in "$run"/local-out/*.prod; do
  name=${f##*/}
  name=${name%.prod}
  for e in prod stdout stderr; do
    if ! cmp -s "$run/local-out/$name.$e" "$run/slurm-out/$name.$e"; then
      echo "month_slurm_bench: $name.$e of --slurm differs from -j" >&2
      exit 1
    fi
  done
  days=$((days + 1))
done
if [ $days != $kDays ]; then
  echo "month_slurm_bench: $days days of $kDays compared" >&2
  exit 1
fi

read -r start_delay dep_delay <"$run/delay"
# shellcheck disable=SC2086
wall_local=$(median $local_walls)
# shellcheck disable=SC2046
wall_slurm=$(median $(cat "$run/slurm-walls"))
echo
awk -v days=$kDays -v cores="$cores" -v wl="$wall_local" -v ws="$wall_slurm" \
  -v sd="$start_delay" -v dd="$dep_delay" -v rounds="$rounds" '
BEGIN {
  printf "month through Slurm: %d days, products identical to -j %d\n",
         days, cores
  printf "%-48s %10.2f\n", "quorl-batch -j " cores ", wall [s], median", wl
  printf "%-48s %10.2f\n", "quorl-batch --slurm --wait -j " cores \
         ", wall [s], median", ws
  printf "%-48s %10.2f\n", "ratio --slurm / -j", ws / wl
  printf "%-48s %10.2f\n", "Slurm start delay: sbatch to task running [s]", sd
  printf "%-48s %10.2f\n", "Slurm afterany delay: task end to next job [s]", dd
}'
