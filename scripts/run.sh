#!/usr/bin/env bash
# Installs the dependencies, builds everything and starts the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j"$(nproc)"
if [ -x "$BUILD/ui/main/zevbackup" ]; then
  exec "$BUILD/ui/main/zevbackup" "$@"
fi
echo "The main program (zevbackup) is not built yet: the libraries and tests are built in $BUILD." >&2
exit 1
