#!/usr/bin/env bash
# Quick start, second command: build, then run every test.
source "$(dirname "$0")/lib.sh"
ensure_packages
build
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
