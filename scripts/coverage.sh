#!/usr/bin/env bash
# CI stage, for information: every test once more, built by clang with
# source-based coverage in build-coverage/, then the share of lines run, by
# folder. No figure is a target: the stage fails only when it cannot measure.
source "$(dirname "$0")/lib.sh"
ensure_packages
ensure_packages "${CHECK_PACKAGES[@]}" acl
COVERAGE_BUILD="$ROOT/build-coverage"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$COVERAGE_BUILD" -G Ninja -DPELMORA_WERROR=ON \
  -DPELMORA_COVERAGE=ON -DPELMORA_BENCH=OFF >/dev/null
cmake --build "$COVERAGE_BUILD"

# Programs the tests run as other users add to the same counts: the folder
# and every file made in it are theirs to write.
profiles="$COVERAGE_BUILD/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
chmod 0777 "$profiles"
setfacl -d -m u::rw,g::rw,o::rw "$profiles"

# The counting slows the programs a little; the test stage gives the verdict.
export PELMORA_TEST_SLOWDOWN=2
status=0
ctest --test-dir "$COVERAGE_BUILD" --output-on-failure -j "$(nproc)" --timeout 600 >"$COVERAGE_BUILD/ctest.log" 2>&1 || status=$?
grep -E '^[0-9]+% tests passed|\((Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted)\)' "$COVERAGE_BUILD/ctest.log" || true
[ "$status" -eq 0 ] || echo "(counted all the same; the whole log: $COVERAGE_BUILD/ctest.log)"

bash "$ROOT/scripts/coverage_report.sh" "$COVERAGE_BUILD"
