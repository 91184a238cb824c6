#!/usr/bin/env bash
# Runs every libFuzzer target built in the fuzz build for a bounded time each, under
# AddressSanitizer and UndefinedBehaviorSanitizer. Fails on the first crash, leak or
# sanitizer report. Seeds come from fuzz/corpus/<fuzzer>/ when present; new inputs go to
# a scratch folder, never into the source tree.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-20}
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

found=0
for f in "$build"/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  found=1
  name=$(basename "$f")
  corpus="$work/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "== $name (${seconds}s)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
         -artifact_prefix="$work/$name-" "$corpus" >"$work/$name.log" 2>&1 || {
      tail -n 60 "$work/$name.log"
      mkdir -p "$root/$build/fuzz-artifacts"
      cp "$work/$name"-* "$root/$build/fuzz-artifacts/" 2>/dev/null || true
      echo "fuzzer $name failed; crashing inputs in $build/fuzz-artifacts/" >&2
      exit 1
    }
  grep -E '^Done [0-9]+ runs' "$work/$name.log" || tail -n 2 "$work/$name.log"
done
[ "$found" = 1 ] || { echo "no fuzzers found in $build/fuzz" >&2; exit 1; }
