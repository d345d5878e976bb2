#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time over its corpus
# and the crashers it once found (tests/fuzz/<target>/), so a regression shows at once.
#   scripts/fuzz.sh                 each target for 5 s, one after another (CI, test.sh)
#   scripts/fuzz.sh SECONDS         each target for SECONDS: a long run by hand, e.g. 180
#   FUZZ_JOBS=N scripts/fuzz.sh S   N targets at a time (keep N at most the free cores)
#   FUZZ_SEED=0 scripts/fuzz.sh S   a fresh random seed: how a long run by hand hunts
# Mutation starts from a fixed seed unless FUZZ_SEED says otherwise, so the gate's verdict on
# a commit repeats on any machine instead of resting on what a random seed happened to draw.
# A target fails when it crashes, times out, runs out of memory, or prints any sanitizer
# report: the fuzz build lets UndefinedBehaviorSanitizer recover, so a report alone would
# leave the exit status 0. A failure keeps its log and the input in build/fuzz/failed/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-5}}
jobs=${FUZZ_JOBS:-1}
seed=${FUZZ_SEED:-1}
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
# The clang build of every library takes minutes: show how far it is, a line a step of ten.
echo "fuzz: building the targets"
cmake --build build/fuzz --target fuzzers -j "$(nproc)" 2>&1 | awk '
  /^\[[0-9]+\/[0-9]+\]/ { gsub(/[][]/, "", $1); split($1, n, "/"); if (n[2] != total) { total = n[2]; next_pct = 0 }
                          pct = int(100 * n[1] / n[2]);
                          if (pct >= next_pct) { printf "fuzz: build %d%% (%s)\n", pct, n[1] "/" n[2]; fflush(); next_pct = pct - pct % 10 + 10 } next }
  /error|FAILED/ { print; fflush() }'
shopt -s nullglob
targets=(build/fuzz/fuzz/*_fuzz)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built"
  exit 0
fi
# halt_on_error stops at the first report, so the input that made it is saved; the
# log is searched as well for a report from a runtime that does not halt.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
report='runtime error:|ERROR: (Address|Leak|Memory|Thread|UndefinedBehavior)Sanitizer|SUMMARY: [A-Za-z]*Sanitizer'
# A shader that spends its whole loop budget takes 0.1 s in the release build and some 80
# times that here (sanitizers and coverage): a loaded machine must not make it a timeout.
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

run_target() {
  local t=$1 name work seeds
  name=$(basename "$t")
  seeds=tests/fuzz/$name
  work=$(mktemp -d)
  local dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "fuzz: $name started ($seconds s)"
  if "$t" -seed="$seed" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$work/" "${dirs[@]}" >"$work/log" 2>&1 && ! grep -Eq "$report" "$work/log"; then
    echo "fuzz: $name ok ($seconds s)"
    : >"$results/$name.ok"
  else
    echo "fuzz: $name FAILED"
    grep -E -m 5 "$report" "$work/log" || true
    tail -n 40 "$work/log"
    mkdir -p build/fuzz/failed
    rm -rf "build/fuzz/failed/$name"
    cp -r "$work" "build/fuzz/failed/$name"
    echo "fuzz: $name's log and input are in build/fuzz/failed/$name/"
    : >"$results/$name.failed"
  fi
  rm -rf "$work"
}

for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  if [ "$jobs" -gt 1 ]; then
    run_target "$t" &
  else
    run_target "$t"
  fi
done
wait
passed=$(find "$results" -name '*.ok' | wc -l)
failed=$(find "$results" -name '*.failed' | wc -l)
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
