#!/usr/bin/env bash
# CI stage: the real kernel. Debian's current kernel boots in QEMU with our
# simulated board behind its parallel port, and the tests in tests/kernel run
# the build's programs in it (ports, the tool through ppdev and ioperm, the
# node's group, the driver's probe, LCDd). The guest kit is kept in
# build/qemu-kit while the kernel stays current. A kernel that cannot be
# fetched fails the stage, with the reason.
source "$(dirname "$0")/lib.sh"
ensure_packages "${PACKAGES[@]}" "${KERNEL_PACKAGES[@]}"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPELMORA_WERROR=ON >/dev/null
cmake --build "$BUILD" --target kernel_tests
bash "$ROOT/qemu/make_kit.sh" "$BUILD/qemu-kit"
PELMORA_KERNEL_KIT="$BUILD/qemu-kit" PELMORA_BIN_DIR="$BUILD/bin" PELMORA_UI=text "$BUILD/tests/kernel_tests"
