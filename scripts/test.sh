#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the release build, the debug
# build under AddressSanitizer and UndefinedBehaviorSanitizer, the device, render and
# end-to-end tests under ThreadSanitizer, and the fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh release
ctest --preset release -j "$jobs"

scripts/build.sh debug
ctest --preset debug -j "$jobs"

# Only the programs whose threads meet: the preset builds and runs just those.
scripts/build.sh tsan
ctest --preset tsan -j "$jobs"

scripts/fuzz.sh

# Reached only when every step passed (set -e): one line that says so, with the counts.
count_tests() { ctest --preset "$1" -N | sed -n 's/^Total Tests: //p'; }
shopt -s nullglob
fuzzers=(build/fuzz/fuzz/*_fuzz)
echo "test.sh: all passed: $(count_tests release) release tests, $(count_tests debug) tests under the sanitizers," \
  "${#fuzzers[@]} fuzzers for ${FUZZ_SECONDS:-5} s each"
