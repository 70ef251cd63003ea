#!/usr/bin/env bash
# CI package stage: build the Debian package with Debian's build flags, check
# it with lintian, install it with apt, use it as a user would (from another
# folder, with no environment set), then remove it and check that nothing of
# it is left. Runs as root.
source "$(dirname "$0")/lib.sh"
ensure_packages "${BUILD_PACKAGES[@]}"
ensure_packages "${PACKAGE_TOOLS[@]}"
# LCDd and its client, which the package suggests, to drive the installed driver.
ensure_packages lcdproc

fail() { echo "package stage: $*" >&2; exit 1; }
deb=$(build_package)
echo "Built $deb:"
dpkg-deb --field "$deb" Package Version Depends
[ -n "$(dpkg-deb --field "$deb" Depends)" ] || fail "the package depends on nothing"

echo "lintian:"
lintian --fail-on error --tag-display-limit 0 "$deb"
# Every hardening feature in every binary: not even an informational tag.
hardening=$(lintian --pedantic -I --tag-display-limit 0 "$deb" | grep -- ' hardening-' || true)
[ -z "$hardening" ] || fail "lintian finds hardening missing: $hardening"

dpkg-query -W pelmora >/dev/null 2>&1 && apt_get purge pelmora
apt_get install "$deb" >/dev/null
installed=$(dpkg -L pelmora)

# LCDd's driver, where Debian's LCDd looks, finding the platform library.
driver=/usr/lib/x86_64-linux-gnu/lcdproc/pelmora.so
grep -qx "$driver" <<<"$installed" || fail "$driver is not in the package"
! ldd "$driver" | grep -q 'not found' || fail "$driver misses libraries: $(ldd "$driver")"
dpkg-deb --field "$deb" Suggests | grep -qw lcdproc || fail "the package does not suggest lcdproc"

# A user of its own, with a home of its own, so that nothing of this
# machine's user is touched; every program run with no environment at all.
user=pelmora-package-check
work=$(mktemp -d)
lcdd= client=
stop_lcdd_and_client() {
  kill $lcdd $client 2>/dev/null || true
  wait $lcdd $client 2>/dev/null || true
  lcdd= client=
}
cleanup() {
  stop_lcdd_and_client
  userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
userdel "$user" 2>/dev/null || true
useradd --no-create-home --home-dir "$work/home" --shell /bin/sh "$user"
mkdir -p "$work/home" "$work/elsewhere"
# The user's own from the sticky /tmp down, as a PC folder's folders must be.
chown -R "$user:" "$work"
as_user() { (cd "$work/elsewhere" && runuser -u "$user" -- env -i "$@"); }

as_user pelmora /gacc || fail "pelmora /gacc ended with $?"
shown=$(as_user pelmora-pc lcd text) || fail "pelmora-pc lcd text ended with $?"
[ "$shown" = "$(printf '%16s\n%16s' '' '')" ] || fail "pelmora-pc lcd text showed: $shown"
version=$(as_user pelmora --version) || fail "pelmora --version ended with $?"
[ "$version" = "pelmora $(dpkg-deb --field "$deb" Version)" ] || fail "pelmora --version: $version"
page=$(as_user man -w pelmora) || fail "man -w pelmora ended with $?"
[ "$page" = /usr/share/man/man1/pelmora.1.gz ] || fail "man -w pelmora: $page"
echo "Installed and used: pelmora /gacc, pelmora-pc lcd text, $version, man -w pelmora ($page)"

# LCDd with the installed driver and the lcdproc client, as "With LCDproc"
# in the README has a user run them: the client's CPU screen on the display.
# Each is started in the background as the user with no environment, as the
# programs above, and is itself the job that is stopped.
start_as_user() { cd "$work/elsewhere" && exec setpriv --reuid="$user" --regid="$user" --init-groups env -i "$@"; }
port=13666
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
printf '[server]\nDriverPath=%s/\nDriver=pelmora\nBind=127.0.0.1\nPort=%s\nForeground=yes\nReportToSyslog=no\nServerScreen=no\nWaitTime=2\n\n[pelmora]\nSize=16x2\n' \
  "$(dirname "$driver")" "$port" >"$work/LCDd.conf"
printf '[lcdproc]\n' >"$work/lcdproc.conf"
chown "$user:" "$work/LCDd.conf" "$work/lcdproc.conf"
start_as_user /usr/sbin/LCDd -f -c "$work/LCDd.conf" >"$work/LCDd.log" 2>&1 &
lcdd=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$lcdd" 2>/dev/null || { cat "$work/LCDd.log" >&2; fail "LCDd with pelmora.so ended"; }
  sleep 0.3
done
start_as_user /usr/bin/lcdproc -f -c "$work/lcdproc.conf" -s 127.0.0.1 -p "$port" C >/dev/null 2>&1 &
client=$!
cpu_shown=no
for _ in $(seq 100); do
  shown=$(as_user pelmora-pc lcd text || true)
  if grep -q '^CPU \[' <<<"$shown"; then cpu_shown=yes; break; fi
  sleep 0.3
done
stop_lcdd_and_client
[ "$cpu_shown" = yes ] || { cat "$work/LCDd.log" >&2; fail "lcdproc's CPU screen never showed: $(as_user pelmora-pc lcd text)"; }
as_user pelmora /gacc || fail "pelmora after LCDd ended with $?"
echo "LCDd with pelmora.so showed lcdproc's CPU screen, and pelmora ran after it"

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
