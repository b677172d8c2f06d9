#!/bin/bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; tests that need a display run under Xvfb. Then the fuzz
# targets run briefly on their seed corpora.
set -e
# A failing ctest inside a pipe must still fail the run.
set -o pipefail
cd "$(dirname "$0")/.."
sh scripts/deps.sh

JOBS=$(nproc)
cmake -S . -B build-tests -G Ninja -DQM_SANITIZE=ON -DQM_BENCH=OFF
cmake --build build-tests -j "$JOBS"

export LIBGL_ALWAYS_SOFTWARE=1
# Mesa's shader-cache thread may outlive main and crash the leak checker.
export MESA_SHADER_CACHE_DISABLE=true
# Without intercept_tls_get_addr: the leak checker's own record of the thread
# storage of the graphics drivers loaded at run time can hold garbage, and its
# tracer then crashes at exit ("Tracer caught signal 11") after a test passed.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0"

# Tests without a display run in parallel; display tests one at a time on one
# server, since some of them look for the only saver window on the screen.
# -noreset: by default the server resets whenever its last client leaves, and a
# test that connects during the reset finds no display.
LOG=build-tests/ctest-summary.log
: > "$LOG"
ctest --test-dir build-tests --output-on-failure -LE display -j "$JOBS" | tee -a "$LOG"
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
  ctest --test-dir build-tests --output-on-failure -L display | tee -a "$LOG"

# Fuzz targets (libFuzzer needs clang): a short run from each seed corpus,
# seeded so that a run repeats what an earlier one did. The sanitizer holds
# freed memory back to catch its later use; 64 MB of it (not 256) keeps the
# resident set to what the inputs hold.
if command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQM_FUZZ=ON -DQM_TESTS=OFF -DQM_BENCH=OFF
  cmake --build build-fuzz -j "$JOBS"
  for f in build-fuzz/bin/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f" | sed 's/^fuzz_//')
    work=$(mktemp -d)
    # A reader's target takes the seeds of what it reads (fuzz_vrml2_reader: vrml2).
    seeds="tests/fuzz/$name"
    [ -d "$seeds" ] || seeds="tests/fuzz/${name%_reader}"
    [ -d "$seeds" ] && cp -r "$seeds/." "$work/"
    # The renderers' target stays under 1 GB over long runs (the software
    # renderer's caches of compiled state level off) and no input may ask
    # for one block of 512 MB; the others keep the limit they held so far.
    limits="-rss_limit_mb=2048"
    [ "$name" = world_render ] && limits="-rss_limit_mb=1024 -malloc_limit_mb=512"
    echo "fuzzing $name"
    if ! ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=64" "$f" -seed=1 -runs="${FUZZ_RUNS:-100000}" \
        -max_total_time=60 $limits -timeout=10 "$work" > "$work.log" 2>&1; then
      tail -n 80 "$work.log"
      echo "fuzz target $name failed"
      exit 1
    fi
    tail -n 1 "$work.log"
    rm -rf "$work" "$work.log"
  done
fi
# One closing line for both ctest runs: "N passed, N failed".
awk '/tests passed, [0-9]+ tests failed out of/ { t += $(NF); f += $(NF-5) }
     END { printf "tests: %d passed, %d failed\n", t - f, f }' "$LOG"
