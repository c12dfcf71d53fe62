# Shared by the roads (demo-road.sh, keyboard-road.sh): checks that count, screenshots, and
# waiting on what the X display shows. The road only looks at windows; it never activates one.
# Needs $shots, $build and DEMO_PROGRAM_FOLDER (demo-lib.sh) set by the road, and demo-lib.sh
# sourced first: at the end the road's programs (program_pids) and the demo's servers are stopped.
#
# TQ_ROAD_SCALE=2 runs the program at Qt's scale factor 2 (as on a high-density screen): sizes
# and click points on screen are then twice the window's own.
ROAD_SCALE=${TQ_ROAD_SCALE:-1}
if [ "$ROAD_SCALE" != 1 ]; then export QT_SCALE_FACTOR=$ROAD_SCALE; fi
px() { echo $(($1 * ROAD_SCALE)); }

program_pids=()
finish() {
  local p
  for p in "${program_pids[@]}"; do kill "$p" 2>/dev/null; done
  demo_stop
}
trap finish EXIT

failures=0
step=0
checks_passed=0
pass() { printf 'ok    %s\n' "$*"; checks_passed=$((checks_passed + 1)); }
fail() { printf 'FAIL  %s\n' "$*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; return 1; fi; }
shot() { step=$((step + 1)); import -window root "$(printf '%s/%02d-%s.png' "$shots" "$step" "$1")" 2>/dev/null; }

# Polls for a visible window whose name is exactly $1; prints its id.
wait_window() {
  local name=$1 deadline=$((SECONDS + ${2:-20})) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null | head -n1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}
# Waits until the window manager reports `$1` as the active window, or until `$1` has the X input
# focus, where a person's typing goes. The road only reads both: the window takes the keyboard by
# itself, as it must for a person.
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
wait_active() { wait_until "${2:-10}" is_active "$1"; }
wait_focus() { wait_until "${2:-10}" has_focus "$1"; }
wait_no_window() {
  local name=$1 deadline=$((SECONDS + ${2:-10}))
  while [ $SECONDS -lt $deadline ]; do
    [ -z "$(xdotool search --onlyvisible --name "^${name}\$" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}
# Clicks at a point given relative to a window's top-left corner.
click_in() {
  local win=$1 x=$(($2 * ROAD_SCALE)) y=$(($3 * ROAD_SCALE)) X Y
  eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null | grep -E '^(X|Y)=')"
  xdotool mousemove --sync $((X + x)) $((Y + y)) click 1
}
# Clicks at a point in pixels of the screen relative to a window's top-left corner, whatever the
# scale (the tray icon is the tray host's size).
click_in_raw() {
  local win=$1 x=$2 y=$3 X Y
  eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null | grep -E '^(X|Y)=')"
  xdotool mousemove --sync $((X + x)) $((Y + y)) click 1
}
# Processes whose executable is the given file.
pids_of_exe() {
  local exe=$1 p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$exe" ] && echo "${p#/proc/}"
  done
}
count_exe() { pids_of_exe "$1" | grep -c . ; }
# The suite programs run as copies of the demo program, named after the program.
pids_of_suite() {
  local name=$1 p
  for p in /proc/[0-9]*; do
    [ "$( { tr '\0' '\n' < "$p/cmdline"; } 2>/dev/null | head -n1)" = "$DEMO_PROGRAM_FOLDER/$name" ] && echo "${p#/proc/}"
  done
}
wait_until() {
  local deadline=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $deadline ]; do "$@" && return 0; sleep 0.1; done
  return 1
}
tray_icon_window() {
  xwininfo -root -tree 2>/dev/null | awk '/"panel": \("panel" "trayer"\)/{p=1; next} p && /"tqmain": \("tqmain" "tqmain"\)/{print $1; exit}'
}

# The launcher's own steps, for roads that have signed in: $main is the launcher's window and
# $icon the tray icon's.
# With the launcher hidden, a click on the tray icon shows it and another hides it again.
tray_shows_and_hides_the_launcher() {
  click_in_raw "$icon" 10 10
  check "a tray click shows the launcher" bash -c "$(declare -f wait_window); wait_window 'Orvane Main' 5 >/dev/null"
  shot tray-shows
  click_in_raw "$icon" 10 10
  check "a second tray click hides it" wait_no_window 'Orvane Main' 5
}
# A click on the tray icon while the launcher is hidden shows it again.
show_launcher() {
  click_in_raw "$icon" 10 10
  wait_window 'Orvane Main' 5 >/dev/null
}
# dialog_opens_and_closes ENTRY_Y EXIT_X EXIT_Y NAME [LIST_X LIST_Y]: opens the dialog from the
# launcher entry at ENTRY_Y, takes its picture (with the list at LIST_X,LIST_Y opened, if given)
# and closes it with its exit button.
dialog_opens_and_closes() {
  local entry_y=$1 exit_x=$2 exit_y=$3 name=$4 dialog
  show_launcher
  click_in "$main" 66 "$entry_y"
  if ! dialog=$(wait_window Form1 10); then fail "the $name dialog opens"; return; fi
  sleep 0.3
  if [ $# -ge 6 ]; then click_in "$dialog" "$5" "$6"; sleep 0.5; fi
  shot "$name-dialog"
  if [ $# -ge 6 ]; then xdotool key Escape; sleep 0.3; fi
  click_in "$dialog" "$exit_x" "$exit_y"
  check "the $name dialog closes with its exit button" wait_no_window Form1 5
}
