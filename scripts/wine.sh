#!/usr/bin/env bash
# Runs a Windows program under Wine in the prefix of this build, never in ~/.wine:
# $TQ_WINEPREFIX when set, else <repository>/build-windows/wineprefix. Creates the prefix on first
# use (quiet, no Mono or Gecko), with the Korean ANSI code page (949) and FreeTDS listed as the
# machine's ODBC driver, as a workstation of the suite without a Microsoft driver would have.
#
#   scripts/wine.sh program.exe args...   run it (the exit code is the program's)
#   scripts/wine.sh --stop                end this prefix's wineserver
# TQ_WINE_X11=1 (with DISPLAY set) gives the prefix Wine's X11 display driver instead: its windows,
# tray icons and keyboard go through that X server, for the end-to-end road on Xvfb. A prefix
# keeps one driver; switching restarts its server.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${TQ_WINEPREFIX:-$here/build-windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono, no Gecko, no desktop menu entries, and no debugger: a program that crashes ends with
# its code at once instead of waiting in winedbg until the test's time runs out.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export LC_ALL=ko_KR.UTF-8
driver=null
if [ -n "${TQ_WINE_X11:-}" ]; then
  [ -n "${DISPLAY:-}" ] || { echo "wine.sh: TQ_WINE_X11 needs DISPLAY" >&2; exit 2; }
  driver=x11
else
  unset DISPLAY
fi
unset WAYLAND_DISPLAY
wine=$(command -v wine64 || command -v wine)

if [ "${1:-}" = --stop ]; then
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
  exit 0
fi

# By default windows live in Wine's server alone (the "null" display driver): programs make, find,
# restore and bring forward windows with no X server, and nothing is drawn. The desktop process
# has picked its driver when it started, so the setting takes effect once the server has been
# restarted.
has_driver() { grep -q "^\"Graphics\"=\"$driver\"" "$WINEPREFIX/user.reg" 2>/dev/null; }
if [ ! -f "$WINEPREFIX/.tq-ready" ] || ! has_driver; then
  mkdir -p "$WINEPREFIX"
  (
    # One creator at a time: tests started together share the prefix.
    flock 9
    if [ ! -f "$WINEPREFIX/.tq-ready" ]; then
      "$wine" wineboot -i </dev/null >/dev/null 2>&1
      "$wine" reg add 'HKLM\SOFTWARE\ODBC\ODBCINST.INI\ODBC Drivers' /v FreeTDS /d Installed /f \
        </dev/null >/dev/null 2>&1
      "$wine" reg add 'HKLM\SOFTWARE\ODBC\ODBCINST.INI\ODBC Drivers' /v FreeTDS /d Installed /f /reg:32 \
        </dev/null >/dev/null 2>&1
    fi
    if ! has_driver; then
      "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$driver" /f </dev/null >/dev/null 2>&1
      wineserver -k 2>/dev/null
      wineserver -w 2>/dev/null
    fi
    touch "$WINEPREFIX/.tq-ready"
  ) 9>"$WINEPREFIX.lock"
fi
# Wine's helper processes would hold a caller's pipes open past the program's end: the server is
# started persistent, away from our output, before the program.
wineserver -p </dev/null >/dev/null 2>&1
if [ -t 1 ] || [ -n "${TQ_WINE_DIRECT:-}" ]; then
  exec "$wine" "$@"
fi
# Output to a pipe (ctest, a script) goes through files: a service Wine starts on the program's
# behalf (networking, the spooler) inherits the program's standard handles and outlives it, and
# would keep the caller waiting for the end of a pipe that never comes. The files are handed on
# when the program has ended; its exit code is the script's.
out=$(mktemp "${TMPDIR:-/tmp}/tq-wine-out.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/tq-wine-err.XXXXXX")
"$wine" "$@" >"$out" 2>"$err"
rc=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $rc
