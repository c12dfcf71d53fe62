#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) with a tray host (trayer, at the bottom edge) and
# a light window manager (openbox, or fluxbox), then stops exactly what it started, by process id.
#   scripts/with-x11.sh [--wm openbox|fluxbox] [--no-wm] [--no-tray] COMMAND [ARGS...]
# The window manager can also be chosen with TQ_WM=fluxbox in the environment.
set -u
wm=1; tray=1; wm_name=${TQ_WM:-openbox}
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm_name=$2; shift 2 ;;
    --no-wm) wm=0; shift ;;
    --no-tray) tray=0; shift ;;
    *) break ;;
  esac
done

pids=()
# Ends what it started, last first, each before the next: a window manager whose X server
# vanished under it while it shut down could hang (fluxbox did). Whatever does not end within
# two seconds of its TERM gets KILL.
gone() { [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
cleanup() {
  local i p
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    p=${pids[$i]}
    kill "$p" 2>/dev/null
    for _ in $(seq 1 40); do gone "$p" && break; sleep 0.05; done
    gone "$p" || kill -9 "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  [ -n "${authdir:-}" ] && rm -rf "$authdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

authdir=$(mktemp -d)
# -displayfd lets the server pick a free display number and tell it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$authdir/display" 2>"$authdir/xvfb.log" &
pids+=($!)
for _ in $(seq 1 200); do
  [ -s "$authdir/display" ] && break
  sleep 0.05
done
if [ ! -s "$authdir/display" ]; then echo "with-x11: Xvfb did not start" >&2; cat "$authdir/xvfb.log" >&2; exit 1; fi
export DISPLAY=":$(head -n1 "$authdir/display")"

if [ $wm = 1 ]; then
  case "$wm_name" in
    openbox) openbox --sm-disable >/dev/null 2>&1 & ;;
    fluxbox)
      # A home of its own (nothing in the user's home is read or written), without its toolbar
      # (whose tray would compete with the tray host) and without a wallpaper (whose helper
      # would put up a window of its own).
      mkdir -p "$authdir/.fluxbox"
      printf '%s\n' 'session.screen0.toolbar.visible: false' 'session.screen0.toolbar.tools: clock' \
        'session.screen0.rootCommand:' \
        "session.styleOverlay: $authdir/.fluxbox/overlay" > "$authdir/.fluxbox/init"
      printf '%s\n' 'background: none' > "$authdir/.fluxbox/overlay"
      HOME="$authdir" fluxbox >/dev/null 2>&1 & ;;
    *) echo "with-x11: unknown window manager $wm_name" >&2; exit 2 ;;
  esac
  pids+=($!)
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
fi
if [ $tray = 1 ]; then
  trayer --edge bottom --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
    --SetDockType true --transparent false >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    xprop -root -notype 2>/dev/null | grep -q . && \
      xprop -name panel >/dev/null 2>&1 && break
    sleep 0.05
  done
fi

unset QT_QPA_PLATFORM_OFFSCREEN
export QT_QPA_PLATFORM=xcb
"$@"
rc=$?
exit $rc
