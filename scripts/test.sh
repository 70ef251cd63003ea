#!/usr/bin/env bash
# Quick start, second command: everything built (tests and benchmarks too),
# then every test run. The tests need root: they make devices, namespaces,
# full disks and users of their own. Run as yourself, apt-get and the tests
# go through sudo. Run through sudo, the tests run on a build of root's own
# in /var/cache/pelmora-tests, and the clone and its build/ stay the invoking
# user's, untouched: root loads no driver from a file or a folder of another
# user's, and the clone is one.
source "$(dirname "$0")/lib.sh"
ensure_packages
if [ "$(id -u)" -ne 0 ]; then
  echo "The tests run as root: sudo bash scripts/test.sh"
  exec sudo bash "$ROOT/scripts/test.sh" "$@"
fi
user=$(invoking_user)
if [ -n "$user" ]; then
  # One build a clone, in a folder only root may change; readable by all,
  # since tests run its programs as other users too.
  BUILD="$TESTS_BUILDS/$user-$(printf %s "$ROOT" | sha256sum | cut -c1-12)"
  install -d -m 0755 "$TESTS_BUILDS" "$BUILD"
  echo "Run through sudo: the tests run on root's own build, $BUILD; $ROOT stays $user's"
fi
build
# No test is the invoking user's: what sudo says of that user stays out of
# every test's environment, so that none finds the user's own PC.
env -u SUDO_USER -u SUDO_UID -u SUDO_GID -u SUDO_COMMAND ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
