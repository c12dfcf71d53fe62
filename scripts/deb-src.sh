#!/usr/bin/env bash
# Makes Debian's source packages fetchable with `apt-get source`: a deb-src entry for the same
# mirror and suites the machine already installs from (same keyring, no other host), and the
# package lists read again, unless the source of PACKAGE is already known. Prints nothing on
# stdout, so callers that print a prefix can run it.
#
#   bash scripts/deb-src.sh PACKAGE
set -euo pipefail
package=${1:?usage: deb-src.sh SOURCE-PACKAGE}
[ -n "$(apt-cache showsrc "$package" 2>/dev/null)" ] && exit 0
list=/etc/apt/sources.list.d/tqsuite-deb-src.sources
if [ ! -f "$list" ]; then
  sed -n '/^Types: deb$/,/^$/p' /etc/apt/sources.list.d/debian.sources | sed 's/^Types: deb$/Types: deb-src/' > "$list"
fi
apt-get update -qq >&2
