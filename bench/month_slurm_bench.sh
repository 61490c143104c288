#!/bin/bash
# make bench, the month through Slurm: the simulated month of
# month_bench.sh (BUILD_DIR/bench-month, made by it when missing) run by
# quorl-batch --slurm --wait on a cluster of three nodes of its own,
# against quorl-batch -j with as many days at once as the three nodes have
# CPUs, and the time the batch takes to recover from a node lost whole.
#
# - The cluster: the one the tests start (tests/support/slurm_cluster),
#   through quorl-test-cluster --nodes 3: each slurmd in a network and UTS
#   namespace of its own, this host's CPUs over three for each node, the
#   scheduler and node failure settings docs/batch-slurm.md gives
#   operators; its files in a temporary directory, stopped by its pids
#   when the benchmark ends.
# - Rounds of: quorl-batch -j CORES over the month (CORES: the three
#   nodes' CPUs), then quorl-batch --slurm --wait, each into a fresh output
#   directory with the disk synced before; the Slurm run's products,
#   standard output and standard error must be those of the -j run. The
#   figure is the median wall time of each, and their ratio.
# - Node loss: one more --slurm --wait over the month, the second node
#   killed whole (every process of its namespace, SIGKILL) as soon as it
#   runs a day; the time from the kill to the batch's end, and the whole
#   run's wall time against the median. Its products must be the -j run's
#   too.
# - Slurm's own start delay, measured apart with empty jobs: from sbatch of
#   a one-task array to its task running, and from that task's end to the
#   start of a job waiting for it (afterany), as quorl-batch's merge does.
#
# Usage: month_slurm_bench.sh BUILD_DIR   (quorl, quorl-batch and
#        quorl-test-cluster built there). MONTH_ROUNDS sets the rounds
#        (default 3). Needs root (slurmd runs jobs as their users),
#        Debian's munge slurmctld slurmd slurm-client, iproute2 and
#        util-linux; without a cluster it is skipped, saying why, unless
#        QUORL_REQUIRE_SERVICES=1.
set -eu
shopt -s inherit_errexit
build=${1:-build}
build=$(cd "$build" && pwd)
month=$build/bench-month
run=$month/slurm-run
batch=$build/quorl-batch
rounds=${MONTH_ROUNDS:-3}
readonly kNodes=3
cores=$(($(nproc) / kNodes * kNodes))
[ "$cores" -ge $kNodes ] || cores=$kNodes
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
    "$batch" --slurm --wait "$run/slurm.plan" >"$run/slurm.log" 2>&1 ||
      status=$?
    t1=$(now)
    if [ $status != 0 ]; then
      echo "month_slurm_bench: quorl-batch --slurm --wait ended with" \
        "status $status:" >&2
      tail -20 "$run/slurm.log" >&2
      exit 1
    fi
    walls="$walls $(seconds "$t0" "$t1")"
    echo "round $r: quorl-batch --slurm --wait $(seconds "$t0" "$t1") s"
  done
  echo "$walls" >"$run/slurm-walls"

  # Node loss: the second node killed whole once it runs a day.
  read -r lost netns < <(sed -n 2p <<<"$QUORL_TEST_CLUSTER_NODES")
  rm -rf "$run/lost-out"
  sync
  t0=$(now)
  "$batch" --slurm --wait "$run/lost.plan" >"$run/lost.log" 2>&1 &
  pid=$!
  until [ -n "$(squeue -h -t R -w "$lost" -o %i 2>/dev/null)" ]; do
    if ! kill -0 $pid 2>/dev/null; then
      echo "month_slurm_bench: the month ended before $lost ran a day" >&2
      exit 1
    fi
    sleep 0.01
  done
  # Not in the middle of a login shell slurmd runs for a task's
  # environment (su - USER): its files live outside the node (root's
  # pyenv rehash lock here). slurmd stopped first starts no new one.
  for p in $(ip netns pids "$netns"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = slurmd ] && kill -STOP "$p"
  done
  for _ in $(seq 1 1000); do
    su_left=
    for p in $(ip netns pids "$netns"); do
      # An su that has ended (Z, its parent slurmd stopped) holds nothing.
      { read -r _ comm state _ <"/proc/$p/stat"; } 2>/dev/null || continue
      [ "$comm" = "(su)" ] && [ "$state" != Z ] && su_left=1
    done
    [ -z "$su_left" ] && break
    sleep 0.005
  done
  # Every process of the node's namespace, again until none is left (one
  # forked after a listing escapes its kill); one may end by itself first.
  for _ in $(seq 1 100); do
    pids=$(ip netns pids "$netns")
    [ -n "$pids" ] || break
    for p in $pids; do kill -9 "$p" 2>/dev/null || true; done
    sleep 0.01
  done
  tk=$(now)
  status=0
  wait $pid || status=$?
  t1=$(now)
  if [ $status != 0 ]; then
    echo "month_slurm_bench: quorl-batch --slurm --wait with $lost lost" \
      "ended with status $status:" >&2
    tail -20 "$run/lost.log" >&2
    exit 1
  fi
  echo "$(seconds "$t0" "$tk") $(seconds "$tk" "$t1") $(seconds "$t0" "$t1")" \
    >"$run/lost-times"
  echo "node loss: $lost killed $(seconds "$t0" "$tk") s in, the batch" \
    "ended $(seconds "$tk" "$t1") s later"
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
for where in local slurm lost; do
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

