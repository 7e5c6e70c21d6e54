#!/usr/bin/env bash
# What --diversity costs: turtles-lab run on the medium configuration, its statistics at every
# generation, without the diversity's columns and with them, on one thread, in alternation so
# that the machine's noise falls on both alike. Prints the CPU time of each (the least of the
# rounds) and their ratio; the budget is a ratio of 1.10.
#
#   bash bench/diversity_cost.sh [BUILD_DIR]        (default build/release; builds nothing)
#
# Environment: SEED (42), GENERATIONS (3000), ROUNDS (3).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
build=$(cd "$build" && pwd)
seed=${SEED:-42}
generations=${GENERATIONS:-3000}
rounds=${ROUNDS:-3}
lab=$build/lab/turtles-lab

die() { echo "diversity_cost.sh: $*" >&2; exit 1; }
[[ -x $lab ]] || die "$lab is missing; build the release preset first"
[[ -x /usr/bin/time ]] || die "GNU time (/usr/bin/time) is needed to measure CPU time"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/configurations.sh"
printf '%s\n' "${config[medium]}" >"$work/input.json"

# The CPU seconds (user and system) of one run with the extra options given.
cpu_of() {
  (cd "$work" && /usr/bin/time -f '%U %S' -o "$work/time" "$lab" run --generations "$generations" \
    --seed "$seed" --threads 1 --stats stats.csv "$@" >/dev/null 2>"$work/stderr") ||
    { cat "$work/stderr" >&2; die "the run failed"; }
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/time"
}

echo "== medium, $generations generations, seed $seed: --stats, and --stats --diversity"
plain=() diverse=()
for ((k = 0; k < rounds; ++k)); do
  plain+=("$(cpu_of)")
  diverse+=("$(cpu_of --diversity)")
done
least() { printf '%s\n' "$@" | sort -g | head -n 1; }
without=$(least "${plain[@]}")
with=$(least "${diverse[@]}")
awk -v a="$without" -v b="$with" 'BEGIN {
  printf "without %.3f s, with %.3f s: ratio %.3f (budget 1.10)\n", a, b, b / a }'
