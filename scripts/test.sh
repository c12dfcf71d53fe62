#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test, in legs, then prints how many minutes each
# leg took beside its budget (a fresh 2-core machine):
#   deps    the Debian packages (scripts/deps.sh)
#   gcc     gcc build in build/ ($TQ_BUILD_DIR) and every test (the X11 ones under their own Xvfb);
#           every Linux tree links the lean static libcurl the package ships, built once into a
#           cache outside the clone (scripts/lean-curl.sh, through scripts/build.sh)
#   clang   clang build in build-clang/ ($TQ_CLANG_BUILD_DIR) with AddressSanitizer and
#           UndefinedBehaviorSanitizer, and every test except the end-to-end road (label e2e); the
#           lean libcurl in it is the same uninstrumented library
#   fuzz    each target listed in fuzz/ci-targets.txt, built in that same clang tree, for 30 s
#           over a copy of its committed corpus
#   windows the core, the Windows platform layer, the program, the tools, the installer and the
#           tests cross-built with mingw-w64 in build-windows/ ($TQ_WINDOWS_BUILD_DIR) and run under
#           Wine in a fresh prefix, against the stand-ins and download servers of the gcc tree;
#           libsodium and Qt for mingw are cross-built from Debian's source once into a cache
#           outside the clone (scripts/mingw-deps.sh, scripts/mingw-qt.sh)
#   package the Debian package of the gcc tree, installed, used by a member, removed
#           (scripts/package-road.sh)
# A failing leg fails the run; the table is printed all the same.
#
#   bash scripts/test.sh                   every leg
#   bash scripts/test.sh -R settings       arguments go to ctest in the gcc and clang legs
#   TQ_LEGS="clang fuzz" bash scripts/test.sh   some legs only (deps always runs first)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
gcc_build=${TQ_BUILD_DIR:-$here/build}
clang_build=${TQ_CLANG_BUILD_DIR:-$here/build-clang}
windows_build=${TQ_WINDOWS_BUILD_DIR:-$here/build-windows}
jobs=$(nproc)
ctest_args=("$@")
fuzz_seconds=${TQ_FUZZ_SECONDS:-30}

# The sanitizer tree: ASan + UBSan everywhere (cmake/TqSanitize.cmake), the fuzz targets too, no
# benchmarks (their figures mean nothing under ASan).
clang_config=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTQ_SANITIZE=ON -DTQ_FUZZ=ON
              -DTQ_BUILD_BENCH=OFF)

leg_deps() {
  bash "$here/scripts/deps.sh"
}

