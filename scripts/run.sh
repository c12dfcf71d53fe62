#!/usr/bin/env bash
# Installs what is needed, builds, and runs the real program on an embedded demo: the program
# installed into a demo folder of its own, a demo machine root, the SQL Server stand-in with demo
# users, a loopback download location with signed components and five stand-in suite programs.
# With a display, you sign in by hand. Without one, the same road runs under Xvfb with scripted
# input and leaves a screenshot of every window.
#   bash scripts/run.sh            (the demo folder: ./demo-run, or $TQ_DEMO_DIR)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh"
build=${TQ_BUILD_DIR:-$here/build}
demo=${TQ_DEMO_DIR:-$here/demo-run}

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  # shellcheck source=demo-lib.sh
  source "$here/scripts/demo-lib.sh"
  trap demo_stop EXIT
  demo_prepare "$demo" "$build"
  export XDG_RUNTIME_DIR="$demo/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  demo_print_users
  echo "Starting the program (the first start fetches the components and restarts itself)."
  "$DEMO_PROGRAM" || true
  # The restarted copy carries the single-instance lock on: wait until no copy holds it.
  for lock in "$XDG_RUNTIME_DIR"/tqmain-*.lock; do
    [ -e "$lock" ] && flock "$lock" true
  done
  echo "The program has ended; the demo's servers stop now."
else
  shots="$demo-screenshots"
  rm -rf "$shots"
  source "$here/scripts/demo-lib.sh"
  demo_print_users
  echo "No display: the road runs under Xvfb with scripted input (user hong)."
  "$here/scripts/with-x11.sh" "$here/scripts/demo-road.sh" "$build" "$shots" "$demo"
  echo "Screenshots of every window: $shots"
fi
