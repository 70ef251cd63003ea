#!/usr/bin/env bash
# make_kit.sh KIT: a guest kit in the folder KIT, from Debian's packages:
# Debian's current kernel (the one linux-image-amd64 depends on) as a plain
# ELF vmlinux, and an initramfs of busybox, the modules the guest needs and
# init.sh beside this file. The kernel package is fetched and unpacked,
# never installed. A kit of the current kernel that is there already is
# kept. Says why and fails when the kernel cannot be had.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
kit="$(realpath -m "$1")"
# The host's root and the run's folder over 9p; the port and its ppdev node.
modules=(virtio_pci 9pnet_virtio 9p parport_pc ppdev)
boot_modules=(virtio_pci 9pnet_virtio 9p)

fail() { echo "make_kit: $*" >&2; exit 1; }

# kernel_package: the package linux-image-amd64 depends on now.
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}'; }

package=$(kernel_package)
if [ -z "$package" ]; then
  apt-get -qq update || fail "apt-get update failed, so Debian's kernel cannot be found"
  package=$(kernel_package)
fi
[ -n "$package" ] || fail "no package linux-image-amd64 depends on: Debian's kernel cannot be found (apt sources?)"
version=$(apt-cache policy "$package" | awk '/Candidate:/ {print $2}')
release=${package#linux-image-}
wanted="$package $version"
if [ -f "$kit/kernel" ] && [ "$(cat "$kit/kernel")" = "$wanted" ] && [ -f "$kit/vmlinux" ] && [ -f "$kit/initramfs.cpio" ]; then
  exit 0
fi

echo "make_kit: $wanted into $kit"
rm -rf "$kit"
mkdir -p "$kit/work"
work="$kit/work"
# download: into the work folder, as root without apt's sandbox user.
download() { (cd "$work" && apt-get -qq -o APT::Sandbox::User=root download "$package=$version"); }
if ! download; then
  apt-get -qq update || fail "apt-get update failed, so $package cannot be fetched"
  version=$(apt-cache policy "$package" | awk '/Candidate:/ {print $2}')
  wanted="$package $version"
  download || fail "$package $version cannot be fetched (see apt-get's message above)"
fi
dpkg-deb -x "$work"/linux-image-*.deb "$work/root" || fail "the package $package cannot be unpacked"
[ -f "$work/root/boot/vmlinuz-$release" ] || fail "$package holds no /boot/vmlinuz-$release"
# Debian's package ships no modules.dep: its postinst makes it.
depmod -b "$work/root" "$release" || fail "depmod cannot index the modules of $release"
bash "$here/extract_vmlinux.sh" "$work/root/boot/vmlinuz-$release" "$kit/vmlinux"

# load_order MODULE...: the modules' files, each after those it needs,
# relative to the release's module folder.
load_order() {
  modprobe -d "$work/root" -S "$release" -a --show-depends "$@" | awk '$1 == "insmod" {print $2}' |
    awk '!seen[$0]++' | sed "s|^$work/root/lib/modules/$release/||"
}
initramfs="$work/initramfs"
mkdir -p "$initramfs"/{bin,dev,etc,proc,sys,lib/modules/"$release"}
cp /bin/busybox "$initramfs/bin/busybox"
! readelf -l /bin/busybox | grep -q "program interpreter" || fail "/bin/busybox is not the static one (busybox-static)"
cp "$here/init.sh" "$initramfs/init"
chmod 755 "$initramfs/init"
for module in $(load_order "${modules[@]}"); do
  mkdir -p "$initramfs/lib/modules/$release/$(dirname "$module")"
  cp "$work/root/lib/modules/$release/$module" "$initramfs/lib/modules/$release/$module"
done
cp "$work/root/lib/modules/$release"/modules.{order,builtin,builtin.modinfo} "$initramfs/lib/modules/$release/"
depmod -b "$initramfs" "$release"
load_order "${boot_modules[@]}" >"$initramfs/etc/boot-modules"
(cd "$initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$kit/initramfs.cpio"
echo "$release" >"$kit/release"
rm -rf "$work"
echo "$wanted" >"$kit/kernel"
