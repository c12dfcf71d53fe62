#!/usr/bin/env bash
# The Windows installer under Wine, as an administrator uses it on a fresh workstation: a silent
# install into a prefix of its own; what lands where (the program with every DLL it loads, so it
# runs with no search path into the build), the start at login, the users' program folder and
# settings key; the installed program answering from its folder; then a silent uninstall that
# removes the program and its entries and leaves the settings and the program folder.
#   windows-installer.sh <installer.exe>
set -euo pipefail
installer=$(realpath "$1")
here=$(cd "$(dirname "$0")/../.." && pwd)
wine="$here/scripts/wine.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tq-installer.XXXXXX")
export TQ_WINEPREFIX=$work/prefix
unset WINEPATH
cleanup() { bash "$wine" --stop; rm -rf "$work" "$work.lock"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
reg_query() { bash "$wine" reg query "$@" 2>/dev/null | tr -d '\r'; }

program="$TQ_WINEPREFIX/drive_c/Program Files/TQSUITE"
bash "$wine" "$installer" /S || fail "the installer ended with $?"
for f in tqmain.exe tqreg.exe tqconnfile.exe tqsign.exe uninstall.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
         libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll qt.conf plugins/platforms/qwindows.dll \
         plugins/imageformats/qjpeg.dll translations/qtbase_ko.qm; do
  [ -f "$program/$f" ] || fail "not installed: $f"
done
[ -d "$TQ_WINEPREFIX/drive_c/ProgramData/TQSUITE/programs" ] || fail "no program folder for the suite's users"
reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v TQSUITE | grep -qi 'TQSUITE\\tqmain.exe' ||
  fail "no start at login"
bash "$wine" reg query 'HKLM\SOFTWARE\TQCONF' /reg:32 >/dev/null 2>&1 || fail "no settings key in the 32-bit view"

# The installed program and a tool answer from their own folder: every DLL they load is there.
version=$(bash "$wine" "C:\\Program Files\\TQSUITE\\tqmain.exe" --version | tr -d '\r')
[ "$version" = "tqmain 1.0" ] || fail "tqmain --version said: $version"
rc=0; bash "$wine" "C:\\Program Files\\TQSUITE\\tqmain.exe" --no-such-option >/dev/null 2>"$work/err" || rc=$?
[ $rc -eq 2 ] && grep -q "usage: tqmain" "$work/err" || fail "an unknown option gave $rc: $(cat "$work/err")"
bash "$wine" "C:\\Program Files\\TQSUITE\\tqreg.exe" add 'HKLM\SOFTWARE\TQCONF' /v REG_HTTPLOC /t REG_SZ \
  /d 'http://127.0.0.1/dl' /f >/dev/null || fail "tqreg could not write the settings"

# A silent uninstall. The uninstaller runs on from a copy of itself in the temporary folder, so
# its end is waited for by what it removes (the uninstaller itself goes last).
bash "$wine" "C:\\Program Files\\TQSUITE\\uninstall.exe" /S || fail "the uninstaller ended with $?"
for _ in $(seq 300); do [ -e "$program/uninstall.exe" ] || break; sleep 0.1; done
[ ! -e "$program/tqmain.exe" ] || fail "the program is still there after the uninstall"
[ ! -e "$program/Qt6Core.dll" ] || fail "Qt's DLLs are still there after the uninstall"
reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v TQSUITE | grep -qi tqmain &&
  fail "the start at login is still there"
reg_query 'HKLM\SOFTWARE\TQCONF' /reg:32 /v REG_HTTPLOC | grep -q '127.0.0.1/dl' ||
  fail "the uninstall took the settings"
[ -d "$TQ_WINEPREFIX/drive_c/ProgramData/TQSUITE/programs" ] || fail "the uninstall took the program folder"
echo "installer road: ok"
