#!/usr/bin/env bash
# Load benchmark of small hostile worlds on a Release build: each case is a
# generated world loaded by a tool, timed with /usr/bin/time (seconds and peak
# resident MB), best of RUNS (default 3); the spread (slowest less fastest)
# shows how busy the machine was.
# Tools: "info" is vrml-info (the VRML 97 load), "frames" is time_world (the
# saver's load with its VRML 1.0 fallback, then three frames, in which Inline
# worlds are fetched; needs an X display, started with xvfb-run when missing).
# Usage: tests/bench/hostile-worlds.sh [BUILD_DIR] [WORK_DIR] [CASE...]
# A case joins the table below as "name tool goal-seconds goal-MB [outcome]"
# and a function make_<name> DIR that writes DIR/world.wrl (or world.wrl.gz,
# ...) and prints the file to load. A goal of seconds written as "1.5x OTHER"
# is that multiple of case OTHER's best time (OTHER must run first). An
# outcome, "loaded" or "refused", is what the tool must print and end with
# (status 0 or 1); anything else, a crash included, fails the case.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-release-hostile}"
work="${2:-$(mktemp -d)}"
shift $(( $# > 2 ? 2 : $# )) || true
only=("$@")
mkdir -p "$work" "$build"
work="$(cd "$work" && pwd)"
build="$(cd "$build" && pwd)"
runs="${RUNS:-3}"

if [[ -z "${DISPLAY:-}" && -z "${HOSTILE_UNDER_XVFB:-}" ]]; then
  HOSTILE_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 640x480x24" "$0" "$build" "$work" "${only[@]}"
fi
export LIBGL_ALWAYS_SOFTWARE=1 MESA_SHADER_CACHE_DISABLE=true

if [[ ! -x "$build/bin/vrml-info" || ! -x "$build/bin/time_world" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=ON -DQM_BENCH=OFF >/dev/null
  ninja -C "$build" -j3 vrml-info time_world >/dev/null
fi
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

# The bombs are held up to the 1 GB cap of a memory file while they unpack;
# what counts there is that each is unpacked once.
#   name            tool    seconds              MB
cases=(
  "fanout          info    1.0                  120"
  "nested-protos   info    5.0                  1000  refused"
  "inline-bomb-x1  frames  -                    1300"
  "inline-bomb-x3  frames  1.5x inline-bomb-x1  1300"
  "world-bomb      frames  -                    1300"
  "sparse-2g       frames  0.1                  120"
  "crossing-2000   frames  3.0                  200"
  "crossing-4000   frames  3.0                  200"
  "comb-4000       frames  1.0                  200"
  "doubling        frames  1.0                  120"
  "groups-13m      info    -                    1024"
  "empty-strings   info    -                    1024"
  "big             info    0.3                  120"
)

# Eight files: the world and seven PROTO files, each of the first six naming
# the next one in six EXTERNPROTOs (6^7 fetches when nothing is kept).
make_fanout() {
  local d="$1" k i
  for ((k = 1; k <= 7; k++)); do
    {
      echo "#VRML V2.0 utf8"
      echo "PROTO P$k [ ] {"
      if ((k < 7)); then
        for ((i = 0; i < 6; i++)); do echo " EXTERNPROTO Q${k}_$i [ ] \"f$((k + 1)).wrl\""; done
      fi
      echo " Group { } }"
    } >"$d/f$k.wrl"
  done
  {
    echo "#VRML V2.0 utf8"
    for ((i = 0; i < 6; i++)); do echo "EXTERNPROTO Top$i [ ] \"f1.wrl\""; done
    echo "Top0 { }"
  } >"$d/world.wrl"
  echo "$d/world.wrl"
}

# Three prototype files, each of 700 MB of comments (5 MB of gzip) and a
# PROTO whose body reads the next file: the world's budget holds two of them.
make_nested-protos() {
  local d="$1" k
  for ((k = 1; k <= 3; k++)); do
    [[ -f "$d/p$k.wrl.gz" ]] && continue
    {
      echo "#VRML V2.0 utf8"
      yes '# a comment line of the prototype file, repeated to fill it up ..........' | head -c 700M
      echo
      if ((k < 3)); then echo "PROTO P$k [ ] { EXTERNPROTO P$((k + 1)) [ ] \"p$((k + 1)).wrl.gz\" P$((k + 1)) { } }"
      else echo "PROTO P3 [ ] { Shape { geometry Box { } } }"; fi
    } | gzip -1 >"$d/p$k.wrl.gz"
  done
  printf '#VRML V2.0 utf8\nEXTERNPROTO P1 [ ] "p1.wrl.gz"\nP1 { }\nShape { geometry Sphere { } }\n' >"$d/world.wrl"
  echo "$d/world.wrl"
}

# 1 MB of gzip data that unpacks to 1.1 GB, past the 1 GB cap of a memory file.
make_bomb() {
  local f="$work/bomb.wrl.gz"
  [[ -f "$f" ]] || { printf '#VRML V2.0 utf8\n'; head -c 1100M /dev/zero | tr '\0' ' '; } | gzip -9 >"$f"
  echo "$f"
}

make_inlines() {
  local d="$1" count="$2" i
  cp "$(make_bomb)" "$d/bomb.wrl.gz"
  {
    echo "#VRML V2.0 utf8"
    for ((i = 0; i < count; i++)); do echo "Inline { url \"bomb.wrl.gz\" }"; done
    echo "Shape { geometry Box { } }"
  } >"$d/world.wrl"
  echo "$d/world.wrl"
}
make_inline-bomb-x1() { make_inlines "$1" 1; }
make_inline-bomb-x3() { make_inlines "$1" 3; }

make_world-bomb() { cp "$(make_bomb)" "$1/world.wrl.gz"; echo "$1/world.wrl.gz"; }

# A plain world of 2 GB that takes no room on disk.
make_sparse-2g() {
  printf '#VRML V2.0 utf8\n' >"$1/world.wrl"
  truncate -s 2G "$1/world.wrl"
  echo "$1/world.wrl"
}

# One face of random corners that crosses itself about N * N / 8 times, and
# an honest concave comb of as many corners.
make_crossing-2000() { python3 "$root/tests/bench/hostile_faces.py" crossing 2000 >"$1/world.wrl"; echo "$1/world.wrl"; }
make_crossing-4000() { python3 "$root/tests/bench/hostile_faces.py" crossing 4000 >"$1/world.wrl"; echo "$1/world.wrl"; }
make_comb-4000() { python3 "$root/tests/bench/hostile_faces.py" comb 4000 >"$1/world.wrl"; echo "$1/world.wrl"; }

# 41 groups, each holding the one before twice: 2^41 boxes in a frame.
make_doubling() {
  local i
  {
    echo "#VRML V2.0 utf8"
    echo "DEF L0 Shape { geometry Box { } }"
    for ((i = 1; i <= 41; i++)); do echo "DEF L$i Group { children [ USE L$((i - 1)) USE L$((i - 1)) ] }"; done
  } >"$1/world.wrl"
  echo "$1/world.wrl"
}

# Small gzip files that would take gigabytes: 13 million empty groups, and
# 125 million empty strings on lines of 1 MB.
make_groups-13m() {
  [[ -f "$1/world.wrl.gz" ]] || { echo "#VRML V2.0 utf8"; yes 'Group{}' | head -n 13000000; } | gzip -9 >"$1/world.wrl.gz"
  echo "$1/world.wrl.gz"
}
make_empty-strings() {
  [[ -f "$1/world.wrl.gz" ]] || python3 - "$1/world.wrl.gz" <<'PY'
import gzip, sys
with gzip.open(sys.argv[1], "wb", 9) as f:
    f.write(b"#VRML V2.0 utf8\nWorldInfo { info [\n")
    line = b'""' * 500000 + b"\n"
    for _ in range(250):
        f.write(line)
    f.write(b"] }\n")
PY
  echo "$1/world.wrl.gz"
}

# The 61 MB world of big-world.sh, which must load as before.
make_big() {
  [[ -f "$work/big.wrl" ]] || python3 "$root/../shared/bench/make-big-world.py" "$work/big.wrl"
  echo "$work/big.wrl"
}

. "$root/tests/bench/measure.sh"

# Runs the tool on a file in the file's directory (the bare-url try of an
# Inline then finds it too).
measure_tool() {
  local tool="$1" f="$2"
  if [[ "$tool" == info ]]; then measure "$(dirname "$f")" "$build/bin/vrml-info" "$f"
  else measure "$(dirname "$f")" "$build/bin/time_world" "$f" 3; fi
}

declare -A bestOf
status=0
for row in "${cases[@]}"; do
  read -r -a f <<<"$row"
  name="${f[0]}" tool="${f[1]}" goal="${f[2]}" goalMb="${f[3]}" outcome="${f[4]:-}"
  [[ "$goal" == *x ]] && goal="$goal ${f[3]}" goalMb="${f[4]}" outcome="${f[5]:-}"
  if ((${#only[@]})) && [[ " ${only[*]} " != *" $name "* ]]; then continue; fi
  dir="$work/$name"
  mkdir -p "$dir"
  file=$("make_$name" "$dir")
  measure_tool "$tool" "$file"
  bestOf[$name]=$best
  seconds="$goal"
  if [[ "$goal" == *x\ * ]]; then
    other="${goal#*x }"
    seconds=$(awk -v f="${goal%%x *}" -v b="${bestOf[$other]:-0}" 'BEGIN {printf "%.2f", f * b}')
  fi
  verdict=$(awk -v s="$best" -v g="$seconds" -v m="$mb" -v gm="$goalMb" \
    'BEGIN {print ((g == "-" || s <= g) && m <= gm) ? "ok" : "SLOW"}')
  if [[ -n "$outcome" && ( "$first" != "$outcome" || "$rc" != $([[ "$outcome" == loaded ]] && echo 0 || echo 1) ) ]]; then
    verdict="WRONG (status $rc)"
  fi
  [[ "$verdict" == ok ]] || status=1
  printf '%-15s %-6s best %6.2f s, spread %5s s (goal %s s)  %7s MB peak (goal %s MB)  %s  [%s]\n' \
    "$name" "$tool" "$best" "$spread" "$seconds" "$mb" "$goalMb" "$verdict" "$first"
done
exit $status
