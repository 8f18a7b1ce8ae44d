# Sourced by scripts/test.sh and scripts/fuzz.sh: `timed <step> <command...>` runs the command
# and prints how long it took; the steps of one run (fuzz.sh's inside test.sh's too) gather in
# one file, printed together when the outermost script ends, failed or not.
if [ -z "${ZEVB_STEP_TIMES:-}" ]; then
  ZEVB_STEP_TIMES=$(mktemp)
  export ZEVB_STEP_TIMES
  ZEVB_RUN_START=$(date +%s)
  print_step_times() {
    echo "== step times:"
    cat "$ZEVB_STEP_TIMES"
    local total=$(($(date +%s) - ZEVB_RUN_START))
    printf '   %-16s %5d s (%d min %02d s)\n' total "$total" $((total / 60)) $((total % 60))
    rm -f "$ZEVB_STEP_TIMES"
  }
  trap print_step_times EXIT
fi
timed() {
  local step=$1 start rc=0
  shift
  start=$(date +%s)
  "$@" || rc=$?
  local took=$(($(date +%s) - start))
  local line
  line=$(printf '   %-16s %5d s (%d min %02d s)%s' "$step" "$took" $((took / 60)) $((took % 60)) \
    "$([ $rc -eq 0 ] || echo ", failed with $rc")")
  echo "$line" >>"$ZEVB_STEP_TIMES"
  echo "== $step took ${took} s"
  return $rc
}
