#!/usr/bin/env bash
# The libraries the Windows build needs that Debian does not package for mingw-w64, cross-built
# from Debian's own source packages into a cache outside the clone, one folder per library and
# version (a reused machine skips the build; a fresh one builds them, about a minute):
#   libsodium  the update signatures' checks
# Prints the prefix folder to use as CMAKE_PREFIX_PATH / TQ_MINGW_PREFIX.
#
#   bash scripts/mingw-deps.sh            # builds what is missing, prints the prefix
set -euo pipefail
cache=${TQ_CI_CACHE:-/var/cache/tqsuite-ci}
host=x86_64-w64-mingw32
sodium_version=$(dpkg-query -W -f '${Version}' libsodium-dev 2>/dev/null || true)
[ -n "$sodium_version" ] || { echo "mingw-deps: libsodium-dev is not installed (scripts/deps.sh)" >&2; exit 1; }
prefix=$cache/mingw-$host-sodium-${sodium_version//[:+~]/_}

if [ ! -f "$prefix/.complete" ]; then
  # The source comes from the same mirror and suite the machine installs from.
  bash "$(dirname "$0")/deb-src.sh" libsodium
  work=$(mktemp -d "${TMPDIR:-/tmp}/tq-mingw-deps.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq "libsodium=${sodium_version}" >&2 2>/dev/null || apt-get source -qq libsodium >&2)
  srcdir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'libsodium-*' | head -n1)
  rm -rf "$prefix"
  (cd "$srcdir" && { [ -x configure ] || autoreconf -fi >&2 2>/dev/null; } && ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking CC=$host-gcc-posix >&2 && make -s -j"$(nproc)" >&2 && make -s install >&2)
  touch "$prefix/.complete"
fi
echo "$prefix"
