# Shared by the quick-start scripts: install what the build needs from
# Debian's packages, then configure and build into build/.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libx11-dev fonts-dejavu-core
  xvfb xauth xdotool bash-completion desktop-file-utils
)
# The sanitizer and fuzz stages of CI: clang, its runtimes, the symbolizer.
CHECK_PACKAGES=(clang libclang-rt-dev llvm)
CHECK_BUILD="$ROOT/build-check"

# The package stage: the package tools, lintian and a manual reader.
PACKAGE_TOOLS=(dpkg-dev file fakeroot lintian man-db)

# ensure_packages [PACKAGE...]: those named, by default PACKAGES.
ensure_packages() {
  local wanted=("$@") missing=()
  [ ${#wanted[@]} -eq 0 ] && wanted=("${PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DPELMORA_WERROR=ON >/dev/null
  cmake --build "$BUILD"
}

# The tests and the fuzz targets built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, into build-check/.
build_checked() {
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$CHECK_BUILD" -G Ninja -DPELMORA_WERROR=ON \
    -DPELMORA_SANITIZE=ON -DPELMORA_FUZZ=ON -DPELMORA_BENCH=OFF >/dev/null
  cmake --build "$CHECK_BUILD"
}
