#!/bin/sh
# Rewrites the golden reports from the built binary: for every <name>.json here, runs
#   turtles $(cat <name>.seed)
# in a scratch directory with that file as input.json and two newlines on standard input (three
# reports, then the end of input), masks the CPU-time figure, and writes <name>.out.
# Review every changed file with `cat -v` and `git diff` before keeping it.
#
# Usage: tests/golden/regenerate.sh path/to/turtles [name ...]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 path/to/turtles [name ...]" >&2
  exit 2
fi
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
golden=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
  for file in "$golden"/*.json; do
    name=${file##*/}
    set -- "$@" "${name%.json}"
  done
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for name in "$@"; do
  cp "$golden/$name.json" "$scratch/input.json"
  # The run ends with the EOFError report and status 1 by design.
  (cd "$scratch" && printf '\n\n' | "$binary" "$(cat "$golden/$name.seed")" >out.txt 2>err.txt) || true
  tail -n 1 "$scratch/err.txt" >&2
  sed -E 's/^(Computation time since last stop: ).* s$/\1<cpu> s/' "$scratch/out.txt" \
    >"$golden/$name.out"
  echo "wrote $golden/$name.out; review it with: cat -v $golden/$name.out" >&2
done
