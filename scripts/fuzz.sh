#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each one over its seed corpus and regression files for
# the seconds given as the argument (or FUZZ_SECONDS; default 15, the test run's share: give
# more, e.g. `scripts/fuzz.sh 600`, for a search by hand). New inputs go to a scratch folder;
# crashes are written to build-fuzz/artifacts/ and fail the run (keep each as a named file in
# fuzz/regressions/<name>/). The mutations follow a fixed seed (FUZZ_SEED, default 1), so a
# test run repeats what an earlier longer run with that seed already went through; give
# FUZZ_SEED=0 for a random one. FUZZ_STEPS=build or FUZZ_STEPS=run does only that half.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steptimes.sh
if ! command -v clang++ >/dev/null; then
  echo "clang++ is not installed: the fuzzers are not built" >&2
  exit 0
fi
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${1:-${FUZZ_SECONDS:-15}}
SEED=${FUZZ_SEED:-1}
STEPS=${FUZZ_STEPS:-build,run}
case $SECONDS_EACH$SEED in
  '' | *[!0-9]*) echo "usage: [FUZZ_SEED=n] scripts/fuzz.sh [seconds per fuzzer]" >&2; exit 2 ;;
esac
# Only the fuzzers and the libraries they link are built (no tests, benches or programs), at the
# usual fuzzing level: -O1 with line tables (file and line in every report), a quarter less
# compile time than -O2 -g, with precompiled headers (a third less) and unity builds.
# FUZZ_SOURCES_FROM=<normal build folder, built> (scripts/test.sh gives its own): only the library
# sources its fuzz_<name>_replay programs link are compiled, not whole libraries (from a unity
# build: every source of a step they link); should that set not link here, the whole libraries
# are built after all.
fuzz_configure() {
  env CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DZEVB_FUZZ=ON -DZEVB_BUILD_TESTS=OFF -DZEVB_FUZZ_SOURCES="$1" -DZEVB_PCH=ON -DZEVB_UNITY=ON -DZEVB_WERROR=ON
}
if [[ $STEPS == *build* ]]; then
  sources=
  if [ -n "${FUZZ_SOURCES_FROM:-}" ]; then
    mkdir -p "$BUILD"
    sources=$(realpath "$BUILD")/fuzz-sources.cmake
    timed 'fuzz sources' python3 scripts/fuzzsources.py "$FUZZ_SOURCES_FROM" "$sources" || sources=
  fi
  timed 'fuzz config' fuzz_configure "$sources"
  if ! timed 'fuzz build' cmake --build "$BUILD" --target fuzzers -j"$(nproc)"; then
    [ -n "$sources" ] || exit 1
    echo "== the fuzzers did not build from the linked sources alone: building whole libraries" >&2
    timed 'fuzz config' fuzz_configure ''
    timed 'fuzz build' cmake --build "$BUILD" --target fuzzers -j"$(nproc)"
  fi
fi
[[ $STEPS == *run* ]] || exit 0
mkdir -p "$BUILD/artifacts" "$BUILD/logs"
# One fuzzer per core at a time; each writes its own log, printed when it fails.
run_one() {
  local name=$1 scratch log
  scratch=$(mktemp -d)
  log="$BUILD/logs/$name.log"
  local dirs=("$scratch" "fuzz/corpus/$name") opts=()
  [ -d "fuzz/regressions/$name" ] && dirs+=("fuzz/regressions/$name")
  # fuzz/<name>.options: the fuzzer's own flags (input size, memory limits), after the defaults.
  [ -f "fuzz/$name.options" ] && read -ra opts < "fuzz/$name.options"
  if "$BUILD/fuzz/fuzz_$name" -max_total_time="$SECONDS_EACH" -seed="$SEED" -timeout=20 -rss_limit_mb=2048 \
      "${opts[@]}" -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$name-" "${dirs[@]}" >"$log" 2>&1; then
    echo "== fuzz_$name: ${SECONDS_EACH}s, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no failure"
    rm -rf "$scratch"
  else
    rm -rf "$scratch"
    cat "$log"
    echo "fuzz_$name found a failure: see $BUILD/artifacts/" >&2
    return 1
  fi
}
export -f run_one
export BUILD SECONDS_EACH SEED
names=()
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  [ -x "$BUILD/fuzz/fuzz_$name" ] && names+=("$name")
done
run_all() {
  printf '%s\n' "${names[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1"' _ {}
}
timed 'fuzz runs' run_all
