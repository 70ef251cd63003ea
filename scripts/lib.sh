# Shared by the quick-start scripts: install what the build needs from
# Debian's packages, then configure and build into build/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
# Where scripts/test.sh run through sudo builds the tests, a build of
# root's own a clone.
TESTS_BUILDS=/var/cache/pelmora-tests

# What a build of the programs needs; the tests and benchmarks need more.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libsqlite3-dev libpng-dev qt6-base-dev qt6-svg-dev)
# The build folder's configuration looks for the test and benchmark
# libraries even when only the programs are built.
CONFIGURE_PACKAGES=(libgtest-dev libbenchmark-dev)
PACKAGES=(
  "${BUILD_PACKAGES[@]}"
  "${CONFIGURE_PACKAGES[@]}" libgmock-dev
  libx11-dev fonts-dejavu-core
  xvfb xauth xdotool bash-completion desktop-file-utils
  btrfs-progs
  gdb
  lcdproc
)
# The sanitizer and fuzz stages of CI: clang, its runtimes, the symbolizer.
CHECK_PACKAGES=(clang libclang-rt-dev llvm)
CHECK_BUILD="$ROOT/build-check"

# The kernel stage: QEMU, and what the guest kit is made with (the kernel
# itself is fetched, never installed: qemu/make_kit.sh).
KERNEL_PACKAGES=(qemu-system-x86 busybox-static cpio kmod xz-utils)

# What cpack needs to make the Debian package and find its dependencies.
PACKAGING_PACKAGES=(dpkg-dev file)
# The package stage: those, lintian and a manual reader.
PACKAGE_TOOLS=("${PACKAGING_PACKAGES[@]}" lintian man-db)
PACKAGE_BUILD="$ROOT/build-package"

# ensure_packages [PACKAGE...]: those named, by default PACKAGES.
ensure_packages() {
  local wanted=("$@") missing=()
  [ ${#wanted[@]} -eq 0 ] && wanted=("${PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  apt_get update
  apt_get install --no-install-recommends "${missing[@]}"
}

# build [TARGET...]: configure build/ and build those targets, by default all.
build() {
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPELMORA_WERROR=ON >/dev/null
  cmake --build "$BUILD" "${targets[@]}"
}

# The user who ran the script through sudo; empty for anyone else, root's
# own runs included.
invoking_user() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then echo "$SUDO_USER"; fi
}

# run_as_user USER COMMAND...: the command as that user, with the user's own
# home, so that the programs find that user's PC. A PELMORA_PC_DIR given
# on purpose is kept.
run_as_user() {
  local user=$1 home
  shift
  home=$(getent passwd "$user" | cut -d: -f6)
  runuser -u "$user" -- env -u XDG_STATE_HOME -u XDG_RUNTIME_DIR HOME="$home" USER="$user" LOGNAME="$user" "$@"
}

# The tests and the fuzz targets built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, into build-check/.
build_checked() {
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$CHECK_BUILD" -G Ninja -DPELMORA_WERROR=ON \
    -DPELMORA_SANITIZE=ON -DPELMORA_FUZZ=ON -DPELMORA_BENCH=OFF >/dev/null
  cmake --build "$CHECK_BUILD"
}

# The Debian package, built as Debian builds its own: with Debian's build
# flags, every hardening feature on, into build-package/; prints its path.
# The flags are given as settings, not in the environment, so that they
# hold in a folder configured before too.
build_package() {
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  local cppflags ldflags
  cppflags="$(dpkg-buildflags --get CPPFLAGS)"
  ldflags="$(dpkg-buildflags --get LDFLAGS)"
  cmake -S "$ROOT" -B "$PACKAGE_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DPELMORA_TESTS=OFF -DPELMORA_BENCH=OFF \
    -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
    >/dev/null
  cmake --build "$PACKAGE_BUILD" >&2
  rm -f "$PACKAGE_BUILD"/pelmora_*.deb
  (cd "$PACKAGE_BUILD" && cpack -G DEB >/dev/null)
  ls "$PACKAGE_BUILD"/pelmora_*.deb
}

# apt-get as a script runs it: no questions, waiting for another's lock
# (unattended-upgrades on a fresh machine). The setting goes through env,
# since sudo starts its command with an environment of its own.
apt_get() {
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"
}
