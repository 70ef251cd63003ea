#!/usr/bin/env bash
# boot_guest.sh KIT RUN [KERNEL_ARGUMENT...]: boots the kit's kernel in
# QEMU with our simulated interface board and display behind its parallel
# port, and runs RUN/guest/run.sh in the guest (init.sh). The host's root is
# the guest's, read-only; RUN/guest is shared writable at its own path, for
# what the guest leaves: guest.log (the script's output), status (its exit
# status). The board and display live in the PC folder RUN/hw, where
# pelmora-pc on the host shows them (PELMORA_PC_DIR=RUN/hw), while the guest
# runs and after. The node QEMU opens, RUN/parport0, is answered by the
# ppdev stand-in preloaded into QEMU: PELMORA_PPDEV_STANDIN_LIBRARY names it.
# QEMU's own messages go to RUN/qemu.log, the guest's console to
# RUN/console.log. Exits with QEMU's status.
set -euo pipefail
kit="$1" run="$2"
shift 2
library="${PELMORA_PPDEV_STANDIN_LIBRARY:?the ppdev stand-in library (libppdev_standin.so)}"
for file in vmlinux initramfs.cpio; do
  [ -f "$kit/$file" ] || { echo "boot_guest: no $kit/$file: make the kit first (qemu/make_kit.sh)" >&2; exit 1; }
done
[ -f "$run/guest/run.sh" ] || { echo "boot_guest: no $run/guest/run.sh" >&2; exit 1; }
mkdir -p "$run/hw"
chmod 700 "$run/hw"
[ -c "$run/parport0" ] || mknod -m 600 "$run/parport0" c 99 0
rm -f "$run/guest/status" "$run/guest/guest.log"

# QEMU talks ppdev to the node: claims it and reads the status at start
# (a failed read would make it a printer of its own), forwards the guest's
# register accesses. The stand-in's port has no IRQ, as QEMU raises none.
export LD_PRELOAD="$library"
export PELMORA_PPDEV_STANDIN="$run/parport0=$run/hw"
export PELMORA_PPDEV_STANDIN_IRQ=none PELMORA_PPDEV_STANDIN_FOR=qemu
exec qemu-system-x86_64 -M pc,accel=tcg -m 512 -smp 1 -nodefaults -no-user-config -display none -no-reboot \
  -kernel "$kit/vmlinux" -initrd "$kit/initramfs.cpio" \
  -append "console=ttyS0 quiet panic=-1 pelmora.out=$run/guest $*" \
  -serial "file:$run/console.log" \
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
  -fsdev "local,id=out,path=$run/guest,security_model=none" -device virtio-9p-pci,fsdev=out,mount_tag=out \
  -chardev "parallel,id=pp0,path=$run/parport0" -device isa-parallel,chardev=pp0,iobase=0x378,irq=7 \
  >"$run/qemu.log" 2>&1
