#!/usr/bin/env bash
# Builds the host and the plug-ins and runs the main job on the bundled sample page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc)"

build/bin/filterhost list
