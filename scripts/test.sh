#!/usr/bin/env bash
# Fresh machine to every test: set-up, then four builds, each built and run
# under ctest: the normal build, the UBSan build, the ASan build (guest memory
# moved off ASan's shadow, leaks checked, system libraries' leaks suppressed)
# and the fuzzing build (clang, each fuzz target over its corpus plus a fixed
# number of fresh executions).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=${FERROWICK_JOBS:-$(nproc)}

"$root/scripts/build.sh" build
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 600

"$root/scripts/build.sh" build-ubsan -DFERROWICK_SANITIZE=undefined
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-ubsan" --output-on-failure -j"$jobs" --timeout 600

"$root/scripts/build.sh" build-asan -DFERROWICK_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1 \
LSAN_OPTIONS=suppressions="$root/tests/lsan.supp":print_suppressions=0 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" --timeout 900

CC=clang-14 CXX=clang++-14 "$root/scripts/build.sh" build-fuzz -DFERROWICK_FUZZ=ON
ctest --test-dir "$root/build-fuzz" --output-on-failure -j"$jobs" --timeout 1800 -L fuzz
