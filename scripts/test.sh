#!/usr/bin/env bash
# Sets up and runs every test: installs the Debian packages, then builds and
# runs the suite three ways (plain; AddressSanitizer + UndefinedBehaviorSanitizer;
# ThreadSanitizer for the threaded suites), then runs each fuzz target for a
# bounded time. Exits non-zero on the first failure.
#
#   scripts/test.sh            (JOBS=N sets the build and test parallelism;
#                               FUZZ_SECONDS=S the fuzzing time, default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/test.sh   (no arguments; JOBS=N, FUZZ_SECONDS=S in the environment)"; }
case ${1-} in
  '') ;;
  -h|--help) usage; exit 0 ;;
  *) echo "test.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
esac
ROOT=$PWD
JOBS=${JOBS:-$(nproc)}

bash scripts/install-deps.sh

STARTED=$SECONDS
STEP=""
step() { STEP=$*; printf '\n=== %s (at %d s)\n' "$*" $((SECONDS - STARTED)); }

# Every ctest run writes a JUnit report; the closing line counts the cases in
# all of them, whether the runs passed or not. ctest's own summary counts a
# skipped case as passed, so the reports are read instead: a case is "run"
# (passed), "fail", or "notrun"/"disabled" (skipped).
REPORTS=()
closing_line() {
  local rc=$? passed=0 failed=0 skipped=0 status
  # A build or fuzz step can fail with every case passed: the line alone
  # would read as success.
  ((rc == 0)) || echo "=== failed in step: ${STEP:-set-up} (exit $rc)"
  if ((${#REPORTS[@]})); then
    while read -r status; do
      case $status in
        run) passed=$((passed + 1)) ;;
        fail) failed=$((failed + 1)) ;;
        *) skipped=$((skipped + 1)) ;;
      esac
    done < <(cat "${REPORTS[@]}" 2>/dev/null |
      grep -oE '<testcase [^>]*status="[a-z]+"' | sed -E 's/.*status="([a-z]+)"/\1/')
  fi
  echo "tests: $passed passed, $failed failed, $skipped skipped"
}
trap closing_line EXIT
run_ctest() {  # dir, ctest args...
  local dir=$1; shift
  local report=$ROOT/$dir/ctest-report-$((${#REPORTS[@]} + 1)).xml
  rm -f "$report"
  REPORTS+=("$report")
  (cd "$dir" && ctest -j"$JOBS" --output-on-failure --output-junit "$report" "$@")
}

configure_build() {  # dir, build type, extra cmake args...
  local dir=$1 type=$2; shift 2
  mkdir -p "$dir"
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; return 1; }
  cmake --build "$dir" -j"$JOBS"
}

step "format check"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ((${#sources[@]})); then clang-format --dry-run -Werror "${sources[@]}"; fi

step "build and test (plain)"
# The build that ships (run.sh, the benchmark and the package build Release):
# GCC's -O3 finds warnings that -O2 does not, and they would break only there.
configure_build build-ci Release
run_ctest build-ci

step "build and test (AddressSanitizer + UndefinedBehaviorSanitizer)"
configure_build build-ci-asan RelWithDebInfo -DTAVELO_SANITIZE="address;undefined" -DTAVELO_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-ci-asan -LE e2e

step "build and test threaded suites (ThreadSanitizer)"
configure_build build-ci-tsan RelWithDebInfo -DTAVELO_SANITIZE=thread -DTAVELO_BUILD_BENCH=OFF -DTAVELO_BUILD_UI=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-ci-tsan -L threaded

if [[ -f tests/fuzz/CMakeLists.txt ]]; then
  step "fuzz (libFuzzer, bounded)"
  # Only the fuzz targets are built with clang: the rest of the tree is GCC's.
  mkdir -p build-ci-fuzz
  CC=clang CXX=clang++ cmake -S "$ROOT" -B build-ci-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVELO_FUZZ=ON -DTAVELO_BUILD_BENCH=OFF -DTAVELO_BUILD_UI=OFF >build-ci-fuzz/configure.log 2>&1 ||
    { cat build-ci-fuzz/configure.log; exit 1; }
  cmake --build build-ci-fuzz -j"$JOBS" --target fuzz_read_loop fuzz_socket_owner fuzz_controller
  # The fuzzers run side by side, each for its full time on a core of its
  # own; each one's output is shown when it has finished.
  pids=() logs=()
  for fuzzer in build-ci-fuzz/tests/fuzz/fuzz_*; do
    [[ -x $fuzzer ]] || continue
    extra=()
    # The controller's queues free memory on their own threads, so libFuzzer's
    # per-input leak check runs after nearly every input and slows it more
    # than tenfold; leaks are the sanitizer test run's to find.
    [[ $(basename "$fuzzer") == fuzz_controller ]] && extra=(-detect_leaks=0)
    log=build-ci-fuzz/$(basename "$fuzzer").log
    "$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" -rss_limit_mb=2048 -print_final_stats=1 \
      "${extra[@]}" >"$log" 2>&1 &
    pids+=($!) logs+=("$log")
  done
  failed=0
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      printf -- '--- %s: ' "${logs[$i]}"; grep -E '^stat::number_of_executed_units' "${logs[$i]}" || echo
    else
      printf -- '--- %s failed:\n' "${logs[$i]}"; cat "${logs[$i]}"; failed=1
    fi
  done
  ((failed == 0)) || exit 1
fi

step "all test runs passed"
