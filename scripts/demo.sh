#!/usr/bin/env bash
# Builds the host and the plug-ins, then flats the bundled sample page: Quiltor gives every
# enclosed area a colour of its own, SprendPro grows the colours under the ink. The flats are
# written to out/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc)"

build/bin/filterhost list
mkdir -p out
build/bin/filterhost run Quiltor,SprendPro samples/fata_fatina.png --out-dir out/
ls -l out/
