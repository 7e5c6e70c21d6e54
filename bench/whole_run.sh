#!/usr/bin/env bash
# Whole-run benchmark: runs the real program on a few configurations with a fixed seed and a
# bounded standard input (CPU time and peak memory, measured from outside), then the same run
# in-process with turtles_work --floor, which sets the run's CPU time per generation against its
# floor measured in that same process: every random draw at the cost of a loop of the bare
# generator (in a chain, and in the widest lanes that the run's refill draws in), every
# instruction that a new genome executed at the bare interpreter's cost on the run's own genomes.
#
#   bash bench/whole_run.sh [BUILD_DIR]        (default build/release; builds nothing)
#
# Environment: SEED (42), CONFIGS (names to run, default "example medium large large13"; "wide"
# is the medium map with 17-bit words, which genomes keep in 32 bits), REPORTS
# (newlines for every configuration instead of its own count; K newlines give K + 1 reports,
# generations 0 … 500K).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/release}
build=$(cd "$build" && pwd)
seed=${SEED:-42}
selected=${CONFIGS:-example medium large large13}

die() { echo "whole_run.sh: $*" >&2; exit 1; }
for tool in turtles turtles_work; do
  [[ -x $build/$tool ]] || die "$build/$tool is missing; build the release preset first"
done
command -v python3 >/dev/null || die "python3 is needed to read the benchmark output"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The configurations, and the newlines (K) of each: it runs to the report of generation 500K, then
# meets the end of input.
source "$root/bench/configurations.sh"
declare -A newlines=([example]=40 [medium]=2 [large]=1 [large13]=1 [wide]=1)

names=()
mkdir -p "$work/configs"
for name in $selected; do
  [[ -n ${config[$name]+set} ]] || die "unknown configuration $name"
  names+=("$name")
  printf '%s\n' "${config[$name]}" >"$work/configs/$name.json"
done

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
  "$build/turtles_work" --json --stop-at-report --floor "$work/configs/$name.json" "$seed" \
    "$((500 * count))" >"$dir/work.json"
  echo "   cpu_seconds peak_kib: $(cat "$dir/measure")"
  echo "   work: $(cat "$dir/work.json")"
done

# The lab against the program: the same seed, configuration and generations 0 … 500K, on one
# thread as the program runs (the lab's own threads are thread_speedup.sh's), the lab writing its
# statistics row for every generation (--every 1), once more keeping a checkpoint, and once more
# keeping the pruned phylogeny (--phylogeny). They run in turns, LAB_REPEATS times
# each, and each keeps its least CPU time: the machine is shared, and the least is the run that
# others disturbed least.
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
    echo "== $name: turtles-lab run --every 1 (and with --checkpoint, with --phylogeny) against turtles, generations 0 … $((500 * count)), best of ${LAB_REPEATS:-3}"
    : >"$dir/turtles.cpu"
    : >"$dir/lab.cpu"
    : >"$dir/phylogeny.cpu"
    : >"$dir/checkpoint.cpu"
    for ((r = 0; r < ${LAB_REPEATS:-3}; ++r)); do
      cpu_seconds "$dir" "$dir/stdin" "$build/turtles" "$seed" >>"$dir/turtles.cpu"
      grep -q 'EOF reached' "$dir/stderr" || { cat "$dir/stderr" >&2; die "turtles in $dir did not end at the end of input"; }
      cpu_seconds "$dir" /dev/null "$lab" run --threads 1 --generations "$((500 * count + 1))" --seed "$seed" \
        --stats stats.csv --every 1 >>"$dir/lab.cpu"
      [[ -s $dir/stats.csv && ! -s $dir/stderr ]] || { cat "$dir/stderr" >&2; die "turtles-lab failed in $dir"; }
      cpu_seconds "$dir" /dev/null "$lab" run --threads 1 --generations "$((500 * count + 1))" --seed "$seed" \
        --stats stats.csv --every 1 --phylogeny phylogeny.csv >>"$dir/phylogeny.cpu"
      [[ -s $dir/phylogeny.csv && ! -s $dir/stderr ]] || { cat "$dir/stderr" >&2; die "turtles-lab --phylogeny failed in $dir"; }
      # The same run keeping a checkpoint at the default interval (and so at its end).
      cpu_seconds "$dir" /dev/null "$lab" run --threads 1 --generations "$((500 * count + 1))" --seed "$seed" \
        --stats stats.csv --every 1 --checkpoint run.ckpt >>"$dir/checkpoint.cpu"
      [[ -s $dir/run.ckpt && ! -s $dir/stderr ]] || { cat "$dir/stderr" >&2; die "turtles-lab --checkpoint failed in $dir"; }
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
baseline = float(open(f"{work}/baseline/measure").read().split()[1])

