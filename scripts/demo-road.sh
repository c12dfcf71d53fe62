#!/usr/bin/env bash
# Walks the whole road of the real program on an X display, as a user would, and checks what the
# user and the workstation see at every step: the restart after a changed component, the login,
# the docked launcher, a suite program started and then brought to the front, the tray, both
# dialogs, a second start refused, and the exit that leaves nothing behind.
# Screenshots of every window go to the folder given as the second argument.
#
#   scripts/demo-road.sh BUILD_DIR SHOTS_DIR [DEMO_DIR]      (needs DISPLAY; see scripts/with-x11.sh)
# TQ_ROAD_SCALE=2 walks it at Qt's scale factor 2 (scripts/road-lib.sh).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shots=$2
demo=${3:-$(mktemp -d /tmp/tqdemo-road-XXXXXX)}
mkdir -p "$shots"

# shellcheck source=demo-lib.sh
source "$here/scripts/demo-lib.sh"
# shellcheck source=road-lib.sh
source "$here/scripts/road-lib.sh"
key_exists() { "$build/tools/tqreg/tqreg" query "$1" >/dev/null 2>&1; }

demo_prepare "$demo" "$build" || { echo "demo set-up failed" >&2; exit 1; }
export XDG_RUNTIME_DIR="$demo/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
reg="$build/tools/tqreg/tqreg"

# The program as the person at the desk starts it: the demo's user, or (DEMO_AS_USER) an office
# user of the workstation, with a runtime folder and a home of their own.
as_user() {
  local user=$1; shift
  local home="$demo/home-$user"
  mkdir -p "$home/runtime"
  chown -R "$user" "$home"
  chmod 700 "$home" "$home/runtime"
  runuser -u "$user" -- env HOME="$home" XDG_RUNTIME_DIR="$home/runtime" TQ_MACHINE_ROOT="$TQ_MACHINE_ROOT" \
    DISPLAY="$DISPLAY" QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}" ${CUPS_SERVER:+CUPS_SERVER="$CUPS_SERVER"} "$@"
}
run_program() {
  if [ -n "${DEMO_AS_USER:-}" ]; then as_user "$DEMO_AS_USER" "$DEMO_PROGRAM" "$@"; else "$DEMO_PROGRAM" "$@"; fi
}

# 0. A user outside the suite's group (DEMO_OUTSIDER) is told so at start, and nothing is written.
if [ -n "${DEMO_OUTSIDER:-}" ]; then
  before=$(find "$TQ_MACHINE_ROOT" -printf '%p %s %T@\n' | sort | md5sum)
  as_user "$DEMO_OUTSIDER" "$DEMO_PROGRAM" > "$demo/logs/outsider.log" 2>&1 &
  outsider=$!
  if box=$(wait_window '에러' 20); then
    pass "a user outside the group sees the error box"
    shot outsider
    xdotool key Return
  else
    fail "a user outside the group sees the error box"
  fi
  wait "$outsider"
  check "and the program ends with code 1" test $? = 1
  check "the log says which group is missing" grep -q "그룹에 넣어 달라고" "$demo/logs/outsider.log"
  check "nothing in the machine root was written" test "$(find "$TQ_MACHINE_ROOT" -printf '%p %s %T@\n' | sort | md5sum)" = "$before"
fi

# 1. The first start finds one component changed on the server, fetches it and restarts.
before_dll=$(stat -c %Y "$TQ_MACHINE_ROOT/system/TQDLL.DLL")
run_program > "$demo/logs/tqmain.log" 2>&1 &
first=$!
program_pids+=($first)
if id=$(wait_window Form1 5); then shot startup; fi
login=$(wait_window '로그인' 40) || { fail "the login window appears"; exit 1; }
shot login
check "the first copy ended after starting the new one" wait_until 10 bash -c "! kill -0 $first 2>/dev/null"
check "exactly one copy of the program runs after the restart" test "$(count_exe "$DEMO_PROGRAM")" = 1
check "the changed component was fetched into the system folder" test -s "$TQ_MACHINE_ROOT/system/TQOCX.OCX"
check "the current components were left as they were" test "$(stat -c %Y "$TQ_MACHINE_ROOT/system/TQDLL.DLL")" = "$before_dll"
check "the start-up picture was fetched into the program folder" test -s "$DEMO_PROGRAM_FOLDER/MainBack.jpg"
program_pids+=($(pids_of_exe "$DEMO_PROGRAM"))

