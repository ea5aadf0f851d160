#!/usr/bin/env bash
# Runs every fuzz target of a build folder for a bounded time, each from its
# corpus in fuzz/corpus/<target>, as many at once as there are cores; a crash
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fuzz}
seconds=${2:-60}
parallel=${FUZZ_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_one() {
  local target=$1 name corpus out
  name=$(basename "$target")
  corpus=fuzz/corpus/$name
  out=$work/$name
  mkdir -p "$corpus" "$out/new"
  # New inputs go to a scratch folder; the seed corpus in the repository stays as it is.
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$out/" -print_final_stats=1 "$out/new" "$corpus" >"$out/log" 2>&1; then
    echo "-- $name: ok ($(grep -m1 '^stat::number_of_executed_units' "$out/log" | awk '{print $2}') runs in ${seconds}s)"
  else
    echo "-- $name: FAILED"
    tail -50 "$out/log"
    touch "$work/failed"
  fi
}

running=0
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
[ ! -e "$work/failed" ]
