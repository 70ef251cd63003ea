#!/usr/bin/env bash
# CI stage: every fuzz target, one a fuzz/*.cpp, for FUZZ_SECONDS (60) each,
# as many at once as there are processors, starting from its corpus in
# fuzz/corpus/<target>/. What it finds new goes to build-check/fuzz-work/, a
# failing input to build-check/fuzz-failures/.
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
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"

# One target; its log and its verdict ("ok" or why not) in the work folder.
fuzz_target() {
  local target=$1 program="$CHECK_BUILD/fuzz/$1" corpus="$ROOT/fuzz/corpus/$1"
  if [ ! -x "$program" ]; then
    echo "fuzz/$target.cpp is not built; add it in fuzz/CMakeLists.txt" >"$work/$target.verdict"
  elif [ -z "$(ls -A "$corpus" 2>/dev/null)" ]; then
    echo "no seed inputs in fuzz/corpus/$target/" >"$work/$target.verdict"
  else
    mkdir -p "$work/$target"
    # The first folder takes new inputs; the committed corpus is only read.
    if "$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$failures/$target-" "$work/$target" "$corpus" >"$work/$target.log" 2>&1; then
      echo ok >"$work/$target.verdict"
    else
      echo "it failed; the input is in $failures/" >"$work/$target.verdict"
    fi
  fi
}

targets=()
for source in "$ROOT"/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
echo "Fuzzing ${targets[*]}: $seconds s each, $(nproc) at once"
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  fuzz_target "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
  verdict=$(cat "$work/$target.verdict")
  if [ "$verdict" = ok ]; then
    echo "== $target: $(grep -E '^stat::(number_of_executed_units|new_units_added)' "$work/$target.log" | tr -s ' ' | tr '\n' ' ')"
  else
    [ -f "$work/$target.log" ] && tail -n 60 "$work/$target.log"
    echo "FAIL $target: $verdict"
    status=1
  fi
done
exit $status
