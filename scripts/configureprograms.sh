# Sourced by scripts/run.sh and scripts/test.sh: `configure_programs <build folder> [cmake args]`
# configures a build of the programs, plug-ins and help at the shipped optimisation (-O2, also when
# scripts/test.sh configured the folder at -O1). The tests are left out: their packages come from
# scripts/testdeps.sh, which a machine that only runs the programs does not have.
configure_programs() {
  local build=$1
  shift
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVB_OPTIMIZE= \
    -DZEVB_BUILD_TESTS=OFF "$@"
}
