#!/usr/bin/env bash
# Draws each world three times at 400x300 with the time_world of two builds
# (under an X server: xvfb-run) and compares the frames byte for byte, and
# what each wrote on the error stream; prints a summary and writes
# OUT_DIR/results.tsv, a line per world: file, same (or DIFFERS, stderr,
# status; "no frames (old)" when a build drew frames and saved none), frames
# 2 and 3 in seconds and peak MB of each build, and the first frame of each.
# Frames that differ are kept as OUT_DIR/<key>-old|new-<n>.ppm.
# Usage: same-pictures.sh OLD_TIME_WORLD NEW_TIME_WORLD OUT_DIR WORLD...
# (JOBS worlds at a time, default 4).
set -uo pipefail
old="$1" new="$2" out="$3"; shift 3
mkdir -p "$out"
export LIBGL_ALWAYS_SOFTWARE=1 MESA_SHADER_CACHE_DISABLE=true TIME_WORLD_SIZE=400x300
one() {
  local f="$1" k
  k=$(echo "$f" | md5sum | cut -c1-12)
  for b in old new; do
    local bin; [[ $b == old ]] && bin="$old" || bin="$new"
    ( cd "$(dirname "$f")" && TIME_WORLD_SAVE="$out/$k-$b-" timeout 300 /usr/bin/time -f "%M" -o "$out/$k-$b.mem" "$bin" "$f" 3 >"$out/$k-$b.out" 2>"$out/$k-$b.err" )
    echo $? >"$out/$k-$b.rc"
  done
  local verdict=same none=""
  # A build that drew frames and saved none (a time_world older than
  # TIME_WORLD_SAVE) leaves nothing to compare: no frames, not a difference.
  for b in old new; do
    if grep -q '^frame ' "$out/$k-$b.out" && ! compgen -G "$out/$k-$b-*.ppm" >/dev/null; then
      none="${none:+$none+}$b"
    fi
  done
  if [[ -n "$none" ]]; then
    verdict="no frames ($none)"
  else
    for n in 1 2 3; do
      if [[ -f "$out/$k-old-$n.ppm" || -f "$out/$k-new-$n.ppm" ]]; then
        cmp -s "$out/$k-old-$n.ppm" "$out/$k-new-$n.ppm" || verdict="DIFFERS"
      fi
    done
  fi
  cmp -s "$out/$k-old.err" "$out/$k-new.err" || verdict="$verdict,stderr"
  [[ "$(cat "$out/$k-old.rc")" == "$(cat "$out/$k-new.rc")" ]] || verdict="$verdict,status"
  ft() { awk '/^frame [23] / {s += $3} END {printf "%.4f", s}' "$1"; }
  f1() { awk '/^frame 1 / {printf "%.4f", $3}' "$1"; }
  mb() { awk '{printf "%.1f", $1 / 1024}' "$1"; }
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$f" "$verdict" "$(ft "$out/$k-old.out")" "$(ft "$out/$k-new.out")" \
    "$(mb "$out/$k-old.mem")" "$(mb "$out/$k-new.mem")" "$(f1 "$out/$k-old.out")" "$(f1 "$out/$k-new.out")"
  [[ "$verdict" == same || "$verdict" == "no frames ("*")" ]] && rm -f "$out/$k-"*.ppm
}
export -f one; export old new out
printf '%s\n' "$@" | xargs -P "${JOBS:-4}" -I{} bash -c 'one "$@"' _ {} > "$out/results.tsv"
awk -F'\t' '{n++; if ($2 ~ /^no frames \([a-z+]*\)$/) nf++; else if ($2 != "same") d++
  o += $3; w += $4; if ($5 > om) om = $5; if ($6 > nm) nm = $6; mo += $5; mn += $6}
  END {printf "%d worlds, %d differ, %d with no frames of a build to compare; frames 2+3 old %.2f s new %.2f s; peak MB max old %.1f new %.1f, sum old %.0f new %.0f\n", n, d, nf, o, w, om, nm, mo, mn}' "$out/results.tsv"
