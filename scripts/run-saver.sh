#!/bin/bash
# Builds the screen saver and runs it full screen on its built-in world.
# Without a display it runs inside Xvfb for a few seconds and saves a screenshot.
set -e
cd "$(dirname "$0")/.."
sh scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=OFF
cmake --build build -j "$(nproc)"
SAVER="build/bin/3D Quillmoor Demo.scr"

if [ -n "$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$SAVER" /s
fi

SHOT="$(pwd)/saver-screenshot.png"
SECONDS_TO_RUN=${SAVER_SECONDS:-8}
export LIBGL_ALWAYS_SOFTWARE=1
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  "$1" /s & pid=$!
  sleep "$2"
  import -window root "$3"
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
' sh "$SAVER" "$SECONDS_TO_RUN" "$SHOT"
echo "No display: ran the saver in Xvfb for $SECONDS_TO_RUN s; screenshot saved to $SHOT"
