#!/usr/bin/env bash
# The Linux side of the Windows tests: servers the Windows programs under Wine reach on 127.0.0.1,
# started and stopped as CTest fixtures (cmake/TqWindowsFixtures.cmake).
#
#   windows-fixtures.sh start DIR NAME -- PROGRAM ARGS...
#       starts PROGRAM in the background; it prints its port on its first line once it accepts
#       connections. Writes DIR/NAME.port and DIR/NAME.pid; fails when no port came within 20 s.
#   windows-fixtures.sh stop DIR NAME
#       ends the program started so (by its recorded process id) and removes its files.
set -euo pipefail
action=${1:?start or stop}; dir=${2:?folder}; name=${3:?name}
mkdir -p "$dir"
case $action in
  start)
    shift 3
    [ "${1:-}" = -- ] && shift
    "$0" stop "$dir" "$name" || true
    out=$dir/$name.out
    : > "$out"
    setsid "$@" > "$out" 2> "$dir/$name.err" < /dev/null &
    echo $! > "$dir/$name.pid"
    for _ in $(seq 200); do
      port=$(head -n1 "$out" | tr -dc 0-9)
      if [ -n "$port" ]; then
        echo "$port" > "$dir/$name.port"
        echo "$name: port $port, process $(cat "$dir/$name.pid")"
        exit 0
      fi
      kill -0 "$(cat "$dir/$name.pid")" 2>/dev/null || break
      sleep 0.1
    done
    echo "$name: no port from $*" >&2
    cat "$dir/$name.err" >&2 || true
    exit 1
    ;;
  stop)
    if [ -f "$dir/$name.pid" ]; then
      pid=$(cat "$dir/$name.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/$name.pid" "$dir/$name.port"
    ;;
  *) echo "windows-fixtures.sh: start or stop" >&2; exit 2 ;;
esac
