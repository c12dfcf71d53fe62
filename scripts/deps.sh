#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the benchmarks need (clang, its
# sanitizer and libFuzzer runtimes and llvm-symbolizer for the sanitizer leg of scripts/test.sh;
# mingw-w64 and Wine for its Windows leg; GnuTLS's and libidn2's headers for the lean libcurl,
# scripts/lean-curl.sh) and the Korean UTF-8 locale Wine takes its code page from.
# Idempotent and quick when everything is already there; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-translations-l10n libgl-dev libxcb1-dev libxcb-ewmh-dev libxcb-xkb-dev
  unixodbc unixodbc-dev tdsodbc freetds-bin libcurl4-openssl-dev libcurl3-gnutls libsqlite3-dev libsodium-dev
  libgnutls28-dev libidn2-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  cups cups-client libcups2-dev fonts-nanum xdg-utils xvfb xauth x11-utils xdotool trayer openbox fluxbox
  dbus at-spi2-core python3-pyatspi
  imagemagick python3 sqlite3 locales minisign
  dpkg-dev file desktop-file-utils
  clang libclang-rt-14-dev llvm-14
  g++-mingw-w64-x86-64-posix wine wine64 autoconf automake libtool nsis
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

korean_locale() {
  # Wine's ANSI code page follows the locale: ko_KR.UTF-8 gives 949.
  if ! locale -a 2>/dev/null | grep -qi '^ko_KR\.utf-\?8$'; then
    $SUDO localedef -i ko_KR -f UTF-8 ko_KR.UTF-8
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  korean_locale
  exit 0
fi

echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
korean_locale
