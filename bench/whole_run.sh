#!/usr/bin/env bash
# Whole-run benchmark: runs the real program on a few configurations with a fixed seed and a
# bounded standard input, and sets its CPU time per generation against a floor: the work the
# run's output requires (counted by turtles_work for the same seed, configuration and
# generations) times the unit costs that turtles_bench measures in this same run.
#
#   bash bench/whole_run.sh [BUILD_DIR]        (default build/release; builds nothing)
#
# Environment: SEED (42), CONFIGS (names to run, default "example medium large"), REPORTS
# (newlines for every configuration instead of its own count; K newlines give K + 1 reports,
# generations 0 … 500K), MIN_TIME (0.1, seconds per micro-benchmark repetition).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
build=$(cd "$build" && pwd)
seed=${SEED:-42}
selected=${CONFIGS:-example medium large}
min_time=${MIN_TIME:-0.1}

die() { echo "whole_run.sh: $*" >&2; exit 1; }
for tool in turtles turtles_bench turtles_work; do
  [[ -x $build/$tool ]] || die "$build/$tool is missing; build the release preset first"
done
command -v python3 >/dev/null || die "python3 is needed to read the benchmark output"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name, newlines (K), configuration. Each runs to the report of generation 500K, then meets the
# end of input.
declare -A newlines config
newlines[example]=40
config[example]=$(cat "$root/input.json")
newlines[medium]=2
config[medium]='{"size": 100, "treasure_count": 50, "lifetime": 2000, "population": 1000, "instruction_set": "anybit", "bits": 12}'
# What a user tries after the example: a bigger map and population, a 16-bit genome.
newlines[large]=1
config[large]='{"size": 300, "treasure_count": 200, "lifetime": 10000, "population": 5000, "instruction_set": "anybit", "bits": 16}'

names=()
bench_configs=()
mkdir -p "$work/configs"
for name in $selected; do
  [[ -n ${config[$name]+set} ]] || die "unknown configuration $name"
  names+=("$name")
  printf '%s\n' "${config[$name]}" >"$work/configs/$name.json"
  bench_configs+=("--config=$work/configs/$name.json")
done

echo "== unit costs (turtles_bench, seed $seed, min time $min_time s, best of 3)"
"$build/turtles_bench" "${bench_configs[@]}" --seed="$seed" \
  --benchmark_filter='^(BM_Next|BM_RandInt/.*|BM_RandFixed100|BM_RandRange/.*|BM_BoundedDraw/.*|BM_RandFloat|Run/.*|RunAndScore/.*|Interpret/.*)$' \
  --benchmark_min_time="$min_time" --benchmark_repetitions=3 \
  --benchmark_out="$work/bench.json" --benchmark_out_format=json >"$work/bench.txt" 2>&1 ||
  { cat "$work/bench.txt" >&2; die "turtles_bench failed"; }

# Runs the program in $1 with $2 newlines on standard input; writes "cpu_seconds peak_kib" to
# $1/measure (peak "nan" where it cannot be known).
measure() {
  local dir=$1 count=$2
  : >"$dir/stdin"
  for ((k = 0; k < count; ++k)); do echo >>"$dir/stdin"; done
  if [[ -x /usr/bin/time ]]; then
    (cd "$dir" && /usr/bin/time -f '%U %S %M' -o "$dir/time" \
      "$build/turtles" "$seed" <"$dir/stdin" >/dev/null 2>"$dir/stderr") || true
    # GNU time puts "Command exited with non-zero status 1" before its own line.
    tail -n 1 "$dir/time" | awk '{ printf "%.3f %s\n", $1 + $2, $3 }' >"$dir/measure"
  else
    # Only the CPU time is known here: the shell's record of its finished children.
    (cd "$dir" && { "$build/turtles" "$seed" <"$dir/stdin" >/dev/null 2>"$dir/stderr" || true; } &&
      times) | tail -n 1 | awk '{
        split($1, u, /[ms]/); split($2, s, /[ms]/)
        printf "%.3f nan\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' >"$dir/measure"
  fi
  grep -q 'EOF reached' "$dir/stderr" || { cat "$dir/stderr" >&2; die "the run in $dir did not end at the end of input"; }
}

