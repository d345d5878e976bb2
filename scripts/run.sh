#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it on the shipped data.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
if [ ! -x build/release/code/main/glimmerbox ]; then
  echo "built; the program itself is not there yet, so nothing to start"
  exit 0
fi
cd data
exec ../build/release/code/main/glimmerbox
