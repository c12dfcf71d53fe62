#!/usr/bin/env bash
# Builds the Debian package tqsuite_<version>_<arch>.deb for the workstations: the program, the
# tools, the set-up command, man pages, menu and autostart entries, icons (not the stand-in nor the
# demo program). On a build machine (Debian 12, as root or with sudo for the build packages):
#
#   bash scripts/package.sh [OUTDIR]     the .deb goes to OUTDIR (default: the source folder);
#                                        its path is the last line printed
#
# Builds in its own folder, build-package/, without tests or benchmarks. TQ_PACKAGE_BUILD_DIR names
# another folder; one configured already is packaged with its own options (CI packages the
# folder its tests were built in, with nothing left to build).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$here}" && cd "${1:-$here}" && pwd)
build=${TQ_PACKAGE_BUILD_DIR:-$here/build-package}

bash "$here/scripts/deps.sh"
# The package ships the lean libcurl the tests ran (scripts/lean-curl.sh).
curl_prefix=$(bash "$here/scripts/lean-curl.sh")
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DTQ_CURL_PREFIX="$curl_prefix" >/dev/null
else
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQ_BUILD_TESTS=OFF \
    -DTQ_BUILD_BENCH=OFF -DTQ_CURL_PREFIX="$curl_prefix" >/dev/null
fi
cmake --build "$build" -j "${TQ_JOBS:-$(nproc)}"
rm -f "$build"/tqsuite_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tqsuite_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package: cpack made no single tqsuite_*.deb" >&2; exit 1; }
if [ "$(cd "$(dirname "${debs[0]}")" && pwd)" != "$out" ]; then cp "${debs[0]}" "$out/"; fi
echo "$out/$(basename "${debs[0]}")"
