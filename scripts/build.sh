#!/usr/bin/env bash
# Configures and builds the project into build/ (or $TQ_BUILD_DIR), with the lean libcurl the
# program ships (scripts/lean-curl.sh, built once into the cache); arguments go to cmake.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TQ_BUILD_DIR:-$here/build}
curl_prefix=$(bash "$here/scripts/lean-curl.sh")
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${TQ_BUILD_TYPE:-RelWithDebInfo} \
  -DTQ_CURL_PREFIX="$curl_prefix" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
