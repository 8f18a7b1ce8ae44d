#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test; prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/steptimes.sh
timed deps bash scripts/deps.sh
timed testdeps bash scripts/testdeps.sh
BUILD=${BUILD_DIR:-build}
# -O1: an eighth less compile time than the programs' -O2 (scripts/run.sh), the same tests.
# Precompiled headers: most of a source's compile time goes in reading Qt's and our headers.
# Unity builds: a source's fixed cost (loading the image: 1.5-3.3 s of processor) once a step.
timed configure cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVB_OPTIMIZE=-O1 \
  -DZEVB_PCH=ON -DZEVB_UNITY=ON -DZEVB_BUILD_TESTS=ON -DZEVB_WERROR=ON
# scripts/run.sh's configure must work with only scripts/deps.sh's packages: the same configure,
# with the test-only packages hidden from CMake.
. scripts/configureprograms.sh
RUNCHECK=$BUILD/runcheck
rm -rf "$RUNCHECK"
timed 'run.sh configure' configure_programs "$RUNCHECK" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GMock=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$BUILD/runcheck.log" 2>&1 \
  || { cat "$BUILD/runcheck.log"; echo "scripts/run.sh's configure fails without the test packages" >&2; exit 1; }
timed build cmake --build "$BUILD" -j"$(nproc)"
# The fuzzers build while the tests run, at the lowest priority: much of the tests' time goes in
# waiting (timers, servers, child programs), which the compiler fills without taking a core from
# a test that wants one.
mkdir -p "$BUILD"
FUZZ_BUILD_LOG=$BUILD/fuzz-build.log
set -m # a process group of its own, to stop it whole when a test fails
FUZZ_STEPS=build FUZZ_SOURCES_FROM=$BUILD nice -n 19 bash scripts/fuzz.sh >"$FUZZ_BUILD_LOG" 2>&1 &
fuzz_build=$!
# Every source of run.sh's programs, plug-ins and help compiles on its own in run.sh's
# configuration (the build above hides a missing include behind its unity steps and precompiled
# headers). Parsed only (-fsyntax-only): the compiler's messages are those of run.sh's build, and
# parsing is most of a source's cost here (16 sources: 133 processor seconds parsed, 159 compiled
# at -O2). A source whose preprocessed text (with the compiler and its arguments) is in the
# committed record of texts that passed, scripts/compileeach-passed.txt, is not parsed again:
# the same text gives the same result. Beside the tests at the lowest priority, as the fuzz
# build: the tests that bound the window's thread measure its own processor time and waits
# (tests/common/loopwatch.h), which a compiler at nice 19 does not lengthen.
RUNCHECK_LOG=$BUILD/runcheck-compile.log
nice -n 19 /usr/bin/python3 scripts/compileeach.py "$RUNCHECK" programs >"$RUNCHECK_LOG" 2>&1 &
runcheck=$!
set +m
stop_beside() {
  kill -- -$fuzz_build 2>/dev/null || true
  kill -- -$runcheck 2>/dev/null || true
}
tests=0
timed tests ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 900 || tests=$?
if [ $tests -ne 0 ]; then
  stop_beside
  /usr/bin/python3 scripts/failedtail.py "$BUILD/Testing/Temporary/LastTest.log" || true
  exit $tests
fi
failed=0
if timed 'run.sh sources rest' wait $runcheck; then
  grep '^== ' "$RUNCHECK_LOG" | tail -n 2 || true
else
  cat "$RUNCHECK_LOG"
  echo "a source of scripts/run.sh's build does not compile on its own" >&2
  failed=1
fi
if ! timed 'fuzz build rest' wait $fuzz_build; then
  cat "$FUZZ_BUILD_LOG"
  echo "the fuzz build failed" >&2
  failed=1
fi
[ $failed -eq 0 ] || exit 1
FUZZ_STEPS=run bash scripts/fuzz.sh
