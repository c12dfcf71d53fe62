#!/usr/bin/env bash
# The program as an administrator meets it when "it does not start": --help and --version answer
# without a display, an unknown argument is refused with the usage, and every start that ends
# before a window leaves a line in the log saying why (no display, a second copy, no connection
# file). Runs the real program with a machine root and a runtime folder of its own.
#   tests/program/command-line.sh TQMAIN
set -u
tqmain=$1
work=$(mktemp -d)
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root/system" "$work/root/programs" "$work/run"
chmod 700 "$work/run"
export TQ_MACHINE_ROOT="$work/root" XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM

failures=0
pass() { echo "ok   - $1"; }
fail() { echo "FAIL - $1"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

# run NAME ENV... -- ARGS...: runs the program, keeps its stdout, stderr and exit status.
run() {
  local name=$1; shift
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY "${envs[@]}" timeout 20 "$tqmain" "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
}
rc() { cat "$work/$1.rc"; }

# 1. Help and version need no display: stdout, exit 0, nothing in the log.
for a in --help -h; do
  run help -- "$a"
  check "$a answers without a display (exit 0)" test "$(rc help)" = 0
  check "$a prints the usage and the machine root on stdout" grep -q '^usage: tqmain' "$work/help.out"
  check "$a names the machine root" grep -q 'TQ_MACHINE_ROOT' "$work/help.out"
  check "$a writes nothing to stderr" test ! -s "$work/help.err"
done
run version -- --version
check "--version answers without a display (exit 0)" test "$(rc version)" = 0
check "--version prints the program's name and version" grep -qE '^tqmain [0-9]+\.[0-9]+' "$work/version.out"

# 2. No display: exit 1 and a log line that says so, not Qt's abort.
run nodisplay -- 
check "without a display the program ends with exit 1" test "$(rc nodisplay)" = 1
check "without a display the log says DISPLAY is missing" grep -q 'error: no display: neither DISPLAY nor WAYLAND_DISPLAY' "$work/nodisplay.err"
run noxdisplay QT_QPA_PLATFORM=xcb --
check "X11 chosen without DISPLAY: exit 1" test "$(rc noxdisplay)" = 1
check "X11 chosen without DISPLAY: the log names the platform" grep -q 'QT_QPA_PLATFORM=xcb) but DISPLAY is not set' "$work/noxdisplay.err"

# 3. Unknown arguments: exit 2, the usage on stderr, a log line naming the argument. Qt's own
# arguments pass.
run unknown QT_QPA_PLATFORM=offscreen -- --frobnicate
check "an unknown option exits 2" test "$(rc unknown)" = 2
check "an unknown option is named in the log" grep -q 'error: unknown argument: --frobnicate' "$work/unknown.err"
check "an unknown option gets the usage on stderr" grep -q '^usage: tqmain' "$work/unknown.err"
run stray -- -platform offscreen stray
check "Qt's -platform is taken, a stray word after it is refused (exit 2)" test "$(rc stray)" = 2
check "the stray word is named in the log" grep -q 'unknown argument: stray' "$work/stray.err"

# 4. A running copy without a connection file or configuration program: its log says what is
# missing; a second start on the same display ends at once and says the running copy stays.
env -u DISPLAY QT_QPA_PLATFORM=offscreen "$tqmain" >"$work/first.out" 2>"$work/first.err" &
first=$!
deadline=$((SECONDS + 20))
until grep -q 'no connection file' "$work/first.err" 2>/dev/null || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
check "the first copy logs the missing connection file with its path" \
  grep -q "error: no connection file $work/root/system/TQCONF_NEW.DAT and no configuration program" "$work/first.err"
check "the first copy still runs (its message waits for the user)" kill -0 "$first"
run second QT_QPA_PLATFORM=offscreen --
check "a second start ends at once with exit 0" test "$(rc second)" = 0
check "a second start says the running copy stays" \
  grep -q 'info: the program already runs for this user on the display offscreen: the running copy stays' "$work/second.err"
check "a second start writes one line" test "$(wc -l <"$work/second.err")" = 1

# 5. What the login window does not need is not loaded at the start: the download and TLS
# libraries, the signature library and the printing library come with their plugins when first
# asked for (the program still finds both plugins).
ldd "$tqmain" >"$work/ldd.out" 2>&1
check "the program starts without libcurl, OpenSSL, libssh2, LDAP, libsodium or libcups" \
  bash -c "! grep -E 'lib(curl|ssl|crypto|ssh2|ldap|sodium|cups)[.-]' '$work/ldd.out'"
runpath=$(readelf -d "$tqmain" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
plugins_found() {
  local d
  for d in ${runpath//:/ }; do
    d=${d//\$ORIGIN/$(dirname "$tqmain")}
    [ -f "$d/libtqdownload.so" ] && [ -f "$d/libtqprinters.so" ] && return 0
  done
  return 1
}
check "the program's plugins are where it looks for them" plugins_found

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; for f in "$work"/*.err; do echo "--- $f"; cat "$f"; done; exit 1; }
echo "all checks passed"
