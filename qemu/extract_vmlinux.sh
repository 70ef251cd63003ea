#!/usr/bin/env bash
# extract_vmlinux.sh BZIMAGE OUT: the kernel inside a bzImage as the plain
# ELF file it was built as, so that QEMU boots it straight and the guest
# spends no time decompressing. The x86 boot protocol's setup header says
# where the compressed kernel lies (payload_offset and payload_length, from
# version 2.08); its last four bytes are the size it unpacks to.
set -euo pipefail
image="$1" out="$2"

# field OFFSET BYTES: an unsigned little-endian number of the header.
field() { od -An -tu"$2" -j "$1" -N "$2" "$image" | tr -d ' '; }

[ "$(dd if="$image" bs=1 skip=$((0x202)) count=4 status=none)" = HdrS ] || {
  echo "$image is no bzImage (no HdrS setup header)" >&2
  exit 1
}
protocol=$(field $((0x206)) 2)
[ "$protocol" -ge $((0x208)) ] || {
  echo "$image: boot protocol $(printf '%#x' "$protocol") names no payload (2.08 or later does)" >&2
  exit 1
}
setup_sects=$(field $((0x1f1)) 1)
[ "$setup_sects" -ne 0 ] || setup_sects=4
payload=$(( (setup_sects + 1) * 512 + $(field $((0x248)) 4) ))
length=$(field $((0x24c)) 4)

# payload: the compressed kernel alone.
payload() { dd if="$image" iflag=skip_bytes,count_bytes skip="$payload" count="$1" bs=1M status=none; }
magic=$(payload 6 | od -An -tx1 | tr -d ' ')
case "$magic" in
  fd377a585a00) unpack=(xz -dc --single-stream) ;;
  1f8b*) unpack=(gzip -dc) ;;
  28b52ffd*) unpack=(zstd -dc) ;;
  *) echo "$image: a payload of an unknown compression (it starts $magic)" >&2; exit 1 ;;
esac
payload "$length" | "${unpack[@]}" >"$out.part" 2>/dev/null || true
want=$(dd if="$image" iflag=skip_bytes,count_bytes skip=$((payload + length - 4)) count=4 status=none | od -An -tu4 | tr -d ' ')
got=$(stat -c %s "$out.part")
[ "$got" = "$want" ] || {
  rm -f "$out.part"
  echo "$image: the kernel unpacked to $got bytes, its header says $want" >&2
  exit 1
}
[ "$(head -c 4 "$out.part" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || {
  rm -f "$out.part"
  echo "$image: what it holds is no ELF file" >&2
  exit 1
}
mv "$out.part" "$out"
