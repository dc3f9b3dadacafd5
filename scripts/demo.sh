#!/usr/bin/env bash
# Builds the host and the plug-ins, then flats the bundled sample page: GapCloser closes the gaps
# in the inks, Quiltor gives every enclosed area a colour of its own, SprendPro grows the colours
# under the ink. The flats are written to out/, the closures alone (in magenta) to out/closures/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc)"

build/bin/filterhost list
mkdir -p out
mkdir -p out/closures
build/bin/filterhost run GapCloser samples/fata_fatina.png --out-dir out/closures/ --set review=true
# The main job, with every setting at its default: the run above does not change it.
build/bin/filterhost run GapCloser,Quiltor,SprendPro samples/fata_fatina.png --out-dir out/
ls -l out/