echo "== on a Slurm cluster of $kNodes nodes ($cores CPUs): the start" \
  "delay ($kProbes empty jobs), $rounds rounds of --slurm --wait, then one" \
  "with a node lost"
status=0
MONTH_SLURM_INSIDE=1 "$build/quorl-test-cluster" --nodes $kNodes "$cluster" \
  bash "$0" "$build" || status=$?
# 3: the cluster did not start (quorl-test-cluster said why): the month
# through Slurm is skipped, unless services are required.
if [ $status = 3 ] && [ "${QUORL_REQUIRE_SERVICES:-}" != 1 ]; then
  echo "month_slurm_bench: skipped, no Slurm cluster on this host"
  exit 0
fi
[ $status = 0 ] || exit 1

# The Slurm runs' days are the -j run's, byte for byte.
for where in slurm lost; do
  days=0
  for f in "$run"/local-out/*.prod; do
    name=${f##*/}
    name=${name%.prod}
    for e in prod stdout stderr; do
      if ! cmp -s "$run/local-out/$name.$e" "$run/$where-out/$name.$e"; then
        echo "month_slurm_bench: $name.$e of --slurm ($where) differs" \
          "from -j" >&2
        exit 1
      fi
    done
    days=$((days + 1))
  done
  if [ $days != $kDays ]; then
    echo "month_slurm_bench: $days days of $kDays compared ($where)" >&2
    exit 1
  fi
done

read -r start_delay dep_delay <"$run/delay"
read -r kill_at recovery lost_wall <"$run/lost-times"
# shellcheck disable=SC2086
wall_local=$(median $local_walls)
# shellcheck disable=SC2046
wall_slurm=$(median $(cat "$run/slurm-walls"))
echo
awk -v days=$kDays -v cores="$cores" -v wl="$wall_local" -v ws="$wall_slurm" \
  -v sd="$start_delay" -v dd="$dep_delay" -v nodes=$kNodes \
  -v ka="$kill_at" -v rec="$recovery" -v lw="$lost_wall" '
BEGIN {
  printf "month through Slurm: %d days on %d nodes of %d CPUs, products " \
         "identical to -j %d\n", days, nodes, cores / nodes, cores
  printf "%-52s %10.2f\n", "quorl-batch -j " cores ", wall [s], median", wl
  printf "%-52s %10.2f\n", "quorl-batch --slurm --wait, wall [s], median", ws
  printf "%-52s %10.2f\n", "ratio --slurm / -j", ws / wl
  printf "%-52s %10.2f\n", "Slurm start delay: sbatch to task running [s]", sd
  printf "%-52s %10.2f\n", "Slurm afterany delay: task end to next job [s]", dd
  printf "%-52s %10.2f\n", "node lost: killed after [s]", ka
  printf "%-52s %10.2f\n", "node lost: from the kill to the end of the batch [s]", rec
  printf "%-52s %10.2f\n", "node lost: wall [s] over the median of the rounds", lw - ws
}'
