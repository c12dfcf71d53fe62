#!/usr/bin/env bash
# Builds and runs the benchmarks under bench/ and prints one table: each figure beside its floor,
# measured side by side in one run, with the ratio. Figures only; nothing here passes or fails.
#   bash scripts/bench.sh            (raw outputs are kept in build/bench-results/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
# A build of its own, optimised, so the tests' build is left as it is.
export TQ_BUILD_DIR=${TQ_BUILD_DIR:-$here/build-bench}
export TQ_BUILD_TYPE=${TQ_BUILD_TYPE:-Release}
bash "$here/scripts/build.sh" -DTQ_BUILD_TESTS=OFF
build=$TQ_BUILD_DIR
out="$build/bench-results"
mkdir -p "$out"
export XDG_RUNTIME_DIR="$out/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
run() {  # run NAME COMMAND...: keeps the output, says what runs
  local name=$1; shift
  echo "running $name ..." >&2
  "$@" > "$out/$name.txt" 2> "$out/$name.err" || echo "  ($name ended with an error; see $out/$name.err)" >&2
}
# The windows on a private X server (Xvfb, with a window manager and a tray host), with the
# program's own platform plugin; the start also offscreen.
export -f run; export out build
run x11 bash "$here/scripts/with-x11.sh" bash -c '
  run paint-xcb "$build/bench/program/bench_start_to_paint" 15
  run memory "$build/bench/launcher/bench_signed_in_memory" 11'
QT_QPA_PLATFORM=offscreen run paint-offscreen env -u DISPLAY "$build/bench/program/bench_start_to_paint" 15
run update "$build/bench/startup/bench_startup"
run signin "$build/bench/database/bench_database" 15 10
run settings "$build/bench/settings/bench_settings" --benchmark_color=false
run scan "$build/bench/shellcore/bench_shellcore_program_scan" --benchmark_color=false
run signature "$build/bench/startup/bench_signature_check"

num() { grep -m1 -E "$2" "$out/$1.txt" | grep -oE '[0-9]+(\.[0-9]+)?' | sed -n "${3:-1}p"; }
row() { printf '| %-58s | %22s | %-36s | %22s | %-24s |\n' "$1" "$2" "$3" "$4" "$5"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
# pairs FILE LABEL WHAT AGAINST: a row from a line of interleaved pairs (support/BenchStats.h):
# each side's median with its quartiles, the median of the ratios within the pairs with their
# quartiles and extremes.
pairs() {
  local line
  line=$(grep -m1 -F "$2:" "$out/$1.txt" || true)
  if [ -z "$line" ]; then row "$3" "-" "$4" "-" "-"; return; fi
  local ours floor ratio n
  ours=$(sed -E 's/.*: ours ([0-9.]+) ([A-Za-z]+) \[([0-9.]+)-([0-9.]+)\].*/\1 \2 (\3-\4)/' <<<"$line")
  floor=$(sed -E 's/.*; floor ([0-9.]+) ([A-Za-z]+) \[([0-9.]+)-([0-9.]+)\].*/\1 \2 (\3-\4)/' <<<"$line")
  ratio=$(sed -E 's/.*; ratio ([0-9.]+) \[([0-9.]+)-([0-9.]+)\] \[([0-9.]+)-([0-9.]+)\].*/\1 (\2-\3; \4-\5)/' <<<"$line")
  n=$(sed -E 's/.*; pairs ([0-9]+).*/\1/' <<<"$line")
  row "$3 [$n]" "$ours" "$4" "$floor" "$ratio"
}

echo
echo "Figures: median (quartiles) of interleaved pairs [their number]; ratio: median of the ratios within"
echo "the pairs (quartiles; lowest-highest)."
row "What is measured" "Figure" "Against" "Floor" "Ratio"
row "----------------------------------------------------------" "----------------------" "------------------------------------" "----------------------" "------------------------"
for pl in xcb offscreen; do
  pairs "paint-$pl" "exec to login pixels, office" "exec to the login's pixels, $pl, office" "two frameless windows in turn"
  pairs "paint-$pl" "  its processor time, office" "  its processor time" "the floor's"
  pairs "paint-$pl" "exec to login pixels, no location" "exec to the login's pixels, $pl, no location" "two frameless windows in turn"
  pairs "paint-$pl" "  its processor time, no location" "  its processor time" "the floor's"
done
for c in office "no location"; do
  pairs memory "signed-in launcher resident, $c" "docked after a sign-in, resident, $c" "a Korean-text frameless window"
  pairs memory "  of it anonymous, $c" "  of it anonymous" "its anonymous"
  pairs memory "  of it file-backed, $c" "  of it file-backed" "its file-backed"
done
pairs update "update pass (4 current files) vs bare libcurl, one reused connection" \
  "the update pass, all files current (4 requests)" "bare libcurl, one reused connection"
pairs update "update pass (4 current files) vs bare libcurl, a handle per request" \
  "  the same" "bare libcurl, a handle per request"
pairs signin "sign-in (OpenDatabase + keyset SELECT) vs bare ODBC keyset" \
  "a sign-in: OpenDatabase + the one-row keyset SELECT" "bare ODBC connect + the same query"
a=$(num settings '^BM_ReadSetting .*ratio' 1); b=$(num settings '^BM_ReadSetting .*ratio' 3)
row "ReadSetting" "$a us" "a raw SQLite read (own open/close)" "$b us" "$(ratio "$a" "$b")"
a=$(num settings '^BM_ReadConnectionField .*ratio' 1); b=$(num settings '^BM_ReadConnectionField .*ratio' 3)
row "ReadConnectionField" "$a us" "a raw read of the same file" "$b us" "$(ratio "$a" "$b")"
a=$(num settings '^BM_WriteSetting .*fsync' 1)
row "WriteSetting (one durable transaction)" "$a us" "-" "-" "-"
for mb in 10 200; do
  a=$(num signature "^$mb MB +VerifyBeforeStart" 2); b=$(num signature "^$mb MB +minisign -V" 2)
  row "the check before a start, signed $mb MB program: time" "$a s" "minisign -V, the same file" "$b s" "$(ratio "$a" "$b")"
  a=$(num signature "^$mb MB +VerifyBeforeStart" 3); b=$(num signature "^$mb MB +minisign -V" 3)
  row "  peak resident memory of that process" "$a KiB" "minisign -V's" "$b KiB" "$(ratio "$a" "$b")"
done
a=$(num signature '^none ' 1); b=$(num signature '^none ' 2)
row "  the same process checking nothing" "$a s" "(its start and libraries)" "$b KiB" "-"
for what in ActivateProgram_ThisMachine KillProgram_ThisMachine ActivateProgram_Made2000 KillProgram_Made2000; do
  line=$(grep -m1 "BM_$what" "$out/scan.txt" || true)
  [ -n "$line" ] && row "process-list scan: ${what/_/, }" "$(awk '{print $2" "$3}' <<<"$line")" "-" "-" "-"
done
echo
echo "The machine's load while it ran: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min). Raw outputs: $out"
