#!/usr/bin/env bash
# Fresh machine to running program: set-up, build, run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build
exec "$root/build/ferrowick" "$@"
