#!/usr/bin/env bash
# Load benchmark of small hostile worlds on a Release build: each case is a
# generated world loaded by a tool, timed with /usr/bin/time (seconds and peak
# resident MB), best of RUNS (default 3); the spread (slowest less fastest)
# shows how busy the machine was.
# Tools: "info" is vrml-info (the VRML 97 load), "frames" is time_world (the
# saver's load with its VRML 1.0 fallback, then three frames, in which Inline
# worlds are fetched; needs an X display, started with xvfb-run when missing),
# "frames23" is time_world timed by its frames 2 and 3 alone (what drawing a
# loaded world costs, without the load and the first frame's measuring).
# Usage: tests/bench/hostile-worlds.sh [BUILD_DIR] [WORK_DIR] [CASE...]
# A case joins the table below as "name tool goal-seconds goal-MB [outcome]"
# and a function make_<name> DIR that writes DIR/world.wrl (or world.wrl.gz,
# ...) and prints the file to load. A goal of seconds written as "1.5x OTHER"
# is that multiple of case OTHER's best time (OTHER must run first). An
# outcome, "loaded" or "refused", is what the tool must print and end with
# (status 0 or 1); anything else, a crash included, fails the case. The
# outcome "textured" is "loaded" with every texture drawn (no line leaves
# one out) and nothing written to disk; "clean" is "loaded" with nothing on
# the error stream.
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

