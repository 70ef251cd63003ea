#!/usr/bin/env bash
# Installing from the sources on Debian 12: what the build needs from
# Debian's packages, the Debian package built as Debian builds its own, and
# that package installed with apt. As root, or as a user who may use sudo.
source "$(dirname "$0")/lib.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"
deb=$(build_package)
apt_get install "$deb"
echo "Installed $(dpkg-query -W -f='${Package} ${Version}' pelmora) from $deb; apt purge pelmora removes it."
