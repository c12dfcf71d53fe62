#!/usr/bin/env bash
# Builds every libFuzzer target (clang, ASan, UBSan; fuzz/README.md) in a build folder of its own
# and runs each from its seed corpus for a while: 30 s each unless TQ_FUZZ_SECONDS says otherwise.
# A target that finds a fault ends with an error and leaves its crash-* file in the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh"
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
build=${TQ_FUZZ_BUILD_DIR:-$here/build-fuzz}
seconds=${TQ_FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DTQ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTQ_BUILD_GUI=OFF -DTQ_BUILD_TESTS=OFF -DTQ_BUILD_BENCH=OFF >/dev/null
targets=(fuzz_connection_file fuzz_tds_reader fuzz_connection_string fuzz_update_signature fuzz_download_location)
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

fuzz() {  # fuzz TARGET SEEDS MAXLEN: a corpus folder of its own, seeded from the repository
  local target=$1 seeds=$2 maxlen=$3 corpus="$build/corpus-$1" log="$build/$1.log" rc=0
  mkdir -p "$corpus"
  if [ -n "$seeds" ]; then cp -n "$here/fuzz/corpus/$seeds"/* "$corpus/"; fi
  echo "fuzzing $target for ${seconds}s ..."
  (cd "$build" && "$build/fuzz/$target" "$corpus" -max_total_time="$seconds" -max_len="$maxlen" \
     -rss_limit_mb=2048 -print_final_stats=1) > "$log" 2>&1 || rc=$?
  grep -E '^stat::number_of_executed_units|^SUMMARY|ERROR' "$log" || true
  if [ $rc -ne 0 ]; then echo "$target found a fault; see $log" >&2; failed=1; fi
}
failed=0
fuzz fuzz_connection_file "" 70000
fuzz fuzz_tds_reader tds_reader 8192
fuzz fuzz_connection_string connection_string 4096
fuzz fuzz_update_signature update_signature 4096
fuzz fuzz_download_location download_location 1024
exit $failed
