#!/usr/bin/env bash
# A long run that checks the program's memory stays flat: a population of 1,000 runs once to
# generation 10,000 and once to generation 20,000, and the peak resident set of the longer run
# may exceed the shorter one's by at most SOAK_TOLERANCE_PERCENT (default 5). Run by hand; it
# takes about a minute on top of the build.
#   bash scripts/soak.sh              builds the run preset if needed
#   BUILD_DIR=build/x bash scripts/soak.sh   uses (and builds) another build directory
set -euo pipefail
cd "$(dirname "$0")/.."

tolerance=${SOAK_TOLERANCE_PERCENT:-5}
build_dir=${BUILD_DIR:-build/run}
if [ "$build_dir" = build/run ]; then
  cmake --preset run >/dev/null
  cmake --build --preset run --target turtles >/dev/null
else
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" --target turtles >/dev/null
fi
binary=$(cd "$build_dir" && pwd)/turtles

work=$(mktemp -d "${TMPDIR:-/tmp}/turtles-soak-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Long genomes and lifetimes give every generation real work for the allocator: children's
# genomes, paths and the report's hotmaps all come and go.
cat >"$work/input.json" <<'EOF'
{"size": 40, "treasure_count": 30, "lifetime": 1000, "population": 1000,
 "instruction_set": "anybit", "bits": 14}
EOF

# Peak resident set in kB of one run to the report of generation `last`: K newlines give K + 1
# reports, one every 500 generations, and the read after the last one meets the end of input.
peak_rss_kb() {
  local last=$1
  local presses=$((last / 500))
  local status=0
  local peak=0
  if [ -x /usr/bin/time ]; then
    (cd "$work" && yes '' | head -n "$presses" |
      /usr/bin/time -f %M -o rss.txt "$binary" 42 >out.txt 2>err.txt) || status=$?
    peak=$(tail -n 1 "$work/rss.txt")
  else
    # Without time(1) the high-water mark is read while the run lasts; it only grows, so the
    # last reading before the exit is the peak up to a moment before it.
    (cd "$work" && exec "$binary" 42 < <(yes '' | head -n "$presses") >out.txt 2>err.txt) &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      local reading
      reading=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$reading" ] && peak=$reading
      sleep 0.1
    done
    wait "$pid" || status=$?
  fi
  if [ -z "$peak" ] || [ "$peak" -eq 0 ]; then
    echo "soak: the peak resident set of the run to generation $last could not be measured" >&2
    exit 1
  fi
  local last_line
  last_line=$(tail -n 1 "$work/err.txt")
  if [ "$status" -ne 1 ] || [ "$last_line" != "Error: unhandled exception: EOF reached [EOFError]" ]; then
    echo "soak: the run to generation $last ended unexpectedly (status $status): $last_line" >&2
    exit 1
  fi
  local reports
  reports=$(grep -a -o 'Generation number: [0-9]*' "$work/out.txt" | tail -n 1)
  if [ "$reports" != "Generation number: $last" ]; then
    echo "soak: the last report was '$reports', expected generation $last" >&2
    exit 1
  fi
  echo "$peak"
}

echo "soak: population 1000, running to generation 10000..."
short=$(peak_rss_kb 10000)
echo "soak: peak RSS to generation 10000: $short kB"
echo "soak: running to generation 20000..."
long=$(peak_rss_kb 20000)
echo "soak: peak RSS to generation 20000: $long kB"

if [ $((long * 100)) -gt $((short * (100 + tolerance))) ]; then
  echo "soak: FAILED: the longer run's peak exceeds the shorter one's by more than ${tolerance}%" >&2
  exit 1
fi
echo "soak: memory stays flat (within ${tolerance}%)"
