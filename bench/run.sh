#!/usr/bin/env bash
# The benchmarks in one command: installs the peers from Debian's packages when missing, builds
# Release in build-bench with -DFLAT_BENCH=ON, makes the workload pages (kept in build-bench/pages,
# never committed) and prints one table of figures measured in one run.
#
#   bash bench/run.sh [--reps N] [--quick] [--keep]
#
# The table also goes to build-bench/bench-results.md (and .json beside it).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FLAT_BENCH_BUILD:-$root/build-bench}"
python=/usr/bin/python3

# Peers, the generator's imaging and the real drawings (clip art and its renderer): Debian's packages.
peers=(python3-opencv python3-scipy python3-numpy python3-pil librsvg2-bin openclipart-svg gmic)
missing=()
for p in "${peers[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "bench: installing ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bash "$root/scripts/setup.sh"

# -g changes no code, and gives perf and callgrind the source lines.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" \
    -DFLAT_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target flat_bench flat_bench_workers io_bench
# The filters and the command line, as far as they build; missing ones show as n/a in the table.
for target in SprendPro Quiltor GapCloser filterhost; do
    cmake --build "$build" --target "$target" >/dev/null 2>&1 || echo "bench: $target did not build; its rows are skipped"
done

# Sample pages: the shared set when present, else the repository's samples/.
samples=/work/shared/samples/pages
[ -d "$samples" ] || samples="$root/samples"
pages=(synth synth-quarter solid)
for p in fata_fatina stained_glass chicken_burger_inks pansy; do
    [ -f "$samples/$p.png" ] && pages+=("$p")
done
"$python" "$root/bench/gen_pages.py" "$build/pages" --samples "$samples" --pages "$(IFS=,; echo "${pages[*]}")"

"$python" "$root/bench/bench.py" --build "$build" --pages "$build/pages" --report "$build/bench-results.md" "$@"

# Gap closing: GapCloser's quality and speed against G'MIC's smart colouring (Debian's gmic, used
# here only). Its table also goes to build-bench/bench-gapclose.md.
if ! dpkg-query -W -f='${Status}' gmic 2>/dev/null | grep -q 'install ok installed'; then
    echo "bench: installing gmic"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends gmic
fi
"$python" "$root/bench/gapclose_bench.py" --build "$build" --gmic --speed "$build/pages" --work "$build/gapclose" \
    --report "$build/bench-gapclose.md"

# A book: 16 full pages through the whole chain, one after another, with --jobs and as separate
# processes, against vips copy of the same pages; G'MIC on the quarter page. Needs Debian's
# libvips-tools (scripts/setup.sh) and gmic (above). Its table goes to build-bench/bench-book.md.
quick=()
for a in "$@"; do [ "$a" = "--quick" ] && quick=(--quick); done
"$python" "$root/bench/book_bench.py" --build "$build" --pages "$build/pages" --report "$build/bench-book.md" "${quick[@]}"
