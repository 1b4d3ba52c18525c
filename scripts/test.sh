#!/usr/bin/env bash
# Fresh machine to every test: set-up, then the normal build and the UBSan build,
# each built and run under ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

"$root/scripts/build.sh" build
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 600

"$root/scripts/build.sh" build-ubsan -DFERROWICK_SANITIZE=undefined
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-ubsan" --output-on-failure -j"$jobs" --timeout 600
