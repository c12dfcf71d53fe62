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
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

run() {  # run NAME COMMAND...: keeps the output, says what runs
  local name=$1; shift
  echo "running $name ..." >&2
  "$@" > "$out/$name.txt" 2> "$out/$name.err" || echo "  ($name ended with an error; see $out/$name.err)" >&2
}
run paint "$build/bench/program/bench_start_to_paint" 11
run update "$build/bench/startup/bench_startup"
run signin "$build/bench/database/bench_database" --benchmark_color=false
run memory "$build/bench/launcher/bench_launcher_memory"
run settings "$build/bench/settings/bench_settings" --benchmark_color=false
run scan "$build/bench/shellcore/bench_shellcore_program_scan" --benchmark_color=false
run signature "$build/bench/startup/bench_signature_check"

num() { grep -m1 -E "$2" "$out/$1.txt" | grep -oE '[0-9]+(\.[0-9]+)?' | sed -n "${3:-1}p"; }
row() { printf '| %-58s | %12s | %-36s | %12s | %6s |\n' "$1" "$2" "$3" "$4" "$5"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo
row "What is measured" "Figure" "Against" "Floor" "Ratio"
row "----------------------------------------------------------" "------------" "------------------------------------" "------------" "------"
a=$(num paint 'login window painted' 2); b=$(num paint 'minimal Qt window painted' 1)
row "process start to the login window painted (REG_HTTPLOC empty)" "$a ms" "a minimal Qt window program" "$b ms" "$(ratio "$a" "$b")"
a=$(num update '^update pass' 2); b=$(num update 'a handle per request:' 2)
row "the update pass, all files current (4 requests)" "$a us" "bare libcurl, the same requests" "$b us" "$(ratio "$a" "$b")"
signin=$(grep -m1 'OpenDatabase + recordset SELECT.*BareOdbcKeyset' "$out/signin.txt" || true)
a=$(grep -oE '[0-9.]+ ms' <<<"$signin" | sed -n 1p); b=$(grep -oE '[0-9.]+ ms' <<<"$signin" | sed -n 2p)
row "a sign-in: OpenDatabase + the one-row keyset SELECT" "$a" "bare ODBC connect + the same query" "$b" "$(ratio "${a% ms}" "${b% ms}")"
a=$(num memory 'idle launcher' 2); b=$(num memory 'minimal Qt window' 1)
row "the idle launcher's resident memory" "$a kB" "the minimal Qt window program" "$b kB" "$(ratio "$a" "$b")"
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
echo "Platform for the windows: $QT_QPA_PLATFORM. Raw outputs: $out"
