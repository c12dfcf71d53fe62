#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (the X11 ones under their own Xvfb).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh"
build=${TQ_BUILD_DIR:-$here/build}
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
