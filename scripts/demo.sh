#!/usr/bin/env bash
# The main job in one command: installs what is missing (Debian packages),
# builds the release configuration, and captures 100 frames from the
# simulated camera as PNG files plus an H.264 video.
#   scripts/demo.sh [OUTPUT_FOLDER]
# The folder defaults to captures/demo-DATE-TIME in the repository; its name
# is printed at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

out="${1:-$root/captures/demo-$(date +%Y%m%d-%H%M%S)}"

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build build/release --target ktdm ktGorse --parallel "$(nproc)"

# One simulated camera, and a data folder of the demo's own so that settings
# stored by earlier `ktdm set` commands do not change what it shows.
export KTGORSE_DEVICE_COUNT=1
export KTTORVEX_DURUVEZ_DATA_DIR="$root/build/release/demo-data"

build/release/bin/ktdm capture --count 100 --format png --out "$out" \
  --video "$out/capture.mp4" --codec h264 \
  --set PixelFormat=RGB888Packed --set TestPattern=MovingBars --set Width=640 --set Height=480 \
  --set FrameRate_Hz=25 \
  --no-drop

echo
echo "Frames and video are in: $out"
