# Sourced by the benchmark scripts. measure DIR COMMAND...: runs the command
# in DIR $runs times under /usr/bin/time (scratch files in $work); sets best
# and spread (seconds, fastest and slowest less fastest), mb (largest peak
# resident MB), written (largest KB written to disk), first (the command's
# first line of output; its error stream is left in $work/err.txt) and rc
# (the exit status of the last run; 128 + the signal when a signal ended it).
# With seconds_of naming a function, the seconds of a run are what it prints
# given the file of the command's output, not the whole run's.
measure() {
  local dir="$1" t m o r
  shift
  best=""; worst=""; mb=0; written=0
  for ((r = 0; r < runs; r++)); do
    rc=0
    (cd "$dir" && /usr/bin/time -f "%e %M %O" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt") || rc=$?
    read -r t m o < <(tail -1 "$work/time.txt")
    # A tool's own measure of its seconds, read from its output.
    if [[ -n "${seconds_of:-}" ]]; then t=$("$seconds_of" "$work/out.txt"); fi
    best=$(awk -v a="$best" -v b="$t" 'BEGIN {print (a == "" || b < a) ? b : a}')
    worst=$(awk -v a="$worst" -v b="$t" 'BEGIN {print (a == "" || b > a) ? b : a}')
    mb=$(awk -v a="$mb" -v k="$m" 'BEGIN {v = k / 1024; printf "%.1f", (v > a) ? v : a}')
    written=$(( o / 2 > written ? o / 2 : written ))  # blocks of 512 bytes
  done
  spread=$(awk -v a="$best" -v b="$worst" 'BEGIN {printf "%.2f", b - a}')
  first=$(head -1 "$work/out.txt")
}
