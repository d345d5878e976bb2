#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the release build, the debug
# build under AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzzers for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh release
ctest --preset release -j "$jobs"

scripts/build.sh debug
ctest --preset debug -j "$jobs"

scripts/fuzz.sh
