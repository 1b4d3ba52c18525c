#!/usr/bin/env bash
# Fresh machine to the synthetic title in the real program, to see it run
# without the game: set-up, a build of that one program, one run. With a
# display the title shows in a window there; without one it runs under an
# Xvfb server of its own and writes the screen at its last frame to
# build/synthetic-title/run/screen.png. The exit code is the program's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/jobs.sh"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j"$(ferrowick_jobs)" --target synthetic_title
exec "$root/build/synthetic-title/run/synthetic_title"