# A second start while the program runs ends at once, shows nothing, and says so in the log.
run_program >"$demo/logs/second.log" 2>&1 &
second=$!
wait_until 10 bash -c "! kill -0 $second 2>/dev/null" || kill "$second" 2>/dev/null
wait "$second"
check "a second start ends at once" test $? = 0
check "the second start logs that the running copy stays" grep -q "the running copy stays" "$demo/logs/second.log"
check "still one copy after the second start" test "$(count_exe "$DEMO_PROGRAM")" = 1

# 2. The login: an ASCII user ID, a user with a Korean name, typed into whatever has the focus.
check "the login window has the keyboard by itself" wait_active "$login"
xdotool type --delay 30 hong
xdotool key Return
xdotool type --delay 30 'Hong!2024'
xdotool key Return
main=$(wait_window 'Orvane Main' 20) || { fail "the launcher appears after the login"; exit 1; }
check "the login window is gone" wait_no_window '로그인' 5
sleep 0.5
shot launcher

# 3. Docked at the top right of the screen, 133 x 364.
eval "$(xdotool getwindowgeometry --shell "$main" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
screen_w=$(xdpyinfo | awk '/dimensions:/{split($2,a,"x"); print a[1]; exit}')
check "the launcher is docked at the top right" test "$X,$Y,$WIDTH,$HEIGHT" = "$((screen_w - $(px 133))),0,$(px 133),$(px 364)"
check "the data source is registered" key_exists 'HKLM\SOFTWARE\ODBC\ODBC.INI\TQCONF'
check "the tray icon is up" test -n "$(tray_icon_window)"
check "the user's name was stored for the tray tip" bash -c "'$reg' query 'HKLM\\SOFTWARE\\TQCONF' /v REG_USERNAME | grep -q 홍길동"

# 4. 경영정보 fetches TQMis.exe and starts it with the launcher's handle; the launcher hides.
click_in "$main" 66 136
mis=$(wait_window TQMis.exe 20) || fail "TQMis.exe starts"
sleep 0.5
shot tqmis
mis_pid=$(pids_of_suite TQMis.exe | head -n1)
if [ -n "$mis_pid" ]; then
  args=$(tr '\0' ' ' < "/proc/$mis_pid/cmdline")
  check "TQMis.exe got the launcher's window handle as its only argument" test "$args" = "$DEMO_PROGRAM_FOLDER/TQMis.exe $((main)) "
fi
check "the launcher hides after the entry" wait_no_window 'Orvane Main' 5

# 5. A click on the tray icon shows the launcher again; another hides it.
icon=$(tray_icon_window)
if [ -n "$icon" ]; then
  tray_shows_and_hides_the_launcher
  show_launcher
else
  fail "the tray icon window is found"
fi

# A second click on 경영정보 brings the running copy to the front instead of starting another.
xdotool windowminimize "$mis" 2>/dev/null || true
click_in "$main" 66 136
sleep 1
check "no second TQMis.exe is started" test "$(pids_of_suite TQMis.exe | grep -c .)" = 1
check "the running TQMis.exe is brought to the front" wait_until 5 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = '$mis' ]"
shot tqmis-front

# 6. The printer dialog (인쇄설정) and the password dialog (암호변경) open and close.
dialog_opens_and_closes 254 258 72 printer 300 37
dialog_opens_and_closes 276 170 123 password

# 7. The exit: confirmed with Yes, it ends the suite's programs, removes the data source and the
# tray icon, and leaves no process of the program.
show_launcher
click_in "$main" 68 339
if q=$(wait_window '프로그램 종료' 10); then
  sleep 0.3; shot exit-question
  check "the exit question has the keyboard" wait_active "$q"
  xdotool key Return
else
  fail "the exit question appears"
fi
# Counted afresh on every try: the program takes a moment to end after the answer.
no_program_left() { [ "$(count_exe "$DEMO_PROGRAM")" = 0 ]; }
if ! wait_until 15 no_program_left; then
  for p in $(pids_of_exe "$DEMO_PROGRAM"); do ps -o pid,ppid,user,stat,wchan:20,args -p "$p" | tail -n1; done
fi
check "no process of the program is left" no_program_left
check "every suite program is gone" test -z "$(pids_of_suite TQMis.exe)"
check "the data-source keys are removed" bash -c "! '$reg' query 'HKLM\\SOFTWARE\\ODBC\\ODBC.INI\\TQCONF' >/dev/null 2>&1"
check "the tray icon is gone" test -z "$(tray_icon_window)"
check "the log says why each copy ended" bash -c "grep -q 'the program ends (exit code 0): a component changed' '$demo/logs/tqmain.log' &&
  grep -q 'the program ends (exit code 0): the user confirmed the exit' '$demo/logs/tqmain.log'"
shot after-exit

echo "screenshots: $shots"
if [ $failures -gt 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "the whole road passed"
