#!/usr/bin/env bash
# Thread speed-up: runs turtles-lab run on the whole-run benchmark's configurations with
# --threads 1, 2, 3, 4 and 8 (those the machine has), side by side in turns, and prints the wall
# time of each against one thread, with the peak resident memory. Every timed run writes its best
# turtles, which must be the same bytes for every thread count. Then one run for each thread count
# writes statistics, reports and snapshots of the whole population too, which must be the same
# bytes for every count but for the CPU time, or the benchmark fails. (The statistics' census of
# distinct genomes is the recorder's own work, on the calling thread, and is left out of the timed
# runs.)
#
#   bash bench/thread_speedup.sh [BUILD_DIR]   (default build/release; builds nothing)
#
# Environment: SEED (42), CONFIGS (default "example medium large"), THREADS (default "1 2 3 4 8",
# cut to the processors this process may use), REPEATS (3: each keeps its least wall time, the
# run that others on the machine disturbed least).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
build=$(cd "$build" && pwd)
lab=$build/lab/turtles-lab
seed=${SEED:-42}
repeats=${REPEATS:-3}

die() { echo "thread_speedup.sh: $*" >&2; exit 1; }
[[ -x $lab ]] || die "$lab is missing; build the release preset with the companion first"
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is needed to measure wall time and memory"

cores=$(nproc)
threads=()
for n in ${THREADS:-1 2 3 4 8}; do ((n <= cores)) && threads+=("$n"); done
[[ ${threads[0]:-} == 1 ]] || die "the table is set against one thread, so THREADS must start with 1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The whole-run benchmark's configurations, and the generations of each: long enough to time.
source "$root/bench/configurations.sh"
declare -A generations=([example]=20000 [medium]=1000 [large]=100 [wide]=1000)
# The generations whose whole population the recorded runs compare: a few snapshots of each run.
declare -A snapshots=([example]=2000 [medium]=100 [large]=50 [wide]=100)

echo "== turtles-lab run --threads N, seed $seed, least wall time of $repeats runs in turns, $cores processors"
echo
echo "| config | generations | threads | wall s | speed-up | peak MiB |"
echo "|---|---:|---:|---:|---:|---:|"
for name in ${CONFIGS:-example medium large}; do
  [[ -n ${config[$name]+set} ]] || die "unknown configuration $name"
  dir=$work/$name
  mkdir -p "$dir"
  printf '%s\n' "${config[$name]}" >"$dir/input.json"
  for n in "${threads[@]}"; do : >"$dir/wall-$n"; done
  for ((r = 0; r < repeats; ++r)); do
    for n in "${threads[@]}"; do
      (cd "$dir" && /usr/bin/time -f '%e %M' -o "$dir/time" "$lab" run --threads "$n" \
        --generations "${generations[$name]}" --seed "$seed" --best "best-$n.jsonl" \
        >/dev/null 2>"$dir/stderr") || { cat "$dir/stderr" >&2; die "the run of $name on $n threads failed"; }
      tail -n 1 "$dir/time" >>"$dir/wall-$n"
      cmp -s "$dir/best-1.jsonl" "$dir/best-$n.jsonl" || die "$name on $n threads wrote other best turtles than on one"
    done
  done
  for n in "${threads[@]}"; do
    # The population snapshots go straight into their digest: a pipe is written in place.
    (cd "$dir" && "$lab" run --threads "$n" --generations "${generations[$name]}" --seed "$seed" \
      --stats "stats-$n.csv" --reports "reports-$n.txt" --plain --population /dev/stdout \
      --population-every "${snapshots[$name]}" 2>"$dir/stderr" | sha256sum >"$dir/population-$n") ||
      { cat "$dir/stderr" >&2; die "the recorded run of $name on $n threads failed"; }
    # The statistics less their last column, and the reports less their line, of CPU time.
    sed 's/,[^,]*$//' "$dir/stats-$n.csv" >"$dir/rows-$n"
    grep -v '^Computation time' "$dir/reports-$n.txt" >"$dir/text-$n" || true
    for part in rows text population; do
      cmp -s "$dir/$part-1" "$dir/$part-$n" ||
        die "$name on $n threads wrote other $part than on one"
    done
  done
  one=$(sort -n "$dir/wall-1" | head -n 1 | cut -d' ' -f1)
  for n in "${threads[@]}"; do
    read -r wall peak < <(sort -n "$dir/wall-$n" | head -n 1)
    awk -v name="$name" -v g="${generations[$name]}" -v n="$n" -v wall="$wall" -v one="$one" \
      -v peak="$peak" 'BEGIN { printf "| %s | %d | %d | %.2f | %.2f | %.1f |\n", name, g, n, wall, one / wall, peak / 1024 }'
  done
done
