#!/usr/bin/env bash
# Qt for the Windows build: Debian's own qt6-base source, cross-built with mingw-w64 (shared, the
# DLLs go beside the program) into a cache outside the clone, one folder per Qt version, patch
# level and feature set, so a reused machine skips the build (about 20 minutes on two cores).
# Core, Gui, Widgets and Test with the windows, offscreen and minimal platform plugins and the
# UI Automation bridge for screen readers; no OpenGL, Direct2D, networking, SQL, D-Bus or printing
# (the program uses none of them). moc, rcc and uic come from the machine's own Qt of the same
# version. Prints the install prefix (its lib/cmake/Qt6/qt.toolchain.cmake builds against it).
#
#   bash scripts/mingw-qt.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${TQ_CI_CACHE:-/var/cache/tqsuite-ci}
host=x86_64-w64-mingw32
jobs=${TQ_JOBS:-$(nproc)}
version=$(dpkg-query -W -f '${Version}' qt6-base-dev-tools 2>/dev/null || true)
[ -n "$version" ] || { echo "mingw-qt: qt6-base-dev-tools is not installed (scripts/deps.sh)" >&2; exit 1; }

features_off=(sql network dbus opengl xml concurrent printsupport icu tabletevent vulkan direct2d)
features_on=(testlib accessibility)
# Qt 6.4's Windows plugin compiles two OpenGL and Direct2D paths on conditions that do not name
# those features; with both off the conditions must say so.
guards=(
  "src/plugins/platforms/windows/qwindowswindow.cpp|#if QT_CONFIG(dynamicgl)|#if QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)"
  "src/plugins/platforms/windows/qwindowsintegration.cpp|#if QT_CONFIG(directwrite3)|#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)"
)
key=$(printf '%s\n' "$version" "${features_off[@]}" -- "${features_on[@]}" "${guards[@]}" | sha256sum | cut -c1-12)
prefix=$cache/qt6-$host-${version//[:+~]/_}-$key

if [ ! -f "$prefix/.complete" ]; then
  # The source comes from the same mirror and suite the machine installs from.
  bash "$here/scripts/deb-src.sh" qt6-base
  work=${TQ_QT_WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tq-mingw-qt.XXXXXX")}
  mkdir -p "$work"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq "qt6-base=$version" >&2)
  src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'qt6-base-*' | head -n1)
  for g in "${guards[@]}"; do
    IFS='|' read -r file from to <<< "$g"
    grep -qF "$from" "$src/$file" || { echo "mingw-qt: $file no longer holds '$from'" >&2; exit 1; }
    text=$(cat "$src/$file"; echo .)
    text=${text%.}
    printf '%s' "${text//"$from"$'\n'/"$to"$'\n'}" > "$src/$file"
  done
  cat > "$work/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/$host/lib/pkgconfig)
TOOLCHAIN
  flags=()
  for f in "${features_off[@]}"; do flags+=("-DFEATURE_$f=OFF"); done
  for f in "${features_on[@]}"; do flags+=("-DFEATURE_$f=ON"); done
  rm -rf "$prefix"
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DBUILD_SHARED_LIBS=ON "${flags[@]}" >&2
  cmake --build "$work/build" -j "$jobs" >&2
  cmake --install "$work/build" >&2
  touch "$prefix/.complete"
fi
echo "$prefix"
