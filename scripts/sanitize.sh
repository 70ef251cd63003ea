#!/usr/bin/env bash
# CI stage: every test again, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-check/. A report from any process, a
# test's children included, fails the stage.
source "$(dirname "$0")/lib.sh"
ensure_packages
ensure_packages "${CHECK_PACKAGES[@]}"
build_checked

reports="$CHECK_BUILD/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/report:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$reports/report:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"

# Programs run several times slower here: the tests' waits for them are
# stretched. The window tests start Qt and X servers, slower still; they get
# a longer bound than the rest.
export PELMORA_TEST_SLOWDOWN=5
window_tests='^(windows_qt_tests|gui_e2e_tests|demo_tests)$'
status=0
ctest --test-dir "$CHECK_BUILD" --output-on-failure -j "$(nproc)" -LE "$window_tests" --timeout 300 || status=1
ctest --test-dir "$CHECK_BUILD" --output-on-failure -j "$(nproc)" -L "$window_tests" --timeout 900 || status=1

if compgen -G "$reports/*" >/dev/null; then
  for report in "$reports"/*; do
    echo "==== $report"
    cat "$report"
  done
  echo "sanitizer reports: $(ls "$reports" | wc -l)"
  status=1
fi
exit $status
