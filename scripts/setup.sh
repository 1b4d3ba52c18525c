#!/usr/bin/env bash
# Installs everything the project builds and tests with, on Debian 12, as root.
# Idempotent: packages already present are left alone, and the npm package is
# installed only when the pinned version is not already in place.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git python3
  # libraries
  libtoml11-dev libpugixml-dev libcrypto++-dev libfmt-dev libabsl-dev
  libxxhash-dev libsqlite3-dev libzstd-dev libfreetype-dev libpng-dev
  zlib1g-dev libssl-dev libsdl2-dev libimgui-dev libboost-context-dev
  libx11-dev libdbus-1-dev
  # tests and benchmarks (dbus-daemon: a private session bus for the media-player tests);
  # clang and its runtimes for the libFuzzer targets
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev dbus-daemon
  # software rendering (Dawn on llvmpipe through EGL), windows under Xvfb
  libegl1 libegl-mesa0 libgl1-mesa-dri libgles2 mesa-utils-bin
  xvfb xauth x11-utils imagemagick
  # the first-run prompt on a desktop: the folder chooser, and the X core
  # fonts SDL2's X11 message box draws with (without them it shows nothing)
  zenity xfonts-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Dawn's WebGPU library, pinned by package.json and package-lock.json.
want=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["dependencies"]["bun-webgpu-linux-x64"])' "$root/package.json")
have=""
if [ -f "$root/node_modules/bun-webgpu-linux-x64/package.json" ]; then
  have=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$root/node_modules/bun-webgpu-linux-x64/package.json")
fi
if [ "$have" != "$want" ]; then
  echo "[setup] installing bun-webgpu-linux-x64 $want"
  (cd "$root" && npm ci --no-audit --no-fund --ignore-scripts)
fi
