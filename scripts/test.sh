#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test; prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steptimes.sh
timed deps bash scripts/deps.sh
BUILD=${BUILD_DIR:-build}
timed configure cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
timed build cmake --build "$BUILD" -j"$(nproc)"
timed tests ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 900
bash scripts/fuzz.sh
