#!/usr/bin/env bash
# Load benchmark of the VRML 97 reader: a 61 MB world (1M points, 1M faces),
# plain and gzip-compressed, through vrml-info on a Release build.
# Usage: tests/bench/big-world.sh [BUILD_DIR] [WORK_DIR]
# Goals: plain <= 0.5 s, compressed <= 0.8 s, peak resident memory <= 160 MB.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-release-scene}"
work="${2:-$(mktemp -d)}"
info="$build/bin/vrml-info"

if [[ ! -x "$info" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=OFF >/dev/null
  ninja -C "$build" -j3 vrml-info >/dev/null
fi
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

world="$work/big.wrl"
[[ -f "$world" ]] || python3 "$root/../shared/bench/make-big-world.py" "$world"
[[ -f "$world.gz" ]] || gzip -k -f "$world"

status=0
for f in "$world" "$world.gz"; do
  /usr/bin/time -v "$info" "$f" >"$work/out.txt" 2>"$work/time.txt" || true
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt" | awk -F: '{print ($1 * 60) + $2}')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  mb=$(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}')
  goal=0.5; [[ "$f" == *.gz ]] && goal=0.8
  verdict=$(awk -v s="$secs" -v g="$goal" -v m="$mb" 'BEGIN {print (s <= g && m <= 160) ? "ok" : "SLOW"}')
  [[ "$verdict" == ok ]] || status=1
  printf '%-10s %6.2f s (goal %s s)  %7s MB peak (goal 160 MB)  %s  [%s]\n' \
    "$(basename "$f")" "$secs" "$goal" "$mb" "$verdict" "$(head -1 "$work/out.txt")"
done
exit $status
