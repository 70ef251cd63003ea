#!/usr/bin/env bash
# CI stage: every fuzz target, one a fuzz/*.cpp, for FUZZ_SECONDS (60) each,
# starting from its corpus in fuzz/corpus/<target>/. What it finds new goes to
# build-check/fuzz-work/, a failing input to build-check/fuzz-failures/.
source "$(dirname "$0")/lib.sh"
ensure_packages
ensure_packages "${CHECK_PACKAGES[@]}"
build_checked

seconds="${FUZZ_SECONDS:-60}"
work="$CHECK_BUILD/fuzz-work"
failures="$CHECK_BUILD/fuzz-failures"
rm -rf "$work" "$failures"
mkdir -p "$work" "$failures"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp"

status=0
for source in "$ROOT"/fuzz/*.cpp; do
  target=$(basename "$source" .cpp)
  program="$CHECK_BUILD/fuzz/$target"
  corpus="$ROOT/fuzz/corpus/$target"
  if [ ! -x "$program" ]; then
    echo "FAIL $target: fuzz/$target.cpp is not built; add it in fuzz/CMakeLists.txt"
    status=1
    continue
  fi
  if [ -z "$(ls -A "$corpus" 2>/dev/null)" ]; then
    echo "FAIL $target: no seed inputs in fuzz/corpus/$target/"
    status=1
    continue
  fi
  mkdir -p "$work/$target"
  echo "== $target: $seconds s from $(ls "$corpus" | wc -l) seeds"
  # The first folder takes new inputs; the committed corpus is only read.
  if ! "$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$failures/$target-" "$work/$target" "$corpus" >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "FAIL $target: the input is in $failures/"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)' "$work/$target.log" || true
  fi
done
exit $status