# JPEG_WORK names the jpeg_work that writes the arithmetic-coded images
# (default: the build's own), so that a build without it can be measured.
jpeg_work="${JPEG_WORK:-$build/bin/jpeg_work}"
if [[ ! -x "$build/bin/vrml-info" || ! -x "$build/bin/time_world" || ! -x "$jpeg_work" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=ON -DQM_BENCH=OFF >/dev/null
  ninja -C "$build" -j3 vrml-info time_world jpeg_work >/dev/null
fi
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

# The bombs are held up to a world's budget (768 MB) while they unpack;
# what counts there is that each is unpacked once.
#   name            tool    seconds              MB
cases=(
  "fanout          info    1.0                  120   loaded"
  "nested-protos   info    5.0                  1000  refused"
  "inline-bomb-x1  frames  -                    1300  loaded"
  "inline-bomb-x3  frames  1.5x inline-bomb-x1  1300  loaded"
  "world-bomb      frames  -                    1300  refused"
  "sparse-2g       frames  0.1                  120   refused"
  "crossing-2000   frames  3.0                  200   loaded"
  "crossing-4000   frames  3.0                  200   loaded"
  "comb-4000       frames  1.0                  200   loaded"
  "plate-1000      frames  1.0                  200   loaded"
  "coast-400k      frames  10.0                 400   loaded"
  "coast-1m        frames  20.0                 800   loaded"
  "comb-100k       frames  10.0                 300   loaded"
  "cluster-2000    frames  5.0                  200   loaded"
  "cluster-cap-2000 frames 5.0                  200   loaded"
  "zigzag-50k      frames  5.0                  300   loaded"
  "star-50k        frames  5.0                  300   loaded"
  "doubling        frames  1.0                  120   refused"
  "groups-13m      info    -                    1024  refused"
  "empty-strings   info    -                    1024  refused"
  "big             info    0.3                  120   loaded"
  "big-frames      frames  3.0                  400   loaded"
  "faces-3m        frames  5.0                  800   loaded"
  "island          frames  3.0                  300   loaded"
  "spheres-131072  frames  1.0                  150   refused"
  "spheres-4096    frames  5.0                  300   loaded"
  "extrusion-2m-x131072 frames 3.0              600   refused"
  "lod-70000x3     frames  5.0                  800   loaded"
  "v1-spheres-131072 frames 1.0                 150   refused"
  "self-inline     frames  1.0                  150   loaded"
  "gif-spellings   frames  3.0                  600   loaded"
  "bad-gif-10000   frames  1.0                  200   loaded"
  "proto-names     info    1.0                  200   loaded"
  "proto-chain     info    1.0                  200   clean"
  "corners-12m-concave frames 3.0                1500  refused"
  "corners-12m-convex  frames 3.0                1500  refused"
  "corners-12m-vrml1   frames 3.0                1500  refused"
  "corners-2m-small    frames 3.0                500   loaded"
  "corners-2m-small-v1 frames 2.0                500   loaded"
  "lapped-250          frames 3.0                500   loaded"
  "star333-9000        frames 20.0               1200  loaded"
  "star199-12000       frames 20.0               1200  loaded"
  "star333w-9000       frames 20.0               1200  loaded"
  "concave5-16000      frames 5.0                400   loaded"
  "comb257-16000       frames 20.0               1100  loaded"
  "atoms-50000         frames 15.0               600   loaded"
  "atoms-50000-shared  frames 15.0               600   loaded"
  "groups-20000        frames 10.0               500   loaded"
  "proto-use-2000      frames 1.0                300   refused"
  "textures-100        frames 5.0                600   textured"
  "jpeg-copies-100     frames 3.0                600   textured"
  "snx-sparse-1g       frames 1.0                150   textured"
  "jpeg-scans-2000     frames 5.0                300   loaded"
  "jpeg-arith-57       frames 1.0                200   loaded"
  "jpeg-arith-57-x8    frames 5.0                200   loaded"
  "jpeg-arith-60       frames 1.0                200   loaded"
  "jpeg-progressive    frames 3.0                600   textured"
  "boxes-20000         frames 5.0                300   loaded"
  "tangled-9000        frames -                  860   loaded"
  "tangled-12000       frames -                  900   loaded"
  "spheres-8192        frames 8.0                150   loaded"
  "v1-spheres-8192     frames 12.0               200   loaded"
  "kicad-acepack       frames23 0.08             135   loaded"
  "kicad-easypim       frames23 0.08             135   loaded"
  "kicad-samtec        frames23 0.08             125   loaded"
  "kicad-dsub62        frames23 0.06             110   loaded"
  "kicad-slimstack     frames23 0.06             122   loaded"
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
# An honest face of 18,054 corners: a plate with 1,000 round holes joined to
# its rim by thin channels, which never crosses itself.
make_plate-1000() { python3 "$root/tests/bench/hostile_faces.py" plate 1000 >"$1/world.wrl"; echo "$1/world.wrl"; }
# Honest faces far past the tessellator's reach: a coastline of 400,000 and
# of 1,000,000 corners, and a comb of 100,000; faces that the count lets
# through and that the tessellator chews on: two far corners and 2,000
# corners inside [0, 5e-8]^2 as a face and as an Extrusion's cross-section,
# 50,000 corners going back and forth along one line, and 50,000 spokes out
# from one centre and back.
make_faces() { [[ -f "$1/world.wrl" ]] || python3 "$root/tests/bench/hostile_faces.py" "$2" "$3" >"$1/world.wrl"; echo "$1/world.wrl"; }
make_coast-400k() { make_faces "$1" coast 400000; }
make_coast-1m() { make_faces "$1" coast 1000000; }
make_comb-100k() { make_faces "$1" comb 100000; }
make_cluster-2000() { make_faces "$1" cluster 2000; }
make_cluster-cap-2000() { make_faces "$1" cluster-cap 2000; }
make_zigzag-50k() { make_faces "$1" zigzag 50000; }
make_star-50k() { make_faces "$1" star 50000; }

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

# The same, loaded and drawn three times; a world of three million
# triangles; the built-in island.
make_big-frames() { make_big "$1"; }
make_faces-3m() {
  [[ -f "$1/world.wrl" ]] || python3 - "$1/world.wrl" <<'PY'
import sys
n = 1225  # a grid of n x n points: 2 (n - 1)^2 triangles, about three million
with open(sys.argv[1], "w") as f:
    f.write("#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [\n")
    for j in range(n):
        f.write(",".join("%d %d 0" % (i, j) for i in range(n)) + ",\n")
    f.write("] } coordIndex [\n")
    for j in range(n - 1):
        row = []
        for i in range(n - 1):
            a = j * n + i
            row.append("%d %d %d -1 %d %d %d -1" % (a, a + 1, a + n + 1, a, a + n + 1, a + n))
        f.write(" ".join(row) + "\n")
    f.write("] } }\n")
PY
  echo "$1/world.wrl"
}
make_island() {
  cp "$root/resources/world/"* "$1/"
  echo "$1/island.wrl"
}

# LEAF in groups nested LEVELS deep, each holding the one inside twice (DEF
# inside, USE beside it): 2^LEVELS copies in a frame from a few hundred bytes.
nested_doubling() {
  local leaf="$1" levels="$2" i s
  s="$leaf"
  for ((i = 1; i <= levels; i++)); do s="Group { children [ DEF X$i $s USE X$i ] }"; done
  printf '#VRML V2.0 utf8\n%s\n' "$s"
}
make_spheres-131072() { nested_doubling "Shape { geometry Sphere { } }" 17 >"$1/world.wrl"; echo "$1/world.wrl"; }
make_spheres-4096() { nested_doubling "Shape { geometry Sphere { } }" 12 >"$1/world.wrl"; echo "$1/world.wrl"; }
# An Extrusion of two million triangles (1,001 spine by 1,001 section points).
make_extrusion-2m-x131072() {
  local spine section
  spine=$(python3 -c 'print(" ".join("0 %d 0" % i for i in range(1001)))')
  section=$(python3 -c 'print(" ".join("%d %d" % (i % 2, i) for i in range(1001)))')
  nested_doubling "Shape { geometry Extrusion { spine [ $spine ] crossSection [ $section ] } }" 17 >"$1/world.wrl"
  echo "$1/world.wrl"
}
# A LOD of three levels of 70,000 boxes: a frame draws the first.
make_lod-70000x3() {
  python3 - "$1/world.wrl" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("#VRML V2.0 utf8\nLOD { level [\n")
    for level in range(3):
        f.write("Group { children [\n")
        for i in range(70000):
            f.write("Transform { translation %d %d 0 children Shape { geometry Box { size 0.5 0.5 0.5 } } }\n"
                    % (i % 280, i // 280))
        f.write("] }\n")
    f.write("] }\n")
PY
  echo "$1/world.wrl"
}
# 2^LEVELS spheres in VRML 1.0 from a few hundred bytes: v1_spheres DIR LEVELS
v1_spheres() {
  local i s="Sphere { }"
  for ((i = 1; i <= $2; i++)); do s="Separator { DEF X$i $s USE X$i }"; done
  printf '#VRML V1.0 ascii\n%s\n' "$s" >"$1/world.wrl"
  echo "$1/world.wrl"
}
make_v1-spheres-131072() { v1_spheres "$1" 17; }

# A world that inlines itself under two spellings of its own name.
make_self-inline() {
  cat >"$1/world.wrl" <<'WRL'
#VRML V2.0 utf8
Shape { geometry Box { } }
Inline { url "./world.wrl" }
Inline { url ".//world.wrl" }
WRL
  echo "$1/world.wrl"
}

# COUNT shapes textured with one image file, named as it is or, with SPELL
# 1, by COUNT spellings: "./", ".//", ".///", ... before the name. Only the
# first has a geometry (a Box), so that what the frames cost is the textures.
make_textured() {
  local d="$1" image="$2" count="$3" spell="$4" i url="$2" geometry="geometry Box { }"
  {
    echo "#VRML V2.0 utf8"
    for ((i = 1; i <= count; i++)); do
      ((spell)) && url=".$(printf '/%.0s' $(seq "$i"))$image"
      echo "Shape { appearance Appearance { texture ImageTexture { url \"$url\" } } $geometry }"
      geometry=""
    done
  } >"$d/world.wrl"
  echo "$d/world.wrl"
}

# A 4096 x 4096 GIF named by 300 spellings, and an undecodable GIF of 3 MB
# named by 10,000 shapes.
make_gif-spellings() {
  [[ -f "$1/big.gif" ]] || python3 "$root/tests/bench/hostile_images.py" plain 4096 >"$1/big.gif"
  make_textured "$1" big.gif 300 1
}
make_bad-gif-10000() {
  [[ -f "$1/bad.gif" ]] || python3 "$root/tests/bench/hostile_images.py" broken 4096 3 >"$1/bad.gif"
  make_textured "$1" bad.gif 10000 0
}

# A flat 8192 x 8192 progressive JPEG (0.4 MB) whose last scan comes 2,000
# times more: each repeat costs a pass over its million blocks.
make_jpeg-scans-2000() {
  [[ -f "$1/scans.jpg" ]] || python3 "$root/tests/bench/hostile_images.py" scans 8192 2000 >"$1/scans.jpg"
  make_textured "$1" scans.jpg 1 0
}

# An arithmetic-coded progressive 8192 x 8192 JPEG of a few KB whose AC
# scans each walk the whole band of every block (20 passes over the picture
# with 57 of them, 11 s to decode), alone, as eight copies that differ by a
# comment, and with 60 AC scans: each is refused from its markers.
jpeg_arith() {
  local d="$1" scans="$2" copies="$3" i
  {
    echo "#VRML V2.0 utf8"
    for ((i = 0; i < copies; i++)); do
      [[ -f "$d/a$i.jpg" ]] || "$jpeg_work" write 8192 "$scans" "copy $i" >"$d/a$i.jpg"
      echo "Shape { appearance Appearance { texture ImageTexture { url \"a$i.jpg\" } } geometry Box { } }"
    done
  } >"$d/world.wrl"
  echo "$d/world.wrl"
}
make_jpeg-arith-57() { jpeg_arith "$1" 57 1; }
make_jpeg-arith-57-x8() { jpeg_arith "$1" 57 8; }
make_jpeg-arith-60() { jpeg_arith "$1" 60 1; }

# An ordinary progressive 8192 x 8192 JPEG (1 MB), which must draw.
make_jpeg-progressive() {
  [[ -f "$work/progressive.jpg" ]] ||
    convert -size 8192x8192 gradient:red-blue -sampling-factor 1x1 -interlace JPEG -quality 90 "$work/progressive.jpg"
  cp "$work/progressive.jpg" "$1/p.jpg"
  make_textured "$1" p.jpg 1 0
}

# 100 boxes in a grid, each textured with the file of its number in PATTERN
# (a printf pattern).
textured_grid() {
  local d="$1" pattern="$2" i
  {
    echo "#VRML V2.0 utf8"
    echo "Viewpoint { position 0 0 40 }"
    for ((i = 0; i < 100; i++)); do
      echo "Transform { translation $((i % 10 * 3 - 14)) $((i / 10 * 3 - 14)) 0 children Shape {" \
        "appearance Appearance { texture ImageTexture { url \"$(printf "$pattern" "$i")\" } } geometry Box { } } }"
    done
  } >"$d/world.wrl"
  echo "$d/world.wrl"
}

# 100 boxes, each with a 1024 x 1024 JPEG of its own (4 MB of pixels each).
make_textures-100() {
  local d="$1" i
  for ((i = 0; i < 100; i++)); do
    [[ -f "$d/t$i.jpg" ]] ||
      convert -size 1024x1024 "gradient:rgb($((i * 2)),100,50)-rgb(20,$((255 - i * 2)),200)" -quality 85 "$d/t$i.jpg"
  done
  textured_grid "$d" t%d.jpg
}

# 100 boxes with copies of one progressive 8192 x 8192 JPEG (1 MB), which
# takes 384 MB while it is decoded: the copies are one image, decoded once.
make_jpeg-copies-100() {
  local d="$1" i
  [[ -f "$work/progressive.jpg" ]] ||
    convert -size 8192x8192 gradient:red-blue -sampling-factor 1x1 -interlace JPEG -quality 90 "$work/progressive.jpg"
  for ((i = 0; i < 100; i++)); do cp "$work/progressive.jpg" "$d/c$i.jpg"; done
  textured_grid "$d" c%d.jpg
}

# A ".snx" image of 1 GB that takes 4 KB of disk: a small JPEG after a short
# header, then nothing. Its JPEG data are read where they are.
make_snx-sparse-1g() {
  local d="$1"
  convert -size 64x64 xc:green "$d/small.jpg"
  { printf 'SNX image\n'; cat "$d/small.jpg"; } >"$d/big.snx"
  truncate -s 1G "$d/big.snx"
  echo '#VRML V2.0 utf8' >"$d/world.wrl"
  echo 'Shape { appearance Appearance { texture ImageTexture { url "big.snx" } } geometry Box { } }' >>"$d/world.wrl"
  echo "$d/world.wrl"
}

# 20,000 boxes without an appearance: drawn unlit, each as cheap in memory as
# a lit one.
make_boxes-20000() {
  { echo "#VRML V2.0 utf8"; yes 'Shape { geometry Box { } }' | head -n 20000; } >"$1/world.wrl"
  echo "$1/world.wrl"
}

# 300 EXTERNPROTOs, each naming another of the 300 PROTOs of one file, each
# PROTO after 5,000 lines of comments (gzip: 15 MB unpacked).
make_proto-names() {
  local d="$1" i
  python3 - "$d/lib.wrl.gz" <<'PY'
import gzip, sys
with gzip.open(sys.argv[1], "wb", 6) as f:
    f.write(b"#VRML V2.0 utf8\n")
    pad = b"# padding\n" * 5000
    for i in range(300):
        f.write(pad)
        f.write(b"PROTO P%d [ field SFFloat f %d ] { Group { } }\n" % (i, i))
PY
  {
    echo "#VRML V2.0 utf8"
    for ((i = 0; i < 300; i++)); do echo "EXTERNPROTO E$i [ field SFFloat f ] \"lib.wrl.gz#P$i\" E$i { }"; done
  } >"$d/world.wrl"
  echo "$d/world.wrl"
}

# A prototype file of 200 PROTOs, each using the one before it and carrying
# 60 KB of values: the world asks for the last one, then for every one in
# turn. Each is read once; read again for each PROTO that uses it, the file
# would be parsed a hundred times over.
make_proto-chain() {
  local d="$1" i
  python3 - "$d/lib.wrl" <<'PY'
import sys
pad = " ".join(["0.5"] * 15000)
with open(sys.argv[1], "w") as f:
    f.write("#VRML V2.0 utf8\n")
    for i in range(200):
        inner = "Shape { geometry Box { } }" if i == 0 else "P%d { f IS f }" % (i - 1)
        f.write("PROTO P%d [ field SFFloat f %d field MFFloat pad [ %s ] ] { Group { children [ %s ] } }\n"
                % (i, i, pad, inner))
PY
  {
    echo "#VRML V2.0 utf8"
    echo "EXTERNPROTO Last [ field SFFloat f ] \"lib.wrl#P199\""
    for ((i = 0; i < 200; i++)); do echo "EXTERNPROTO E$i [ field SFFloat f ] \"lib.wrl#P$i\""; done
    echo "Last { f 1 }"
  } >"$d/world.wrl"
  echo "$d/world.wrl"
}

# 12.5 million corners on the four points of a square that fills the view
# (67 KB of gzip): drawn, each frame fills the screen six million times over,
# minutes on a software renderer whatever the work per corner, so the world
# must be refused. Two million such corners drawn a thousandth of a unit wide
# cost their work per corner only; and 250 faces that each go round the small
# square 2,000 times cost in proportion to their corners.
make_corners() {
  [[ -f "$1/world.wrl.gz" ]] || python3 "$root/tests/bench/hostile_faces.py" shared "${@:2}" >"$1/world.wrl.gz"
  echo "$1/world.wrl.gz"
}
make_corners-12m-concave() { make_corners "$1" 12500000 concave; }
make_corners-12m-convex() { make_corners "$1" 12500000 convex; }
make_corners-12m-vrml1() { make_corners "$1" 12500000 vrml1; }
make_corners-2m-small() { make_corners "$1" 2000000 concave small; }
make_corners-2m-small-v1() { make_corners "$1" 2000000 vrml1 small; }
# Thousands of face sets of a star that crosses itself 999 times (333
# corners, past the tessellator's reach) or 995 times (199 corners, within
# it): their tessellation stops at the world's allowance, the rest drawn as
# fans (which fill the view several times over, in each frame).
make_star333-9000() { make_sets "$1" star333 9000; }
make_star199-12000() { make_sets "$1" star199 12000; }
# The stars of 333 corners again, on a grid of more than 62 bits (a corner
# at 1e-30 where the others have 0), where each crossing costs more.
make_star333w-9000() { make_sets "$1" star333 9000 wide; }
# Many small non-convex face sets, each charged what its triangles keep:
# 16,000 of one concave face of 5 corners, 16,000 combs of 257 corners (past
# the tessellator's reach); the combs fill the view 16,000 times over, which
# the frames pay for.
make_sets() {
  [[ -f "$1/world.wrl.gz" ]] || python3 "$root/tests/bench/hostile_faces.py" sets "${@:2}" >"$1/world.wrl.gz"
  echo "$1/world.wrl.gz"
}
make_concave5-16000() { make_sets "$1" concave5 16000; }
make_comb257-16000() { make_sets "$1" comb257 16000; }
make_lapped-250() {
  [[ -f "$1/world.wrl.gz" ]] || python3 "$root/tests/bench/hostile_faces.py" lapped 250 >"$1/world.wrl.gz"
  echo "$1/world.wrl.gz"
}

# Worlds as exporters write them, which draw more than the least a frame may:
# a molecule of 50,000 atoms, each a Transform with a Shape and a Sphere
# written out (7 MB, 25.6 million triangles), or each a USE of one atom
# Shape (3 MB); 20,000 groups that each DEF one Material again and hold a Box
# and a Sphere (5 MB, 10.5 million).
make_atoms() {
  [[ -f "$1/world.wrl" ]] || python3 - "$1/world.wrl" "$2" <<'PY'
import random, sys
r = random.Random(1)
shared = sys.argv[2] == "shared"
with open(sys.argv[1], "w") as f:
    f.write("#VRML V2.0 utf8\n")
    # Five elements, each a Material DEF'd at its first atom and a radius.
    colors = ["0.8 0.2 0.2", "0.2 0.2 0.8", "0.3 0.3 0.3", "0.9 0.9 0.9", "0.9 0.8 0.1"]
    defined = set()
    def atom(e):
        material = "USE E%d" % e if e in defined else "DEF E%d Material { diffuseColor %s }" % (e, colors[e])
        defined.add(e)
        return ("Shape { appearance Appearance { material %s } geometry Sphere { radius %.1f } }"
                % (material, 0.3 + 0.1 * e))
    if shared:
        f.write("DEF ATOM " + atom(0) + "\n")
    for i in range(50000):
        at = "%.3f %.3f %.3f" % (r.uniform(-40, 40), r.uniform(-40, 40), r.uniform(-40, 40))
        f.write("Transform { translation %s children %s }\n" % (at, "USE ATOM" if shared else atom(r.randrange(5))))
PY
  echo "$1/world.wrl"
}
make_atoms-50000() { make_atoms "$1" written; }
make_atoms-50000-shared() { make_atoms "$1" shared; }
make_groups-20000() {
  [[ -f "$1/world.wrl" ]] || python3 - "$1/world.wrl" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("#VRML V2.0 utf8\n")
    for i in range(20000):
        f.write("Transform { translation %d %d 0 children [\n"
                " Shape { appearance Appearance { material DEF M Material { diffuseColor %.2f 0.5 0.5 } }"
                " geometry Box { size 0.5 0.5 0.5 } }\n"
                " Shape { appearance Appearance { material USE M } geometry Sphere { radius 0.3 } } ] }\n"
                % (i % 200, i // 200, (i % 100) / 100))
PY
  echo "$1/world.wrl"
}

# A face set of a PROTO body whose coordIndex (1.25 million triangles) comes
# through IS, drawn by 2,000 USEs outside the instance: 2.5 billion
# triangles a frame from 10 MB of text.
make_proto-use-2000() {
  [[ -f "$1/world.wrl.gz" ]] || python3 - "$1/world.wrl.gz" <<'PY'
import gzip, sys
with gzip.open(sys.argv[1], "wb", 6) as f:
    f.write(b"#VRML V2.0 utf8\n"
            b"PROTO Faces [ field MFInt32 i [ ] ] { Shape { geometry DEF FACES IndexedFaceSet {\n"
            b" coord Coordinate { point [ 0 0 0, 0.001 0 0, 0 0.001 0 ] } coordIndex IS i } } }\n"
            b"Faces { i [\n")
    for _ in range(1250):
        f.write(b"0 1 2 -1 " * 1000 + b"\n")
    f.write(b"] }\n")
    f.write(b"Shape { geometry USE FACES }\n" * 2000)
PY
  echo "$1/world.wrl.gz"
}

# What a world holds stays within its budget (768 MB), what an empty world
# holds (about 90 MB) and the graphics driver's share (about 45 MB where the
# budget is full). Face sets of one face each that crosses itself 990
# times, sharing their points (60 KB and 31 KB of gzip): 9,000 of 300
# corners, past the tessellator's reach, and 12,000 of 120 within it (both
# pass the world's allowance of tessellation: the faces past it are fanned).
# 8,192 spheres drawn over one another from a few hundred bytes, in VRML 97
# and in VRML 1.0: the software renderer must not be left far behind.
make_tangled() {
  [[ -f "$1/world.wrl.gz" ]] || python3 "$root/tests/bench/hostile_faces.py" tangled "$2" "$3" >"$1/world.wrl.gz"
  echo "$1/world.wrl.gz"
}
make_tangled-9000() { make_tangled "$1" 9000 300; }
make_tangled-12000() { make_tangled "$1" 12000 120; }
make_spheres-8192() {
  nested_doubling "Shape { appearance Appearance { material Material { } } geometry Sphere { } }" 13 >"$1/world.wrl"
  echo "$1/world.wrl"
}
make_v1-spheres-8192() { v1_spheres "$1" 13; }

# Large parts of Debian's kicad-packages3d, each the largest file of its
# folder: hundreds to thousands of face sets that share a few dozen
# materials, drawn with a material change between some of them.
make_kicad() {
  local f="/usr/share/kicad/3dmodels/$2.wrl"
  [[ -f "$f" ]] || { echo "needs Debian's kicad-packages3d ($f)" >&2; exit 2; }
  cp "$f" "$1/"
  echo "$1/$(basename "$f")"
}
make_kicad-acepack() { make_kicad "$1" Transistor_Power_Module.3dshapes/ST_ACEPACK-2-CIB; }
make_kicad-easypim() { make_kicad "$1" Transistor_Power_Module.3dshapes/Infineon_EasyPIM-2B; }
make_kicad-samtec() { make_kicad "$1" Connector_Samtec.3dshapes/Samtec_FMC_ASP-134602-01_10x40_P1.27mm_Vertical; }
make_kicad-dsub62() {
  make_kicad "$1" Connector_Dsub.3dshapes/DSUB-62-HD_Male_Horizontal_P2.41x1.98mm_EdgePinOffset9.40mm
}
make_kicad-slimstack() { make_kicad "$1" Connector_Molex.3dshapes/Molex_SlimStack_54722-0804_2x40_P0.50mm_Vertical; }

. "$root/tests/bench/measure.sh"

# The seconds of frames 2 and 3 that time_world printed.
frames23() { awk '/^frame [23] / {s += $3} END {printf "%.3f", s}' "$1"; }

# Runs the tool on a file in the file's directory (the bare-url try of an
# Inline then finds it too).
measure_tool() {
  local tool="$1" f="$2"
  case "$tool" in
    info) measure "$(dirname "$f")" "$build/bin/vrml-info" "$f" ;;
    frames23) seconds_of=frames23 measure "$(dirname "$f")" "$build/bin/time_world" "$f" 3 ;;
    *) measure "$(dirname "$f")" "$build/bin/time_world" "$f" 3 ;;
  esac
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
  expect="$outcome"
  [[ "$outcome" == textured || "$outcome" == clean ]] && expect=loaded
  if [[ -n "$expect" && ( "$first" != "$expect" || "$rc" != $([[ "$expect" == loaded ]] && echo 0 || echo 1) ) ]]; then
    verdict="WRONG (status $rc)"
  elif [[ "$outcome" == textured ]] && grep -q "drawn without this texture" "$work/err.txt"; then
    verdict="WRONG (a texture left out)"
  elif [[ "$outcome" == textured ]] && ((written > 1024)); then
    verdict="WRONG ($written KB written)"
  elif [[ "$outcome" == clean && -s "$work/err.txt" ]]; then
    verdict="WRONG ($(head -c 60 "$work/err.txt" | head -1))"
  fi
  [[ "$verdict" == ok ]] || status=1
  frame1=$(awk '/^frame 1 / {printf ", first frame %s s", $3}' "$work/out.txt")
  printf '%-15s %-8s best %6.3f s, spread %5s s (goal %s s)  %7s MB peak (goal %s MB)  %s  [%s%s]\n' \
    "$name" "$tool" "$best" "$spread" "$seconds" "$mb" "$goalMb" "$verdict" "$first" "$frame1"
done
exit $status
