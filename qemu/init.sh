#!/bin/busybox sh
# The guest's first process, from the kit's initramfs: mounts the host's
# root read-only over 9p, gives it the guest's own /proc, /sys, /dev and a
# tmpfs /tmp, runs the host's run script in it with chroot, and powers the
# guest off. The run script and what it leaves are in a folder of the host
# shared writable at the same path (pelmora.out= on the command line).
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

out=
for word in $(cat /proc/cmdline); do
  case "$word" in pelmora.out=*) out="${word#pelmora.out=}" ;; esac
done

stop() {
  echo "guest: $*" >/dev/console
  sync
  poweroff -f
}

modules=/lib/modules/$(uname -r)
for module in $(cat /etc/boot-modules); do
  insmod "$modules/$module" || stop "cannot load $module"
done

mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /host || stop "no host root over 9p"
[ -n "$out" ] || stop "no pelmora.out= on the kernel's command line"
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev
mount -t tmpfs -o mode=1777 tmpfs /host/tmp
mount -t tmpfs -o mode=755 tmpfs /host/run
# After /tmp, which may hold it.
mkdir -p "/host$out" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 out "/host$out" || stop "no folder $out over 9p"
# The kernel's modules, where the guest's modprobe -d finds them.
mkdir -p /host/tmp/kernel/lib
cp -a /lib/modules /host/tmp/kernel/lib/
ip link set lo up

PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root chroot /host /bin/bash "$out/run.sh" >"/host$out/guest.log" 2>&1
echo $? >"/host$out/status"
sync
umount "/host$out"
poweroff -f
