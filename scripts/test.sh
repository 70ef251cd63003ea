#!/usr/bin/env bash
# Quick start, second command: everything built (tests and benchmarks too),
# then every test run. The tests need root: they make devices, namespaces,
# full disks and users of their own. Run as yourself, apt-get and the tests
# go through sudo; run through sudo, the build folder stays the invoking
# user's (it is lent to root while the tests run, since a driver is loaded
# only from a file of root's or the runner's own).
source "$(dirname "$0")/lib.sh"
ensure_packages
if [ "$(id -u)" -ne 0 ]; then
  echo "The tests run as root: sudo bash scripts/test.sh"
  exec sudo bash "$ROOT/scripts/test.sh" "$@"
fi
user=$(invoking_user)
if [ -n "$user" ]; then
  [ -e "$BUILD" ] && chown -R -h root: "$BUILD"
  trap 'chown -R -h "$user": "$BUILD"' EXIT
fi
build
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
