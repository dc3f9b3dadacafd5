#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the whole suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer with LeakSanitizer, then the threaded line-fill
# under ThreadSanitizer, then each fuzzer for a few seconds. Tests that open windows run under a
# virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
run_ctest() {
    local dir=$1
    shift
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

echo "== build =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build -j "$jobs"
run_ctest build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFLAT_SANITIZE=address >/dev/null
cmake --build build-asan -j "$jobs"
# LeakSanitizer on; the memory system libraries keep until exit is suppressed in lsan.supp, which
# needs full allocation stacks (fast_unwind_on_malloc=0) to tell their leaks from ours.
ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
    run_ctest build-asan

echo "== ThreadSanitizer (threaded line-fill) =="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLAT_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 run_ctest build-tsan -L tsan --no-tests=ignore

echo "== fuzzers (a few seconds each; bash fuzz/run.sh SECONDS for longer) =="
bash fuzz/run.sh "${FLAT_FUZZ_SECONDS:-5}"
