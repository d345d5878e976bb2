#!/usr/bin/env bash
# Memory soak, run by hand (not in CI): renders FRAMES frames (default 100000) of the
# shipped data offscreen with the release build and samples the resident set size every
# few seconds. A flat column is the pass; a steady climb is a leak.
#   scripts/soak.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-100000}
scripts/build.sh release >/dev/null
tool=$PWD/build/release/tools/glimmerbox_tool/glimmerbox-tool
log=$(mktemp)
"$tool" bench --dir data --frames "$frames" >"$log" 2>&1 &
pid=$!
echo "seconds rss_kib"
start=$SECONDS
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  [ -n "$rss" ] && echo "$((SECONDS - start)) $rss"
  sleep 5
done
wait "$pid"
tail -n 1 "$log"
rm -f "$log"