# The memory of the program itself: the smallest configuration, to its first report.
mkdir -p "$work/baseline"
printf '%s\n' '{"size": 1, "treasure_count": 0, "lifetime": 0, "population": 1, "instruction_set": "anybit", "bits": 4}' \
  >"$work/baseline/input.json"
measure "$work/baseline" 0

for name in "${names[@]}"; do
  count=${REPORTS:-${newlines[$name]}}
  dir=$work/$name
  mkdir -p "$dir"
  cp "$work/configs/$name.json" "$dir/input.json"
  echo "== $name: the program to the report of generation $((500 * count)), seed $seed"
  measure "$dir" "$count"
  "$build/turtles_work" --json --stop-at-report "$work/configs/$name.json" "$seed" \
    "$((500 * count))" >"$dir/work.json"
  echo "   cpu_seconds peak_kib: $(cat "$dir/measure")"
  echo "   work: $(cat "$dir/work.json")"
done

# The lab against the program: the same seed, configuration and generations 0 … 500K, the lab
# writing its statistics row for every generation (--every 1). The two run in turns, LAB_REPEATS
# times each, and each keeps its least CPU time: the machine is shared, and the least is the run
# that others disturbed least.
lab=$build/lab/turtles-lab
lab_names=()
if [[ -x $lab ]]; then
  # Runs "$@" in directory $1 with standard input from $2; prints its user + sys CPU seconds.
  cpu_seconds() {
    local dir=$1 input=$2
    shift 2
    if [[ -x /usr/bin/time ]]; then
      (cd "$dir" && /usr/bin/time -f '%U %S' -o "$dir/time" "$@" <"$input" >/dev/null 2>"$dir/stderr") || true
      tail -n 1 "$dir/time" | awk '{ printf "%.3f\n", $1 + $2 }'
    else
      (cd "$dir" && { "$@" <"$input" >/dev/null 2>"$dir/stderr" || true; } && times) | tail -n 1 | awk '{
        split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.3f\n", u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
    fi
  }
  for name in ${LAB_CONFIGS:-medium}; do
    [[ -n ${config[$name]+set} ]] || die "unknown configuration $name"
    count=${REPORTS:-${newlines[$name]}}
    dir=$work/lab-$name
    mkdir -p "$dir"
    printf '%s\n' "${config[$name]}" >"$dir/input.json"
    : >"$dir/stdin"
    for ((k = 0; k < count; ++k)); do echo >>"$dir/stdin"; done
    echo "== $name: turtles-lab run --every 1 against turtles, generations 0 … $((500 * count)), best of ${LAB_REPEATS:-3}"
    : >"$dir/turtles.cpu"
    : >"$dir/lab.cpu"
    for ((r = 0; r < ${LAB_REPEATS:-3}; ++r)); do
      cpu_seconds "$dir" "$dir/stdin" "$build/turtles" "$seed" >>"$dir/turtles.cpu"
      grep -q 'EOF reached' "$dir/stderr" || { cat "$dir/stderr" >&2; die "turtles in $dir did not end at the end of input"; }
      cpu_seconds "$dir" /dev/null "$lab" run --generations "$((500 * count + 1))" --seed "$seed" \
        --stats stats.csv --every 1 >>"$dir/lab.cpu"
      [[ -s $dir/stats.csv && ! -s $dir/stderr ]] || { cat "$dir/stderr" >&2; die "turtles-lab failed in $dir"; }
    done
    echo "$((500 * count + 1))" >"$dir/generations"
    lab_names+=("$name")
  done
else
  echo "== $lab is missing (TURTLES_BUILD_LAB off): no lab comparison"
fi

python3 - "$work" "${names[@]}" -- "${lab_names[@]}" <<'EOF'
import json, math, sys

work, rest = sys.argv[1], sys.argv[2:]
names, lab_names = rest[: rest.index("--")], rest[rest.index("--") + 1 :]

# The best of the repetitions of each benchmark, in nanoseconds per item.
cost = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("run_type") != "iteration" or "items_per_second" not in b:
        continue
    ns = 1e9 / b["items_per_second"]
    cost[b["name"]] = min(ns, cost.get(b["name"], math.inf))

def unit(*candidates):
    found = [cost[c] for c in candidates if c in cost]
    if not found:
        sys.exit("whole_run.sh: no benchmark among " + ", ".join(candidates))
    return min(found)

