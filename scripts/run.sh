#!/usr/bin/env bash
# Installs the packages the programs need, builds the programs, plug-ins and help (not the
# tests, fuzzers and benchmarks) and starts the main program from the build's program folder.
# JOBS=<n> sets the number of build jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
. scripts/configureprograms.sh
BUILD=${BUILD_DIR:-build}
configure_programs "$BUILD"
cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" --target programs
exec "$BUILD/bin/zevbackup" "$@"
