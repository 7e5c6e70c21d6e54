#!/usr/bin/env bash
# Thread speed-up: runs turtles-lab run on the whole-run benchmark's configurations with
# --threads 1, 2, 3, 4 and 8 (those the machine has), side by side in turns, and prints for each
# thread count the least and the median wall time, the speed-up over one thread (least against
# least, median against median), the total CPU time of the process (every thread's) against one
# thread's the same way, and the peak resident memory. Every timed run writes its best turtles,
# which must be the same bytes for every thread count. Then one run for each thread count
# writes statistics, reports and snapshots of the whole population too, which must be the same
# bytes for every count but for the CPU time, or the benchmark fails. (The statistics' census of
# distinct genomes is the recorder's own work, on the calling thread, and is left out of the timed
# runs.)
#
#   bash bench/thread_speedup.sh [BUILD_DIR]   (default build/release; builds nothing)
#
# Environment: SEED (42), CONFIGS (default "example medium large13"), THREADS (default "1 2 3 4 8",
# cut to the processors this process may use), REPEATS (5: the least is the run that others on
# the machine disturbed least, the median the typical one).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
build=$(cd "$build" && pwd)
lab=$build/lab/turtles-lab
seed=${SEED:-42}
repeats=${REPEATS:-5}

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
declare -A generations=([example]=20000 [medium]=1000 [large]=100 [large13]=100 [wide]=1000)
# The generations whose whole population the recorded runs compare: a few snapshots of each run.
declare -A snapshots=([example]=2000 [medium]=100 [large]=50 [large13]=50 [wide]=100)

echo "== turtles-lab run --threads N, seed $seed, least / median of $repeats runs in turns, $cores processors"
echo
echo "| config | generations | threads | wall s | speed-up | CPU against 1 thread | peak MiB |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for name in ${CONFIGS:-example medium large13}; do
  [[ -n ${config[$name]+set} ]] || die "unknown configuration $name"
  dir=$work/$name
  mkdir -p "$dir"
  printf '%s\n' "${config[$name]}" >"$dir/input.json"
  for n in "${threads[@]}"; do : >"$dir/wall-$n"; done
  for ((r = 0; r < repeats; ++r)); do
    for n in "${threads[@]}"; do
      (cd "$dir" && /usr/bin/time -f '%e %U %S %M' -o "$dir/time" "$lab" run --threads "$n" \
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
  # Each file holds a run a line: wall, user and system seconds, peak KiB.
  for n in "${threads[@]}"; do
    awk -v name="$name" -v g="${generations[$name]}" -v n="$n" '
      function least(a, k,   i, m) { m = a[1]; for (i = 2; i <= k; ++i) if (a[i] < m) m = a[i]; return m }
      function median(a, k,   i, j, t, b) {
        for (i = 1; i <= k; ++i) b[i] = a[i]
        for (i = 2; i <= k; ++i) for (j = i; j > 1 && b[j - 1] > b[j]; --j) { t = b[j]; b[j] = b[j - 1]; b[j - 1] = t }
        return k % 2 ? b[(k + 1) / 2] : (b[k / 2] + b[k / 2 + 1]) / 2
      }
      FNR == 1 { ++file }
      file == 1 { ++k1; wall1[k1] = $1; cpu1[k1] = $2 + $3 }
      file == 2 { ++k; wall[k] = $1; cpu[k] = $2 + $3; if ($4 > peak) peak = $4 }
      END {
        printf "| %s | %d | %d | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.1f |\n", name, g, n,
          least(wall, k), median(wall, k), least(wall1, k1) / least(wall, k),
          median(wall1, k1) / median(wall, k), least(cpu, k) / least(cpu1, k1),
          median(cpu, k) / median(cpu1, k1), peak / 1024
      }' "$dir/wall-1" "$dir/wall-$n"
  done
done