rows = []
for name in names:
    w = json.load(open(f"{work}/{name}/work.json"))
    cpu, peak = open(f"{work}/{name}/measure").read().split()
    cpu, peak = float(cpu), float(peak)
    g = w["generations"]
    draws = w["draws_floor_seconds"] / g * 1e6  # µs per generation
    lane_draws = w["lane_draws_floor_seconds"] / g * 1e6
    instructions = w["instructions_floor_seconds"] / g * 1e6
    run = w["cpu_seconds"] / g * 1e6
    need = w["need_bytes"] / 1024  # KiB, like the peak
    rows.append((name, g, cpu / g * 1e6, run, draws, w["draw_ns"], lane_draws, w["lane_draw_ns"],
                 w["draw_lanes"], instructions, w["instruction_ns"], run / (draws + instructions),
                 run / (lane_draws + instructions), peak / 1024, need / 1024,
                 (peak - baseline) / need))

print()
print("program: CPU µs per generation of the real binary, reports included, measured from outside.")
print("The rest comes from one process (turtles_work --floor): the run's CPU µs per generation, the")
print("floor of its draws priced in a chain and in the widest lanes the run's refill draws in (ns per")
print("draw of the bare generator in brackets; 'lanes' says how many), the floor of its instructions")
print("(ns per instruction of the bare interpreter on the run's own genomes), and cost / floor with")
print("either pricing of the draws.")
print("need: what the population's genomes and walks need at their largest; net: (peak − the")
print(f"program itself) / need. The program itself peaks at {baseline / 1024:.1f} MiB.")
print()
print("| config | generations | program µs/gen | run µs/gen | draws floor µs/gen: chain | lanes | lane draws floor µs/gen | instructions floor µs/gen | cost/floor: chain | lanes | peak MiB | need MiB | net |")
print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for (name, g, program, run, draws, draw_ns, lane_draws, lane_draw_ns, lanes, instr, instr_ns, ratio,
     lane_ratio, mib, need, net) in rows:
    mib_text = "n/a" if math.isnan(mib) else f"{mib:.1f}"
    net_text = "n/a" if math.isnan(net) else f"{net:.2f}"
    print(f"| {name} | {g} | {program:.1f} | {run:.1f} | {draws:.1f} ({draw_ns:.2f}) | {lanes} | {lane_draws:.1f} ({lane_draw_ns:.2f}) | {instr:.1f} ({instr_ns:.2f}) | {ratio:.2f} | {lane_ratio:.2f} | {mib_text} | {need:.1f} | {net_text} |")

if lab_names:
    print()
    print("turtles-lab run --threads 1 --stats --every 1 against turtles, the same seed and")
    print("generations, and the lab with --checkpoint at its default interval and with the pruned")
    print("phylogeny (--phylogeny); the least CPU time of each over its runs in turns (turtles'")
    print("includes its reports):")
    print()
    print("| config | generations | runs each | turtles CPU µs/gen | lab CPU µs/gen | lab / turtles | checkpoint / lab | phylogeny / lab |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name in lab_names:
        g = int(open(f"{work}/lab-{name}/generations").read())
        turtles = [float(x) for x in open(f"{work}/lab-{name}/turtles.cpu").read().split()]
        lab = [float(x) for x in open(f"{work}/lab-{name}/lab.cpu").read().split()]
        checkpoint = [float(x) for x in open(f"{work}/lab-{name}/checkpoint.cpu").read().split()]
        phylogeny = [float(x) for x in open(f"{work}/lab-{name}/phylogeny.cpu").read().split()]
        t, l = min(turtles) / g * 1e6, min(lab) / g * 1e6
        c, p = min(checkpoint) / g * 1e6, min(phylogeny) / g * 1e6
        print(f"| {name} | {g} | {len(lab)} | {t:.1f} | {l:.1f} | {l / t:.3f} | {c / l:.3f} | {p / l:.3f} |")
EOF

# One run of the lab on every core: the speed-up table, when the lab is built.
if [[ -x $lab ]]; then
  echo
  bash "$root/bench/thread_speedup.sh" "$build"
fi
