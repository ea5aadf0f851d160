#!/usr/bin/env bash
# Runs every fuzz target of a build folder for a bounded time, each from its
# corpus in fuzz/corpus/<target>; a crash fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fuzz}
seconds=${2:-60}
status=0
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=fuzz/corpus/$name
  mkdir -p "$corpus"
  work=$(mktemp -d)
  echo "-- $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/" -print_final_stats=1 "$work" "$corpus" >"$work/log" 2>&1; then
    tail -50 "$work/log"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$work/log" || true
  fi
  rm -rf "$work"
done
exit $status
