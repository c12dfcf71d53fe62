#!/usr/bin/env bash
# The whole road of the Windows program under Wine, on an X display with a window manager and a
# tray host (scripts/with-x11.sh), as an office workstation lives it: an administrator installs the
# program silently into a fresh prefix and provisions the workstation with the installed tools
# (the connection file, the settings, the update key); the first start fetches a changed component
# and restarts; a second start is refused; the user signs in against the Linux stand-in through
# Wine's ODBC by typing into whatever window has the keyboard; the launcher docks at the top right
# with its tray icon; 경영정보 is fetched from the loopback location and started with the
# launcher's window handle, and a second click brings it to the front; the tray shows and hides
# the launcher; both dialogs open and close; the exit leaves no program, no data-source key and no
# tray icon. Screenshots of every window go to SHOTS_DIR.
#
#   windows-road.sh INSTALLER.exe DEMO_PROGRAM.exe HOST_BUILD_DIR SHOTS_DIR   (needs DISPLAY)
# HOST_BUILD_DIR is the Linux build holding the stand-in (standin/tqstandin).
set -uo pipefail
installer=$(realpath "$1")
demo_program=$(realpath "$2")
host=$(cd "$3" && pwd)
shots=$4
here=$(cd "$(dirname "$0")/../.." && pwd)
[ -n "${DISPLAY:-}" ] || { echo "windows-road: needs DISPLAY (run it under scripts/with-x11.sh)" >&2; exit 2; }
rm -rf "$shots" && mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/tq-winroad.XXXXXX")
# A prefix of its own, with Wine's X11 display driver: windows, keys and the tray go through the
# X server the road looks at. No search path into the build: what the program loads is installed.
export TQ_WINEPREFIX=$work/prefix TQ_WINE_X11=1
unset WINEPATH
wine() { bash "$here/scripts/wine.sh" "$@"; }

# shellcheck source=../../scripts/demo-lib.sh
source "$here/scripts/demo-lib.sh"
# shellcheck source=../../scripts/road-lib.sh
source "$here/scripts/road-lib.sh"
# Everything Wine runs for the prefix ends with its server; the servers of the Linux side by PID.
trap 'finish; bash "$here/scripts/wine.sh" --stop; rm -rf "$work" "$work/prefix.lock"' EXIT

P='C:\Program Files\TQSUITE'
drive_c=$TQ_WINEPREFIX/drive_c
system=$drive_c/windows/syswow64
programs=$drive_c/ProgramData/TQSUITE/programs
log=$drive_c/users/$(id -un)/AppData/Local/TQSUITE/log/tqmain.log
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
reg_has() { wine "$P\\tqreg.exe" query "$@" >/dev/null 2>&1; }

# Wine's processes show their Windows path as their command line.
pids_of_windows_exe() {
  local exe=$1 p
  for p in /proc/[0-9]*; do
    [ "$( { tr '\0' '\n' < "$p/cmdline"; } 2>/dev/null | head -n1)" = "$exe" ] && echo "${p#/proc/}"
  done
}
copies() { pids_of_windows_exe "$P\\tqmain.exe" | grep -c .; }
mis_copies() { pids_of_windows_exe 'C:\ProgramData\TQSUITE\programs\TQMis.exe' | grep -c .; }
# Wine's tray icons are docked into the tray host as windows of its desktop process.
tray_icon_window() {
  xwininfo -root -tree 2>/dev/null |
    awk '/"panel": \("panel" "trayer"\)/{p=1; next} p && /\("explorer.exe" "explorer.exe"\)/{print $1; exit}'
}
# Says where the keyboard is (it only reads the X input focus), when a check finds it elsewhere.
# The road's keyboard checks wait on that focus, where typing goes (wait_focus, road-lib.sh).
keyboard_at() {
  local w
  w=$(xdotool getwindowfocus -f 2>/dev/null)
  echo "      (the keyboard is at $w: $(xprop -id "$w" WM_CLASS WM_NAME 2>/dev/null | tr '\n' ' '))"
}

# 0. The administrator installs the program and provisions the workstation.
wine "$installer" /S || { fail "the installer ended with $?"; exit 1; }
check "the program is installed" test -f "$drive_c/Program Files/TQSUITE/tqmain.exe"
# Every Windows has its registration tool in the 32-bit system folder; Wine without its 32-bit
# part leaves that folder empty, so the 64-bit tool stands in (it runs the same /s command line).
[ -f "$system/regsvr32.exe" ] || cp "$drive_c/windows/system32/regsvr32.exe" "$system/"

mkdir -p "$work"/{served,keys,logs,db}
chmod 700 "$work/keys"
demo_start_standin "$work" "$host" || { fail "the stand-in starts"; exit 1; }
for f in TQOCX.OCX TQDLL.DLL TQRDO.DLL; do
  printf 'component %s, built %s\n' "$f" "$(date -u +%FT%TZ)" > "$work/served/$f"
done
convert "$here/resources/art/startup.png" "$work/served/MainBack.jpg" 2>/dev/null ||
  cp "$here/resources/art/startup.png" "$work/served/MainBack.jpg"
