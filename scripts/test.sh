#!/usr/bin/env bash
# Fresh machine to every test: set-up, then four builds, each built and run
# under ctest: the normal build, the UBSan build, the ASan build (guest memory
# moved off ASan's shadow, leaks checked, system libraries' leaks suppressed)
# and the fuzzing build (clang, each fuzz target over its corpus plus a fixed
# number of fresh executions). The first three also run every benchmark once,
# small (label "bench", about 20 s with six jobs, 30 s under ASan): the
# sanitizers catch faults in benchmark code that no test reaches.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/jobs.sh"
"$root/scripts/setup.sh"
jobs=$(ferrowick_jobs)

"$root/scripts/build.sh" build
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 600
# The README's look at the program without the game (here under Xvfb, with
# its screenshot in build/synthetic-title/run/screen.png).
"$root/scripts/title.sh"

"$root/scripts/build.sh" build-ubsan -DFERROWICK_SANITIZE=undefined
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-ubsan" --output-on-failure -j"$jobs" --timeout 600

"$root/scripts/build.sh" build-asan -DFERROWICK_SANITIZE=address
# The runtime's record of dynamically loaded libraries' thread-local blocks
# (kept by intercepting __tls_get_addr) can hold a bogus range for one of the
# GL driver's blocks, which LeakSanitizer's exit-time scan then reads and
# crashes on ("Tracer caught signal 11", after the test passed). Our own
# thread-local data is static TLS and is still scanned.
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0
export LSAN_OPTIONS=suppressions="$root/tests/lsan.supp":print_suppressions=0
asan_log=$(mktemp)
if ! ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" --timeout 900 2>&1 | tee "$asan_log"; then
  # Should the leak scan still crash after a test passed, and every failure
  # of the run be that crash, the failed tests run once more; any other
  # failure fails the run.
  failed=$(sed -n '/^The following tests FAILED:/,$p' "$asan_log" | grep -cE '^[[:space:]]+[0-9]+ - ' || true)
  tracer=$(grep -c 'LeakSanitizer has encountered a fatal error' "$asan_log" || true)
  if [ "$failed" -eq 0 ] || [ "$failed" -ne "$tracer" ]; then
    rm -f "$asan_log"
    exit 1
  fi
  echo "Running the $failed test(s) whose leak scan crashed once more"
  ctest --test-dir "$root/build-asan" --output-on-failure --timeout 900 --rerun-failed
fi
rm -f "$asan_log"
unset ASAN_OPTIONS LSAN_OPTIONS

CC=clang-14 CXX=clang++-14 "$root/scripts/build.sh" build-fuzz -DFERROWICK_FUZZ=ON
ctest --test-dir "$root/build-fuzz" --output-on-failure -j"$jobs" --timeout 1800 -L fuzz
