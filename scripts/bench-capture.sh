#!/usr/bin/env bash
# Capture speed of ktdm with the simulated camera running free:
# 300 frames at 640x480 and 1920x1080 (RGB888Packed; YUV422Packed for the
# video), written as nothing, BMP, PNG and H.264 video. For each it reports
# frames per second
#   camera     with --format none (the camera's free-running rate through ktdm)
#   pool       every frame saved by the pool of saving threads (--no-drop)
#   1 thread   every frame saved by one saving thread (--no-drop --threads 1)
#   dropping   the default: frames the savers cannot take are dropped, counted
#   scripts/bench-capture.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/release}"
ktdm="$build/bin/ktdm"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KTGORSE_DEVICE_COUNT=1
export KTTORVEX_DURUVEZ_DATA_DIR="$work/data"

field() { python3 -c 'import json,sys; s=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }

run() {  # run SIZE FORMAT EXTRA... -> prints "fps saved dropped"
  local w=$1 h=$2 kind=$3; shift 3
  local args=(capture --count 300 --progress none --json --set FrameRate_Hz=0 --set "Width=$w" --set "Height=$h")
  case $kind in
    none) args+=(--format none --set PixelFormat=RGB888Packed) ;;
    bmp|png) args+=(--format "$kind" --out "$work/out" --set PixelFormat=RGB888Packed) ;;
    h264) args+=(--format none --video "$work/out/clip.mp4" --codec h264 --set PixelFormat=YUV422Packed) ;;
  esac
  rm -rf "$work/out"; mkdir -p "$work/out"
  "$ktdm" "${args[@]}" "$@" | field '"%.1f %d %d" % (s["fps"], s["saved"] + (s["video"]["frames"] if s["video"] else 0), s["dropped"])'
}

printf '%-10s %-6s %10s %10s %10s %22s\n' size output camera pool "1 thread" "dropping (saved/drop)"
for size in "640 480" "1920 1080"; do
  read -r w h <<<"$size"
  camera=$(run "$w" "$h" none | cut -d' ' -f1)
  for kind in bmp png h264; do
    pool=$(run "$w" "$h" "$kind" --no-drop | cut -d' ' -f1)
    one=$(run "$w" "$h" "$kind" --no-drop --threads 1 | cut -d' ' -f1)
    read -r dfps dsaved ddropped <<<"$(run "$w" "$h" "$kind")"
    printf '%-10s %-6s %10s %10s %10s %12s (%s/%s)\n' "${w}x${h}" "$kind" "$camera" "$pool" "$one" "$dfps" "$dsaved" "$ddropped"
  done
done