for f in "${DEMO_PROGRAMS[@]}"; do cp "$demo_program" "$work/served/$f"; done
# The update key and the signatures, made with the installed tqsign.exe.
wine "$P\\tqsign.exe" keygen "$(winpath "$work/keys/update.pub")" "$(winpath "$work/keys/update.sec")" >/dev/null ||
  fail "tqsign.exe makes the update key"
mapfile -t served < <(for f in "$work"/served/*; do winpath "$f"; echo; done)
wine "$P\\tqsign.exe" sign "$(winpath "$work/keys/update.sec")" "${served[@]}" >/dev/null ||
  fail "tqsign.exe signs the served files"
demo_start_location "$work" || { fail "the download location starts"; exit 1; }
# The workstation check before the connection file is written names that, and only that.
check_out=$(wine "$P\\tqmain.exe" --check 2>&1)
check "the check before the connection file is written ends with 1" test $? = 1
check "and names the missing connection file" grep -q '^\[문제\] 연결 파일 .*연결 파일이 없습니다' <<<"$check_out"
printf '%s\n' "$DEMO_DB_PASSWORD" | wine "$P\\tqconnfile.exe" write --server "127.0.0.1,$DEMO_DB_PORT" \
  --login "$DEMO_DB_LOGIN" --database "$DEMO_DB_NAME" >/dev/null || fail "tqconnfile.exe writes the connection file"
policy='HKLM\SOFTWARE\Policies\TQCONF'
wine "$P\\tqreg.exe" add "$policy" /v REG_HTTPLOC /d "$DEMO_HTTP" /f >/dev/null &&
  wine "$P\\tqreg.exe" add "$policy" /v REG_APPLOC /d "$P" /f >/dev/null &&
  wine "$P\\tqreg.exe" add "$policy" /v REG_UPDATEKEY /d "$(tail -n 1 "$work/keys/update.pub")" /f >/dev/null ||
  fail "tqreg.exe provisions the settings"
# Two components are current on the workstation; TQOCX.OCX is new on the server.
cp -p "$work/served/TQDLL.DLL" "$work/served/TQRDO.DLL" "$system/"
before_dll=$(stat -c %Y "$system/TQDLL.DLL")
# Provisioned, the workstation passes the administrator's check, and the check changed nothing.
check_out=$(wine "$P\\tqmain.exe" --check 2>&1)
check "the workstation check passes" test $? = 0
check "every item of the check holds" bash -c "! grep -q '^\[문제\]' <<<\"\$1\" && grep -q '^모두 확인했습니다' <<<\"\$1\"" _ "$check_out"
check "the check fetched nothing into the system folder" test ! -e "$system/TQOCX.OCX"
[ $failures = 0 ] || printf '%s\n' "$check_out"

# 1. The first start fetches the changed component and restarts. The suite programs it starts
# report what they were given (TQ_DEMO_REPORT reaches them through the launcher's environment).
report=$work/mis-report.txt
TQ_DEMO_REPORT=$(winpath "$report") wine "$P\\tqmain.exe" > "$work/logs/first.out" 2>&1 &
first=$!
program_pids+=($first)
if wait_window Form1 20 >/dev/null; then shot startup; fi
login=$(wait_window '로그인' 60) || { fail "the login window appears"; cat "$log" 2>/dev/null; exit 1; }
shot login
check "the first copy ended after starting the new one" wait_until 15 bash -c "! kill -0 $first 2>/dev/null"
check "exactly one copy of the program runs after the restart" test "$(copies)" = 1
check "the changed component was fetched into the system folder" test -s "$system/TQOCX.OCX"
check "the current components were left as they were" test "$(stat -c %Y "$system/TQDLL.DLL")" = "$before_dll"
check "the start-up picture was fetched into the program folder" test -s "$programs/MainBack.jpg"

# A second start while the program runs ends at once and says so in the log.
wine "$P\\tqmain.exe" > "$work/logs/second.out" 2>&1
check "a second start ends with code 0" test $? = 0
check "the second start logs that the running copy stays" grep -q "the running copy stays" "$log"
check "still one copy after the second start" test "$(copies)" = 1

# 2. The login has the keyboard by itself; the user types an ID and a password into it.
if wait_focus "$login" 20; then pass "the login window has the keyboard"; else fail "the login window has the keyboard"; keyboard_at; fi
xdotool type --delay 30 hong
xdotool key Return
xdotool type --delay 30 'Hong!2024'
xdotool key Return
main=$(wait_window 'Orvane Main' 30) || { fail "the launcher appears after the login"; tail -n 20 "$log"; exit 1; }
check "the login window is gone" wait_no_window '로그인' 5
sleep 0.5
shot launcher

# 3. The launcher puts itself at the top right, 133 x 364. Where it lands is the window
# manager's last word: fluxbox re-places a window of Wine's asked for within about 20 pixels of
# the top edge (measured with a bare Win32 popup: y 0 and 10 land at 0,0, y 40 and 200 stay), so
# the road reads the place the program asked for in the window's size hints.
screen_w=$(xdpyinfo | awk '/dimensions:/{split($2,a,"x"); print a[1]; exit}')
hints=$(xprop -id "$main" WM_NORMAL_HINTS)
check "the launcher asks for the top right of the screen" grep -q "program specified location: $((screen_w - 133)), 0" <<<"$hints"
eval "$(xdotool getwindowgeometry --shell "$main" | grep -E '^(WIDTH|HEIGHT)=')"
check "the launcher is 133 x 364" test "$WIDTH,$HEIGHT" = "133,364"
check "the data source is registered" reg_has 'HKLM\SOFTWARE\ODBC\ODBC.INI\TQCONF'
check "the user's name was stored for the tray tip" bash -c \
  "bash '$here/scripts/wine.sh' '$P\\tqreg.exe' query 'HKLM\\SOFTWARE\\TQCONF' /v REG_USERNAME | grep -q 홍길동"
icon=$(wait_until 10 tray_icon_window >/dev/null; tray_icon_window)
check "the tray icon is up" test -n "$icon"

# 4. 경영정보 fetches TQMis.exe and starts it with the launcher's handle; the launcher hides.
click_in "$main" 66 136
if mis=$(wait_window TQMis.exe 30); then
  sleep 0.5
  shot tqmis
  check "TQMis.exe was fetched into the program folder" test -s "$programs/TQMis.exe"
  check "TQMis.exe got one argument" wait_until 10 bash -c "[ \$(grep -c '^arg ' '$report' 2>/dev/null) = 2 ]"
  check "that argument is the launcher's window handle" grep -qx 'handle names Orvane Main' "$report"
else
  fail "TQMis.exe starts"
fi
check "the launcher hides after the entry" wait_no_window 'Orvane Main' 5

# 5. A click on the tray icon shows the launcher again; another hides it.
[ -n "$icon" ] && tray_shows_and_hides_the_launcher

# A second click on 경영정보 brings the running copy back to the front instead of starting another.
# The launcher restores the window and makes it the foreground window, as Windows allows the
# foreground program to. Under Wine the end of that is racy: in about one run in four neither
# Windows' active window (what TQMis.exe reports) nor the X focus (the window manager's choice;
# Wine 8 asks it for none) ends up there, so the road asserts the restore and the one copy, and
# says what it saw of the rest.
activations() { sed -n 's/^activated //p' "$report" 2>/dev/null | tail -n1; }
if [ -n "${mis:-}" ] && [ -n "$icon" ]; then
  xdotool windowminimize "$mis" 2>/dev/null
  wait_no_window TQMis.exe 5
  before=$(activations)
  show_launcher
  click_in "$main" 66 136
  check "the running TQMis.exe is shown again" bash -c "$(declare -f wait_window); wait_window TQMis.exe 10 >/dev/null"
  if wait_until 5 bash -c "[ \"\$(sed -n 's/^activated //p' '$report' | tail -n1)\" -gt '${before:-0}' ]"; then
    echo "      (TQMis.exe was made the active window again; the keyboard is at $(xdotool getwindowfocus), TQMis.exe is $mis)"
  else
    echo "      (TQMis.exe did not report a new activation; the keyboard is at $(xdotool getwindowfocus), TQMis.exe is $mis)"
  fi
  if ! check "no second TQMis.exe is started" test "$(mis_copies)" = 1; then
    ps -o pid,ppid,args -p "$(pids_of_windows_exe 'C:\ProgramData\TQSUITE\programs\TQMis.exe' | paste -sd,)"
  fi
  shot tqmis-front
fi

# 6. The printer dialog (인쇄설정) and the password dialog (암호변경) open and close.
if [ -n "$icon" ]; then
  dialog_opens_and_closes 254 258 72 printer 300 37
  dialog_opens_and_closes 276 170 123 password
fi

# 7. The exit: confirmed with Yes, it ends the suite's programs, removes the data source and the
# tray icon, and leaves no process of the program.
[ -n "$icon" ] && show_launcher
click_in "$main" 68 339
if q=$(wait_window '프로그램 종료' 10); then
  sleep 0.3
  shot exit-question
  check "the exit question has the keyboard" wait_focus "$q"
  xdotool key Return
else
  fail "the exit question appears"
fi
no_program_left() { [ "$(copies)" = 0 ]; }
check "no process of the program is left" wait_until 20 no_program_left
check "every suite program is gone" wait_until 10 bash -c "$(declare -f pids_of_windows_exe mis_copies); P='$P'; [ \$(mis_copies) = 0 ]"
check "the data-source keys are removed" bash -c "! bash '$here/scripts/wine.sh' '$P\\tqreg.exe' query 'HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\TQCONF' >/dev/null 2>&1"
check "the tray icon is gone" wait_until 5 bash -c "$(declare -f tray_icon_window); [ -z \"\$(tray_icon_window)\" ]"
check "the log says why each copy ended" bash -c "grep -q 'the program ends (exit code 0): a component changed' '$log' &&
  grep -q 'the program ends (exit code 0): the user confirmed the exit' '$log'"
shot after-exit

echo "screenshots: $shots"
if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed; the program's log:"
  tail -n 30 "$log" 2>/dev/null
  exit 1
fi
echo "the whole road under Wine passed ($checks_passed checks)"
