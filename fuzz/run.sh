#!/usr/bin/env bash
# Runs every libFuzzer target of a build for a bounded time and fails on anything it finds.
#   bash fuzz/run.sh BUILD_DIR        (FUZZ_SECONDS per target, default 60)
# Each target first replays its saved regressions (fuzz/regressions/<target>/*), then fuzzes a
# scratch copy of its seed corpus (fuzz/corpus/<name>/ for <name>_fuzz), so the repository is
# never written to. A crash, hang, leak, memory blow-up or sanitizer report fails the run; the
# scratch directory with the offending input is kept and named.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$1
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
seconds=${FUZZ_SECONDS:-60}

# UBSan is built without recovery already; this adds the stack to its report. Catching a
# returned reference to a dead local is worth the halved speed it costs: every failure is an
# exception, and each throw makes ASan sweep its fake stacks.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}

shopt -s nullglob
targets=()
for source in "$fuzz_dir"/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  if [ ! -x "$build_dir/$name" ]; then
    echo "fuzz: $build_dir/$name is missing; build the fuzz preset first" >&2
    exit 1
  fi
  targets+=("$name")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $fuzz_dir" >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/turtles-fuzz-XXXXXX")
keep_scratch=0
cleanup() {
  if [ "$keep_scratch" -eq 0 ]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT

# libFuzzer's exit status alone misses nothing today, but a sanitizer line in the log is a
# finding whatever the status says.
findings_in() {
  grep -E -m 5 '(==[0-9]+==ERROR:|runtime error:|ERROR: libFuzzer|SUMMARY: (Address|Undefined|Leak)Sanitizer|^[a-z_]+_fuzz: )' "$1" || true
}

failed=0
summary=()
for name in "${targets[@]}"; do
  work="$scratch/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  binary="$build_dir/$name"
  common=(-timeout=10 -rss_limit_mb=2048 "-artifact_prefix=$work/artifacts/")

  regressions=("$fuzz_dir/regressions/$name"/*)
  if [ ${#regressions[@]} -gt 0 ]; then
    echo "== $name: replaying ${#regressions[@]} saved regressions"
    if ! "$binary" "${common[@]}" "${regressions[@]}" >"$work/replay.log" 2>&1 ||
      [ -n "$(findings_in "$work/replay.log")" ]; then
      echo "FAIL $name: a saved regression fails again (log: $work/replay.log)"
      findings_in "$work/replay.log"
      failed=1
      keep_scratch=1
      continue
    fi
  fi

  corpus_name=${name%_fuzz}
  if [ -d "$fuzz_dir/corpus/$corpus_name" ]; then
    cp -R "$fuzz_dir/corpus/$corpus_name/." "$work/corpus/"
  fi
  echo "== $name: fuzzing for ${seconds}s"
  status=0
  "$binary" "${common[@]}" "-max_total_time=$seconds" -print_final_stats=1 "$work/corpus" \
    >"$work/fuzz.log" 2>&1 || status=$?
  findings=$(findings_in "$work/fuzz.log")
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/fuzz.log" | tail -n 1)
  if [ "$status" -ne 0 ] || [ -n "$findings" ] || [ -z "$executions" ]; then
    echo "FAIL $name: exit status $status (log: $work/fuzz.log)"
    [ -n "$findings" ] && echo "$findings"
    for artifact in "$work/artifacts"/*; do echo "  input kept at $artifact"; done
    tail -n 30 "$work/fuzz.log"
    failed=1
    keep_scratch=1
    summary+=("$(printf '%-14s FAILED' "$name")")
    continue
  fi
  summary+=("$(printf '%-14s %10s exec/s %12s executions' "$name" "$rate" "$executions")")
done

echo "== fuzzing summary (${seconds}s per target)"
for line in "${summary[@]}"; do echo "$line"; done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED; scratch kept in $scratch" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets clean"
