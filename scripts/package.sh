#!/usr/bin/env bash
# CI package stage: build the Debian package with Debian's build flags, check
# it with lintian, install it with apt, use it as a user would (from another
# folder, with no environment set), then remove it and check that nothing of
# it is left. Runs as root.
source "$(dirname "$0")/lib.sh"
ensure_packages
ensure_packages "${PACKAGE_TOOLS[@]}"

PACKAGE_BUILD="$ROOT/build-package"
flags() { echo "$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get "$1")"; }
CFLAGS="$(flags CFLAGS)" CXXFLAGS="$(flags CXXFLAGS)" LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S "$ROOT" -B "$PACKAGE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DPELMORA_TESTS=OFF -DPELMORA_BENCH=OFF >/dev/null
cmake --build "$PACKAGE_BUILD"
rm -f "$PACKAGE_BUILD"/pelmora_*.deb
(cd "$PACKAGE_BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$PACKAGE_BUILD"/pelmora_*.deb)
echo "Built $deb:"
dpkg-deb --field "$deb" Package Version Depends

echo "lintian:"
lintian --fail-on error --tag-display-limit 0 "$deb"

apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
dpkg-query -W pelmora >/dev/null 2>&1 && apt_get purge pelmora
apt_get install "$deb" >/dev/null
installed=$(dpkg -L pelmora)

# A user of its own, with a home of its own, so that nothing of this
# machine's user is touched; every program run with no environment at all.
user=pelmora-package-check
work=$(mktemp -d)
cleanup() {
  userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
userdel "$user" 2>/dev/null || true
useradd --no-create-home --home-dir "$work/home" --shell /bin/sh "$user"
mkdir -p "$work/home" "$work/elsewhere"
chown "$user:" "$work/home" "$work/elsewhere"
chmod 0711 "$work"
as_user() { (cd "$work/elsewhere" && runuser -u "$user" -- env -i "$@"); }

fail() { echo "package stage: $*" >&2; exit 1; }
as_user pelmora /gacc || fail "pelmora /gacc ended with $?"
shown=$(as_user pelmora-pc lcd text) || fail "pelmora-pc lcd text ended with $?"
[ "$shown" = "$(printf '%16s\n%16s' '' '')" ] || fail "pelmora-pc lcd text showed: $shown"
page=$(as_user man -w pelmora) || fail "man -w pelmora ended with $?"
[ "$page" = /usr/share/man/man1/pelmora.1.gz ] || fail "man -w pelmora: $page"
echo "Installed and used: pelmora /gacc, pelmora-pc lcd text, man -w pelmora ($page)"

apt_get purge pelmora >/dev/null
left=()
# Its files and links are gone, and so are its folders unless others' files
# are in them.
while read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then
    left+=("$path")
  elif [ -d "$path" ] && [ -z "$(ls -A "$path")" ]; then
    left+=("$path/")
  fi
done <<<"$installed"
dpkg-query -W pelmora >/dev/null 2>&1 && fail "pelmora is still known to dpkg"
[ ${#left[@]} -eq 0 ] || fail "left after removal: ${left[*]}"
echo "Removed: nothing of it is left."
