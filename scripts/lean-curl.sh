#!/usr/bin/env bash
# The libcurl the downloads link: Debian's own curl source (with Debian's fixes), configured with
# only what the downloader uses, built static and position-independent once into a cache outside
# the clone, one folder per source version, compiler flags and feature set (a reused machine skips
# the build; a fresh one builds it in about half a minute on two cores). Prints the prefix, for
# -DTQ_CURL_PREFIX=... (lib/libcurl.a, include/curl/, lib/pkgconfig/libcurl.pc; features.txt says
# what is in).
#
# What the downloader asks of libcurl (src/platform/linux/CurlDownloader.cpp, DownloadLocation.cpp):
# http, https and file:// only; TLS through GnuTLS, which the database driver loads anyway, with
# Debian's certificate bundle; redirects; connect, low-speed and overall time limits; conditional
# requests (If-Modified-Since and the server's Last-Modified, so the date parser stays); a
# proxy from the environment (http_proxy, https_proxy, no_proxy) as any libcurl honours it, with
# basic authentication as in a location's user part; the host name's ASCII (IDN) form of the URL
# parser, through libidn2, which GnuTLS loads anyway; the threaded resolver, so time limits hold
# without signals. Everything else (other protocols, SSH, LDAP, RTMP, Kerberos and other
# authentication schemes, cookies, alt-svc, HSTS, DoH, compression, HTTP/2, the public suffix
# list, MIME and form posts, the .netrc file, verbose texts) stays out, and with it the libraries
# that come with it.
#
#   bash scripts/lean-curl.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${TQ_CI_CACHE:-/var/cache/tqsuite-ci}
jobs=${TQ_JOBS:-$(nproc)}
# The source is the one Debian's GnuTLS build of libcurl (the fallback library) comes from.
version=$(dpkg-query -W -f '${Version}' libcurl3-gnutls 2>/dev/null || true)
[ -n "$version" ] || { echo "lean-curl: libcurl3-gnutls is not installed (scripts/deps.sh)" >&2; exit 1; }
for p in libgnutls28-dev libidn2-dev dpkg-dev; do
  dpkg-query -W -f '${Status}' "$p" 2>/dev/null | grep -q 'ok installed' ||
    { echo "lean-curl: $p is not installed (scripts/deps.sh)" >&2; exit 1; }
done

features=(
  --disable-shared --enable-static --with-pic --disable-dependency-tracking --disable-silent-rules
  --enable-optimize --disable-debug --disable-curldebug --disable-warnings --enable-symbol-hiding
  --enable-http --enable-file --enable-proxy --enable-ipv6 --enable-threaded-resolver --enable-dateparse
  --disable-ftp --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp
  --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-websockets
  --disable-crypto-auth --disable-ntlm --disable-ntlm-wb --disable-tls-srp --disable-unix-sockets
  --disable-cookies --disable-doh --disable-mime --disable-netrc --disable-progress-meter --disable-dnsshuffle
  --disable-get-easy-options --disable-alt-svc --disable-headers-api --disable-hsts --disable-verbose
  --disable-manual --disable-libcurl-option --disable-ares --disable-ech --disable-versioned-symbols
  --with-gnutls --without-openssl --with-libidn2
  --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt --without-ca-path --without-ca-fallback
  --without-zlib --without-brotli --without-zstd --without-libpsl --without-libgsasl --without-gssapi
  --without-libssh2 --without-libssh --without-wolfssh --without-librtmp --without-nghttp2 --without-ngtcp2
  --without-nghttp3 --without-quiche --without-msh3 --without-hyper --without-zsh-functions-dir
  --without-fish-functions-dir
)
# Debian's hardening flags, as Debian builds its own libcurl.
# Debian's flags without the map of the folder they were asked from (it names the clone, and would
# make the cache key differ from one clone to the next).
buildflags() { dpkg-buildflags --get "$1" | sed 's/ *-ffile-prefix-map=[^ ]*//g'; }
cflags="$(buildflags CFLAGS) -fPIC"
cppflags=$(buildflags CPPFLAGS)
# What is compiled in: the source, the flags, and the headers of the libraries it builds against.
deps=$(dpkg-query -W -f '${Package}=${Version}\n' libgnutls28-dev libidn2-dev nettle-dev 2>/dev/null || true)
key=$(printf '%s\n' "$version" "${features[@]}" "$cflags" "$cppflags" "$deps" | sha256sum | cut -c1-12)
prefix=$cache/curl-lean-${version//[:+~]/_}-$key

if [ ! -f "$prefix/.complete" ]; then
  bash "$here/scripts/deb-src.sh" curl
  work=$(mktemp -d "${TMPDIR:-/tmp}/tq-lean-curl.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # The unpacking applies Debian's patches. Those to configure.ac and the Makefile.am files only
  # name Debian's other builds and their Kerberos and LDAP flags; the configure script of the
  # release is used as it is (no autoreconf).
  (cd "$work" && apt-get source -qq "curl=$version" >&2)
  src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'curl-*' | head -n1)
  [ -n "$src" ] || { echo "lean-curl: apt-get source curl=$version gave no source folder" >&2; exit 1; }
  rm -rf "$prefix"
  (cd "$src" && ./configure -q --prefix="$prefix" "${features[@]}" CFLAGS="$cflags" CPPFLAGS="$cppflags" >&2 &&
    make -s -j"$jobs" -C lib >&2 && make -s -C lib install >&2 && make -s -C include install >&2 &&
    make -s install-pkgconfigDATA >&2)
  # What is in, as libcurl itself says, beside the build.
  { sh "$src/curl-config" --protocols; sh "$src/curl-config" --features; } > "$prefix/features.txt"
  touch "$prefix/.complete"
fi
echo "$prefix"