print()
print("Unit costs, ns per item (per word, draw, gene or executed instruction), best of 3:")
print()
for name, ns in cost.items():
    print(f"    {name:<24} {ns:8.3f}")

baseline = float(open(f"{work}/baseline/measure").read().split()[1])

rows, parts = [], []
for name in names:
    w = json.load(open(f"{work}/{name}/work.json"))
    cpu, peak = open(f"{work}/{name}/measure").read().split()
    cpu, peak = float(cpu), float(peak)
    bits = w["bits"]
    # The cheapest way the library has of making each draw.
    units = {
        "genome_draws": unit(f"BM_BoundedDraw/{bits}", f"BM_RandRange/{bits}"),
        "gene_draws": unit("BM_RandFixed100", "BM_RandInt/100"),
        "selection_draws": unit("BM_RandFloat"),
        "parent_draws": unit("BM_RandInt/499"),
        "instructions": unit(f"Run/{name}"),
    }
    # The strict floor prices an instruction at the bare interpreter's cost: no path, no undo.
    strict_instruction = unit(f"Interpret/{name}")
    g = w["generations"]
    part = {k: w[k] * c / g / 1000 for k, c in units.items()}  # µs per generation
    floor = sum(part.values())
    # Not in the floor: scoring, whose cost is not fixed by the rules; what it adds to a run.
    scoring = unit(f"RunAndScore/{name}") - units["instructions"]
    part["scoring"] = w["instructions"] * scoring / g / 1000
    strict = floor - part["instructions"] + w["instructions"] * strict_instruction / g / 1000
    us = cpu / g * 1e6
    need = w["need_bytes"] / 1024  # KiB, like the peak
    rows.append((name, g, g / cpu, us, w["cpu_seconds"] / g * 1e6, peak / 1024, need / 1024,
                 (peak - baseline) / need, floor, us / floor, us / strict))
    parts.append((name, part, floor, units))

print()
print(f"Peak memory of the program itself (smallest configuration): {baseline / 1024:.1f} MiB.")
print("need: what the population's genomes and walks need at their largest; net: (peak − the")
print("program itself) / need. strict: the floor with instructions at the bare interpreter's cost.")
print()
print("| config | generations | gen/s | CPU µs/gen | in-process µs/gen | peak MiB | need MiB | net | floor µs/gen | cost/floor | cost/strict floor |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for name, g, rate, us, inproc, mib, need, net, floor, ratio, strict in rows:
    mib_text = "n/a" if math.isnan(mib) else f"{mib:.1f}"
    net_text = "n/a" if math.isnan(net) else f"{net:.2f}"
    print(f"| {name} | {g} | {rate:.1f} | {us:.1f} | {inproc:.1f} | {mib_text} | {need:.1f} | {net_text} | {floor:.1f} | {ratio:.2f} | {strict:.2f} |")

print()
print("Floor by unit, µs per generation (ns per unit in brackets); scoring is outside the floor,")
print("measured as what scoring adds per executed instruction of the evolved population:")
print()
print("| config | genome draws | gene draws | selection draws | parent draws | instructions | (scoring) |")
print("|---|---:|---:|---:|---:|---:|---:|")
keys = ["genome_draws", "gene_draws", "selection_draws", "parent_draws", "instructions"]
for name, part, floor, units in parts:
    cells = " | ".join(f"{part[k]:.1f} ({units[k]:.2f})" for k in keys)
    print(f"| {name} | {cells} | {part['scoring']:.1f} |")

if lab_names:
    print()
    print("turtles-lab run --stats --every 1 against turtles, the same seed and generations; the")
    print("least CPU time of each over its runs in turns (turtles' includes its reports):")
    print()
    print("| config | generations | runs each | turtles CPU µs/gen | lab CPU µs/gen | lab / turtles |")
    print("|---|---:|---:|---:|---:|---:|")
    for name in lab_names:
        g = int(open(f"{work}/lab-{name}/generations").read())
        turtles = [float(x) for x in open(f"{work}/lab-{name}/turtles.cpu").read().split()]
        lab = [float(x) for x in open(f"{work}/lab-{name}/lab.cpu").read().split()]
        t, l = min(turtles) / g * 1e6, min(lab) / g * 1e6
        print(f"| {name} | {g} | {len(lab)} | {t:.1f} | {l:.1f} | {l / t:.3f} |")
EOF
