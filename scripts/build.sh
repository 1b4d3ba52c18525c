#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [folder] [cmake args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/jobs.sh"
dir=${1:-build}; shift || true
cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
cmake --build "$root/$dir" -j"$(ferrowick_jobs)"
