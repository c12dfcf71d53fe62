#!/usr/bin/env bash
# The road with the keyboard alone, as a person who uses no mouse walks it: sign in, open and
# close both dialogs from the launcher, start 경영정보, come back to the launcher and end the
# suite. Every key goes to whichever window has the focus; nothing here moves the pointer, clicks
# or activates a window. Run without a tray host (with-x11.sh --no-tray): the launcher then stays
# on screen after its entries, since nothing but a pointer could bring it back from the tray.
#
#   scripts/keyboard-road.sh BUILD_DIR SHOTS_DIR [DEMO_DIR]   (needs DISPLAY; see scripts/with-x11.sh)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shots=$2
demo=${3:-$(mktemp -d /tmp/tqdemo-keys-XXXXXX)}
mkdir -p "$shots"

# shellcheck source=demo-lib.sh
source "$here/scripts/demo-lib.sh"
# shellcheck source=road-lib.sh
source "$here/scripts/road-lib.sh"
keys() { xdotool key --delay 60 "$@"; }

demo_prepare "$demo" "$build" || { echo "demo set-up failed" >&2; exit 1; }
export XDG_RUNTIME_DIR="$demo/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The pointer stays where it is from start to end: nothing on this road moves or clicks it.
pointer_at_start=$(xdotool getmouselocation 2>/dev/null | cut -d' ' -f1,2)

"$DEMO_PROGRAM" > "$demo/logs/tqmain.log" 2>&1 &
program_pids+=($!)
login=$(wait_window '로그인' 40) || { fail "the login window appears"; exit 1; }
program_pids+=($(pids_of_exe "$DEMO_PROGRAM"))

# Sign in: the login has the keyboard by itself; Enter moves on from the ID and signs in.
check "the login window has the keyboard" wait_active "$login"
xdotool type --delay 30 hong
keys Return
xdotool type --delay 30 'Hong!2024'
keys Return
main=$(wait_window 'Orvane Main' 20) || { fail "the launcher appears after the login"; exit 1; }
check "the launcher has the keyboard" wait_active "$main"
sleep 0.3; shot launcher-first-entry-focused

# A dialog entry: Down to it, Enter opens it; Tab to its exit button, Enter closes it; the
# launcher has the keyboard again.
dialog_by_keys() {
  local name=$1 downs=$2 tabs=$3 dialog
  keys $(printf 'Down %.0s' $(seq 1 "$downs"))
  keys Return
  if ! dialog=$(wait_window Form1 10); then fail "the $name dialog opens from the keyboard"; return; fi
  check "the $name dialog has the keyboard" wait_active "$dialog"
  sleep 0.3; shot "$name-dialog"
  keys $(printf 'Tab %.0s' $(seq 1 "$tabs"))
  keys Return
  check "the $name dialog closes from the keyboard" wait_no_window Form1 5
  check "the launcher has the keyboard again after the $name dialog" wait_active "$main"
}
dialog_by_keys printer 5 2   # 인쇄설정: the printer box, then 변경, 종료
dialog_by_keys password 1 4  # 암호변경: three boxes, then 변경, 종료

# 경영정보: Up to the first entry, Space starts the program, which comes up with the keyboard.
keys $(printf 'Up %.0s' $(seq 1 6))
keys space
if mis=$(wait_window TQMis.exe 20); then
  pass "경영정보 starts TQMis.exe"
  check "TQMis.exe has the keyboard" wait_active "$mis"
  sleep 0.3; shot tqmis
else
  fail "경영정보 starts TQMis.exe"
fi
check "the launcher stays on screen (no tray icon to bring it back)" wait_window 'Orvane Main' 2

# Back to the launcher with the window manager's own key, then Alt+F4 asks the exit question and
# Enter answers its default, 예.
keys alt+Tab
check "Alt+Tab brings the keyboard back to the launcher" wait_active "$main"
keys alt+F4
if q=$(wait_window '프로그램 종료' 10); then
  check "the exit question has the keyboard" wait_active "$q"
  sleep 0.3; shot exit-question
  keys Return
else
  fail "Alt+F4 asks the exit question"
fi
check "no process of the program is left" wait_until 10 test "$(count_exe "$DEMO_PROGRAM")" = 0
check "every suite program is gone" test -z "$(pids_of_suite TQMis.exe)"

check "the pointer never moved" test "$(xdotool getmouselocation 2>/dev/null | cut -d' ' -f1,2)" = "$pointer_at_start"

echo "screenshots: $shots"
echo "$((checks_passed)) passed, $failures failed"
[ $failures -eq 0 ]