leg_gcc() {
  # CC/CXX choose the compiler of a new build folder only; an existing one keeps its own.
  CC=gcc CXX=g++ TQ_BUILD_DIR=$gcc_build bash "$here/scripts/build.sh"
  cd "$gcc_build"
  ctest --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

leg_clang() {
  TQ_BUILD_DIR=$clang_build bash "$here/scripts/build.sh" "${clang_config[@]}"
  local reports=$clang_build/sanitizer-reports rc=0 f
  rm -rf "$reports" && mkdir -p "$reports"
  (cd "$clang_build" && ctest --output-on-failure -j "$jobs" -LE e2e "${ctest_args[@]}") || rc=$?
  # Every process of this tree writes its sanitizer report here (a child's too, whose output a
  # test may discard): any report fails the leg.
  for f in "$reports"/*; do
    [ -e "$f" ] || continue
    echo "==== sanitizer report $f"
    head -n 200 "$f"
    rc=1
  done
  return $rc
}

leg_fuzz() {
  local list=$here/fuzz/ci-targets.txt artifacts=$clang_build/fuzz-artifacts logs=$clang_build/fuzz-logs
  local target corpus extra work rc=0 one curl_prefix
  curl_prefix=$(bash "$here/scripts/lean-curl.sh")
  cmake -S "$here" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=${TQ_BUILD_TYPE:-RelWithDebInfo} \
    -DTQ_CURL_PREFIX="$curl_prefix" "${clang_config[@]}" >/dev/null
  mkdir -p "$artifacts" "$logs"
  while read -r target corpus extra; do
    [ -z "$target" ] || [ "${target:0:1}" = "#" ] && continue
    if [ ! -d "$here/fuzz/corpus/$corpus" ]; then
      echo "fuzz: $target: no corpus folder fuzz/corpus/$corpus"; rc=1; continue
    fi
    cmake --build "$clang_build" --target "$target" -j "$jobs" || { rc=1; continue; }
    # The run adds what it finds to the corpus folder it is given: a copy, so the committed seeds
    # stay as they are.
    work=$(mktemp -d "${TMPDIR:-/tmp}/tq-fuzz-$target.XXXXXX")
    cp -R "$here/fuzz/corpus/$corpus" "$work/corpus"
    echo "fuzz: $target, ${fuzz_seconds} s over $(find "$work/corpus" -type f | wc -l) seeds"
    one=0
    # shellcheck disable=SC2086  # extra: the list's optional libFuzzer flags, one word each
    "$clang_build/fuzz/$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" $extra "$work/corpus" > "$logs/$target.log" 2>&1 || one=$?
    if [ $one -ne 0 ]; then
      echo "fuzz: $target FAILED (exit $one); the input is kept in $artifacts/, the log in $logs/$target.log:"
      tail -n 80 "$logs/$target.log"
      rc=1
    else
      grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$logs/$target.log" | sed 's/^/  /'
    fi
    rm -rf "$work"
  done < "$list"
  return $rc
}

leg_windows() {
  local sodium qt fixtures curl_prefix
  sodium=$(bash "$here/scripts/mingw-deps.sh")
  # Qt for mingw from Debian's source: built once per version into the cache (about 20 minutes on
  # two cores), skipped when the cache holds it.
  qt=$(bash "$here/scripts/mingw-qt.sh")
  # The Linux side of the Windows tests (their CTest fixtures) comes from the gcc tree.
  fixtures=$(sed -n 's/^# fixture programs: //p' "$here/cmake/TqWindowsFixtures.cmake")
  curl_prefix=$(bash "$here/scripts/lean-curl.sh")
  cmake -S "$here" -B "$gcc_build" -G Ninja -DCMAKE_BUILD_TYPE=${TQ_BUILD_TYPE:-RelWithDebInfo} \
    -DTQ_CURL_PREFIX="$curl_prefix" >/dev/null
  # shellcheck disable=SC2086  # the list of fixture programs, one word each
  cmake --build "$gcc_build" -j "$jobs" --target $fixtures
  # The program with its windows, the tools, the installer and the tests; the C++ runtime as the
  # DLLs Qt's own DLLs use.
  cmake -S "$here" -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=${TQ_BUILD_TYPE:-RelWithDebInfo} \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DTQ_MINGW_PREFIX="$sodium;$qt" \
    -DTQ_MINGW_SHARED_RUNTIME=ON -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DTQ_BUILD_BENCH=OFF -DTQ_HOST_BUILD_DIR="$gcc_build" >/dev/null
  cmake --build "$windows_build" -j "$jobs"
  # A fresh prefix for every run, made and warmed up before the tests (Wine's helper processes
  # would otherwise hold the first test's pipes), and its server ended whatever happens.
  export TQ_WINEPREFIX=$windows_build/wineprefix
  rm -rf "$TQ_WINEPREFIX" "$TQ_WINEPREFIX.lock"
  trap 'bash "$here/scripts/wine.sh" --stop' EXIT
  bash "$here/scripts/wine.sh" cmd /c exit </dev/null >/dev/null 2>&1
  cd "$windows_build"
  ctest --output-on-failure -j "$jobs" -L windows "${ctest_args[@]}"
}

leg_package() {
  # The tree the gcc leg built holds the product: it is packaged as it is (nothing left to build),
  # installed, walked as a member of tqsuite, removed and purged.
  TQ_PACKAGE_BUILD_DIR=$gcc_build bash "$here/scripts/package-road.sh"
}

# The legs, in order, with their budgets in minutes ("-": none). A leg whose function is not
# defined yet is shown as "not yet".
legs=(deps gcc clang fuzz windows package)
declare -A title=([deps]="deps (Debian packages)" [gcc]="gcc: build + tests" [clang]="clang ASan+UBSan: build + tests"
                  [fuzz]="fuzzing (clang tree)" [windows]="Windows: build + tests" [package]="package road")
declare -A budget=([deps]=- [gcc]=10 [clang]=12 [fuzz]=4 [windows]=35 [package]=4)
total_budget=60
wanted=" deps ${TQ_LEGS:-gcc clang fuzz windows package} "

# CPU seconds of every finished child so far (user + system): beside the wall-clock minutes it
# tells a slow leg from a machine shared with other work.
# Sets $cpu_now. (times runs in this shell and writes to a file: in a pipe or $(...) it would run
# in a subshell, which has no finished children of its own.)
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu_seconds() {
  times > "$times_file"
  cpu_now=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } print t }' "$times_file")
}

declare -A minutes cpu result
failed=0
start_all=$(date +%s)
for leg in "${legs[@]}"; do
  minutes[$leg]=-; cpu[$leg]=-
  if ! declare -F "leg_$leg" >/dev/null; then
    result[$leg]="not yet"; continue
  fi
  if [[ $wanted != *" $leg "* ]]; then
    result[$leg]="not run"; continue
  fi
  if [ "${result[deps]:-}" = FAILED ]; then
    result[$leg]="skipped"; continue
  fi
  echo "==== leg $leg"
  t0=$(date +%s); cpu_seconds; c0=$cpu_now
  # Each leg in a subshell of its own with errexit on, so its first failing step ends it and the
  # next leg still runs.
  (set -euo pipefail; "leg_$leg")
  rc=$?
  t1=$(date +%s)
  minutes[$leg]=$(awk -v s=$((t1 - t0)) 'BEGIN { printf "%.1f", s / 60 }')
  cpu_seconds
  cpu[$leg]=$(awk -v a="$c0" -v b="$cpu_now" 'BEGIN { printf "%.1f", (b - a) / 60 }')
  if [ $rc -eq 0 ]; then result[$leg]=ok; else result[$leg]=FAILED; failed=1; fi
  b=${budget[$leg]}
  if [ "$b" != - ] && awk -v m="${minutes[$leg]}" -v b="$b" 'BEGIN { exit !(m > b) }'; then
    result[$leg]="${result[$leg]}, over budget"
  fi
done
total=$(awk -v s=$(($(date +%s) - start_all)) 'BEGIN { printf "%.1f", s / 60 }')
cpu_seconds
total_cpu=$(awk -v s="$cpu_now" 'BEGIN { printf "%.1f", s / 60 }')
total_result=$([ $failed = 0 ] && echo ok || echo FAILED)
if awk -v m="$total" -v b="$total_budget" 'BEGIN { exit !(m > b) }'; then total_result="$total_result, over budget"; fi

# The budgets are wall-clock minutes on a fresh 2-core machine; "CPU min" adds up both cores.
echo
row() { printf '%-34s %8s %8s %8s   %s\n' "$@"; }
row "Leg" "Minutes" "CPU min" "Budget" "Result"
row "----------------------------------" "-------" "-------" "------" "----------"
for leg in "${legs[@]}"; do
  row "${title[$leg]}" "${minutes[$leg]}" "${cpu[$leg]}" "${budget[$leg]}" "${result[$leg]}"
done
row "total" "$total" "$total_cpu" "$total_budget" "$total_result"
exit $failed
