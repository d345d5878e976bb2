#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time over its corpus
# and the crashers it once found (tests/fuzz/<target>/), so a regression shows at once.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-5}}
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target fuzzers -j "$(nproc)" >/dev/null
shopt -s nullglob
targets=(build/fuzz/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built"
  exit 0
fi
passed=0
failed=0
for t in "${targets[@]}"; do
  name=$(basename "$t")
  seeds=tests/fuzz/$name
  work=$(mktemp -d)
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  if "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$work/" "${dirs[@]}" >"$work/log" 2>&1; then
    echo "fuzz: $name ok ($seconds s)"
    passed=$((passed + 1))
  else
    echo "fuzz: $name FAILED"; tail -n 40 "$work/log"
    failed=$((failed + 1))
  fi
  rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
