#!/usr/bin/env bash
# Peak memory per lifetime: runs the real program to its first report on two configurations
# whose runs are as long as their lifetime, and prints the peak resident memory of each run.
#   loop: size 1, a population of 10 four-bit genomes; some loop forever rewriting their genome,
#         so a run writes about once a step and stays on the start cell.
#   walk: size 10, a population of 30; three genomes (with seed 2) step down and up forever, so
#         their walks are as long as the lifetime.
# A run's memory should grow with its walk alone: the loop's stays flat at any lifetime, the
# walk's grows by 8 bytes a step for each of the three walkers.
#
#   bash bench/peak_memory.sh [BUILD_DIR]      (default build/release; builds nothing)
#
# Environment: LIFETIMES (default "100000 1000000 10000000 100000000").
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
build=$(cd "$build" && pwd)
lifetimes=${LIFETIMES:-100000 1000000 10000000 100000000}

die() { echo "peak_memory.sh: $*" >&2; exit 1; }
[[ -x $build/turtles ]] || die "$build/turtles is missing; build the release preset first"
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is needed to measure peak memory"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs configuration $1 with lifetime $2 and seed $3 to its first report; prints the peak in MiB.
peak_mib() {
  local dir=$work/$1-$2
  mkdir -p "$dir"
  case $1 in
    loop) printf '{"size": 1, "treasure_count": 0, "lifetime": %s, "population": 10, "instruction_set": "anybit", "bits": 4}\n' "$2" ;;
    walk) printf '{"size": 10, "treasure_count": 0, "lifetime": %s, "population": 30, "instruction_set": "anybit", "bits": 4}\n' "$2" ;;
  esac >"$dir/input.json"
  (cd "$dir" && /usr/bin/time -f '%M' -o "$dir/time" "$build/turtles" "$3" </dev/null \
    >/dev/null 2>"$dir/stderr") || true
  grep -q 'EOF reached' "$dir/stderr" || { cat "$dir/stderr" >&2; die "the run in $dir did not reach its report"; }
  awk '{ printf "%.1f", $1 / 1024 }' < <(tail -n 1 "$dir/time")
}

printf '%-12s %14s %14s %16s\n' lifetime "loop MiB" "walk MiB" "walks need MiB"
for lifetime in $lifetimes; do
  # Three walks of lifetime + 1 entries, 8 bytes each.
  need=$(awk -v l="$lifetime" 'BEGIN { printf "%.1f", 3 * (l + 1) * 8 / 1048576 }')
  printf '%-12s %14s %14s %16s\n' "$lifetime" "$(peak_mib loop "$lifetime" 1)" \
    "$(peak_mib walk "$lifetime" 2)" "$need"
done
