#!/usr/bin/env bash
# Builds the fuzzers (clang, build-fuzz/) and runs each for SECONDS (default 60), starting from its
# seed corpus in fuzz/corpus/NAME. Fails on the first finding; the input that found it is left in
# build-fuzz/findings/NAME/. Inputs the fuzzer found interesting go to build-fuzz/corpus/NAME, never
# into the tree. Extra arguments are passed to every fuzzer (e.g. -jobs=8 -workers=8).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFLAT_SANITIZE=fuzzer >/dev/null
cmake --build build-fuzz --target fuzzers -j "${FLAT_JOBS:-$(nproc)}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for seeds in fuzz/corpus/*/; do
    name=$(basename "$seeds")
    corpus=build-fuzz/corpus/$name
    findings=build-fuzz/findings/$name
    mkdir -p "$corpus" "$findings"
    echo "== $name: $seconds s"
    # A page-sized allocation from a small input is a finding too. The readers hold what they
    # allocate to a few times what the file's bytes decode to, plus a fixed allowance, so the
    # page fuzzer's inputs (at most a megabyte, the largest seed: noise that declares a 1 GB
    # page) stay below a gigabyte, in use and in any one allocation.
    limits=(-rss_limit_mb=2048)
    if [ "$name" = PageFuzzer ]; then
        limits=(-rss_limit_mb=1024 -malloc_limit_mb=1024)
    fi
    if ! build-fuzz/fuzz/"$name" -max_total_time="$seconds" -timeout=10 "${limits[@]}" \
        -artifact_prefix="$findings/" -print_final_stats=1 "$@" "$corpus" "$seeds" \
        >build-fuzz/"$name".log 2>&1; then
        tail -n 40 build-fuzz/"$name".log
        echo "fuzz: $name found a fault; the input is in $findings/"
        status=1
    else
        grep -E '^stat::number_of_executed_units' build-fuzz/"$name".log || true
    fi
done
exit $status
