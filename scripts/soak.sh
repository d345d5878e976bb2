#!/usr/bin/env bash
# Memory soak, run by hand (not in CI): renders FRAMES frames (default 100000) of the
# shipped data offscreen with the release build and samples the resident set size every
# few seconds. Start-up and the first frames fill caches, arenas and the allocator's
# pools, so the RSS climbs for a while by design; the verdict compares only what comes
# after WARMUP seconds (default 15) with the RSS then. More than SLACK_KIB (default 2048)
# above it is a leak and the script exits 1.
#   scripts/soak.sh [FRAMES]          WARMUP=S SLACK_KIB=K scripts/soak.sh [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-100000}
warmup=${WARMUP:-15}
slack=${SLACK_KIB:-2048}
interval=5
scripts/build.sh release >/dev/null
tool=$PWD/build/release/tools/glimmerbox_tool/glimmerbox-tool
log=$(mktemp)
# An interrupted soak (Ctrl-C, a failed step under set -e) must not leave the log behind,
# nor the bench running on without its watcher (SIGTERM ends its frame loop).
pid=""
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$tool" bench --dir data --frames "$frames" >"$log" 2>&1 &
pid=$!
echo "seconds rss_kib"
start=$SECONDS
settled=""
highest=0
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  if [ -n "$rss" ]; then
    elapsed=$((SECONDS - start))
    echo "$elapsed $rss"
    if [ "$elapsed" -ge "$warmup" ]; then
      [ -n "$settled" ] || settled=$rss
      [ "$rss" -gt "$highest" ] && highest=$rss
    fi
  fi
  sleep "$interval"
done
status=0
wait "$pid" || status=$?
pid=""
tail -n 1 "$log"
if [ "$status" -ne 0 ]; then
  echo "soak: bench failed with status $status"
  exit 1
fi
if [ -z "$settled" ]; then
  echo "soak: the run ended within the ${warmup} s warm-up; give it more frames"
  exit 1
fi
growth=$((highest - settled))
if [ "$growth" -gt "$slack" ]; then
  echo "soak: RSS grew ${growth} KiB after the warm-up (from ${settled} KiB): a leak"
  exit 1
fi
echo "soak: flat after the warm-up (${settled} KiB, at most ${growth} KiB above it)"
