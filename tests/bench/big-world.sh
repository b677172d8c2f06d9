#!/usr/bin/env bash
# Load benchmark of the VRML 97 reader through vrml-info on a Release build:
# - a 61 MB world (1M points, 1M faces), plain and gzip-compressed;
# - 20,000 objects that each DEF one material name again and USE it, against
#   the same world with a name of its own per object.
# Each load runs RUNS times (default 5); the best time counts, the spread
# (slowest less fastest) shows how busy the machine was.
# Usage: tests/bench/big-world.sh [BUILD_DIR] [WORK_DIR]
# Goals: plain <= 0.3 s, compressed <= 0.8 s, peak resident memory <= 120 MB;
# the re-DEF world at most 2x the time of the distinct-name world.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-release-scene}"
work="${2:-$(mktemp -d)}"
mkdir -p "$work"
runs="${RUNS:-5}"
info="$build/bin/vrml-info"

if [[ ! -x "$info" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=OFF >/dev/null
  ninja -C "$build" -j3 vrml-info >/dev/null
fi
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

world="$work/big.wrl"
[[ -f "$world" ]] || python3 "$root/../shared/bench/make-big-world.py" "$world"
[[ -f "$world.gz" ]] || gzip -k -f "$world"

# The re-DEF pattern as exporters write it, and the same world without it.
for kind in redef distinct; do
  [[ -f "$work/$kind.wrl" ]] || python3 - "$work/$kind.wrl" "$kind" <<'EOF'
import sys
out, kind = sys.argv[1], sys.argv[2]
with open(out, "w") as f:
    f.write("#VRML V2.0 utf8\n")
    for i in range(20000):
        m = "MAT" if kind == "redef" else "MAT%d" % i
        f.write("Transform { translation %d 0 0 children [\n"
                " Shape { appearance Appearance { material DEF %s Material { diffuseColor %.3f 0.5 0.5 } }"
                " geometry Box {} }\n"
                " Shape { appearance Appearance { material USE %s } geometry Sphere {} } ] }\n"
                % (i, m, (i % 7) / 7.0, m))
EOF
done

. "$root/tests/bench/measure.sh"

status=0
for f in "$world" "$world.gz"; do
  measure . "$info" "$f"
  goal=0.3; [[ "$f" == *.gz ]] && goal=0.8
  verdict=$(awk -v s="$best" -v g="$goal" -v m="$mb" 'BEGIN {print (s <= g && m <= 120) ? "ok" : "SLOW"}')
  [[ "$verdict" == ok ]] || status=1
  printf '%-12s best %5.2f s, spread %s s (goal %s s)  %7s MB peak (goal 120 MB)  %s  [%s]\n' \
    "$(basename "$f")" "$best" "$spread" "$goal" "$mb" "$verdict" "$first"
done

measure . "$info" "$work/distinct.wrl"
distinct=$best
printf '%-12s best %5.2f s, spread %s s  %7s MB peak  [%s]\n' distinct.wrl "$best" "$spread" "$mb" "$first"
measure . "$info" "$work/redef.wrl"
verdict=$(awk -v r="$best" -v d="$distinct" 'BEGIN {print (r <= 2 * d) ? "ok" : "SLOW"}')
[[ "$verdict" == ok ]] || status=1
printf '%-12s best %5.2f s, spread %s s  %7s MB peak  (goal <= 2 x distinct)  %s  [%s]\n' \
  redef.wrl "$best" "$spread" "$mb" "$verdict" "$first"
exit $status
